/*
 * Runs a ServerRuntime on a worker thread that owns the io_context, while the window's thread
 * calls in. Start, Stop and Shutdown update the shared State under m_lock right away and post the
 * rest of their work to the worker. The read-only calls take m_lock and query the current runtime
 * directly. Log lines go through a separate lock into a bounded buffer that the window empties
 * with TakeLogLines.
 */
#include "server/RecorderThread.h"

#include "config/ProgramPaths.h"
#include "recorder/Metrics.h"

#include <asio/post.hpp>

#include <wx/datetime.h>

namespace
{

// How long clients get to read why they are cut off before the worker ends.
constexpr std::chrono::milliseconds SHUTDOWN_GRACE{200};
// Lines the window has not fetched yet; beyond this the oldest go.
constexpr std::size_t MAX_PENDING_LINES = 2000;

} // namespace

// Members are built in declaration order, so the thread starts last, after the io_context, its
// work guard and the timer exist. The guard keeps run() from returning while nothing is queued.
RecorderThread::RecorderThread()
    : m_work(asio::make_work_guard(m_io)), m_grace(m_io), m_thread([this] { m_io.run(); })
{
}

RecorderThread::~RecorderThread()
{
    Shutdown();
}

void RecorderThread::Start(RecorderSettings settings)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A start that is already listening or pending is refused, and so is any start after
        // Shutdown has joined the thread.
        if (m_state.listening || m_state.starting || !m_thread.joinable())
            return;
        // Marked before posting, so that a second Start from the window, made before the worker
        // runs the first, is refused.
        m_state.starting = true;
    }
    asio::post(m_io, [this, settings = std::move(settings)]() mutable { StartOnWorker(std::move(settings)); });
}

void RecorderThread::StartOnWorker(RecorderSettings settings)
{
    settings.log = [this](const std::string& line) { Log(line); };
    const std::string address = settings.address;
    // The new runtime is made and started before the swap, so the lock is held only for the
    // assignments.
    auto runtime = std::make_unique<ServerRuntime>(m_io, std::move(settings));
    std::string error;
    const bool listening = runtime->Start(error);
    if (!listening)
        Log(error);
    std::unique_ptr<ServerRuntime> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The old one's clients are gone or on their way out; whatever
        // lingers is cut off with it.
        old = std::move(m_runtime);
        m_runtime = std::move(runtime);
        m_state.listening = listening;
        m_state.starting = false;
        m_state.address = address;
        m_state.port = listening ? m_runtime->GetRecorder().Port() : 0;
        m_state.error = error;
        // Counted on failure too, because a new runtime that does not listen still replaces the
        // old one.
        ++m_state.generation;
    }
    // The old runtime is destroyed here, after the lock is released, so window calls that take
    // m_lock do not wait for its teardown.
    old.reset();
}

void RecorderThread::Stop()
{
    {
        // At once, so that a Start right after is taken; the worker runs
        // both in order.
        std::lock_guard<std::mutex> lock(m_lock);
        m_state.listening = false;
    }
    // Only the worker replaces m_runtime, so it reads it without the lock.
    asio::post(m_io, [this] {
        if (m_runtime)
            m_runtime->Stop();
    });
}

void RecorderThread::Shutdown()
{
    // Once a first call has joined, the thread is no longer joinable, so the destructor's call
    // does nothing.
    if (!m_thread.joinable())
        return;
    asio::post(m_io, [this] {
        if (m_runtime)
            m_runtime->Stop();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_state.listening = false;
        }
        // The runtime is released only when this timer fires on the worker. Then the work guard
        // goes and the io_context stops, so run() returns and the join below can finish.
        m_grace.expires_after(SHUTDOWN_GRACE);
        m_grace.async_wait([this](asio::error_code) {
            std::unique_ptr<ServerRuntime> last;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                last = std::move(m_runtime);
            }
            last.reset();
            m_work.reset();
            m_io.stop();
        });
    });
    m_thread.join();
}

RecorderThread::State RecorderThread::GetState() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

unsigned RecorderThread::Snapshot(std::vector<ClientStatus>& clients) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    clients = m_runtime ? m_runtime->GetRecorder().Snapshot() : std::vector<ClientStatus>();
    return m_state.generation;
}

std::vector<std::string> RecorderThread::TakeLogLines()
{
    std::lock_guard<std::mutex> lock(m_linesLock);
    std::vector<std::string> lines;
    // Swapping hands over every pending line and leaves the buffer empty in one step.
    lines.swap(m_lines);
    return lines;
}

void RecorderThread::Log(const std::string& line)
{
    // Stamped before the lock is taken, so the lock is held only for the vector.
    std::string stamped = LogLineStamp() + line;
    std::lock_guard<std::mutex> lock(m_linesLock);
    // Keeps at most MAX_PENDING_LINES: with 2000 lines pending, the oldest goes before the new
    // line is added.
    if (m_lines.size() >= MAX_PENDING_LINES)
        m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(m_lines.size() - MAX_PENDING_LINES + 1));
    m_lines.push_back(std::move(stamped));
}

std::vector<ActiveAlarm> RecorderThread::ActiveAlarms(unsigned long long* changes) const
{
    // Under the lock: only the worker may be the last to let a monitor go.
    std::lock_guard<std::mutex> lock(m_lock);
    if (changes)
        *changes = m_runtime ? m_runtime->Alarms().Changes() : 0;
    return m_runtime ? m_runtime->Alarms().Active() : std::vector<ActiveAlarm>();
}

bool RecorderThread::AlarmUnacknowledged() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_runtime && m_runtime->Alarms().Unacknowledged();
}

void RecorderThread::AcknowledgeAlarms()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_runtime)
        m_runtime->Alarms().Acknowledge();
}

long long RecorderThread::FreeDiskBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // -1 without a runtime, the same as 'not known yet'.
    return m_runtime ? m_runtime->Alarms().FreeBytes() : -1;
}

std::string RecorderThread::MetricsText(const AlarmSettings& rules) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_runtime)
        return ::MetricsText(CollectMetrics(m_runtime->GetRecorder(), &m_runtime->Alarms(), rules));
    // Without a runtime, the metrics still report the version and the alarm rules, with no
    // clients.
    MetricsInput idle;
    idle.version = ProgramVersion();
    idle.rules = rules;
    return ::MetricsText(idle);
}
