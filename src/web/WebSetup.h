#pragma once
// Starting the web view from the server's settings, the same way for the
// window and for --headless.

#include "recorder/ServerSettings.h"
#include "web/WebServer.h"

#include <memory>
#include <string>

// The web view's settings from the server's: the keys, the log directory,
// and the certificate and key read from their files. With WebPort 0 and a
// MetricsPort, a server of the metrics alone on that port. False and the
// reason when a file cannot be read.
bool MakeWebSettings(const ServerSettings& server, const wxString& logDir, WebSettings& web, std::string& error);

// Serves `text()` at /metrics in the Prometheus text format.
void AddMetricsRoute(WebSettings& web, std::function<std::string()> text);

// Starts the web view unless WebPort is 0 (then null, and no error). Logs
// the address it serves, or why it could not start (then null); the
// recorder runs on either way.
std::unique_ptr<WebServer> StartWebView(const WebSettings& settings, std::string& error);

// Where the web view reads the server: its clients, its alarms, its metrics
// text, and where it logs.
struct WebSources
{
    std::function<std::vector<ClientStatus>()> snapshot;
    std::function<std::vector<ActiveAlarm>()> alarms;
    std::function<std::string()> metrics;
    std::function<void(const std::string&)> log;
};

// The web view of the server's settings `keys` over `sources`, writing to
// `logDir`: everything the window and --headless start alike. Null when
// WebPort and MetricsPort are 0, or when it cannot start (logged).
std::unique_ptr<WebServer> StartWebView(const ServerSettings& keys, const wxString& logDir, WebSources sources);
