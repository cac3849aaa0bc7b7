/*
 * Runs a libmicrohttpd daemon that serves the web view for reading only. Start turns the settings
 * into a listening address, a client allow-list and optional TLS, then starts the daemon.
 * AcceptPolicy filters connecting peers by address, and Access handles each request. Access waits
 * for the headers, drains any body, allows only GET and HEAD, and checks Basic authentication
 * through WebLogin; Serve then dispatches the request. Queue turns a WebReply into a response
 * carrying the safety headers. Route fills maps that Serve later reads on the daemon's polling
 * thread with no lock, so routes are registered before Start.
 */
#include "web/HttpServer.h"

#include "web/WebAssets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Scripts, styles and fetches are allowed only from the same origin, images also as data: URLs,
// and no page may frame the view.
const char* const WEB_CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

namespace
{

// The report is one page with inline styles and no script.
const char* const REPORT_CSP =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// On every answer, the login's too.
void AddSafetyHeaders(MHD_Response* response, const char* csp)
{
    // Also stops MIME sniffing, sends no referrer and keeps every answer out of caches.
    MHD_add_response_header(response, "Content-Security-Policy", csp);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cache-Control", "no-store");
}

std::string PeerText(const sockaddr* addr)
{
    // Zeroed first, so a null address or an unknown family yields an empty string.
    // INET6_ADDRSTRLEN is large enough for both the IPv4 and IPv6 text forms.
    char text[INET6_ADDRSTRLEN] = {};
    if (!addr)
        return {};
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

std::string PeerOf(MHD_Connection* c)
{
    // Empty when MHD gives no client address.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? PeerText(info->client_addr) : std::string();
}

} // namespace

HttpServer::HttpServer(const WebSettings& settings, WebLogin& login) : m_settings(settings), m_login(login) {}

HttpServer::~HttpServer()
{
    // Stopping the daemon here keeps callbacks, which receive `this`, from running after the
    // object is gone.
    Stop();
}

void HttpServer::Route(const std::string& path, WebHandler handler)
{
    // Registering the same path again replaces its handler.
    m_routes[path] = std::move(handler);
}

void HttpServer::Route(const std::string& path, ConnectionHandler handler)
{
    // These handlers get the raw connection and queue their own answer; Serve checks them before
    // assets and other routes.
    m_connectionRoutes[path] = std::move(handler);
}

bool HttpServer::Start(std::string& error)
{
    // A zeroed storage struct serves for either family. The address text is tried as IPv4 first,
    // then as IPv6.
    sockaddr_storage address{};
    // With the internal polling thread, AcceptPolicy, Access and the logger all run on MHD's
    // thread.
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
        // The unspecified address "::" listens dual-stack, so IPv4 clients also connect (arriving
        // mapped, see AcceptPolicy); any other IPv6 address is IPv6 only.
        flags |= IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
    }
    else
    {
        error = "web view: not an IPv4 or IPv6 address: '" + m_settings.address + "'";
        return false;
    }
    std::string why;
    // The allow-list is parsed before listening, so a bad list stops Start with its reason and no
    // daemon runs.
    if (!m_allowed.Parse(m_settings.allowedClients, why))
    {
        error = "web view: allowed clients: " + why;
        return false;
    }
    // HTTPS needs both PEMs; with neither, the server speaks plain HTTP, and with only one, Start
    // fails.
    const bool tls = !m_settings.certificatePem.empty() && !m_settings.keyPem.empty();
    if (tls)
        flags |= MHD_USE_TLS;
    else if (!m_settings.certificatePem.empty() || !m_settings.keyPem.empty())
    {
        error = "web view: HTTPS needs both a certificate and a key";
        return false;
    }
    // Has no captures, so it converts to the function pointer MHD expects; cls is `this`. Messages
    // longer than the 512-byte buffer are cut short, and trailing newlines are dropped before
    // logging.
    auto logger = [](void* cls, const char* fmt, va_list ap) {
        char text[512];
        vsnprintf(text, sizeof text, fmt, ap);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        static_cast<HttpServer*>(cls)->m_settings.log("web view: " + line);
    };
    // Without TLS, the first entry is MHD_OPTION_END, so the array ends at once and neither PEM is
    // passed.
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(m_settings.keyPem.c_str())},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(m_settings.certificatePem.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The port argument is 0 here; the address and port come from MHD_OPTION_SOCK_ADDR.
    m_daemon = MHD_start_daemon(
        flags, 0, &HttpServer::AcceptPolicy, this, &HttpServer::Access, this, MHD_OPTION_EXTERNAL_LOGGER,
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
    // Reads back the port actually bound, which differs from the setting when the setting is 0 and
    // the system picks one.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_settings.port;
    return true;
}

void HttpServer::Stop()
{
    // The pointer is cleared, so a second Stop, or the destructor after Stop, does nothing.
    if (m_daemon)
    {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

MHD_Result HttpServer::AcceptPolicy(void* cls, const sockaddr* addr, socklen_t)
{
    auto* self = static_cast<HttpServer*>(cls);
    std::string text = PeerText(addr);
    // An IPv4 client of a dual-stack socket arrives mapped.
    if (text.starts_with("::ffff:") && text.find('.') != std::string::npos)
        text = text.substr(7);
    // Each refused peer is logged with its address.
    if (self->m_allowed.Allows(text))
        return MHD_YES;
    self->m_settings.log("web view: refused " + text + ": address not allowed");
    return MHD_NO;
}

WebLogin::Result HttpServer::Authorize(MHD_Connection* c)
{
    // With no login configured, every request is granted.
    if (!m_login.Needed())
        return WebLogin::Result::Granted;
    char* password = nullptr;
    // MHD allocates both strings. The password is copied into `given` before both are freed with
    // MHD_free.
    char* user = MHD_basic_auth_get_username_password(c, &password);
    const std::string given = password ? password : "";
    // Both a user and a password must be present. Only the password and the peer address go to
    // WebLogin::Check; the user name is freed unread.
    const bool any = user != nullptr && password != nullptr;
    if (user)
        MHD_free(user);
    if (password)
        MHD_free(password);
    if (!any)
        return WebLogin::Result::Refused;
    return m_login.Check(PeerOf(c), given);
}

MHD_Result HttpServer::Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                              const char*, size_t* uploadSize, void** state)
{
    auto* self = static_cast<HttpServer*>(cls);
    // Headers first: the reply waits for the call after them.
    if (*state == nullptr)
    {
        // The address of this static serves only as a non-null marker, shared by all connections.
        // MHD calls again after the headers, and the reply is queued on that later call.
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
    // MHD sends no body for HEAD by itself.
    const std::string m = method ? method : "";
    // Any other method gets 405 with an Allow header before any login check.
    if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD)
    {
        WebReply r = WebReply::Error(MHD_HTTP_METHOD_NOT_ALLOWED, "read-only: GET and HEAD only");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return Queue(c, r);
    }
    switch (self->Authorize(c))
    {
    case WebLogin::Result::Granted:
        break;
    case WebLogin::Result::Throttled:
        return Queue(c, WebReply::Error(MHD_HTTP_TOO_MANY_REQUESTS, "too many wrong passwords; try again later"));
    case WebLogin::Result::Refused:
    {
        // A string literal lives for the whole program, so MHD_RESPMEM_PERSISTENT can send it
        // without a copy.
        const char* text = "login needed\n";
        MHD_Response* response =
            MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
        AddSafetyHeaders(response, WEB_CSP);
        // Answers 401 with a challenge for realm "ldfserver". MHD keeps its own reference to the
        // response, so it is released here right after queueing.
        const MHD_Result ret = MHD_queue_basic_auth_fail_response(c, "ldfserver", response);
        MHD_destroy_response(response);
        return ret;
    }
    }
    // A null URL becomes "", which finds no route and gets 404.
    return self->Serve(c, url ? url : "");
}

MHD_Result HttpServer::Serve(MHD_Connection* c, const std::string& url)
{
    // Precedence: connection routes first, then embedded assets when pages are on, then WebReply
    // routes. An asset therefore hides a route with the same path.
    const auto own = m_connectionRoutes.find(url);
    if (own != m_connectionRoutes.end())
        return own->second(c);
    if (m_settings.pages)
        if (const WebAsset* asset = FindWebAsset(url))
            return Queue(c, WebReply::Text(std::string(reinterpret_cast<const char*>(asset->data), *asset->size),
                                           asset->type));
    const auto route = m_routes.find(url);
    if (route == m_routes.end())
        return Queue(c, WebReply::Error(MHD_HTTP_NOT_FOUND, "no such page"));
    WebRequest request;
    request.path = url;
    request.peer = PeerOf(c);
    // Copies the query arguments into the request. emplace keeps the first value of a repeated
    // key, and a key with no value is stored as "", so it counts as present.
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            auto* q = static_cast<std::map<std::string, std::string>*>(cls);
            if (key)
                q->emplace(key, value ? value : "");
            return MHD_YES;
        },
        &request.query);
    return Queue(c, route->second(request));
}

MHD_Result HttpServer::Queue(MHD_Connection* c, const WebReply& reply)
{
    MHD_Response* response = nullptr;
    if (!reply.filePath.empty())
    {
        // O_NOFOLLOW refuses a symbolic link as the last path part, and S_ISREG refuses
        // directories and devices. Any failure becomes a 404 reply; that reply has no filePath, so
        // this recursion ends after one step.
        const int fd = open(reply.filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st{};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            if (fd >= 0)
                close(fd);
            return Queue(c, WebReply::Error(MHD_HTTP_NOT_FOUND, "cannot open the file"));
        }
        // The response takes over the descriptor, and MHD closes it when the response is
        // destroyed.
        response = MHD_create_response_from_fd(std::uint64_t(st.st_size), fd);
    }
    else
    {
        // The body must be copied because `reply` may be gone before MHD finishes sending.
        response = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    // Returning MHD_NO makes MHD close the connection without an answer.
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    AddSafetyHeaders(response, reply.inlineStyles ? REPORT_CSP : WEB_CSP);
    // A handler's extra headers are added after the safety headers.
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
    // The response is destroyed right after queueing; the queued reference keeps it alive until it
    // is sent.
    const MHD_Result ret = MHD_queue_response(c, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return ret;
}
