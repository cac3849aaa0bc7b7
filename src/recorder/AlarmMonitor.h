#pragma once
// The alarms beside a running recorder: the rules fed from the recorder's
// observers on its io thread, a tick a second for the time-driven ones, a
// thread that looks at the log directory's free space, and the actions of
// each change (a log line, the webhook, the command). Readers on other
// threads (the window, the web view, the metrics) take snapshots.

#include "recorder/AlarmActions.h"
#include "recorder/Alarms.h"
#include "recorder/Recorder.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AlarmMonitorOptions
{
    AlarmConfig config;
    wxString logDir;
    // Milliseconds since 1970, UTC (injectable for tests).
    std::function<long long()> nowMs;
    // Free bytes for the server's user in a directory, -1 when unknown;
    // called on a thread of the monitor's own. Empty: statvfs.
    std::function<long long(const wxString&)> freeBytes;
    std::chrono::milliseconds diskInterval{5000};
    std::chrono::milliseconds tick{1000};
    // One line per event, called on the io thread.
    std::function<void(const std::string&)> log;
    // The server's name in the webhook's document; empty: the host name.
    std::string server;
    WebhookOptions webhook;     // its url is config.webhook
    CommandOptions command;     // its path is config.command
};

// Free bytes of the file system holding `dir`, -1 when it cannot be told.
long long FreeDiskBytes(const wxString& dir);

class AlarmMonitor
{
public:
    struct Counters
    {
        // Raises per kind since the start.
        std::array<unsigned long long, ALARM_KINDS> raised{};
        AlarmWebhook::Counters webhook;
        AlarmCommand::Counters command;
    };

    AlarmMonitor(asio::io_context& io, AlarmMonitorOptions options);
    // On the io thread, or after it has ended; after the recorder it watches.
    ~AlarmMonitor();
    AlarmMonitor(const AlarmMonitor&) = delete;
    AlarmMonitor& operator=(const AlarmMonitor&) = delete;

    // Sets the recorder's observers to this monitor's.
    void Attach(RecorderSettings& recorder);
    // Starts and stops the tick (on the io thread).
    void Start();
    void Stop();

    // From any thread.
    std::vector<ActiveAlarm> Active() const;
    // Counts every change; the window redraws when it moves.
    unsigned long long Changes() const { return m_changes.load(); }
    // Whether an alarm was raised since the last Acknowledge: what the
    // window's sound and blink follow. Acknowledging clears no alarm.
    bool Unacknowledged() const { return m_unacknowledged.load(); }
    void Acknowledge() { m_unacknowledged = false; }
    long long FreeBytes() const { return m_freeBytes.load(); }
    Counters Stats() const;

private:
    void Tick();
    void Dispatch();
    void Post(const std::string& line);

    asio::io_context& m_io;
    AlarmMonitorOptions m_options;
    AlarmEngine m_engine;
    std::map<int, AlarmEngine::Client*> m_clients;
    asio::steady_timer m_timer;
    bool m_ticking = false;
    long long m_offsetMinute = -1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    mutable std::mutex m_lock;
    std::vector<ActiveAlarm> m_active;
    std::array<unsigned long long, ALARM_KINDS> m_raised{};
    std::atomic<unsigned long long> m_changes{0};
    std::atomic<bool> m_unacknowledged{false};
    std::atomic<long long> m_freeBytes{-1};

    std::unique_ptr<AlarmWebhook> m_webhook;
    std::unique_ptr<AlarmCommand> m_command;
    // Set while the actions end: their last lines are logged at once.
    std::atomic<bool> m_closing{false};
    std::mutex m_closingLog;

    std::mutex m_diskLock;
    std::condition_variable m_diskWake;
    bool m_diskStop = false;
    std::thread m_disk;
};
