#pragma once
// A meter's connection to the recording server: introduces itself, sends
// each record as it comes, and while the server is away keeps the records in
// an OutageBuffer and tries again with a growing pause, sending what it held
// once the server is back.
//
// With `ownThread` the network work runs on a thread of its own, so that a
// server that accepts and never answers (stopped, hung, a dropped route)
// cannot hold up the measurement: Put only hands the record over.
//
// The protocol has no acknowledgement: a record goes from the buffer when the
// kernel took it. Before each record the link looks whether the server has
// spoken or closed, so a server that stops or restarts between two records
// loses none of them.

#include "meter/OutageBuffer.h"
#include "meter/RecordSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using SteadyTime = std::chrono::steady_clock::time_point;

// One hour of records at one a second; ten minutes is the least a server
// restart needs.
constexpr std::size_t DEFAULT_OUTAGE_RECORDS = 3600;

struct ServerLinkSettings
{
    std::string host = "localhost";
    int port = 50001;
    Introduction intro; // the date is set for each connection
    std::size_t bufferRecords = DEFAULT_OUTAGE_RECORDS;
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{30000};
    // Connecting, waiting for the answer to the introduction, and any send.
    std::chrono::milliseconds timeout{5000};
    // Attempts at the end of the input before held records are given up.
    int closeAttempts = 8;
    // The network work on a thread of the link's own; without, Put sends
    // on the caller's thread (and Pump may be called).
    bool ownThread = false;
    std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
    // Waits until the next attempt at the end of the input; it may wake
    // early or late, as any sleep can.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    // Called from the link's thread with `ownThread`.
    std::function<void(const std::string&)> log = [](const std::string&) {};
};

// "HOST", "HOST:PORT" or "[V6]:PORT"; false when the port is not 1..65535.
bool ParseServerAddress(const std::string& text, std::string& host, int& port);

class ServerLink : public RecordSink
{
public:
    explicit ServerLink(ServerLinkSettings settings);
    ~ServerLink() override;
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Holds the record and sends what it can (or wakes the link's thread);
    // never fails.
    bool Put(const wxDateTime& day, const MeterRecord& record, std::string& error) override;
    // Stops the link's thread, then sends what is held, making up to
    // closeAttempts connection attempts, then BYE. False when records were
    // given up or dropped.
    bool Close(std::string& error) override;

    // Connects when the pause is over, and sends what is held; true when it
    // attempted a connection. Not with `ownThread`.
    bool Pump();
    bool Connected() const { return m_connected; }
    std::size_t Held() const;
    unsigned long long Dropped() const;
    unsigned long long Sent() const { return m_sent; }
    SteadyTime NextAttempt() const { return m_nextAttempt; }
    unsigned long long Attempts() const { return m_attempts; }

private:
    bool Connect();
    bool ServerSpoke();
    void SendHeld();
    void Disconnect(const std::string& why);
    void Backoff();
    void Run();
    void StopThread();

    ServerLinkSettings m_settings;
    mutable std::mutex m_lock; // the buffer and m_stopping
    std::condition_variable m_wake;
    OutageBuffer m_buffer;
    bool m_stopping = false;
    std::thread m_thread;
    int m_stopPipe[2] = {-1, -1}; // ends the network waits of the thread

    // The rest belongs to whichever thread does the network work.
    int m_fd = -1;
    SteadyTime m_nextAttempt{};
    std::chrono::milliseconds m_retry;
    std::atomic<unsigned long long> m_sent{0};
    std::atomic<unsigned long long> m_attempts{0};
    std::atomic<bool> m_connected{false};
    bool m_wasConnected = false;
};
