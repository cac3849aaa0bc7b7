#pragma once
// A meter's connection to the recording server: introduces itself, sends
// each record as it comes, and while the server is away keeps the records in
// an OutageBuffer and tries again with a growing pause, sending what it held
// once the server is back.
//
// The protocol has no acknowledgement: a record goes from the buffer when the
// kernel took it. Before each record the link looks whether the server has
// spoken or closed, so a server that stops or restarts between two records
// loses none of them.

#include "meter/OutageBuffer.h"
#include "meter/RecordSink.h"

#include <chrono>
#include <functional>
#include <string>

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
    // Connecting and waiting for the answer to the introduction.
    std::chrono::milliseconds timeout{5000};
    // Attempts at the end of the input before held records are given up.
    int closeAttempts = 8;
    std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
    // Waits until the next attempt at the end of the input.
    std::function<void(std::chrono::milliseconds)> sleep;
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

    // Holds the record and sends what it can; never fails.
    bool Put(const wxDateTime& day, const MeterRecord& record, std::string& error) override;
    // Sends what is held (retrying up to closeAttempts times), then BYE.
    // False when records were given up or dropped.
    bool Close(std::string& error) override;

    // Connects when the pause is over, and sends what is held.
    void Pump();
    bool Connected() const { return m_fd >= 0; }
    std::size_t Held() const { return m_buffer.Size(); }
    unsigned long long Dropped() const { return m_buffer.Dropped(); }
    unsigned long long Sent() const { return m_sent; }
    SteadyTime NextAttempt() const { return m_nextAttempt; }

private:
    bool Connect();
    bool ServerSpoke();
    void Disconnect(const std::string& why);
    void Backoff();

    ServerLinkSettings m_settings;
    OutageBuffer m_buffer;
    int m_fd = -1;
    SteadyTime m_nextAttempt{};
    std::chrono::milliseconds m_retry;
    unsigned long long m_sent = 0;
    bool m_wasConnected = false;
};
