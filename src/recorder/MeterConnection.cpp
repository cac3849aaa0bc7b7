/*
 * Drives one meter connection on the io thread. Start arms the introduction timer and, with TLS,
 * runs the handshake. A read loop then feeds the bytes to the MeterSession, or holds them while an
 * LDF/1 secret is checked. Send drains the session's output one write at a time. Once the session
 * is finished, the connection shuts its sending side, reads and drops whatever still arrives, and
 * closes when the peer closes or when LINGER runs out. Every handler holds a shared_ptr to keep
 * the connection alive, and it returns early once m_closed is set or m_alive has expired.
 */
#include "recorder/MeterConnection.h"

#include "protocol/MeterProtocol.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

namespace
{

using asio::ip::tcp;

// How long a refused or finished client has to read its last line and close;
// then its socket closes whatever it does.
constexpr std::chrono::seconds LINGER{2};
constexpr std::chrono::milliseconds ACK_DELAY{ACK_DELAY_MS};

} // namespace

MeterConnection::MeterConnection(const ConnectionShared& shared, int id, tcp::socket socket, std::string peer,
                                 std::string address)
    : m_owner(shared.owner), m_io(shared.io), m_settings(shared.settings), m_alive(shared.alive), m_id(id),
      m_address(std::move(address)), m_socket(std::move(socket)), m_timer(shared.io), m_ackTimer(shared.io),
      m_session(shared.owner, std::move(peer))
{
    if (shared.tls)
        m_tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(m_socket, *shared.tls);
    // A plain connection may be written to at once; a TLS one only after its handshake.
    m_secure = !m_tls;
}

void MeterConnection::Start()
{
    // From the accept to a whole introduction, whatever arrives meanwhile
    // (the TLS handshake too).
    ArmTimer(m_settings.introTimeout);
    if (!m_tls)
    {
        Read();
        return;
    }
    auto self = shared_from_this();
    m_tls->async_handshake(asio::ssl::stream_base::server, [this, self](asio::error_code ec) {
        if (m_closed || m_alive.expired())
            return;
        if (ec)
        {
            // Logged and counted as any refusal; nothing can be said.
            m_session.Refuse("TLS handshake failed: " + ec.message());
            Close();
            return;
        }
        m_secure = true;
        Read();
    });
}

void MeterConnection::End(const std::string& reason)
{
    // The session's final lines are sent by Send below, which also arms the LINGER timer.
    m_session.End(reason);
    m_owner.Update(*this);
    Send();
}

void MeterConnection::EndWhenDrained()
{
    // Once this is set, every later Deliver repeats the check, so reading goes on until the socket
    // has nothing left.
    m_draining = true;
    auto self = shared_from_this();
    asio::post(m_io, [this, self] {
        if (!m_alive.expired() && !m_closed)
            EndIfNothingWaits();
    });
}

void MeterConnection::EndIfNothingWaits()
{
    asio::error_code ec;
    // The session ends when it is already finished, when no bytes wait in the socket, or when
    // asking the socket fails.
    if (m_session.Finished() || m_socket.available(ec) == 0 || ec)
        End("the server is stopping");
}

void MeterConnection::Refuse(const std::string& reason)
{
    m_session.Refuse(reason);
    m_owner.Update(*this);
    Send();
}

void MeterConnection::Abandon()
{
    // Unlike Close, the owner is not told. The recorder is the one going away.
    m_closed = true;
    asio::error_code ignored;
    m_timer.cancel();
    m_ackTimer.cancel();
    m_socket.close(ignored);
}

void MeterConnection::Close()
{
    // Close may be reached from several handlers; only the first removes the connection from its
    // owner.
    if (m_closed)
        return;
    Abandon();
    m_owner.Remove(m_id);
}

void MeterConnection::Read()
{
    // Linger reads this so that it does not start a second read.
    m_reading = true;
    auto self = shared_from_this();
    auto done = [this, self](asio::error_code ec, std::size_t n) {
        m_reading = false;
        if (m_closed || m_alive.expired())
            return;
        if (m_session.Finished())
        {
            // All is said: what comes now is dropped until the peer
            // closes, and a peer's half close waits for our last line.
            if (!ec)
                Read();
            else if (!(ec == asio::error::eof && m_writing))
                Close();
            return;
        }
        if (ec)
        {
            m_session.PeerClosed();
            Close();
            return;
        }
        const std::string_view bytes(m_buffer.data(), n);
        if (WaitsForCheck())
            Hold(bytes);
        else
            Deliver(bytes);
    };
    if (m_tls)
        m_tls->async_read_some(asio::buffer(m_buffer), std::move(done));
    else
        m_socket.async_read_some(asio::buffer(m_buffer), std::move(done));
}

void MeterConnection::Deliver(std::string_view bytes)
{
    m_session.Feed(bytes);
    m_owner.Update(*this);
    if (m_draining)
        EndIfNothingWaits();
    Send();
    // No more reads here; Linger starts its own reads to drop the peer's bytes.
    if (m_session.Finished() || m_closed)
        return;
    // Before the introduction, the introduction timer keeps running from the accept.
    if (m_session.Introduced())
        ArmTimer(m_settings.idleTimeout);
    if (m_session.AckDue())
        ArmAck();
    Read();
}

void MeterConnection::ArmAck()
{
    // Only one wait is pending at a time; acknowledgements that fall due meanwhile go out with it.
    if (m_ackArmed)
        return;
    m_ackArmed = true;
    m_ackTimer.expires_after(ACK_DELAY);
    auto self = shared_from_this();
    m_ackTimer.async_wait([this, self](asio::error_code ec) {
        m_ackArmed = false;
        if (ec || m_closed || m_alive.expired() || m_session.Finished())
            return;
        m_session.Acknowledge();
        Send();
    });
}

bool MeterConnection::WaitsForCheck() const
{
    return !m_settings.secretHash.empty() && !m_checked && !m_session.Introduced();
}

void MeterConnection::Hold(std::string_view bytes)
{
    m_held.append(bytes.data(), bytes.size());
    const std::size_t end = m_held.find('\n');
    if (end == std::string::npos && m_held.size() < MAX_LINE_BYTES)
    {
        Read();
        return;
    }
    // A line longer than MAX_LINE_BYTES is passed on without a check, and the session judges it.
    if (end != std::string::npos && end < MAX_LINE_BYTES)
    {
        std::string_view line(m_held.data(), end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Introduction intro;
        std::string error;
        // LDF/2 proves the secret to the session; a secret in clear that
        // is refused anyway is not worth the check.
        if (IsPrintableAscii(line) && ParseIntroduction(line, intro, error) && intro.version == 1 &&
            m_settings.allowClearSecret)
        {
            StartCheck(intro.secret);
            return;
        }
    }
    // Not an introduction that needs the check: the session goes on.
    m_checked = true;
    std::string held;
    held.swap(m_held);
    Deliver(held);
}

void MeterConnection::StartCheck(const std::string& secret)
{
    // While this is set, Evictable is false.
    m_checking = true;
    // The introduction is complete: the check is the server's time, not
    // the client's.
    ++m_timerGeneration;
    m_timer.cancel();
    // The check does not keep the connection alive; if the connection has gone, the result is
    // dropped.
    std::weak_ptr<MeterConnection> weak = shared_from_this();
    m_owner.CheckSecret(secret, [weak](bool ok) {
        const auto c = weak.lock();
        if (c && !c->m_closed && !c->m_alive.expired())
            c->Checked(ok);
    });
}

void MeterConnection::Checked(bool ok)
{
    m_checking = false;
    m_checked = true;
    m_secretOk = ok;
    if (m_session.Finished())
        return;
    // Deliver also resumes the reads that stopped while the bytes were held.
    std::string held;
    held.swap(m_held);
    Deliver(held);
}

void MeterConnection::Send()
{
    m_outgoing += m_session.TakeOutput();
    // The LINGER timer is armed only once; when it fires on a finished session, it closes the
    // socket.
    if (m_session.Finished() && !m_finishing)
    {
        m_finishing = true;
        ArmTimer(LINGER);
    }
    if (m_writing || m_closed)
        return;
    // Nothing can be said before the TLS handshake: a client refused at
    // the accept (server full) is closed without a word.
    if (!m_secure)
    {
        if (m_session.Finished())
            Close();
        return;
    }
    if (m_outgoing.empty())
    {
        if (m_session.Finished())
            Linger();
        return;
    }
    m_writing = true;
    // m_sending must stay untouched until the write completes; meanwhile m_outgoing collects new
    // output.
    m_sending.swap(m_outgoing);
    m_outgoing.clear();
    auto self = shared_from_this();
    auto done = [this, self](asio::error_code ec, std::size_t) {
        if (m_closed || m_alive.expired())
            return;
        m_writing = false;
        m_sending.clear();
        if (ec)
        {
            m_session.PeerClosed();
            Close();
            return;
        }
        // Whatever collected during the write goes out next, and the final Send of a finished
        // session reaches Linger.
        Send();
    };
    if (m_tls)
        asio::async_write(*m_tls, asio::buffer(m_sending), std::move(done));
    else
        asio::async_write(m_socket, asio::buffer(m_sending), std::move(done));
}

void MeterConnection::Linger()
{
    if (m_lingering)
        return;
    m_lingering = true;
    asio::error_code ignored;
    // The peer sees the end of the stream after our last line.
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (!m_reading)
        Read();
    m_owner.TrimClosing();
}

void MeterConnection::ArmTimer(std::chrono::milliseconds after)
{
    // A wait that has completed already cannot be cancelled: its handler
    // finds itself outdated.
    const unsigned generation = ++m_timerGeneration;
    m_timer.expires_after(after);
    auto self = shared_from_this();
    m_timer.async_wait([this, self, generation](asio::error_code ec) {
        if (ec || m_closed || m_alive.expired() || generation != m_timerGeneration)
            return;
        if (m_session.Finished())
        {
            Close();
            return;
        }
        const auto seconds = [](std::chrono::milliseconds ms) {
            // The value is rounded to tenths of a second: 2500 ms gives "2.5", and 30000 ms gives
            // "30".
            const long long tenths = (ms.count() + 50) / 100;
            return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
        };
        End(m_session.Introduced()
                ? "idle: nothing received for " + seconds(m_settings.idleTimeout) + " s"
                : "no introduction within " + seconds(m_settings.introTimeout) + " s");
    });
}
