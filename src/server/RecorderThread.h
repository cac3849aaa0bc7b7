#pragma once
// The recorder on a thread of its own, so that the window never waits for
// the network or the disk. The window calls in from its thread; everything
// the recorder does happens on the worker, which owns the io_context.

#include "server/ServerRuntime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecorderThread
{
public:
    // What the window shows of the listener.
    struct State
    {
        bool listening = false;
        // A start was asked for and has not finished yet.
        bool starting = false;
        std::string address; // as asked for
        int port = 0;        // as listened on
        std::string error;   // why the last start failed
        // Counts the recorders made: the client ids of one mean nothing to the next.
        unsigned generation = 0;
    };

    RecorderThread();
    ~RecorderThread();
    RecorderThread(const RecorderThread&) = delete;
    RecorderThread& operator=(const RecorderThread&) = delete;

    // Starts listening with a new recorder made from `settings` (its log
    // function is replaced by this object's). Does nothing while listening.
    void Start(RecorderSettings settings);
    // Stops listening; every client is told and its file closed.
    void Stop();
    // Stops, closes every file, ends the worker. Afterwards nothing runs.
    void Shutdown();

    State GetState() const;
    // The clients of the current recorder; returns its generation.
    unsigned Snapshot(std::vector<ClientStatus>& clients) const;
    // The log lines (time-stamped) since the last call, oldest first.
    std::vector<std::string> TakeLogLines();
    // For messages of the window itself, in the same stream.
    void Log(const std::string& line);
    // The alarms of the current recorder: active ones oldest first, and a
    // count that moves with every change.
    std::vector<ActiveAlarm> ActiveAlarms(unsigned long long* changes = nullptr) const;
    // Whether an alarm was raised since the last Acknowledge; acknowledging
    // stops the window's sound and blink, not the alarm.
    bool AlarmUnacknowledged() const;
    void AcknowledgeAlarms();
    // The log directory's free bytes, -1 when not known (yet).
    long long FreeDiskBytes() const;
    // /metrics: the current recorder, its alarms and this process; a server
    // that does not listen has no clients.
    std::string MetricsText(const AlarmSettings& rules) const;

private:
    void StartOnWorker(RecorderSettings settings);

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::steady_timer m_grace;
    std::thread m_thread;

    // Guards m_runtime (replaced on the worker, read by Snapshot) and m_state.
    mutable std::mutex m_lock;
    std::unique_ptr<ServerRuntime> m_runtime;
    State m_state;

    // Apart from m_lock: the recorder logs while it is replaced.
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};
