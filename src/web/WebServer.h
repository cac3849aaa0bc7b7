#pragma once
// The recording server's web view: an HTTP server (GNU libmicrohttpd, on its
// own epoll thread) with the pages, a read-only JSON API over the log
// directory and the recorder's live levels, and a stream of those levels
// (Server-Sent Events). Nothing of the GUI; the window and --headless both
// start it. Nothing here waits on the recorder's thread: it reads
// snapshots. This is the face of the pieces beside it (HttpServer,
// WebLogin, LiveStream, ApiRoutes, WebOverview), which it puts together.

#include "recorder/Alarms.h"
#include "recorder/Recorder.h"
#include "web/WebJson.h"
#include "web/WebRequest.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int WEB_DEFAULT_PORT = 50080;

struct WebSettings
{
    std::string address = "127.0.0.1"; // "0.0.0.0" or "::" for every address
    int port = WEB_DEFAULT_PORT;       // 0: any free port (tests)
    // Comma-separated addresses and networks, as the recorder's allow-list.
    std::string allowedClients = "127.0.0.0/8,::1";
    // Empty: no login. Else the hash of the password (HashSecret); any user name.
    std::string passwordHash;
    // PEM texts; both set: HTTPS.
    std::string certificatePem;
    std::string keyPem;
    wxString logDir;
    // The profile the overview judges today against, by key; "none": none.
    std::string profile = "none";
    // Bounds: connections in all and from one address, open event streams,
    // seconds a connection may stay without progress.
    unsigned maxConnections = 256;
    unsigned maxPerAddress = 64;
    unsigned maxStreams = 32;
    unsigned timeoutSeconds = 30;
    // How often the event streams look for new records.
    std::chrono::milliseconds tick{50};
    // The recorder's clients now; empty: none.
    std::function<std::vector<ClientStatus>()> snapshot;
    // The active alarms now, oldest first; empty: none.
    std::function<std::vector<ActiveAlarm>()> alarms;
    // False: no pages, no API, no event stream; only the further routes
    // (the metrics on a port of their own).
    bool pages = true;
    // Local wall-clock time (injectable for tests).
    std::function<wxDateTime()> now = [] { return wxDateTime::Now(); };
    // Checks a password against passwordHash; empty: the slow hash check.
    std::function<bool(const std::string& hash, const std::string& password)> verifyPassword;
    std::function<void(const std::string&)> log = [](const std::string&) {};
    // Further routes (path, handler), served like the built-in ones.
    std::vector<std::pair<std::string, WebHandler>> routes;
};

class WebServer
{
public:
    explicit WebServer(WebSettings settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // A route for GET and HEAD of exactly `path`; before Start().
    void AddRoute(const std::string& path, WebHandler handler);

    // Starts serving. False and the reason when it cannot.
    bool Start(std::string& error);
    void Stop();
    int Port() const;
    // Where a browser on this machine (or, listening on every address, any)
    // finds the pages: "http://127.0.0.1:50080/".
    std::string Url() const;
    // Event streams open now.
    int Streams() const;

    // The overview's JSON, as /api/clients serves it.
    std::string ClientsJson();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
