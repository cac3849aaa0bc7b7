/*
 * Assembles the web view behind a private Impl. That Impl holds the settings with their defaults
 * filled in, the judging profile, the log days, the login, the overview, the live stream, the API
 * routes and the HTTP server. The members are built in declaration order, and later ones take
 * references to earlier ones, so that order must be kept. The constructor registers the page
 * routes only when pages are on, then the settings' further routes. Start opens HTTP before the
 * live stream, and Stop ends the stream first.
 */
#include "web/WebServer.h"

#include "core/Compliance.h"
#include "web/ApiRoutes.h"
#include "web/HttpServer.h"
#include "web/LiveStream.h"
#include "web/LogDays.h"
#include "web/WebLogin.h"
#include "web/WebOverview.h"

namespace
{

// Missing snapshot or alarm sources become ones that return empty lists, so the overview and the
// stream can call them without checking.
WebSettings WithDefaults(WebSettings s)
{
    if (s.snapshot == nullptr)
        s.snapshot = [] { return std::vector<ClientStatus>(); };
    if (s.alarms == nullptr)
        s.alarms = [] { return std::vector<ActiveAlarm>(); };
    return s;
}

// A key that names no profile, or names the explicit "none" profile, gives null, and the overview
// then judges against nothing.
const LoudnessProfile* JudgedBy(const std::string& key)
{
    const LoudnessProfile* p = FindProfile(key);
    return p && !IsNoProfile(*p) ? p : nullptr;
}

} // namespace

class WebServer::Impl
{
public:
    explicit Impl(WebSettings s)
        : m_settings(WithDefaults(std::move(s))),
          m_profile(JudgedBy(m_settings.profile)),
          m_days(m_settings.logDir, m_settings.now),
          m_login(m_settings.passwordHash, m_settings.verifyPassword, m_settings.now),
          m_overview(m_days, m_profile, m_settings.now, m_settings.alarms),
          m_live({m_settings.snapshot, m_settings.alarms,
                  [this](const std::vector<ClientStatus>& clients) { return m_overview.Json(clients); }},
                 m_settings.maxStreams, m_settings.tick),
          m_api(m_days, m_profile, [this] { return ClientsJson(); }),
          m_http(m_settings, m_login)
    {
        if (m_settings.pages)
        {
            // /events takes the raw connection, since the live stream keeps writing to it over
            // time rather than giving one reply.
            m_http.Route("/events", [this](MHD_Connection* c) { return m_live.Open(c); });
            for (auto& [path, handler] : m_api.Routes())
                m_http.Route(path, std::move(handler));
        }
        for (const auto& [path, handler] : m_settings.routes)
            m_http.Route(path, handler);
    }

    ~Impl() { Stop(); }

    bool Start(std::string& error)
    {
        if (!m_http.Start(error))
            return false;
        m_live.Start();
        return true;
    }

    void Stop()
    {
        // The streams end first: the daemon waits for them.
        m_live.Stop();
        m_http.Stop();
    }

    std::string ClientsJson() { return m_overview.Json(m_settings.snapshot()) + "\n"; }

    WebSettings m_settings;
    const LoudnessProfile* m_profile;
    LogDays m_days;
    WebLogin m_login;
    WebOverview m_overview;
    LiveStream m_live;
    ApiRoutes m_api;
    HttpServer m_http;
};

WebServer::WebServer(WebSettings settings) : m_impl(std::make_unique<Impl>(std::move(settings))) {}

WebServer::~WebServer() = default;

void WebServer::AddRoute(const std::string& path, WebHandler handler)
{
    m_impl->m_http.Route(path, std::move(handler));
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
    return m_impl->m_http.Port();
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
    return m_impl->m_live.Count();
}

std::string WebServer::ClientsJson()
{
    return m_impl->ClientsJson();
}
