#pragma once
// One meter's TCP (or TLS) connection to the recorder: reads into its
// MeterSession, holds an LDF/1 introduction while its secret is checked off
// the io thread, batches the acknowledgements, and lets the last lines go
// out before it closes. Lives on the recorder's io thread.

#include "recorder/MeterSession.h"
#include "recorder/Recorder.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>

#include <wx/datetime.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class MeterConnection;

// What a connection asks of the recorder that owns it; on the io thread.
class ConnectionOwner : public SessionHost
{
public:
    // The connection's state changed: its status follows.
    virtual void Update(MeterConnection& c) = 0;
    // The connection is closed and goes.
    virtual void Remove(int id) = 0;
    // Checks an LDF/1 secret off the io thread; `done` runs on it.
    virtual void CheckSecret(std::string secret, std::function<void(bool)> done) = 0;
    // A connection lingers: the oldest go beyond MAX_CLOSING.
    virtual void TrimClosing() = 0;
};

// What every connection of one recorder shares; it outlives them, or
// `alive` has expired.
struct ConnectionShared
{
    ConnectionOwner& owner;
    asio::io_context& io;
    const RecorderSettings& settings;
    asio::ssl::context* tls; // null: plain TCP
    std::weak_ptr<int> alive;
};

class MeterConnection : public std::enable_shared_from_this<MeterConnection>
{
public:
    MeterConnection(const ConnectionShared& shared, int id, asio::ip::tcp::socket socket, std::string peer,
                    std::string address);

    void Start();

    // Not introduced yet, and not ended.
    bool Pending() const { return !m_session.Introduced() && !m_session.Finished(); }
    // Pending and not waiting for the server's own check: may be pushed out.
    bool Evictable() const { return Pending() && !m_checking; }
    bool SecretAccepted() const { return m_secretOk; }
    const std::string& Address() const { return m_address; }

    // Ends the session (when not ended yet) and lets the last lines go out.
    void End(const std::string& reason);

    // What a client sent before the server stops is in the socket already: it
    // is read and written before the session ends, so that a stop loses
    // nothing the client sent up to that moment. The check waits behind the
    // reads that have completed already.
    void EndWhenDrained();

    void EndIfNothingWaits();

    void Refuse(const std::string& reason);

    // The recorder goes: no handler may reach it any more.
    void Abandon();

    void Close();

    int Id() const { return m_id; }
    MeterSession& Session() { return m_session; }
    const MeterSession& Session() const { return m_session; }

    // The recorder's log line of the input faults: when the last went out,
    // the faults since and the newest of them.
    struct FaultLine
    {
        wxDateTime told;
        unsigned long long untold = 0;
        InputFault newest;
    } faults;

private:
    void Read();

    void Deliver(std::string_view bytes);

    // Acknowledgements go out in batches: at most one a meter every
    // ACK_DELAY, or at every ACK_EVERY_RECORDS records.
    void ArmAck();

    bool WaitsForCheck() const;

    // With a secret asked, the introduction is held until its secret is
    // checked off this thread, and so is everything after it: nothing more
    // is read meanwhile, so the client's records keep their order.
    void Hold(std::string_view bytes);

    void StartCheck(const std::string& secret);

    void Checked(bool ok);

    void Send();

    // Everything is said: the sending side shuts, what the peer still sends
    // is read and dropped (so that its unread bytes do not reset the
    // connection before our last line arrives), and the socket closes when
    // the peer closes, at the linger time, or earlier when too many linger.
    void Linger();

    void ArmTimer(std::chrono::milliseconds after);

    void ArmTimer(std::chrono::seconds after) { ArmTimer(std::chrono::duration_cast<std::chrono::milliseconds>(after)); }

    ConnectionOwner& m_owner;
    asio::io_context& m_io;
    const RecorderSettings& m_settings;
    std::weak_ptr<int> m_alive;
    int m_id;
    std::string m_address;
    asio::ip::tcp::socket m_socket;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> m_tls;
    asio::steady_timer m_timer;
    asio::steady_timer m_ackTimer;
    unsigned m_timerGeneration = 0;
    MeterSession m_session;
    std::array<char, 4096> m_buffer;
    // Received while the secret is checked, not yet given to the session.
    std::string m_held;
    std::string m_outgoing;
    std::string m_sending;
    bool m_secure = false; // plain, or past the TLS handshake
    bool m_ackArmed = false;
    bool m_reading = false;
    bool m_writing = false;
    bool m_draining = false;
    bool m_checking = false;
    bool m_checked = false;
    bool m_secretOk = false;
    bool m_finishing = false;
    bool m_lingering = false;
    bool m_closed = false;

};
