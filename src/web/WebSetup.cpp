/*
 * Turns the server's stored settings into web settings and starts the server from them.
 * MakeWebSettings copies the keys and reads the certificate and key files. The ServerSettings
 * overload of StartWebView then adds the sources' callbacks and the /metrics route. It hands over
 * to the WebSettings overload, which starts the server and logs the outcome.
 */
#include "web/WebSetup.h"

#include "recorder/Metrics.h"

#include <fstream>
#include <sstream>

namespace
{

// An empty path means no file: it succeeds and leaves text untouched. An unreadable, empty or over
// 1 MiB file fails, with the path put in error.
bool ReadPem(const wxString& path, std::string& text, std::string& error)
{
    if (path.empty())
        return true;
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::ostringstream all;
    if (in)
        all << in.rdbuf();
    // A key file is small; anything large is not one.
    if (!in || all.str().empty() || all.str().size() > 1 << 20)
    {
        error = "web view: cannot read " + path.utf8_string();
        return false;
    }
    text = all.str();
    return true;
}

} // namespace

bool MakeWebSettings(const ServerSettings& s, const wxString& logDir, WebSettings& web, std::string& error)
{
    web.port = s.webPort;
    web.address = s.webAddress.utf8_string();
    web.allowedClients = s.webAllowedClients.utf8_string();
    web.passwordHash = s.webPasswordHash.utf8_string();
    web.profile = s.profile.utf8_string();
    web.logDir = logDir;
    // With no web port but a metrics port, the same server runs on the metrics port with only the
    // further routes. For example, webPort 0 and metricsPort 9100 give port 9100 and pages false.
    if (s.webPort == 0 && s.metricsPort != 0)
    {
        web.port = s.metricsPort;
        web.pages = false;
    }
    // One of the two files without the other is an error here, rather than a silent fallback to
    // plain HTTP.
    if (s.webCertificate.empty() != s.webKey.empty())
    {
        error = "web view: HTTPS needs both WebCertificate and WebKey";
        return false;
    }
    return ReadPem(s.webCertificate, web.certificatePem, error) && ReadPem(s.webKey, web.keyPem, error);
}

void AddMetricsRoute(WebSettings& web, std::function<std::string()> text)
{
    web.routes.emplace_back("/metrics", [text = std::move(text)](const WebRequest&) {
        return WebReply::Text(text(), METRICS_CONTENT_TYPE);
    });
}

std::unique_ptr<WebServer> StartWebView(const WebSettings& settings, std::string& error)
{
    if (settings.port == 0)
        return nullptr;
    auto server = std::make_unique<WebServer>(settings);
    if (!server->Start(error))
    {
        settings.log(error);
        return nullptr;
    }
    std::string note;
    // A login without a certificate is served over plain HTTP, so the log line warns of it.
    if (!settings.passwordHash.empty() && settings.certificatePem.empty())
        note = " (the password travels readable over plain HTTP)";
    settings.log((settings.pages ? "web view on " + server->Url() : "metrics on " + server->Url() + "metrics") +
                 note);
    return server;
}

std::unique_ptr<WebServer> StartWebView(const ServerSettings& keys, const wxString& logDir, WebSources sources)
{
    WebSettings web;
    std::string error;
    if (!MakeWebSettings(keys, logDir, web, error))
    {
        sources.log(error);
        return nullptr;
    }
    web.snapshot = std::move(sources.snapshot);
    web.alarms = std::move(sources.alarms);
    web.log = sources.log;
    AddMetricsRoute(web, std::move(sources.metrics));
    return StartWebView(web, error);
}
