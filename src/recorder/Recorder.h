#pragma once
// The recording server's core: a TCP listener for up to eight meter clients
// on an Asio io_context, one MeterSession per connection, nothing of the GUI.
// Every call but Snapshot() and Post() runs on the thread that runs the
// io_context; the slow work (secret checks, pushes to the disk) runs on two
// threads of the recorder's own and reports back to that thread.

#include "recorder/Alarms.h"
#include "recorder/InputFaults.h"
#include "recorder/MeterSession.h"

#include <asio/io_context.hpp>

#include <wx/datetime.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int MAX_CLIENTS = 8;
// Connections that have not introduced themselves yet: in all, and from one
// address (one machine may run all the meters, and they reconnect together
// after a restart). A new one beyond either bound pushes out the oldest.
constexpr int MAX_PENDING = 16;
constexpr int MAX_PENDING_PER_ADDRESS = MAX_CLIENTS;
// Refused or finished connections whose last line is on its way; beyond this
// the oldest is closed at once.
constexpr int MAX_CLOSING = 16;
// A client's input faults make one log line in this time at most; the line
// counts the ones in between.
constexpr std::chrono::seconds FAULT_LOG_INTERVAL{10};

struct ClientStatus;

// One record as the observers see it, right after it is written.
struct RecordSeen
{
    const ClientStatus& client;
    const Introduction& intro;
    const RecordTime& time;
    // Types x values per type, in the record's order.
    const std::vector<float>& values;
};

struct RecorderSettings
{
    std::string address = "127.0.0.1"; // to listen on; "0.0.0.0" or "::" for all
    int port = 50001;                   // 0: any free port (tests)
    wxString logDir;
    // Comma-separated addresses and networks ("127.0.0.0/8,::1,192.168.1.0/24").
    std::string allowedClients = "127.0.0.0/8,::1";
    std::string secretHash; // empty: no secret asked
    // Whether an LDF/1 meter may send the secret in clear; LDF/2 meters
    // prove it without sending it.
    bool allowClearSecret = true;
    // PEM files: with both, meters connect over TLS only.
    std::string tlsCertificate;
    std::string tlsKey;
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds introTimeout{10000};
    std::chrono::milliseconds flushInterval{2000};
    // Whether a client's secret matches secretHash; empty: the slow hash check.
    std::function<bool(const std::string& hash, const std::string& secret)> verifySecret;
    // Pushes one open log file to the disk; empty: fsync.
    std::function<void(const std::string& path)> syncFile;
    // Local wall-clock time (injectable for tests).
    std::function<wxDateTime()> now = [] { return wxDateTime::Now(); };
    // One line per event.
    std::function<void(const std::string&)> log = [](const std::string&) {};
    // Observers of the clients, called on the io thread: they must be cheap
    // and never wait. A client joins when told OK; it leaves quietly when it
    // said BYE or the server stopped it.
    std::function<void(const ClientStatus&, const Introduction&)> onJoin;
    std::function<void(const RecordSeen&)> onRecord;
    std::function<void(const ClientStatus&, bool quietly)> onLeave;
    // LDF/3: a fault of the client's input, after it is counted.
    std::function<void(const ClientStatus&, const InputFault&)> onFault;
    // Not the recorder's own: carried for the AlarmMonitor its owner makes.
    AlarmConfig alarms;
};

// One connected client as the window lists it.
struct ClientStatus
{
    int id = 0; // stable while connected
    std::string name; // empty until introduced
    std::string address;
    int kind = -1;
    int mode = -1;
    wxDateTime since;
    std::string file;
    unsigned long long records = 0;
    wxDateTime lastRecord; // when the newest record arrived; invalid before the first
    std::vector<TypeLevel> levels;
    bool finished = false;
    int protocol = 0;    // 1 to 3: LDF/1 to LDF/3; 0 until introduced
    std::string input;   // LDF/3: what the meter measures; empty when not said
    InputFaults faults;  // LDF/3: what the meter said of its input
};

// What the recorder has done since it was made, for the metrics.
struct RecorderCounters
{
    // By reason: "address" (not allowed), "full", "pending" (too many
    // waiting for their introduction), "secret", "name" (in use),
    // "log-directory", "protocol" (anything else the client did wrong).
    std::map<std::string, unsigned long long> refusals;
    unsigned long long bytesWritten = 0; // into the log files, records only
};

class Recorder
{
public:
    Recorder(asio::io_context& io, RecorderSettings settings);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts listening. False and the reason when it cannot.
    bool Start(std::string& error);
    // Stops listening; every client ends once what it sent up to now is
    // written, and its files are closed.
    void Stop();
    // From any thread.
    bool Listening() const;
    // The port listened on (the one chosen when the settings said 0).
    int Port() const;

    // From any thread: the clients as they are now.
    std::vector<ClientStatus> Snapshot() const;
    // From any thread.
    RecorderCounters Counters() const;
    // From any thread: runs `f` on the io_context's thread.
    void Post(std::function<void()> f);

    // Checks an allow-list text; false and the reason when an entry is bad.
    static bool CheckAllowList(const std::string& list, std::string& error);
    // Whether `address` (numeric, IPv4 or IPv6) lies in an allow-list; false
    // for a bad list or address.
    static bool AllowListMatches(const std::string& list, const std::string& address);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
