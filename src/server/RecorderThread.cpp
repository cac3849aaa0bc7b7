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

std::string LogLineStamp()
{
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S ").utf8_string();
}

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
        if (m_state.listening || m_state.starting || !m_thread.joinable())
            return;
        m_state.starting = true;
    }
    asio::post(m_io, [this, settings = std::move(settings)]() mutable { StartOnWorker(std::move(settings)); });
}

void RecorderThread::StartOnWorker(RecorderSettings settings)
{
    settings.log = [this](const std::string& line) { Log(line); };
    const std::string address = settings.address;
    AlarmMonitorOptions alarmOptions;
    alarmOptions.config = settings.alarms;
    alarmOptions.logDir = settings.logDir;
    alarmOptions.log = settings.log;
    auto alarms = std::make_shared<AlarmMonitor>(m_io, alarmOptions);
    alarms->Attach(settings);
    auto recorder = std::make_unique<Recorder>(m_io, std::move(settings));
    std::string error;
    const bool listening = recorder->Start(error);
    if (!listening)
        Log(error);
    else
        alarms->Start();
    std::unique_ptr<Recorder> old;
    std::shared_ptr<AlarmMonitor> oldAlarms;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The old one's clients are gone or on their way out; whatever
        // lingers is cut off with it.
        old = std::move(m_recorder);
        oldAlarms = std::move(m_alarms);
        m_recorder = std::move(recorder);
        m_alarms = std::move(alarms);
        m_state.listening = listening;
        m_state.starting = false;
        m_state.address = address;
        m_state.port = listening ? m_recorder->Port() : 0;
        m_state.error = error;
        ++m_state.generation;
    }
    // The old recorder's clients leave through its monitor: the recorder goes first.
    old.reset();
    oldAlarms.reset();
}

void RecorderThread::Stop()
{
    {
        // At once, so that a Start right after is taken; the worker runs
        // both in order.
        std::lock_guard<std::mutex> lock(m_lock);
        m_state.listening = false;
    }
    // Only the worker replaces m_recorder, so it reads it without the lock.
    asio::post(m_io, [this] {
        if (m_alarms)
            m_alarms->Stop();
        if (m_recorder)
            m_recorder->Stop();
    });
}

void RecorderThread::Shutdown()
{
    if (!m_thread.joinable())
        return;
    asio::post(m_io, [this] {
        if (m_alarms)
            m_alarms->Stop();
        if (m_recorder)
            m_recorder->Stop();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_state.listening = false;
        }
        m_grace.expires_after(SHUTDOWN_GRACE);
        m_grace.async_wait([this](asio::error_code) {
            std::unique_ptr<Recorder> last;
            std::shared_ptr<AlarmMonitor> lastAlarms;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                last = std::move(m_recorder);
                lastAlarms = std::move(m_alarms);
            }
            last.reset();
            lastAlarms.reset();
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
    clients = m_recorder ? m_recorder->Snapshot() : std::vector<ClientStatus>();
    return m_state.generation;
}

std::vector<std::string> RecorderThread::TakeLogLines()
{
    std::lock_guard<std::mutex> lock(m_linesLock);
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

void RecorderThread::Log(const std::string& line)
{
    std::string stamped = LogLineStamp() + line;
    std::lock_guard<std::mutex> lock(m_linesLock);
    if (m_lines.size() >= MAX_PENDING_LINES)
        m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(m_lines.size() - MAX_PENDING_LINES + 1));
    m_lines.push_back(std::move(stamped));
}

std::vector<ActiveAlarm> RecorderThread::ActiveAlarms(unsigned long long* changes) const
{
    // Under the lock: only the worker may be the last to let a monitor go.
    std::lock_guard<std::mutex> lock(m_lock);
    if (changes)
        *changes = m_alarms ? m_alarms->Changes() : 0;
    return m_alarms ? m_alarms->Active() : std::vector<ActiveAlarm>();
}

bool RecorderThread::AlarmUnacknowledged() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_alarms && m_alarms->Unacknowledged();
}

void RecorderThread::AcknowledgeAlarms()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_alarms)
        m_alarms->Acknowledge();
}

long long RecorderThread::FreeDiskBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_alarms ? m_alarms->FreeBytes() : -1;
}

std::string RecorderThread::MetricsText(const AlarmSettings& rules) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_recorder)
        return ::MetricsText(CollectMetrics(*m_recorder, m_alarms.get(), rules));
    MetricsInput idle;
    idle.version = ProgramVersion();
    idle.rules = rules;
    return ::MetricsText(idle);
}
