#pragma once
// A meter's connection to the recording server: introduces itself, sends
// each record as it comes, and keeps every record in an OutageBuffer until
// the server acknowledges it (LDF/2). While the server is away it tries
// again with a growing pause, and then sends again what was not
// acknowledged; the server drops what it had already.
//
// With `ownThread` the network work runs on a thread of its own, so that a
// server that accepts and never answers (stopped, hung, a dropped route)
// cannot hold up the measurement: Put only hands the record over.
//
// An old server that speaks only LDF/1 has no acknowledgements: the link
// falls back to it (and says so once); a record then counts as delivered
// once it is sent. One that speaks LDF/2 but not LDF/3 does not hear of the
// input's faults.

#include "meter/LinkStream.h"
#include "meter/OutageBuffer.h"
#include "meter/RecordSink.h"
#include "protocol/SecretProof.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using SteadyTime = std::chrono::steady_clock::time_point;

// One hour of records at one a second; ten minutes is the least a server
// restart needs.
constexpr std::size_t DEFAULT_OUTAGE_RECORDS = 3600;

struct ServerLinkSettings
{
    std::string host = "localhost";
    int port = 50001;
    Introduction intro; // the date is set for each connection; `secret` is the shared secret
    std::size_t bufferRecords = DEFAULT_OUTAGE_RECORDS;
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{30000};
    // Connecting, waiting for an answer (the server's acknowledgements
    // too), and any send.
    std::chrono::milliseconds timeout{5000};
    // Attempts at the end of the input before held records are given up.
    int closeAttempts = 8;
    LinkTls tls;
    // Whether a server that speaks only LDF/1 gets the secret in clear on a
    // plain connection (over TLS it always does).
    bool clearSecretToOldServer = false;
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
    // closeAttempts connection attempts, then BYE, and waits for the last
    // acknowledgement. False when records were not acknowledged.
    bool Close(std::string& error) override;
    // Passed on to a server that speaks LDF/3 when connected; a few are
    // held while it is away.
    void Fault(const InputFault& fault) override;

    // Connects when the pause is over, reads what the server said and sends
    // what is held; true when it attempted a connection. Not with
    // `ownThread`.
    bool Pump();
    // Waits up to `timeout` for the server to say something, then pumps.
    // Not with `ownThread`.
    void WaitForServer(std::chrono::milliseconds timeout);
    bool Connected() const { return m_connected; }
    // The protocol spoken: 3, or 2 or 1 with an older server.
    int Version() const { return m_version; }
    // Records measured and not yet acknowledged (with LDF/1: not yet sent).
    std::size_t Held() const;
    unsigned long long Dropped() const;
    // Records handed to the link.
    unsigned long long Measured() const { return m_measured; }
    // Records the server acknowledged (with LDF/1: sent).
    unsigned long long Acknowledged() const { return m_acknowledged; }
    // Record lines sent, the ones sent again after a reconnect included.
    unsigned long long Sent() const { return m_sent; }
    SteadyTime NextAttempt() const { return m_nextAttempt; }
    unsigned long long Attempts() const { return m_attempts; }
    // The closing line's words on what the server has of the records.
    std::string Summary() const;

private:
    bool Connect();
    bool Introduce(const Introduction& intro, std::string& reason);
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    bool TakeLine(std::string& line);
    // Reads what the server said without waiting; false when the
    // connection ended.
    bool ReadServer();
    bool Answer(const std::string& line);
    void SendHeld();
    bool SendFaults();
    void Service();
    void Disconnect(const std::string& why);
    void Backoff();
    void Run();
    void StopThread();
    void Wake();
    bool SayGoodbye();

    ServerLinkSettings m_settings;
    std::string m_secret; // LDF/2 proves it; only LDF/1 sends it
    mutable std::mutex m_lock; // the buffer and m_stopping
    std::condition_variable m_wake;
    OutageBuffer m_buffer;
    bool m_stopping = false;
    std::vector<InputFault> m_faults; // not yet sent
    std::thread m_thread;
    int m_stopPipe[2] = {-1, -1}; // ends the network waits of the thread
    int m_wakePipe[2] = {-1, -1}; // a new record for a connected thread
    std::atomic<bool> m_wakePending{false};

    // The rest belongs to whichever thread does the network work.
    LinkStream m_stream;
    std::string m_inbox;
    std::atomic<int> m_version{NEWEST_PROTOCOL};
    unsigned long long m_connSent = 0;  // records sent on this connection
    unsigned long long m_connAcked = 0; // of them acknowledged
    SteadyTime m_ackWaitSince{};
    bool m_byeAnswered = false;
    std::string m_keyParams;
    SecretKey m_key{};
    SteadyTime m_nextAttempt{};
    std::chrono::milliseconds m_retry;
    std::atomic<unsigned long long> m_measured{0};
    std::atomic<unsigned long long> m_acknowledged{0};
    std::atomic<unsigned long long> m_sent{0};
    std::atomic<unsigned long long> m_attempts{0};
    std::atomic<bool> m_connected{false};
    bool m_wasConnected = false;
};
