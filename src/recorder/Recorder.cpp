#include "recorder/Recorder.h"

#include "protocol/SecretProof.h"
#include "recorder/RefusalLog.h"
#include "recorder/Secret.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>

#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace
{

using asio::ip::tcp;

// How long a refused or finished client has to read its last line and close;
// then its socket closes whatever it does.
constexpr std::chrono::seconds LINGER{2};
// After a failed accept (out of descriptors, say): no spinning on it.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// For the slow work that must not hold up the network: secret checks and
// pushes to the disk.
constexpr int WORKERS = 2;
constexpr std::chrono::milliseconds ACK_DELAY{ACK_DELAY_MS};
constexpr long long FAULT_LOG_INTERVAL_MS = std::chrono::milliseconds(FAULT_LOG_INTERVAL).count();

struct AllowedNet
{
    asio::ip::address address;
    int prefix = 0;
};

bool ParseAllowList(const std::string& list, std::vector<AllowedNet>& nets, std::string& error)
{
    nets.clear();
    std::size_t start = 0;
    while (start <= list.size())
    {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        start = end + 1;
        if (entry.empty())
            continue;

        AllowedNet net;
        const std::size_t slash = entry.find('/');
        asio::error_code ec;
        net.address = asio::ip::make_address(entry.substr(0, slash), ec);
        const int bits = net.address.is_v4() ? 32 : 128;
        net.prefix = bits;
        if (!ec && slash != std::string::npos)
        {
            const std::string prefix = entry.substr(slash + 1);
            char* rest = nullptr;
            const long p = std::strtol(prefix.c_str(), &rest, 10);
            if (prefix.empty() || *rest || p < 0 || p > bits)
                ec = asio::error::invalid_argument;
            net.prefix = int(p);
        }
        if (ec)
        {
            error = "not an address or network: '" + entry + "'";
            return false;
        }
        nets.push_back(net);
    }
    return true;
}

bool InNet(const asio::ip::address& peer, const AllowedNet& net)
{
    asio::ip::address a = peer;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_v4() != net.address.is_v4())
        return false;
    std::vector<unsigned char> x, y;
    if (a.is_v4())
    {
        const auto bx = a.to_v4().to_bytes(), by = net.address.to_v4().to_bytes();
        x.assign(bx.begin(), bx.end());
        y.assign(by.begin(), by.end());
    }
    else
    {
        const auto bx = a.to_v6().to_bytes(), by = net.address.to_v6().to_bytes();
        x.assign(bx.begin(), bx.end());
        y.assign(by.begin(), by.end());
    }
    for (int bit = 0; bit < net.prefix; ++bit)
    {
        const int mask = 0x80 >> (bit % 8);
        if ((x[std::size_t(bit / 8)] & mask) != (y[std::size_t(bit / 8)] & mask))
            return false;
    }
    return true;
}

std::string EndpointText(const tcp::endpoint& e)
{
    const asio::ip::address a = e.address();
    const std::string host = a.is_v6() && !a.to_v6().is_v4_mapped()
                                 ? "[" + a.to_string() + "]"
                                 : (a.is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                              : a.to_string());
    return host + ":" + std::to_string(e.port());
}

// The peer's address without the port, an IPv4 one mapped into IPv6 as IPv4.
std::string AddressText(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// A descriptor of its own: the network thread owns the file and writes on
// meanwhile; fsync pushes whatever the file holds by then.
void SyncPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

class Recorder::Impl : public SessionHost
{
public:
    class Connection;

    Impl(asio::io_context& io, RecorderSettings settings)
        : m_io(io), m_settings(std::move(settings)), m_acceptor(io), m_acceptRetry(io), m_flushTimer(io),
          m_refusalTimer(io),
          m_tlsContext(asio::ssl::context::tls_server)
    {
        if (!m_settings.verifySecret)
            m_settings.verifySecret = [](const std::string& hash, const std::string& secret) {
                return VerifySecret(hash, secret);
            };
        if (!m_settings.syncFile)
            m_settings.syncFile = SyncPath;
    }

    ~Impl() override;

    bool Start(std::string& error);
    asio::error_code Listen(const asio::ip::address& address);
    void Stop();
    void Accept();
    void Accepted(tcp::socket socket);
    bool MakeRoom(const std::string& address);
    void TrimClosing();
    void CheckSecret(std::string secret, std::function<void(bool)> done);
    void ArmFlush();
    void Remove(int id);
    void Update(Connection& c);
    Connection* Find(const MeterSession& session);
    int Recording() const;

    // SessionHost
    bool Admit(MeterSession& session, const Introduction& intro, std::string& reason) override;
    bool AsksSecret(std::string& keyParams) override;
    bool SecretProved(const std::string& name, const std::string& challenge, const std::string& proof) override;
    void Leave(MeterSession& session) override;
    void Joined(MeterSession& session) override;
    void Recorded(MeterSession& session, const MeterRecord& record) override;
    void Refused(MeterSession& session, const std::string& reason) override;
    void Faulted(MeterSession& session, const InputFault& fault) override;
    void TellFaults(Connection& c, const wxDateTime& now);
    void CountRefusal(const std::string& why);
    ClientStatus* StatusOf(const MeterSession& session);
    void Log(const std::string& line) override;
    void ArmRefusalFlush();
    wxDateTime Now() override { return m_settings.now(); }
    wxString LogDir() override { return m_settings.logDir; }

    asio::io_context& m_io;
    RecorderSettings m_settings;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_acceptRetry;
    asio::steady_timer m_flushTimer;
    // A flood of refused connections makes one line a second and reason.
    RefusalLog m_refusals;
    asio::steady_timer m_refusalTimer;
    bool m_refusalTimerArmed = false;
    bool m_refusedSinceArmed = false;
    std::vector<AllowedNet> m_allowed;
    // By id, which is by age.
    std::map<int, std::shared_ptr<Connection>> m_connections;
    int m_nextId = 1;
    std::atomic<bool> m_listening{false}; // read by Listening() from any thread
    bool m_flushing = false;
    int m_port = 0;

    mutable std::mutex m_statusLock;
    std::map<int, ClientStatus> m_status;
    RecorderCounters m_counters;
    // Handlers that outlive the recorder in the io_context find it expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    asio::thread_pool m_workers{WORKERS};
    // The stored secret's key for LDF/2's challenge, and its parameters.
    std::string m_keyParams;
    SecretKey m_key{};
    asio::ssl::context m_tlsContext;
    bool m_tls = false;
};

class Recorder::Impl::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Impl& owner, int id, tcp::socket socket, std::string peer, std::string address)
        : m_owner(owner), m_alive(owner.m_alive), m_id(id), m_address(std::move(address)),
          m_socket(std::move(socket)), m_timer(owner.m_io), m_ackTimer(owner.m_io),
          m_session(owner, std::move(peer))
    {
        if (owner.m_tls)
            m_tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(m_socket, owner.m_tlsContext);
        m_secure = !m_tls;
    }

    void Start()
    {
        // From the accept to a whole introduction, whatever arrives meanwhile
        // (the TLS handshake too).
        ArmTimer(m_owner.m_settings.introTimeout);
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

    // Not introduced yet, and not ended.
    bool Pending() const { return !m_session.Introduced() && !m_session.Finished(); }
    // Pending and not waiting for the server's own check: may be pushed out.
    bool Evictable() const { return Pending() && !m_checking; }
    bool SecretAccepted() const { return m_secretOk; }
    const std::string& Address() const { return m_address; }

    // Ends the session (when not ended yet) and lets the last lines go out.
    void End(const std::string& reason)
    {
        m_session.End(reason);
        m_owner.Update(*this);
        Send();
    }

    // What a client sent before the server stops is in the socket already: it
    // is read and written before the session ends, so that a stop loses
    // nothing the client sent up to that moment. The check waits behind the
    // reads that have completed already.
    void EndWhenDrained()
    {
        m_draining = true;
        auto self = shared_from_this();
        asio::post(m_owner.m_io, [this, self] {
            if (!m_alive.expired() && !m_closed)
                EndIfNothingWaits();
        });
    }

    void EndIfNothingWaits()
    {
        asio::error_code ec;
        if (m_session.Finished() || m_socket.available(ec) == 0 || ec)
            End("the server is stopping");
    }

    void Refuse(const std::string& reason)
    {
        m_session.Refuse(reason);
        m_owner.Update(*this);
        Send();
    }

    // The recorder goes: no handler may reach it any more.
    void Abandon()
    {
        m_closed = true;
        asio::error_code ignored;
        m_timer.cancel();
        m_ackTimer.cancel();
        m_socket.close(ignored);
    }

    void Close()
    {
        if (m_closed)
            return;
        m_closed = true;
        asio::error_code ignored;
        m_timer.cancel();
        m_ackTimer.cancel();
        m_socket.close(ignored);
        m_owner.Remove(m_id);
    }

    MeterSession& Session() { return m_session; }
    const MeterSession& Session() const { return m_session; }

private:
    void Read()
    {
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

    void Deliver(std::string_view bytes)
    {
        m_session.Feed(bytes);
        m_owner.Update(*this);
        if (m_draining)
            EndIfNothingWaits();
        Send();
        if (m_session.Finished() || m_closed)
            return;
        if (m_session.Introduced())
            ArmTimer(m_owner.m_settings.idleTimeout);
        if (m_session.AckDue())
            ArmAck();
        Read();
    }

    // Acknowledgements go out in batches: at most one a meter every
    // ACK_DELAY, or at every ACK_EVERY_RECORDS records.
    void ArmAck()
    {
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

    bool WaitsForCheck() const
    {
        return !m_owner.m_settings.secretHash.empty() && !m_checked && !m_session.Introduced();
    }

    // With a secret asked, the introduction is held until its secret is
    // checked off this thread, and so is everything after it: nothing more
    // is read meanwhile, so the client's records keep their order.
    void Hold(std::string_view bytes)
    {
        m_held.append(bytes.data(), bytes.size());
        const std::size_t end = m_held.find('\n');
        if (end == std::string::npos && m_held.size() < MAX_LINE_BYTES)
        {
            Read();
            return;
        }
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
                m_owner.m_settings.allowClearSecret)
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

    void StartCheck(const std::string& secret)
    {
        m_checking = true;
        // The introduction is complete: the check is the server's time, not
        // the client's.
        ++m_timerGeneration;
        m_timer.cancel();
        std::weak_ptr<Connection> weak = shared_from_this();
        m_owner.CheckSecret(secret, [weak](bool ok) {
            const auto c = weak.lock();
            if (c && !c->m_closed && !c->m_alive.expired())
                c->Checked(ok);
        });
    }

    void Checked(bool ok)
    {
        m_checking = false;
        m_checked = true;
        m_secretOk = ok;
        if (m_session.Finished())
            return;
        std::string held;
        held.swap(m_held);
        Deliver(held);
    }

    void Send()
    {
        m_outgoing += m_session.TakeOutput();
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
            Send();
        };
        if (m_tls)
            asio::async_write(*m_tls, asio::buffer(m_sending), std::move(done));
        else
            asio::async_write(m_socket, asio::buffer(m_sending), std::move(done));
    }

    // Everything is said: the sending side shuts, what the peer still sends
    // is read and dropped (so that its unread bytes do not reset the
    // connection before our last line arrives), and the socket closes when
    // the peer closes, at the linger time, or earlier when too many linger.
    void Linger()
    {
        if (m_lingering)
            return;
        m_lingering = true;
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        if (!m_reading)
            Read();
        m_owner.TrimClosing();
    }

    void ArmTimer(std::chrono::milliseconds after)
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
                const long long tenths = (ms.count() + 50) / 100;
                return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
            };
            End(m_session.Introduced()
                    ? "idle: nothing received for " + seconds(m_owner.m_settings.idleTimeout) + " s"
                    : "no introduction within " + seconds(m_owner.m_settings.introTimeout) + " s");
        });
    }

    void ArmTimer(std::chrono::seconds after) { ArmTimer(std::chrono::duration_cast<std::chrono::milliseconds>(after)); }

    Impl& m_owner;
    std::weak_ptr<int> m_alive;
    int m_id;
    std::string m_address;
    tcp::socket m_socket;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> m_tls;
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
    // The input faults' log line: when the last one went out, the faults
    // since and the newest of them.
    wxDateTime m_faultLine;
    unsigned long long m_faultsUntold = 0;
    InputFault m_newestFault;

    friend class Recorder::Impl;
};

asio::error_code Recorder::Impl::Listen(const asio::ip::address& address)
{
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(m_settings.port));
    asio::error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    // "::" takes IPv4 too, mapped into IPv6.
    if (!ec && address.is_v6())
        m_acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec)
        m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
    }
    return ec;
}

bool Recorder::Impl::Start(std::string& error)
{
    if (m_listening)
        return true;
    if (!ParseAllowList(m_settings.allowedClients, m_allowed, error))
    {
        error = "allowed clients: " + error;
        return false;
    }
    if (!m_settings.secretHash.empty() && !KeyFromStoredHash(m_settings.secretHash, m_keyParams, m_key))
    {
        m_keyParams.clear();
        Log("the stored secret hash does not work with LDF/2 and LDF/3 meters: store the secret again (--set-secret)");
    }
    if (!m_settings.tlsCertificate.empty() || !m_settings.tlsKey.empty())
    {
        if (m_settings.tlsCertificate.empty() || m_settings.tlsKey.empty())
        {
            error = "TLS for meters needs both a certificate and its key";
            return false;
        }
        asio::error_code ec;
        m_tlsContext.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                     asio::ssl::context::no_tlsv1_1,
                                 ec);
        m_tlsContext.use_certificate_chain_file(m_settings.tlsCertificate, ec);
        if (ec)
        {
            error = "cannot use the meter certificate " + m_settings.tlsCertificate + ": " + ec.message();
            return false;
        }
        m_tlsContext.use_private_key_file(m_settings.tlsKey, asio::ssl::context::pem, ec);
        if (ec)
        {
            error = "cannot use the meter key " + m_settings.tlsKey + ": " + ec.message();
            return false;
        }
        m_tls = true;
    }
    // Listening while no meter can record would take every meter's records
    // and drop them.
    if (!PrepareLogDir(m_settings.logDir, error))
        return false;
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(m_settings.address, ec);
    if (ec || m_settings.port < 0 || m_settings.port > 65535)
    {
        error = "cannot listen on '" + m_settings.address + ":" + std::to_string(m_settings.port) +
                "': not an address and port";
        return false;
    }
    ec = Listen(address);
    // Every address of a machine without IPv6: every IPv4 address.
    if (ec && address.is_v6() && address.is_unspecified() &&
        (ec == std::errc::address_family_not_supported || ec == std::errc::address_not_available ||
         ec == std::errc::no_protocol_option))
    {
        address = asio::ip::address_v4::any();
        ec = Listen(address);
    }
    if (ec)
    {
        error = "cannot listen on " + EndpointText(tcp::endpoint(address, static_cast<unsigned short>(m_settings.port))) +
                ": " + ec.message();
        if (ec == asio::error::address_in_use)
            error += " (another program, or an outgoing connection of this machine, holds the port; see "
                     "\"The port\" in docs/server.md)";
        return false;
    }
    m_port = m_acceptor.local_endpoint().port();
    m_listening = true;
    Log("listening on " + EndpointText(m_acceptor.local_endpoint()) + (m_tls ? " (TLS)" : "") + ", log directory " +
        m_settings.logDir.utf8_string());
    Accept();
    ArmFlush();
    return true;
}

Recorder::Impl::~Impl()
{
    Stop();
    // No time left to drain: every session ends now, while its host lives.
    for (const auto& [id, c] : m_connections)
    {
        c->End("the server is stopping");
        c->Abandon();
    }
    m_connections.clear();
    // A check or push under way ends; what is queued is dropped.
    m_workers.stop();
    m_workers.join();
}

void Recorder::Impl::Log(const std::string& line)
{
    for (const std::string& l : m_refusals.Take(line, std::chrono::steady_clock::now()))
        m_settings.log(l);
    if (line.starts_with("refused "))
    {
        m_refusedSinceArmed = true;
        ArmRefusalFlush();
    }
}

// The counts of a second are told once it is over, also when no other line
// comes.
void Recorder::Impl::ArmRefusalFlush()
{
    if (m_refusalTimerArmed)
        return;
    m_refusalTimerArmed = true;
    m_refusedSinceArmed = false;
    m_refusalTimer.expires_after(RefusalLog::WINDOW + std::chrono::milliseconds(10));
    m_refusalTimer.async_wait([this, alive = std::weak_ptr<int>(m_alive)](asio::error_code ec) {
        if (ec || alive.expired())
            return;
        m_refusalTimerArmed = false;
        for (const std::string& l : m_refusals.Flush(std::chrono::steady_clock::now()))
            m_settings.log(l);
        if (m_refusedSinceArmed)
            ArmRefusalFlush();
    });
}

void Recorder::Impl::Stop()
{
    if (m_listening)
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_acceptRetry.cancel();
        m_flushTimer.cancel();
        m_listening = false;
        m_refusalTimer.cancel();
        m_refusalTimerArmed = false;
        for (const std::string& l : m_refusals.Drain())
            m_settings.log(l);
        Log("stopped listening");
    }
    // Copies: ending a connection may remove it from the map.
    const auto connections = m_connections;
    for (const auto& [id, c] : connections)
        c->EndWhenDrained();
}

void Recorder::Impl::Accept()
{
    m_acceptor.async_accept([this, alive = std::weak_ptr<int>(m_alive)](asio::error_code ec, tcp::socket socket) {
        if (alive.expired() || !m_listening)
            return;
        if (ec)
        {
            m_acceptRetry.expires_after(ACCEPT_RETRY);
            m_acceptRetry.async_wait([this, alive](asio::error_code waited) {
                if (!waited && !alive.expired() && m_listening)
                    Accept();
            });
            return;
        }
        Accepted(std::move(socket));
        Accept();
    });
}

void Recorder::Impl::Accepted(tcp::socket socket)
{
    asio::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    const std::string peerText = peerError ? std::string("unknown peer") : EndpointText(peer);
    if (peerError || std::none_of(m_allowed.begin(), m_allowed.end(),
                                  [&](const AllowedNet& n) { return InNet(peer.address(), n); }))
    {
        // Not a byte read or written, nothing kept.
        Log("refused " + peerText + ": address not allowed");
        CountRefusal("address");
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    const std::string address = AddressText(peer.address());
    std::string refusal;
    if (Recording() >= MAX_CLIENTS)
        refusal = "server full: " + std::to_string(MAX_CLIENTS) + " clients are connected";
    else if (!MakeRoom(address))
        refusal = "too many connections waiting for their introduction";

    const int id = m_nextId++;
    auto c = std::make_shared<Connection>(*this, id, std::move(socket), peerText, address);
    m_connections[id] = c;
    if (refusal.empty())
    {
        // No line yet: every line about the connection names its peer, and
        // a flood of connections must not flood the log.
        Update(*c);
        c->Start();
    }
    else
    {
        c->Refuse(refusal);
    }
    TrimClosing();
}

// A new connection from `address` is about to wait for its introduction: the
// oldest waiting one of that address, or of all, goes when a bound is
// reached. False when none may go (all are being checked).
bool Recorder::Impl::MakeRoom(const std::string& address)
{
    int all = 0;
    int here = 0;
    Connection* oldest = nullptr;
    Connection* oldestHere = nullptr;
    for (const auto& [id, c] : m_connections)
    {
        if (!c->Pending())
            continue;
        ++all;
        const bool same = c->Address() == address;
        here += same;
        if (!c->Evictable())
            continue;
        if (!oldest)
            oldest = c.get();
        if (same && !oldestHere)
            oldestHere = c.get();
    }
    Connection* out = nullptr;
    if (here >= MAX_PENDING_PER_ADDRESS)
        out = oldestHere;
    else if (all >= MAX_PENDING)
        out = oldest;
    else
        return true;
    if (!out)
        return false;
    out->Refuse("too many connections waiting for their introduction");
    return true;
}

void Recorder::Impl::TrimClosing()
{
    std::vector<std::shared_ptr<Connection>> closing;
    for (const auto& [id, c] : m_connections)
        if (c->Session().Finished())
            closing.push_back(c);
    for (std::size_t i = 0; i + MAX_CLOSING < closing.size(); ++i)
        closing[i]->Close();
}

void Recorder::Impl::CheckSecret(std::string secret, std::function<void(bool)> done)
{
    asio::post(m_workers, [verify = m_settings.verifySecret, hash = m_settings.secretHash,
                           secret = std::move(secret), done = std::move(done), &io = m_io]() mutable {
        const bool ok = verify(hash, secret);
        asio::post(io, [done = std::move(done), ok] { done(ok); });
    });
}

void Recorder::Impl::ArmFlush()
{
    m_flushTimer.expires_after(m_settings.flushInterval);
    m_flushTimer.async_wait([this, alive = std::weak_ptr<int>(m_alive)](asio::error_code ec) {
        if (ec || alive.expired() || !m_listening)
            return;
        const wxDateTime now = m_settings.now();
        for (const auto& [id, c] : m_connections)
            if (c->m_faultsUntold > 0 && c->m_faultLine.IsValid() &&
                (now - c->m_faultLine).GetMilliseconds().GetValue() >= FAULT_LOG_INTERVAL_MS)
                TellFaults(*c, now);
        // One push at a time: a stalled disk does not pile them up.
        std::vector<std::string> paths;
        for (const auto& [id, c] : m_connections)
        {
            const MeterSession& s = c->Session();
            if (!m_flushing && s.Introduced() && !s.Finished() && !s.FileName().empty())
                paths.push_back(wxFileName(m_settings.logDir, s.FileName()).GetFullPath().utf8_string());
        }
        if (!paths.empty())
        {
            m_flushing = true;
            asio::post(m_workers, [this, alive, sync = m_settings.syncFile, paths = std::move(paths), &io = m_io] {
                for (const std::string& path : paths)
                    sync(path);
                asio::post(io, [this, alive] {
                    if (!alive.expired())
                        m_flushing = false;
                });
            });
        }
        ArmFlush();
    });
}

void Recorder::Impl::Remove(int id)
{
    m_connections.erase(id);
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_status.erase(id);
}

void Recorder::Impl::Update(Connection& c)
{
    MeterSession& s = c.Session();
    std::lock_guard<std::mutex> lock(m_statusLock);
    auto [it, added] = m_status.try_emplace(c.m_id);
    ClientStatus& status = it->second;
    if (added)
    {
        status.id = c.m_id;
        status.address = s.Peer();
        status.since = m_settings.now();
    }
    if (s.Introduced() && status.name.empty())
    {
        status.name = s.Intro().name;
        status.kind = s.Intro().kind;
        status.mode = s.Intro().mode;
        status.protocol = s.Intro().version;
        status.input = s.Intro().input;
    }
    status.finished = s.Finished();
    const wxString file = s.FileName();
    if (status.file.size() != file.length() || wxString::FromUTF8(status.file) != file)
        status.file = file.utf8_string();
    if (status.records != s.RecordsWritten())
    {
        status.records = s.RecordsWritten();
        status.lastRecord = m_settings.now();
    }
    status.levels = s.Levels();
}

// Only the io thread changes the statuses, so it reads them without the lock.
ClientStatus* Recorder::Impl::StatusOf(const MeterSession& session)
{
    Connection* c = Find(session);
    if (!c)
        return nullptr;
    const auto it = m_status.find(c->m_id);
    return it == m_status.end() ? nullptr : &it->second;
}

void Recorder::Impl::Joined(MeterSession& session)
{
    Connection* c = Find(session);
    if (!m_settings.onJoin || !c)
        return;
    Update(*c);
    if (const ClientStatus* status = StatusOf(session))
        m_settings.onJoin(*status, session.Intro());
}

void Recorder::Impl::CountRefusal(const std::string& why)
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    ++m_counters.refusals[why];
}

void Recorder::Impl::Refused(MeterSession&, const std::string& reason)
{
    const auto has = [&](const char* part) { return reason.find(part) != std::string::npos; };
    CountRefusal(has("server full")                       ? "full"
                 : has("waiting for their introduction") ? "pending"
                 : has("secret")                          ? "secret"
                 : has("is recording already")            ? "name"
                 : has("log directory")                   ? "log-directory"
                                                          : "protocol");
}

void Recorder::Impl::Recorded(MeterSession& session, const MeterRecord& record)
{
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_counters.bytesWritten += std::uint64_t(RecordBytes(session.Intro()));
    }
    if (!m_settings.onRecord)
        return;
    if (const ClientStatus* status = StatusOf(session))
        m_settings.onRecord(RecordSeen{*status, session.Intro(), record.time, session.Values()});
}

void Recorder::Impl::Faulted(MeterSession& session, const InputFault& fault)
{
    Connection* c = Find(session);
    ClientStatus* status = StatusOf(session);
    if (!c || !status)
        return;
    const wxDateTime now = m_settings.now();
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        status->faults.Add(fault, now.GetValue().GetValue());
    }
    // A meter that floods FAULT lines must not flood the log.
    ++c->m_faultsUntold;
    c->m_newestFault = fault;
    if (!c->m_faultLine.IsValid() || (now - c->m_faultLine).GetMilliseconds().GetValue() >= FAULT_LOG_INTERVAL_MS)
        TellFaults(*c, now);
    if (m_settings.onFault)
        m_settings.onFault(*status, fault);
}

// The newest fault, and how many came before it since the last line.
void Recorder::Impl::TellFaults(Connection& c, const wxDateTime& now)
{
    if (c.m_faultsUntold == 0)
        return;
    std::string line = c.Session().Intro().name + ": input fault: " + FaultText(c.m_newestFault);
    if (c.m_faultsUntold > 1 && c.m_faultLine.IsValid())
        line += "; " + std::to_string(c.m_faultsUntold - 1) + " more since " +
                c.m_faultLine.Format("%H:%M:%S").utf8_string();
    Log(line);
    c.m_faultLine = now;
    c.m_faultsUntold = 0;
}

void Recorder::Impl::Leave(MeterSession& session)
{
    // What the last line has not told yet goes with the client.
    if (Connection* c = Find(session))
        TellFaults(*c, m_settings.now());
    if (!m_settings.onLeave)
        return;
    if (const ClientStatus* status = StatusOf(session))
        m_settings.onLeave(*status, session.SaidBye() || !m_listening);
}

Recorder::Impl::Connection* Recorder::Impl::Find(const MeterSession& session)
{
    for (const auto& [id, c] : m_connections)
        if (&c->Session() == &session)
            return c.get();
    return nullptr;
}

int Recorder::Impl::Recording() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return c.second->Session().Introduced() && !c.second->Session().Finished();
    }));
}

bool Recorder::Impl::AsksSecret(std::string& keyParams)
{
    keyParams = m_keyParams;
    return !m_settings.secretHash.empty();
}

bool Recorder::Impl::SecretProved(const std::string& name, const std::string& challenge, const std::string& proof)
{
    return !m_settings.secretHash.empty() && CheckSecretProof(m_key, name, challenge, proof);
}

bool Recorder::Impl::Admit(MeterSession& session, const Introduction& intro, std::string& reason)
{
    if (!m_settings.secretHash.empty())
    {
        if (intro.version == 1 && !m_settings.allowClearSecret)
        {
            reason = "this server takes no secret in clear: it needs a meter that speaks " + std::string(PROTOCOL_V2);
            return false;
        }
        // LDF/1's was checked off this thread before the session saw the
        // line; LDF/2's was proved to the session.
        const Connection* c = Find(session);
        if (intro.Acknowledged() ? !session.ProvedSecret() : (!c || !c->SecretAccepted()))
        {
            reason = "wrong or missing secret";
            return false;
        }
    }
    if (Recording() >= MAX_CLIENTS)
    {
        reason = "server full: " + std::to_string(MAX_CLIENTS) + " clients are connected";
        return false;
    }
    for (const auto& [id, c] : m_connections)
    {
        MeterSession& other = c->Session();
        if (&other != &session && other.Introduced() && !other.Finished() && other.Intro().name == intro.name)
        {
            reason = "a client named " + intro.name + " is recording already";
            return false;
        }
    }
    return true;
}

Recorder::Recorder(asio::io_context& io, RecorderSettings settings)
    : m_impl(std::make_unique<Impl>(io, std::move(settings)))
{
}

Recorder::~Recorder() = default;

bool Recorder::Start(std::string& error)
{
    return m_impl->Start(error);
}

void Recorder::Stop()
{
    m_impl->Stop();
}

bool Recorder::Listening() const
{
    return m_impl->m_listening;
}

int Recorder::Port() const
{
    return m_impl->m_port;
}

std::vector<ClientStatus> Recorder::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_impl->m_statusLock);
    std::vector<ClientStatus> all;
    // A client that has ended is gone, though its socket may linger a moment;
    // a connection that has not introduced itself is no client yet.
    for (const auto& [id, status] : m_impl->m_status)
        if (!status.finished && !status.name.empty())
            all.push_back(status);
    return all;
}

RecorderCounters Recorder::Counters() const
{
    std::lock_guard<std::mutex> lock(m_impl->m_statusLock);
    return m_impl->m_counters;
}

void Recorder::Post(std::function<void()> f)
{
    asio::post(m_impl->m_io, std::move(f));
}

bool Recorder::CheckAllowList(const std::string& list, std::string& error)
{
    std::vector<AllowedNet> nets;
    return ParseAllowList(list, nets, error);
}

bool Recorder::AllowListMatches(const std::string& list, const std::string& address)
{
    std::vector<AllowedNet> nets;
    std::string error;
    asio::error_code ec;
    const asio::ip::address peer = asio::ip::make_address(address, ec);
    if (ec || !ParseAllowList(list, nets, error))
        return false;
    return std::any_of(nets.begin(), nets.end(), [&](const AllowedNet& n) { return InNet(peer, n); });
}
