/*
 * Implements Recorder through a private Impl that accepts meter connections on an asio io_context.
 * Impl is both the SessionHost of every session and the ConnectionOwner of every MeterConnection.
 * Start checks the settings, sets up TLS and the log directory, binds the listener and starts the
 * accept loop and the flush timer. Stop closes the listener and lets connections drain. Session
 * and connection callbacks run on the io thread, and m_statusLock guards the status map and
 * counters that Snapshot and Counters read from other threads. Secret checks and disk syncs run on
 * a small thread pool and post back to the io context. Timer handlers and the flush's completion
 * hold a weak_ptr to m_alive, so once Impl is gone they return without touching it.
 */
#include "recorder/Recorder.h"

#include "protocol/SecretProof.h"
#include "recorder/AllowList.h"
#include "recorder/MeterConnection.h"
#include "recorder/RefusalLog.h"
#include "recorder/Secret.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace
{

using asio::ip::tcp;

// After a failed accept (out of descriptors, say): no spinning on it.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// For the slow work that must not hold up the network: secret checks and
// pushes to the disk.
constexpr int WORKERS = 2;
// Converted to milliseconds once, for comparisons with wxDateTime spans in milliseconds.
constexpr long long FAULT_LOG_INTERVAL_MS = std::chrono::milliseconds(FAULT_LOG_INTERVAL).count();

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
    // O_NOFOLLOW refuses a symbolic link at the path; a path that cannot be opened is simply not
    // synced, and fsync's result is not checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

class Recorder::Impl : public ConnectionOwner
{
public:
    using Connection = MeterConnection;

    Impl(asio::io_context& io, RecorderSettings settings)
        : m_io(io), m_settings(std::move(settings)), m_acceptor(io), m_acceptRetry(io), m_flushTimer(io),
          m_refusalTimer(io),
          m_tlsContext(asio::ssl::context::tls_server)
    {
        // Settings may bring their own secret check and sync function; when they leave either
        // empty, VerifySecret and SyncPath are used.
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
    void TrimClosing() override;
    void CheckSecret(std::string secret, std::function<void(bool)> done) override;
    void ArmFlush();
    void Remove(int id) override;
    void Update(Connection& c) override;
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
    AllowList m_allowed;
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

// Each step runs only while no error has occurred; on any failure the acceptor is closed again, so
// Start can try once more with another address.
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

// Does nothing while already listening. Checks run in order (allow list, secret key, TLS, log
// directory, address) before anything is bound, so a bad setting leaves no socket open.
bool Recorder::Impl::Start(std::string& error)
{
    if (m_listening)
        return true;
    if (!m_allowed.Parse(m_settings.allowedClients, error))
    {
        error = "allowed clients: " + error;
        return false;
    }
    // A hash the challenge cannot use does not stop the server: m_keyParams is cleared, so
    // AsksSecret hands out empty parameters and sessions of acknowledged protocols are refused
    // with a pointer to the log.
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
        // Only TLS 1.2 and later remain enabled: SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched
        // off.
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
    // Ports outside 0 to 65535 are refused here; converting them to unsigned short later would
    // silently wrap.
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
    // Read back from the socket so that port 0 reports the port the system picked.
    m_port = m_acceptor.local_endpoint().port();
    m_listening = true;
    Log("listening on " + EndpointText(m_acceptor.local_endpoint()) + (m_tls ? " (TLS)" : "") + ", log directory " +
        m_settings.logDir.utf8_string());
    // The accept loop and the flush timer start only after m_listening is set, since their
    // handlers stop as soon as it is false.
    Accept();
    ArmFlush();
    return true;
}

Recorder::Impl::~Impl()
{
    // Stop closes the acceptor and cancels the timers first, so no new connection or tick arrives
    // while the map is torn down.
    Stop();
    // No time left to drain: every session ends now, while its host lives.
    for (const auto& [id, c] : m_connections)
    {
        c->End("the server is stopping");
        // Each session is ended before the map lets go of it, because Finish calls back into this
        // host (Log, Leave).
        c->Abandon();
    }
    m_connections.clear();
    // A check or push under way ends; what is queued is dropped.
    m_workers.stop();
    // Joining waits for a running job, so no worker touches the members after this point.
    m_workers.join();
}

void Recorder::Impl::Log(const std::string& line)
{
    // Each line passes through RefusalLog, which may hold refusals back and summarise them; only
    // what it returns is written.
    for (const std::string& l : m_refusals.Take(line, std::chrono::steady_clock::now()))
        m_settings.log(l);
    // A refusal arms the flush timer so that counts held back reach the log after the window even
    // if no other line follows.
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
    // At most one timer runs. m_refusedSinceArmed records whether another refusal came during the
    // wait; if so the handler re-arms, so the next window's counts are flushed as well. The 10 ms
    // past WINDOW makes sure the window is over when Flush runs.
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
        // A cancelled wait returns on its error without clearing the flag, so it is cleared here;
        // otherwise a later Start could never arm the timer again.
        m_refusalTimerArmed = false;
        // Counts still held back are written before the closing line, so no refusal is lost at a
        // stop.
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
        // Each completion re-arms the accept; after an error it waits ACCEPT_RETRY first. Both
        // paths check m_listening, so Stop ends the loop.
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
    if (peerError || !m_allowed.Allows(peer.address()))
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
    // Only introduced, unfinished sessions count against MAX_CLIENTS; connections still waiting
    // are bounded separately by MakeRoom.
    if (Recording() >= MAX_CLIENTS)
        refusal = "server full: " + std::to_string(MAX_CLIENTS) + " clients are connected";
    else if (!MakeRoom(address))
        refusal = "too many connections waiting for their introduction";

    // Ids only grow, so the map's order is the order of arrival, which MakeRoom and TrimClosing
    // rely on for "oldest".
    const int id = m_nextId++;
    auto c = std::make_shared<Connection>(ConnectionShared{*this, m_io, m_settings, m_tls ? &m_tlsContext : nullptr, m_alive},
                                          id, std::move(socket), peerText, address);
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
        // A refused connection still gets a MeterConnection so the client is told why before it is
        // closed.
        c->Refuse(refusal);
    }
    // Runs after each accept, so finished connections lingering for their last bytes stay bounded.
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
        // here counts every waiting connection of the address, evictable or not. The bound per
        // address is checked first, so one address crowding the queue pushes out its own oldest
        // connection rather than another address's.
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
    // Every waiting connection is in a secret check and cannot go; the caller then refuses the new
    // one instead.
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
    // Keeps at most MAX_CLOSING finished connections open and closes the oldest first: with
    // MAX_CLOSING + 2 finished, the first two in id order are closed.
    for (std::size_t i = 0; i + MAX_CLOSING < closing.size(); ++i)
        closing[i]->Close();
}

void Recorder::Impl::CheckSecret(std::string secret, std::function<void(bool)> done)
{
    // The check function and hash are copied into the job so the worker reads nothing from Impl,
    // and the result is posted back so done runs on the io thread.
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
        // The same tick also writes fault lines held back longer than FAULT_LOG_INTERVAL, so a
        // meter that goes quiet after a burst still gets its summary.
        for (const auto& [id, c] : m_connections)
            if (c->faults.untold > 0 && c->faults.told.IsValid() &&
                (now - c->faults.told).GetMilliseconds().GetValue() >= FAULT_LOG_INTERVAL_MS)
                TellFaults(*c, now);
        // One push at a time: a stalled disk does not pile them up.
        std::vector<std::string> paths;
        for (const auto& [id, c] : m_connections)
        {
            const MeterSession& s = c->Session();
            // While a sync runs, no paths are gathered and this tick is skipped; only admitted,
            // unfinished sessions with a file are synced, by the full path inside the log
            // directory.
            if (!m_flushing && s.Introduced() && !s.Finished() && !s.FileName().empty())
                paths.push_back(wxFileName(m_settings.logDir, s.FileName()).GetFullPath().utf8_string());
        }
        if (!paths.empty())
        {
            m_flushing = true;
            asio::post(m_workers, [this, alive, sync = m_settings.syncFile, paths = std::move(paths), &io = m_io] {
                for (const std::string& path : paths)
                    sync(path);
                // m_flushing is reset back on the io thread, so only that thread ever touches it.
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
    // The status goes under the lock, so a Snapshot taken afterwards no longer lists the
    // connection.
    m_connections.erase(id);
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_status.erase(id);
}

void Recorder::Impl::Update(Connection& c)
{
    MeterSession& s = c.Session();
    std::lock_guard<std::mutex> lock(m_statusLock);
    auto [it, added] = m_status.try_emplace(c.Id());
    ClientStatus& status = it->second;
    // A new status gets its peer and start time once; the intro fields are copied once, on the
    // first Update after introduction.
    if (added)
    {
        status.id = c.Id();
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
    // The cheap length test comes first, then the full comparison, so the UTF-8 copy is rewritten
    // only when the name may differ.
    if (status.file.size() != file.length() || wxString::FromUTF8(status.file) != file)
        status.file = file.utf8_string();
    if (status.records != s.RecordsWritten())
    {
        status.records = s.RecordsWritten();
        // lastRecord is the time of the Update that saw the count change, not the record's own
        // time; metric ages run from it.
        status.lastRecord = m_settings.now();
    }
    status.levels = s.Levels();
}

// Only the io thread changes the statuses, so it reads them without the lock.
ClientStatus* Recorder::Impl::StatusOf(const MeterSession& session)
{
    // Null for a session no longer in the map, or one whose connection has no status yet.
    Connection* c = Find(session);
    if (!c)
        return nullptr;
    const auto it = m_status.find(c->Id());
    return it == m_status.end() ? nullptr : &it->second;
}

void Recorder::Impl::Joined(MeterSession& session)
{
    Connection* c = Find(session);
    if (!m_settings.onJoin || !c)
        return;
    // Updated first so the status handed to onJoin already carries the name, protocol and file.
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
    // The first matching phrase wins, and anything unmatched counts as "protocol". For example,
    // "wrong or missing secret" counts as "secret", and "too many connections waiting for their
    // introduction" as "pending"; these keys are the ones the metrics export.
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
        // Bytes are counted for every written record, whether or not onRecord is set; records
        // dropped as already logged never reach this call.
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
        // Written under the lock because Snapshot copies faults from other threads.
        status->faults.Add(fault, now.GetValue().GetValue());
    }
    // A meter that floods FAULT lines must not flood the log.
    ++c->faults.untold;
    c->faults.newest = fault;
    // The first fault, or one coming an interval after the last fault line, is logged at once; the
    // rest are only counted, to be told by the flush tick or at Leave.
    if (!c->faults.told.IsValid() || (now - c->faults.told).GetMilliseconds().GetValue() >= FAULT_LOG_INTERVAL_MS)
        TellFaults(*c, now);
    if (m_settings.onFault)
        m_settings.onFault(*status, fault);
}

// The newest fault, and how many came before it since the last line.
void Recorder::Impl::TellFaults(Connection& c, const wxDateTime& now)
{
    // With untold 4 and the last line told at 12:00:00, this writes the newest fault and "3 more
    // since 12:00:00", then starts counting again from zero.
    if (c.faults.untold == 0)
        return;
    std::string line = c.Session().Intro().name + ": input fault: " + FaultText(c.faults.newest);
    if (c.faults.untold > 1 && c.faults.told.IsValid())
        line += "; " + std::to_string(c.faults.untold - 1) + " more since " +
                c.faults.told.Format("%H:%M:%S").utf8_string();
    Log(line);
    c.faults.told = now;
    c.faults.untold = 0;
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

MeterConnection* Recorder::Impl::Find(const MeterSession& session)
{
    // Matched by address, since a session is known only by reference.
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
    // True whenever a hash is stored, even if it yielded no key parameters; Introduce then refuses
    // the acknowledged client.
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
        // Acknowledged protocols must have proved the secret to the session; LDF/1 relies on the
        // connection having had its clear secret accepted.
        if (intro.Acknowledged() ? !session.ProvedSecret() : (!c || !c->SecretAccepted()))
        {
            reason = "wrong or missing secret";
            return false;
        }
    }
    // Checked again because other clients may have been admitted since this connection was
    // accepted.
    if (Recording() >= MAX_CLIENTS)
    {
        reason = "server full: " + std::to_string(MAX_CLIENTS) + " clients are connected";
        return false;
    }
    for (const auto& [id, c] : m_connections)
    {
        MeterSession& other = c->Session();
        // Only live, introduced sessions hold a name, so a finished one does not block a reconnect
        // under the same name.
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
    // Returns a copy taken under the lock, consistent at one moment.
    return m_impl->m_counters;
}

void Recorder::Post(std::function<void()> f)
{
    // Runs f later on the io thread, where the recorder's own handlers run.
    asio::post(m_impl->m_io, std::move(f));
}

bool Recorder::CheckAllowList(const std::string& list, std::string& error)
{
    // Parses into a throwaway list, only to report whether the text is valid.
    return AllowList().Parse(list, error);
}

bool Recorder::AllowListMatches(const std::string& list, const std::string& address)
{
    AllowList allowed;
    std::string error;
    // False both for a list that does not parse and for an address it does not allow.
    return allowed.Parse(list, error) && allowed.Allows(address);
}
