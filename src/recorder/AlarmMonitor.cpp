/*
 * Connects the recorder's io-thread callbacks to an AlarmEngine and ticks the engine on an asio
 * timer. Each event the engine emits becomes a log line, a queued webhook POST and a queued
 * command run. A separate thread samples the log directory's free space into an atomic that the
 * tick reads, so a slow file system never blocks the io thread. On each dispatch the active alarms
 * and raise counts are copied under m_lock, and that copy is what other threads read. The actions'
 * log lines are posted back to the io thread until destruction begins; after that they are logged
 * directly.
 */
#include "recorder/AlarmMonitor.h"

#include <asio/post.hpp>

#include <ctime>

#include <sys/statvfs.h>
#include <unistd.h>

// Multiplies the blocks available to an unprivileged user by the fragment size: 1,000,000
// available blocks of 4096 bytes give 4,096,000,000. Returns -1 when statvfs fails, which the
// engine treats as unknown.
long long FreeDiskBytes(const wxString& dir)
{
    struct statvfs fs{};
    if (::statvfs(dir.utf8_string().c_str(), &fs) != 0)
        return -1;
    return (long long)fs.f_bavail * (long long)fs.f_frsize;
}

namespace
{

std::string HostName()
{
    char name[256] = "";
    // The last byte of the zeroed buffer is never written, so the name stays terminated even if it
    // was cut short. A failing call falls back to a fixed name.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "ldfserver";
    return name;
}

// Returns the local zone's offset from UTC at that instant in milliseconds, summer time included,
// read from tm_gmtoff.
long long LocalOffsetMs(long long epochMs)
{
    const std::time_t t = std::time_t(epochMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return (long long)tm.tm_gmtoff * 1000;
}

} // namespace

AlarmMonitor::AlarmMonitor(asio::io_context& io, AlarmMonitorOptions options)
    : m_io(io), m_options(std::move(options)), m_engine(m_options.config.rules), m_timer(io)
{
    // Each hook left empty gets a default here, so the rest of the code calls them without checks.
    if (!m_options.nowMs)
        m_options.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    if (!m_options.freeBytes)
        m_options.freeBytes = FreeDiskBytes;
    if (!m_options.log)
        m_options.log = [](const std::string&) {};
    if (m_options.server.empty())
        m_options.server = HostName();
    // The actions' threads log through the io thread, like everything else.
    if (!m_options.config.webhook.empty())
    {
        m_options.webhook.url = m_options.config.webhook;
        m_webhook = std::make_unique<AlarmWebhook>(m_options.webhook, [this](const std::string& l) { Post(l); });
    }
    if (!m_options.config.command.empty())
    {
        m_options.command.path = m_options.config.command;
        m_command = std::make_unique<AlarmCommand>(m_options.command, [this](const std::string& l) { Post(l); });
    }
    // The offset is set once here so records arriving before the first tick are judged by it. Tick
    // refreshes it each new minute.
    m_engine.SetLocalOffset(LocalOffsetMs(m_options.nowMs()));
    // The free-space thread runs only when the disk alarm is enabled. Otherwise m_freeBytes stays
    // -1 and Tick passes -1.
    if (m_options.config.rules.diskMinMB > 0)
        m_disk = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_diskLock);
            while (!m_diskStop)
            {
                // The lock is released around freeBytes so a slow statvfs cannot hold up the
                // destructor's stop. The first sample is taken at once and then one per
                // diskInterval; the predicate ends the wait early on stop.
                lock.unlock();
                m_freeBytes = m_options.freeBytes(m_options.logDir);
                lock.lock();
                m_diskWake.wait_for(lock, m_options.diskInterval, [this] { return m_diskStop; });
            }
        });
}

AlarmMonitor::~AlarmMonitor()
{
    // Stopping the tick cancels the pending timer wait, so no further Tick runs from here on.
    Stop();
    {
        // The flag is set under m_diskLock so the thread cannot miss it between checking it and
        // starting its wait.
        std::lock_guard<std::mutex> lock(m_diskLock);
        m_diskStop = true;
    }
    m_diskWake.notify_all();
    if (m_disk.joinable())
        m_disk.join();
    // The actions end before the members they log through. The io thread
    // runs no more of this monitor's handlers: it is this one or has ended.
    m_closing = true;
    m_webhook.reset();
    m_command.reset();
}

void AlarmMonitor::Attach(RecorderSettings& r)
{
    // Clients are keyed by the recorder's connection id. The engine keeps each Client by name, so
    // a reconnect under the same name gets back the same object and its meter-lost state.
    r.onJoin = [this](const ClientStatus& status, const Introduction& intro) {
        m_clients[status.id] = m_engine.Join(intro, m_options.nowMs());
        Dispatch();
    };
    r.onRecord = [this](const RecordSeen& seen) {
        // Records and faults from an id that never joined are ignored.
        const auto it = m_clients.find(seen.client.id);
        if (it == m_clients.end())
            return;
        m_engine.Record(*it->second, seen.values.data(), int(seen.values.size()), TimeOfDayMs(seen.time),
                        m_options.nowMs());
        // Dispatch runs only when the record produced events. Join and leave always call it, and
        // it returns early when there are none.
        if (m_engine.HasEvents())
            Dispatch();
    };
    r.onFault = [this](const ClientStatus& status, const InputFault& fault) {
        const auto it = m_clients.find(status.id);
        if (it == m_clients.end())
            return;
        m_engine.Fault(*it->second, fault, m_options.nowMs());
        if (m_engine.HasEvents())
            Dispatch();
    };
    r.onLeave = [this](const ClientStatus& status, bool quietly) {
        const auto it = m_clients.find(status.id);
        if (it == m_clients.end())
            return;
        m_engine.Leave(*it->second, quietly, m_options.nowMs());
        // Only the id mapping goes. The engine keeps the Client, so a meter-lost alarm raised by
        // Leave stays active and Tick still sees it.
        m_clients.erase(it);
        Dispatch();
    };
}

void AlarmMonitor::Start()
{
    // A repeated Start does not arm a second timer chain.
    if (m_ticking)
        return;
    m_ticking = true;
    Tick();
}

void AlarmMonitor::Stop()
{
    m_ticking = false;
    m_timer.cancel();
}

void AlarmMonitor::Tick()
{
    const long long now = m_options.nowMs();
    // Summer time starts and ends on the hour: once a minute is plenty.
    if (now / 60000 != m_offsetMinute)
    {
        // m_offsetMinute starts at -1, so the first tick always refreshes the offset.
        m_offsetMinute = now / 60000;
        m_engine.SetLocalOffset(LocalOffsetMs(now));
    }
    // -1 tells the engine that free space is unknown while the disk alarm is off.
    m_engine.Tick(now, m_options.config.rules.diskMinMB > 0 ? m_freeBytes.load() : -1);
    if (m_engine.HasEvents())
        Dispatch();
    m_timer.expires_after(m_options.tick);
    // A cancelled wait arrives with an error code, and Stop clears m_ticking; either one ends the
    // chain. The weak pointer makes a handler that runs after the monitor is gone do nothing.
    m_timer.async_wait([this, alive = std::weak_ptr<int>(m_alive)](asio::error_code ec) {
        if (!ec && !alive.expired() && m_ticking)
            Tick();
    });
}

void AlarmMonitor::Dispatch()
{
    std::vector<AlarmEvent> events = m_engine.TakeEvents();
    if (events.empty())
        return;
    bool raised = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The active list and raise counts are replaced under m_lock because Active and Stats read
        // them from other threads.
        m_active = m_engine.Active();
        for (const AlarmEvent& e : events)
            if (e.raised)
            {
                ++m_raised[std::size_t(e.kind)];
                raised = true;
            }
    }
    // Only raises set the unacknowledged flag; clears leave it as it is.
    if (raised)
        m_unacknowledged = true;
    // The counter grows by the number of events, so a poller sees a move even when a raise and its
    // clear came in one batch.
    m_changes += events.size();
    for (const AlarmEvent& e : events)
    {
        m_options.log(std::string(e.raised ? "alarm raised: " : "alarm cleared: ") + AlarmName(e.kind) + ": " +
                      e.text);
        if (m_webhook)
            m_webhook->Post(AlarmJson(e, m_options.server));
        if (m_command)
            m_command->Run(AlarmArguments(e), AlarmEnvironment(e, m_options.server));
    }
}

void AlarmMonitor::Post(const std::string& line)
{
    if (m_closing)
    {
        // Both actions' threads may still log.
        std::lock_guard<std::mutex> lock(m_closingLog);
        m_options.log(line);
        return;
    }
    // The line is copied into a handler on the io thread, where the log is always called. The weak
    // pointer drops lines whose handler runs after the monitor is gone.
    asio::post(m_io, [this, line, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            m_options.log(line);
    });
}

std::vector<ActiveAlarm> AlarmMonitor::Active() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, so the caller holds no lock while using it.
    return m_active;
}

AlarmMonitor::Counters AlarmMonitor::Stats() const
{
    Counters c;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        c.raised = m_raised;
    }
    // The actions' counters are read under their own locks, after m_lock has been released.
    if (m_webhook)
        c.webhook = m_webhook->Stats();
    if (m_command)
        c.command = m_command->Stats();
    return c;
}
