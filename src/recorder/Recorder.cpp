#include "recorder/Recorder.h"

#include "recorder/Secret.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <map>

namespace
{

using asio::ip::tcp;

// How long a refused or finished client gets to read its last line.
constexpr std::chrono::seconds LINGER{5};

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

} // namespace

class Recorder::Impl : public SessionHost
{
public:
    class Connection;

    Impl(asio::io_context& io, RecorderSettings settings)
        : m_io(io), m_settings(std::move(settings)), m_acceptor(io), m_flushTimer(io)
    {
    }

    ~Impl() override;

    bool Start(std::string& error);
    void Stop();
    void Accept();
    void ArmFlush();
    void Remove(int id);
    void Update(Connection& c);

    // SessionHost
    bool Admit(MeterSession& session, const Introduction& intro, std::string& reason) override;
    void Leave(MeterSession&) override {}
    void Log(const std::string& line) override { m_settings.log(line); }
    wxDateTime Now() override { return m_settings.now(); }
    wxString LogDir() override { return m_settings.logDir; }

    asio::io_context& m_io;
    RecorderSettings m_settings;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_flushTimer;
    std::vector<AllowedNet> m_allowed;
    std::map<int, std::shared_ptr<Connection>> m_connections;
    int m_nextId = 1;
    bool m_listening = false;
    int m_port = 0;

    mutable std::mutex m_statusLock;
    std::map<int, ClientStatus> m_status;
    // Handlers that outlive the recorder in the io_context find it expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class Recorder::Impl::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Impl& owner, int id, tcp::socket socket, std::string peer)
        : m_owner(owner), m_alive(owner.m_alive), m_id(id), m_socket(std::move(socket)),
          m_timer(owner.m_io), m_session(owner, std::move(peer))
    {
    }

    void Start()
    {
        ArmTimer(m_owner.m_settings.introTimeout);
        Read();
    }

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
        m_socket.close(ignored);
    }

    MeterSession& Session() { return m_session; }

private:
    void Read()
    {
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_buffer), [this, self](asio::error_code ec, std::size_t n) {
            if (m_closed || m_alive.expired())
                return;
            if (ec)
            {
                m_session.PeerClosed();
                Close();
                return;
            }
            m_session.Feed(std::string_view(m_buffer.data(), n));
            m_owner.Update(*this);
            if (m_draining)
                EndIfNothingWaits();
            Send();
            if (m_session.Finished())
                return;
            ArmTimer(m_session.Introduced() ? m_owner.m_settings.idleTimeout : m_owner.m_settings.introTimeout);
            Read();
        });
    }

    void Send()
    {
        m_outgoing += m_session.TakeOutput();
        if (m_writing || m_closed)
            return;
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
        asio::async_write(m_socket, asio::buffer(m_sending), [this, self](asio::error_code ec, std::size_t) {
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
        });
    }

    // Everything is said: no more reading, and the socket closes shortly.
    void Linger()
    {
        if (m_lingering)
            return;
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        ArmTimer(LINGER);
        m_lingering = true;
    }

    void ArmTimer(std::chrono::milliseconds after)
    {
        m_timer.expires_after(after);
        auto self = shared_from_this();
        m_timer.async_wait([this, self](asio::error_code ec) {
            if (ec || m_closed || m_alive.expired())
                return;
            if (m_lingering)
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

    void Close()
    {
        if (m_closed)
            return;
        m_closed = true;
        asio::error_code ignored;
        m_timer.cancel();
        m_socket.close(ignored);
        m_owner.Remove(m_id);
    }

    Impl& m_owner;
    std::weak_ptr<int> m_alive;
    int m_id;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    MeterSession m_session;
    std::array<char, 4096> m_buffer;
    std::string m_outgoing;
    std::string m_sending;
    bool m_writing = false;
    bool m_draining = false;
    bool m_lingering = false;
    bool m_closed = false;

    friend class Recorder::Impl;
};

bool Recorder::Impl::Start(std::string& error)
{
    if (m_listening)
        return true;
    if (!ParseAllowList(m_settings.allowedClients, m_allowed, error))
    {
        error = "allowed clients: " + error;
        return false;
    }
    // Listening while no meter can record would take every meter's records
    // and drop them.
    if (!PrepareLogDir(m_settings.logDir, error))
        return false;
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(m_settings.address, ec);
    if (ec || m_settings.port < 0 || m_settings.port > 65535)
    {
        error = "cannot listen on '" + m_settings.address + ":" + std::to_string(m_settings.port) +
                "': not an address and port";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(m_settings.port));
    m_acceptor.open(endpoint.protocol(), ec);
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
        error = "cannot listen on " + EndpointText(endpoint) + ": " + ec.message();
        return false;
    }
    m_port = m_acceptor.local_endpoint().port();
    m_listening = true;
    Log("listening on " + EndpointText(m_acceptor.local_endpoint()) + ", log directory " +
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
}

void Recorder::Impl::Stop()
{
    if (m_listening)
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_flushTimer.cancel();
        m_listening = false;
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
        if (!ec)
        {
            asio::error_code peerError;
            const tcp::endpoint peer = socket.remote_endpoint(peerError);
            const std::string peerText = peerError ? std::string("unknown peer") : EndpointText(peer);
            std::string refusal;
            if (peerError || std::none_of(m_allowed.begin(), m_allowed.end(),
                                          [&](const AllowedNet& n) { return InNet(peer.address(), n); }))
                refusal = "address not allowed";
            else if (std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
                         return !c.second->Session().Finished();
                     }) >= MAX_CLIENTS)
                refusal = "server full: " + std::to_string(MAX_CLIENTS) + " clients are connected";

            const int id = m_nextId++;
            auto c = std::make_shared<Connection>(*this, id, std::move(socket), peerText);
            m_connections[id] = c;
            if (refusal.empty())
            {
                Log("connect from " + peerText);
                Update(*c);
                c->Start();
            }
            else
            {
                c->Refuse(refusal);
            }
        }
        Accept();
    });
}

void Recorder::Impl::ArmFlush()
{
    m_flushTimer.expires_after(m_settings.flushInterval);
    m_flushTimer.async_wait([this, alive = std::weak_ptr<int>(m_alive)](asio::error_code ec) {
        if (ec || alive.expired() || !m_listening)
            return;
        for (const auto& [id, c] : m_connections)
            c->Session().Sync();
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
    }
    status.finished = s.Finished();
    const wxString file = s.FileName();
    if (status.file.size() != file.length() || wxString::FromUTF8(status.file) != file)
        status.file = file.utf8_string();
    status.records = s.RecordsWritten();
    status.levels = s.Levels();
}

bool Recorder::Impl::Admit(MeterSession& session, const Introduction& intro, std::string& reason)
{
    if (!m_settings.secretHash.empty() && !VerifySecret(m_settings.secretHash, intro.secret))
    {
        reason = "wrong or missing secret";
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
    // A client that has ended is gone, though its socket may linger a moment.
    for (const auto& [id, status] : m_impl->m_status)
        if (!status.finished)
            all.push_back(status);
    return all;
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
