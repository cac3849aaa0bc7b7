#include "web/WebServer.h"

#include "core/ColumnReduce.h"
#include "core/Compliance.h"
#include "core/DayReportWriter.h"
#include "core/LoudnessWindow.h"
#include "core/RangeExport.h"
#include "core/RangeStats.h"
#include "recorder/Secret.h"
#include "web/LogDays.h"
#include "ldfwebpages_data.h"

#include <microhttpd.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

constexpr int DAY_END = 172800;      // time index of the next midnight
constexpr long long DAY_MS = 86400000;
// A connected client without a record for longer is stale.
constexpr int STALE_MS = 3000;
// Streams hear from the server at least this often, so that a page notices
// a lost connection, and a state that changes without a record (stale) shows.
constexpr std::chrono::milliseconds HEARTBEAT{2000};
// Today's figures of a client on the overview are taken anew at most this
// often, and late in a long day no more often than keeps their cost (a pass
// over the day for each of eight clients) at a fraction of one core.
constexpr std::chrono::milliseconds FIGURES_INTERVAL{1000};
constexpr int FIGURES_COST_FACTOR = 800;
constexpr int MAX_WIDTH = 8192;
// Successful logins remembered, so that each request need not take the slow hash.
constexpr std::size_t KNOWN_LOGINS = 32;
// After this many wrong passwords from one address within a minute its
// logins are refused unchecked for the rest of that minute: each check takes
// the slow hash on the server's only thread. At most so many addresses are
// remembered.
constexpr int LOGIN_FAILURES = 5;
constexpr long long LOGIN_WINDOW_MS = 60000;
constexpr std::size_t FAILING_ADDRESSES = 1024;

const char* const CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// The report is one page with inline styles and no script.
const char* const REPORT_CSP =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string Num(double v, int decimals = 1)
{
    if (!std::isfinite(v))
        return "null";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string Level(float v)
{
    return v == FIGURE_NO_VALUE || !std::isfinite(v) || v <= MISSING_LEVEL ? "null" : Num(v);
}

std::string Str(const std::string& s)
{
    return JsonString(s);
}

std::string Str(const wxString& s)
{
    return JsonString(s.utf8_string());
}

const char* TypeUnit(int type)
{
    switch (type)
    {
    case 0: return "dBTP";
    case 3:
    case 4: return "LUFS";
    default: return "dBFS";
    }
}

std::string TypeText(int type)
{
    return LogTypeName(std::uint8_t(std::clamp(type, 0, 255))).utf8_string();
}

// An LDF/3 client's input faults for its tile; null for a client that
// cannot report them.
std::string FaultsJson(const ClientStatus& c, const wxDateTime& now)
{
    if (c.protocol < 3)
        return "null";
    const InputFaults& f = c.faults;
    const InputFaults::Minute minute = f.LastMinute(now.GetValue().GetValue());
    std::string kinds;
    for (const auto& [kind, count] : f.ByKind())
        kinds += (kinds.empty() ? "" : ", ") + Str(kind) + ": " + std::to_string(count);
    std::string last = "null";
    if (f.LastAtMs() >= 0)
        last = "{\"kind\": " + Str(f.LastKind()) + ", \"time\": " +
               Str(wxDateTime(wxLongLong(f.LastAtMs())).Format("%H:%M:%S")) +
               ", \"lost_seconds\": " + Num(double(f.LastLostMs()) / 1000.0, 3) + "}";
    return "{\"total\": " + std::to_string(f.Total()) + ", \"lost_seconds\": " +
           Num(double(f.LostMs()) / 1000.0, 3) + ", \"last_minute\": " + std::to_string(minute.count) +
           ", \"last_minute_lost_seconds\": " + Num(double(minute.lostMs) / 1000.0, 3) + ", \"kinds\": {" + kinds +
           "}, \"last\": " + last + "}";
}

// The viewer's default curve colours, by log type.
const char* TypeColour(int type)
{
    static const char* const colours[] = {"#ff0000", "#ffff00", "#ffff00", "#00ff00", "#00ffff"};
    return type >= 0 && type < 5 ? colours[type] : "#ffffff";
}

struct Asset
{
    const char* path;
    const std::uint8_t* data;
    const std::size_t* size;
    const char* type;
};

const Asset ASSETS[] = {
    {"/", webpages::overview_html, &webpages::overview_html_size, "text/html; charset=utf-8"},
    {"/day", webpages::day_html, &webpages::day_html_size, "text/html; charset=utf-8"},
    {"/static/app.css", webpages::app_css, &webpages::app_css_size, "text/css; charset=utf-8"},
    {"/static/common.js", webpages::common_js, &webpages::common_js_size, "text/javascript; charset=utf-8"},
    {"/static/overview.js", webpages::overview_js, &webpages::overview_js_size, "text/javascript; charset=utf-8"},
    {"/static/day.js", webpages::day_js, &webpages::day_js_size, "text/javascript; charset=utf-8"},
};

// On every answer, the login's too.
void AddSafetyHeaders(MHD_Response* response, const char* csp)
{
    MHD_add_response_header(response, "Content-Security-Policy", csp);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cache-Control", "no-store");
}

std::string PeerText(const sockaddr* addr)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!addr)
        return {};
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

} // namespace

std::string CurvesJson(const LoadedDay& dayRef, long long from, long long to, int width)
{
    const LoadedDay* day = &dayRef;
    std::string json = "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) +
                       ", \"width\": " + std::to_string(width) + ", \"curves\": [";
    std::vector<LevelSpan> spans;
    bool firstCurve = true;
    auto curve = [&](const std::string& file, const std::string& name, const char* colour, const int* times,
                     const float* levels, std::size_t n, long long scale) {
        ReduceToColumns(times, levels, n, scale, from, to, width, MISSING_LEVEL, spans);
        json += std::string(firstCurve ? "" : ", ") + "{\"file\": " + Str(file) + ", \"name\": " + Str(name) +
                ", \"colour\": " + Str(std::string(colour)) + ", \"low\": [";
        firstCurve = false;
        std::string high = "], \"high\": [";
        for (std::size_t c = 0; c < spans.size(); ++c)
        {
            if (c)
            {
                json += ',';
                high += ',';
            }
            json += spans[c].any ? Num(spans[c].low) : "null";
            high += spans[c].any ? Num(spans[c].high) : "null";
        }
        json += high + "]}";
    };
    for (std::size_t f = 0; f < day->files.size(); ++f)
    {
        const CurveListData& d = *day->files[f];
        const std::string file = day->names[f].utf8_string();
        for (int j = 0; j < d.m_channelCount; ++j)
        {
            const std::size_t n = std::min({std::size_t(std::max(d.m_numPoints, 0)), d.m_levels[j].size(),
                                            d.m_timeIndex[j].size()});
            const int type = d.m_channelTypes[j];
            curve(file, TypeText(type), TypeColour(type), d.m_timeIndex[j].data(), d.m_levels[j].data(), n, 500);
        }
        // The momentary sub-values the figures are taken from.
        if (d.m_subMode >= 0)
            curve(file, "LOUDNESS momentary", "#4080ff", d.m_subTimes.data(), d.m_subLevels.data(),
                  std::min(d.m_subTimes.size(), d.m_subLevels.size()), 1);
    }
    return json + "]}\n";
}

std::string WebRequest::Get(const std::string& key, const std::string& fallback) const
{
    const auto it = query.find(key);
    return it == query.end() ? fallback : it->second;
}

WebReply WebReply::Text(std::string body, std::string type)
{
    WebReply r;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

WebReply WebReply::Json(std::string body)
{
    return Text(std::move(body), "application/json");
}

WebReply WebReply::Error(int status, const std::string& message)
{
    WebReply r = Json("{\"error\": " + JsonString(message) + "}\n");
    r.status = status;
    return r;
}

class WebServer::Impl
{
public:
    explicit Impl(WebSettings s) : m_settings(std::move(s)), m_days(m_settings.logDir, m_settings.now)
    {
        if (!m_settings.verifyPassword)
            m_settings.verifyPassword = [](const std::string& h, const std::string& p) { return VerifySecret(h, p); };
        if (m_settings.snapshot == nullptr)
            m_settings.snapshot = [] { return std::vector<ClientStatus>(); };
        const LoudnessProfile* p = FindProfile(m_settings.profile);
        m_profile = p && !IsNoProfile(*p) ? p : nullptr;
        randombytes_buf(m_loginKey, sizeof m_loginKey);
        if (m_settings.alarms == nullptr)
            m_settings.alarms = [] { return std::vector<ActiveAlarm>(); };
        if (m_settings.pages)
            AddApiRoutes();
        for (const auto& [path, handler] : m_settings.routes)
            m_routes[path] = handler;
    }

    ~Impl() { Stop(); }

    void AddRoute(const std::string& path, WebHandler handler) { m_routes[path] = std::move(handler); }

    bool Start(std::string& error);
    void Stop();
    std::string ClientsJson();

    int m_port = 0;
    WebSettings m_settings;
    std::atomic<int> m_streamCount{0};

private:
    struct Stream
    {
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        std::uint64_t seq = 0;
        std::string pending;
        std::size_t offset = 0;
        bool suspended = false;
    };

    struct TodayFigures
    {
        wxDateTime date; // the day they are of
        std::chrono::steady_clock::time_point taken;
        std::chrono::steady_clock::duration cost{};
        std::string json; // members, each led by ", "
        int lastMs = -1;
    };

    void AddApiRoutes();
    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char*, size_t*, void** state);
    static MHD_Result AcceptPolicy(void* cls, const sockaddr* addr, socklen_t len);
    static ssize_t StreamRead(void* cls, uint64_t pos, char* buf, size_t max);
    static void StreamFree(void* cls);
    MHD_Result Serve(MHD_Connection* c, const std::string& url, bool head);
    MHD_Result Queue(MHD_Connection* c, const WebReply& reply, bool head);
    MHD_Result OpenStream(MHD_Connection* c);
    enum class Login
    {
        Granted,
        Refused,
        Throttled
    };
    Login Authorize(MHD_Connection* c);
    void Tick();
    std::string OverviewJson(const std::vector<ClientStatus>& clients);
    std::string TodayFiguresOf(const std::string& client, int& lastMs);

    // Request helpers; a false return filled `reply`.
    bool DateOf(const WebRequest& r, wxDateTime& date, WebReply& reply);
    bool RangeOf(const WebRequest& r, int& from, int& to, WebReply& reply);
    bool ProfileOf(const WebRequest& r, const LoudnessProfile*& profile, WebReply& reply);

    MHD_Daemon* m_daemon = nullptr;
    std::map<std::string, WebHandler> m_routes;
    const LoudnessProfile* m_profile = nullptr;
    LogDays m_days;
    std::map<std::string, TodayFigures> m_today;

    // The event streams: the newest overview and its number; streams that
    // have sent it wait suspended until the next.
    std::mutex m_streamMutex;
    std::uint64_t m_seq = 0;
    std::string m_event;
    std::set<Stream*> m_streams;
    std::thread m_ticker;
    std::mutex m_tickMutex;
    std::condition_variable m_tickWake;
    std::atomic<bool> m_stopping{false};

    std::mutex m_loginMutex;
    unsigned char m_loginKey[crypto_generichash_KEYBYTES];
    std::deque<std::string> m_logins;
    struct Failures
    {
        long long first = 0; // ms, by m_settings.now
        int count = 0;
    };
    std::map<std::string, Failures> m_failures; // by address
};

bool WebServer::Impl::Start(std::string& error)
{
    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, m_settings.address.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(m_settings.port));
    }
    else if (inet_pton(AF_INET6, m_settings.address.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(m_settings.port));
        flags |= IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    }
    else
    {
        error = "web view: not an IPv4 or IPv6 address: '" + m_settings.address + "'";
        return false;
    }
    std::string why;
    if (!Recorder::CheckAllowList(m_settings.allowedClients, why))
    {
        error = "web view: allowed clients: " + why;
        return false;
    }
    const bool tls = !m_settings.certificatePem.empty() && !m_settings.keyPem.empty();
    if (tls)
        flags |= MHD_USE_TLS;
    else if (!m_settings.certificatePem.empty() || !m_settings.keyPem.empty())
    {
        error = "web view: HTTPS needs both a certificate and a key";
        return false;
    }
    auto logger = [](void* cls, const char* fmt, va_list ap) {
        char text[512];
        vsnprintf(text, sizeof text, fmt, ap);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        static_cast<Impl*>(cls)->m_settings.log("web view: " + line);
    };
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(m_settings.keyPem.c_str())},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(m_settings.certificatePem.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    m_daemon = MHD_start_daemon(
        flags, 0, &Impl::AcceptPolicy, this, &Impl::Access, this, MHD_OPTION_EXTERNAL_LOGGER,
        static_cast<void (*)(void*, const char*, va_list)>(logger), this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, m_settings.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        m_settings.maxPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, m_settings.timeoutSeconds,
        MHD_OPTION_ARRAY, tlsOptions, MHD_OPTION_END);
    if (!m_daemon)
    {
        error = "web view: cannot listen on " + m_settings.address + " port " + std::to_string(m_settings.port) +
                (tls ? " (or the certificate or key is not valid PEM)" : "");
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_settings.port;
    m_stopping = false;
    m_ticker = std::thread([this] { Tick(); });
    return true;
}

void WebServer::Impl::Stop()
{
    {
        std::lock_guard lock(m_tickMutex);
        m_stopping = true;
    }
    m_tickWake.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
    if (m_daemon)
    {
        // Suspended streams must run to their end for the daemon to stop.
        {
            std::lock_guard lock(m_streamMutex);
            for (Stream* s : m_streams)
                if (s->suspended)
                {
                    s->suspended = false;
                    MHD_resume_connection(s->connection);
                }
        }
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

MHD_Result WebServer::Impl::AcceptPolicy(void* cls, const sockaddr* addr, socklen_t)
{
    auto* self = static_cast<Impl*>(cls);
    const std::string peer = PeerText(addr);
    std::string text = peer;
    // An IPv4 client of a dual-stack socket arrives mapped.
    if (text.starts_with("::ffff:") && text.find('.') != std::string::npos)
        text = text.substr(7);
    if (Recorder::AllowListMatches(self->m_settings.allowedClients, text))
        return MHD_YES;
    self->m_settings.log("web view: refused " + text + ": address not allowed");
    return MHD_NO;
}

WebServer::Impl::Login WebServer::Impl::Authorize(MHD_Connection* c)
{
    if (m_settings.passwordHash.empty())
        return Login::Granted;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    const std::string given = password ? password : "";
    const bool any = user != nullptr && password != nullptr;
    if (user)
        MHD_free(user);
    if (password)
        MHD_free(password);
    if (!any)
        return Login::Refused;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::string peer = info ? PeerText(info->client_addr) : std::string();
    const long long now = m_settings.now().GetValue().GetValue();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(given.data()), given.size(),
                       m_loginKey, sizeof m_loginKey);
    const std::string key(reinterpret_cast<const char*>(digest), sizeof digest);
    auto expired = [now](const Failures& f) { return now < f.first || now - f.first >= LOGIN_WINDOW_MS; };
    {
        std::lock_guard lock(m_loginMutex);
        const auto f = m_failures.find(peer);
        if (f != m_failures.end() && expired(f->second))
            m_failures.erase(f);
        // Before the remembered logins: matching one is a guess tested too.
        else if (f != m_failures.end() && f->second.count >= LOGIN_FAILURES)
            return Login::Throttled;
        if (std::find(m_logins.begin(), m_logins.end(), key) != m_logins.end())
            return Login::Granted;
    }
    const bool right = m_settings.verifyPassword(m_settings.passwordHash, given);
    std::lock_guard lock(m_loginMutex);
    if (!right)
    {
        Failures& f = m_failures[peer];
        if (f.count++ == 0)
            f.first = now;
        if (m_failures.size() > FAILING_ADDRESSES)
        {
            std::erase_if(m_failures, [&](const auto& e) { return expired(e.second); });
            auto older = [](const auto& a, const auto& b) { return a.second.first < b.second.first; };
            while (m_failures.size() > FAILING_ADDRESSES)
                m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(), older));
        }
        return Login::Refused;
    }
    m_logins.push_back(key);
    if (m_logins.size() > KNOWN_LOGINS)
        m_logins.pop_front();
    return Login::Granted;
}

MHD_Result WebServer::Impl::Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                   const char*, size_t* uploadSize, void** state)
{
    auto* self = static_cast<Impl*>(cls);
    // Headers first: the reply waits for the call after them.
    if (*state == nullptr)
    {
        static int seen;
        *state = &seen;
        return MHD_YES;
    }
    // A body is read to its end and dropped: an answer queued while it is
    // still arriving ends the connection unanswered.
    if (*uploadSize != 0)
    {
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string m = method ? method : "";
    const bool head = m == MHD_HTTP_METHOD_HEAD;
    if (m != MHD_HTTP_METHOD_GET && !head)
    {
        WebReply r = WebReply::Error(MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET and HEAD only");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return self->Queue(c, r, false);
    }
    switch (self->Authorize(c))
    {
    case Login::Granted:
        break;
    case Login::Throttled:
    {
        const WebReply r = WebReply::Error(MHD_HTTP_TOO_MANY_REQUESTS, "too many wrong passwords; try again later");
        return self->Queue(c, r, head);
    }
    case Login::Refused:
    {
        const char* text = "login needed\n";
        MHD_Response* response =
            MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
        AddSafetyHeaders(response, CSP);
        const MHD_Result ret = MHD_queue_basic_auth_fail_response(c, "ldfserver", response);
        MHD_destroy_response(response);
        return ret;
    }
    }
    return self->Serve(c, url ? url : "", head);
}

MHD_Result WebServer::Impl::Serve(MHD_Connection* c, const std::string& url, bool head)
{
    if (url == "/events" && m_settings.pages)
        return OpenStream(c);
    WebRequest request;
    request.path = url;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.peer = info ? PeerText(info->client_addr) : std::string();
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            auto* q = static_cast<std::map<std::string, std::string>*>(cls);
            if (key)
                q->emplace(key, value ? value : "");
            return MHD_YES;
        },
        &request.query);
    for (const Asset& a : ASSETS)
        if (m_settings.pages && url == a.path)
        {
            WebReply r = WebReply::Text(std::string(reinterpret_cast<const char*>(a.data), *a.size), a.type);
            return Queue(c, r, head);
        }
    const auto route = m_routes.find(url);
    if (route == m_routes.end())
        return Queue(c, WebReply::Error(MHD_HTTP_NOT_FOUND, "no such page"), head);
    return Queue(c, route->second(request), head);
}

MHD_Result WebServer::Impl::Queue(MHD_Connection* c, const WebReply& reply, bool head)
{
    MHD_Response* response = nullptr;
    if (!reply.filePath.empty())
    {
        const int fd = open(reply.filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st{};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            if (fd >= 0)
                close(fd);
            return Queue(c, WebReply::Error(MHD_HTTP_NOT_FOUND, "cannot open the file"), head);
        }
        response = MHD_create_response_from_fd(std::uint64_t(st.st_size), fd);
    }
    else
    {
        response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    AddSafetyHeaders(response, reply.inlineStyles ? REPORT_CSP : CSP);
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (!reply.attachment.empty())
    {
        // The name is the server's own (a listed file, a date); quotes kept out all the same.
        std::string name = reply.attachment;
        // Unsigned: the bytes of a UTF-8 letter are no control characters.
        std::replace_if(
            name.begin(), name.end(), [](unsigned char ch) { return ch == '"' || ch == '\\' || ch < 32; }, '_');
        MHD_add_response_header(response, "Content-Disposition", ("attachment; filename=\"" + name + "\"").c_str());
    }
    (void)head; // MHD sends no body for HEAD by itself
    const MHD_Result ret = MHD_queue_response(c, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return ret;
}

MHD_Result WebServer::Impl::OpenStream(MHD_Connection* c)
{
    if (m_streamCount.fetch_add(1) >= int(m_settings.maxStreams))
    {
        m_streamCount.fetch_sub(1);
        WebReply r = WebReply::Error(MHD_HTTP_SERVICE_UNAVAILABLE, "too many open event streams");
        return Queue(c, r, false);
    }
    auto* stream = new Stream;
    stream->server = this;
    stream->connection = c;
    {
        std::lock_guard lock(m_streamMutex);
        m_streams.insert(stream);
        // The page gets the current overview at once.
        stream->pending = "retry: 2000\n\n";
    }
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Impl::StreamRead, stream,
                                                                &Impl::StreamFree);
    if (!response)
    {
        StreamFree(stream);
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Content-Security-Policy", CSP);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return ret;
}

ssize_t WebServer::Impl::StreamRead(void* cls, uint64_t, char* buf, size_t max)
{
    auto* s = static_cast<Stream*>(cls);
    Impl* self = s->server;
    std::lock_guard lock(self->m_streamMutex);
    if (self->m_stopping)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (s->offset >= s->pending.size())
    {
        if (s->seq == self->m_seq || self->m_event.empty())
        {
            // Nothing new: off the event loop until the ticker has news.
            s->suspended = true;
            MHD_suspend_connection(s->connection);
            return 0;
        }
        s->pending = self->m_event;
        s->offset = 0;
        s->seq = self->m_seq;
    }
    const std::size_t n = std::min(max, s->pending.size() - s->offset);
    std::memcpy(buf, s->pending.data() + s->offset, n);
    s->offset += n;
    return ssize_t(n);
}

void WebServer::Impl::StreamFree(void* cls)
{
    auto* s = static_cast<Stream*>(cls);
    Impl* self = s->server;
    {
        std::lock_guard lock(self->m_streamMutex);
        self->m_streams.erase(s);
    }
    self->m_streamCount.fetch_sub(1);
    delete s;
}

void WebServer::Impl::Tick()
{
    std::string lastKey;
    auto lastSent = std::chrono::steady_clock::now() - HEARTBEAT;
    std::unique_lock tickLock(m_tickMutex);
    while (!m_stopping)
    {
        tickLock.unlock();
        const std::vector<ClientStatus> clients = m_settings.snapshot();
        std::string key;
        for (const ClientStatus& c : clients)
            key += std::to_string(c.id) + ':' + std::to_string(c.records) + ':' +
                   std::to_string(c.faults.Total()) + ':' + (c.finished ? "f" : "") + ';';
        // A meter that stops sending changes nothing above but raises an alarm.
        for (const ActiveAlarm& a : m_settings.alarms())
            key += std::string(AlarmName(a.kind)) + ':' + a.client + ';';
        const auto now = std::chrono::steady_clock::now();
        if ((key != lastKey || now - lastSent >= HEARTBEAT) && m_streamCount.load() > 0)
        {
            std::string event = "event: clients\ndata: " + OverviewJson(clients) + "\n\n";
            std::lock_guard lock(m_streamMutex);
            m_event = std::move(event);
            ++m_seq;
            for (Stream* s : m_streams)
                if (s->suspended)
                {
                    s->suspended = false;
                    MHD_resume_connection(s->connection);
                }
            lastKey = key;
            lastSent = now;
        }
        tickLock.lock();
        m_tickWake.wait_for(tickLock, m_settings.tick, [this] { return m_stopping.load(); });
    }
}

std::string WebServer::Impl::TodayFiguresOf(const std::string& client, int& lastMs)
{
    std::lock_guard lock(m_days.Mutex());
    TodayFigures& t = m_today[client];
    const auto now = std::chrono::steady_clock::now();
    // Past midnight the figures taken before are yesterday's.
    const wxDateTime today = m_days.Today();
    if (!t.json.empty() && t.date == today &&
        now - t.taken < std::max<std::chrono::steady_clock::duration>(FIGURES_INTERVAL, t.cost * FIGURES_COST_FACTOR))
    {
        lastMs = t.lastMs;
        return t.json;
    }
    t.taken = now;
    t.date = today;
    LoadedDay* day = m_days.Day(client, today);
    float shortTerm = FIGURE_NO_VALUE;
    float momentary = FIGURE_NO_VALUE;
    t.lastMs = -1;
    RangeStats stats;
    if (day)
    {
        for (const CurveListData* d : day->files)
        {
            if (d->m_numPoints > 0)
                t.lastMs = std::max(t.lastMs, d->m_lastTimeMs);
        }
        // The newest file holds the newest values.
        const CurveListData& last = *day->files.back();
        int loudness = FirstChannelOf(last, 4);
        if (loudness < 0)
            loudness = FirstChannelOf(last, 3);
        if (loudness >= 0 && last.m_numPoints > 0)
            shortTerm = last.m_levels[loudness][std::size_t(last.m_numPoints - 1)];
        if (!last.m_subLevels.empty())
            momentary = last.m_subLevels.back();
        stats = ComputeRangeStats(day->files, 0, DAY_END, true, m_profile);
    }
    t.cost = std::chrono::steady_clock::now() - now;
    t.json = ", \"momentary\": " + Level(momentary) + ", \"short_term\": " + Level(shortTerm) +
             ", \"integrated\": " + Level(stats.figures.ituNoGate[1]) + ", \"verdict\": " +
             (m_profile ? Str(std::string(VerdictWord(stats.verdict.kind))) : std::string("null")) +
             ", \"reasons\": [";
    for (std::size_t i = 0; i < stats.verdict.reasons.size(); ++i)
        t.json += (i ? ", " : "") + Str(stats.verdict.reasons[i]);
    t.json += "]";
    lastMs = t.lastMs;
    return t.json;
}

std::string WebServer::Impl::OverviewJson(const std::vector<ClientStatus>& clients)
{
    const wxDateTime now = m_settings.now();
    std::vector<std::string> todays;
    {
        std::lock_guard lock(m_days.Mutex());
        todays = m_days.Clients(m_days.Today());
    }
    const float ceiling = m_profile && m_profile->maxTruePeak != FIGURE_NO_VALUE ? m_profile->maxTruePeak : 0.0f;
    std::string json = "{\"time\": " + Str(now.Format("%Y-%m-%d %H:%M:%S")) +
                       ", \"date\": " + Str(now.Format("%Y-%m-%d")) +
                       ", \"profile\": " + (m_profile ? ProfileJson(*m_profile) : std::string("null")) +
                       ", \"ceiling\": " + Num(ceiling);
    const std::vector<ActiveAlarm> alarms = m_settings.alarms();
    json += ", \"alarms\": [";
    for (std::size_t i = 0; i < alarms.size(); ++i)
    {
        const ActiveAlarm& a = alarms[i];
        const wxDateTime since(wxLongLong(a.since));
        json += std::string(i ? ", " : "") + "{\"alarm\": " + Str(std::string(AlarmName(a.kind))) + ", \"client\": " + Str(a.client) +
                ", \"since\": " + Str(since.Format("%H:%M:%S")) + ", \"text\": " + Str(a.text) + "}";
    }
    json += "], \"clients\": [";
    std::set<std::string> shown;
    bool first = true;
    auto client = [&](const std::string& name, const ClientStatus* status) {
        int lastMs = -1;
        const std::string figures = TodayFiguresOf(name, lastMs);
        std::string state = "disconnected";
        std::string since = "null";
        if (status && !status->finished)
        {
            const bool fresh = status->lastRecord.IsValid() &&
                               (now - status->lastRecord).GetMilliseconds().GetValue() <= STALE_MS;
            state = fresh ? "recording" : "stale";
        }
        else if (status && status->lastRecord.IsValid())
            since = Str(status->lastRecord.Format("%H:%M"));
        else if (lastMs >= 0)
            since = Str(TimeOfDayMs(lastMs).substr(0, 5));
        std::string own;
        for (const ActiveAlarm& a : alarms)
            if (a.client == name)
                own += std::string(own.empty() ? "" : ", ") + Str(std::string(AlarmName(a.kind)));
        const bool connected = status && !status->finished;
        json += std::string(first ? "" : ", ") + "{\"name\": " + Str(name) + ", \"state\": " + Str(state) +
                ", \"since\": " + since + ", \"records\": " + std::to_string(status ? status->records : 0) +
                ", \"input\": " + (connected && !status->input.empty() ? Str(status->input) : std::string("null")) +
                ", \"faults\": " + (connected ? FaultsJson(*status, now) : std::string("null")) +
                ", \"alarms\": [" + own + "], \"levels\": [";
        first = false;
        if (status && !status->finished)
        {
            for (std::size_t i = 0; i < status->levels.size(); ++i)
            {
                const TypeLevel& l = status->levels[i];
                json += std::string(i ? ", " : "") + "{\"type\": " + Str(TypeText(l.type)) + ", \"code\": " +
                        std::to_string(l.type) + ", \"unit\": " + Str(std::string(TypeUnit(l.type))) +
                        ", \"level\": " + Level(l.level) + "}";
            }
        }
        json += "]" + figures + "}";
    };
    for (const ClientStatus& c : clients)
    {
        if (c.name.empty() || !shown.insert(c.name).second)
            continue;
        client(c.name, &c);
    }
    for (const std::string& name : todays)
        if (shown.insert(name).second)
            client(name, nullptr);
    json += "]}";
    return json;
}

std::string WebServer::Impl::ClientsJson()
{
    return OverviewJson(m_settings.snapshot()) + "\n";
}

bool WebServer::Impl::DateOf(const WebRequest& r, wxDateTime& date, WebReply& reply)
{
    const std::string text = r.Get("date");
    if (text.empty())
    {
        date = m_days.Today();
        return true;
    }
    if (LogDays::ParseDate(text, date))
        return true;
    reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "date must be YYYY-MM-DD");
    return false;
}

bool WebServer::Impl::RangeOf(const WebRequest& r, int& from, int& to, WebReply& reply)
{
    from = 0;
    to = DAY_END;
    const std::string f = r.Get("from"), t = r.Get("to");
    if ((!f.empty() && !ParseRangeTime(f, false, from)) || (!t.empty() && !ParseRangeTime(t, true, to)))
    {
        reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "from and to must be HH:MM:SS or HH:MM:SS.5");
        return false;
    }
    if (from > to)
    {
        reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "the range starts after it ends");
        return false;
    }
    return true;
}

bool WebServer::Impl::ProfileOf(const WebRequest& r, const LoudnessProfile*& profile, WebReply& reply)
{
    const auto it = r.query.find("profile");
    if (it == r.query.end())
    {
        profile = m_profile;
        return true;
    }
    profile = FindProfile(it->second);
    if (profile)
        return true;
    std::string known;
    for (const LoudnessProfile& p : LoudnessProfiles())
        known += std::string(known.empty() ? "" : " ") + p.key;
    reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "unknown profile; known: " + known);
    return false;
}

void WebServer::Impl::AddApiRoutes()
{
    m_routes["/api/clients"] = [this](const WebRequest&) { return WebReply::Json(ClientsJson()); };

    m_routes["/api/days"] = [this](const WebRequest& r) {
        const std::string client = r.Get("client");
        std::lock_guard lock(m_days.Mutex());
        std::string json = "{\"today\": " + Str(m_days.Today().Format("%Y-%m-%d")) + ", \"days\": [";
        bool first = true;
        for (const auto& [date, clients] : m_days.Days())
        {
            if (!client.empty() && std::find(clients.begin(), clients.end(), client) == clients.end())
                continue;
            json += std::string(first ? "" : ", ") + "{\"date\": " + Str(date) + ", \"clients\": [";
            first = false;
            for (std::size_t i = 0; i < clients.size(); ++i)
                json += (i ? ", " : "") + Str(clients[i]);
            json += "]}";
        }
        return WebReply::Json(json + "]}\n");
    };

    m_routes["/api/day"] = [this](const WebRequest& r) {
        WebReply reply;
        wxDateTime date;
        if (!DateOf(r, date, reply))
            return reply;
        const std::string client = r.Get("client");
        std::lock_guard lock(m_days.Mutex());
        LoadedDay* day = m_days.Day(client, date);
        if (!day)
            return WebReply::Error(MHD_HTTP_NOT_FOUND, "no readable log file of this client and day");
        std::string json = "{\"client\": " + Str(client) + ", \"date\": " + Str(date.Format("%Y-%m-%d")) +
                           ", \"today\": " + (date == m_days.Today() ? "true" : "false") + ", \"files\": [";
        int firstMs = -1, lastMs = -1;
        for (std::size_t i = 0; i < day->files.size(); ++i)
        {
            const CurveListData& d = *day->files[i];
            if (d.m_numPoints > 0)
            {
                firstMs = firstMs < 0 ? d.m_firstTimeMs : std::min(firstMs, d.m_firstTimeMs);
                lastMs = std::max(lastMs, d.m_lastTimeMs);
            }
            json += std::string(i ? ", " : "") + "{\"name\": " + Str(day->names[i]) +
                    ", \"points\": " + std::to_string(d.m_numPoints) + ", \"sub_values\": " +
                    std::to_string(d.m_subLevels.size()) + ", \"first_ms\": " +
                    (d.m_numPoints > 0 ? std::to_string(d.m_firstTimeMs) : "null") +
                    ", \"last_ms\": " + (d.m_numPoints > 0 ? std::to_string(d.m_lastTimeMs) : "null") + "}";
        }
        json += "], \"skipped\": [";
        for (std::size_t i = 0; i < day->skipped.size(); ++i)
            json += (i ? ", " : "") + Str(day->skipped[i]);
        json += "], \"first_ms\": " + (firstMs >= 0 ? std::to_string(firstMs) : std::string("null")) +
                ", \"last_ms\": " + (lastMs >= 0 ? std::to_string(lastMs) : std::string("null")) +
                ", \"profile\": " + (m_profile ? ProfileJson(*m_profile) : std::string("null")) + "}\n";
        return WebReply::Json(json);
    };

    m_routes["/api/curves"] = [this](const WebRequest& r) {
        WebReply reply;
        wxDateTime date;
        if (!DateOf(r, date, reply))
            return reply;
        long long from = 0, to = DAY_MS;
        int width = 1600;
        auto number = [](const std::string& s, long long& v) {
            const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
            return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
        };
        long long w = width;
        if ((r.query.count("from") && !number(r.Get("from"), from)) || (r.query.count("to") && !number(r.Get("to"), to)) ||
            (r.query.count("width") && !number(r.Get("width"), w)) || from < 0 || to > DAY_MS || from >= to || w < 1 ||
            w > MAX_WIDTH)
            return WebReply::Error(MHD_HTTP_BAD_REQUEST,
                                   "from < to in ms of the day (0 to 86400000), width 1 to " + std::to_string(MAX_WIDTH));
        width = int(w);
        const std::string client = r.Get("client");
        std::lock_guard lock(m_days.Mutex());
        LoadedDay* day = m_days.Day(client, date);
        if (!day)
            return WebReply::Error(MHD_HTTP_NOT_FOUND, "no readable log file of this client and day");
        return WebReply::Json(CurvesJson(*day, from, to, width));
    };

    m_routes["/api/stats"] = [this](const WebRequest& r) {
        WebReply reply;
        wxDateTime date;
        int from = 0, to = DAY_END;
        const LoudnessProfile* profile = nullptr;
        if (!DateOf(r, date, reply) || !RangeOf(r, from, to, reply) || !ProfileOf(r, profile, reply))
            return reply;
        std::lock_guard lock(m_days.Mutex());
        LoadedDay* day = m_days.Day(r.Get("client"), date);
        if (!day)
            return WebReply::Error(MHD_HTTP_NOT_FOUND, "no readable log file of this client and day");
        return WebReply::Json(RangeStatsJson(ComputeRangeStats(day->files, from, to, true, profile)));
    };

    m_routes["/api/export"] = [this](const WebRequest& r) {
        WebReply reply;
        wxDateTime date;
        int from = 0, to = DAY_END;
        const LoudnessProfile* profile = nullptr;
        if (!DateOf(r, date, reply) || !RangeOf(r, from, to, reply) || !ProfileOf(r, profile, reply))
            return reply;
        const std::string format = r.Get("format", "csv");
        if (format != "csv" && format != "json")
            return WebReply::Error(MHD_HTTP_BAD_REQUEST, "format must be csv or json");
        const std::string client = r.Get("client");
        std::lock_guard lock(m_days.Mutex());
        LoadedDay* day = m_days.Day(client, date);
        if (!day)
            return WebReply::Error(MHD_HTTP_NOT_FOUND, "no readable log file of this client and day");
        std::ostringstream out;
        if (format == "json")
        {
            RangeJsonOptions options;
            options.profile = profile;
            WriteRangeJson(day->files, day->names, from, to, options, out);
        }
        else
            WriteRangeCsv(day->files, day->names, from, to, out);
        WebReply e = WebReply::Text(out.str(), format == "json" ? "application/json" : "text/csv; charset=utf-8");
        e.attachment = client + "_" + date.Format("%Y-%m-%d").utf8_string() + "_range." + format;
        return e;
    };

    m_routes["/api/file"] = [this](const WebRequest& r) {
        WebReply reply;
        wxDateTime date;
        if (!DateOf(r, date, reply))
            return reply;
        const std::string name = r.Get("name");
        std::lock_guard lock(m_days.Mutex());
        for (const wxString& listed : m_days.FilesOf(r.Get("client"), date))
        {
            if (listed.utf8_string() != name)
                continue;
            WebReply f;
            f.contentType = "application/octet-stream";
            f.filePath = wxFileName(m_days.Dir(), listed).GetFullPath().utf8_string();
            f.attachment = name;
            return f;
        }
        return WebReply::Error(MHD_HTTP_NOT_FOUND, "no such file of this client and day");
    };

    auto report = [this](const WebRequest& r, ReportFormat format) {
        WebReply reply;
        wxDateTime date;
        const LoudnessProfile* profile = nullptr;
        if (!DateOf(r, date, reply) || !ProfileOf(r, profile, reply))
            return reply;
        DayReportOptions options;
        options.profile = profile;
        options.hourly = r.Get("hourly") == "1";
        if (format == ReportFormat::Html)
            options.pictureColumns = REPORT_PICTURE_COLUMNS;
        DayReport dayReport;
        wxString error;
        if (BuildDayReport(m_days.Dir(), date, options, dayReport, error) != REPORT_OK)
            return WebReply::Error(MHD_HTTP_INTERNAL_SERVER_ERROR, error.utf8_string());
        std::ostringstream out;
        WriteDayReport(dayReport, format, out);
        static const std::map<ReportFormat, const char*> types = {
            {ReportFormat::Html, "text/html; charset=utf-8"},
            {ReportFormat::Json, "application/json"},
            {ReportFormat::Csv, "text/csv; charset=utf-8"},
            {ReportFormat::Markdown, "text/markdown; charset=utf-8"}};
        WebReply page = WebReply::Text(out.str(), types.at(format));
        page.inlineStyles = format == ReportFormat::Html;
        return page;
    };
    m_routes["/report"] = [report](const WebRequest& r) { return report(r, ReportFormat::Html); };
    m_routes["/api/report"] = [report](const WebRequest& r) {
        static const std::map<std::string, ReportFormat> formats = {{"html", ReportFormat::Html},
                                                                    {"json", ReportFormat::Json},
                                                                    {"csv", ReportFormat::Csv},
                                                                    {"md", ReportFormat::Markdown}};
        const auto it = formats.find(r.Get("format", "json"));
        if (it == formats.end())
            return WebReply::Error(MHD_HTTP_BAD_REQUEST, "format must be json, html, csv or md");
        return report(r, it->second);
    };
}

WebServer::WebServer(WebSettings settings) : m_impl(std::make_unique<Impl>(std::move(settings))) {}

WebServer::~WebServer() = default;

void WebServer::AddRoute(const std::string& path, WebHandler handler)
{
    m_impl->AddRoute(path, std::move(handler));
}

bool WebServer::Start(std::string& error)
{
    return m_impl->Start(error);
}

void WebServer::Stop()
{
    m_impl->Stop();
}

int WebServer::Port() const
{
    return m_impl->m_port;
}

std::string WebServer::Url() const
{
    const WebSettings& s = m_impl->m_settings;
    std::string host = s.address;
    if (host == "0.0.0.0" || host == "::")
        host = "127.0.0.1";
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    const bool tls = !s.certificatePem.empty() && !s.keyPem.empty();
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(Port()) + "/";
}

int WebServer::Streams() const
{
    return m_impl->m_streamCount.load();
}

std::string WebServer::ClientsJson()
{
    return m_impl->ClientsJson();
}
