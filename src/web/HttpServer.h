#pragma once
// The web view's HTTP side on GNU libmicrohttpd (its own epoll thread):
// listening, TLS, the allow-list at accept, the login, the bounds on
// connections, and each request to its route with the safety headers.

#include "recorder/AllowList.h"
#include "web/WebLogin.h"
#include "web/WebServer.h"

#include <microhttpd.h>

#include <functional>
#include <map>
#include <string>

// What the pages may load: their own scripts and styles only.
extern const char* const WEB_CSP;

class HttpServer
{
public:
    // A route that answers on the connection itself (the event stream).
    using ConnectionHandler = std::function<MHD_Result(MHD_Connection*)>;

    // Both outlive the server.
    HttpServer(const WebSettings& settings, WebLogin& login);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes for GET and HEAD of exactly `path`; before Start().
    void Route(const std::string& path, WebHandler handler);
    void Route(const std::string& path, ConnectionHandler handler);

    bool Start(std::string& error);
    // Waits for every connection to end.
    void Stop();
    int Port() const { return m_port; }

    // Queues `reply` with the safety headers.
    static MHD_Result Queue(MHD_Connection* c, const WebReply& reply);

private:
    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char*, size_t*, void** state);
    static MHD_Result AcceptPolicy(void* cls, const sockaddr* addr, socklen_t len);
    WebLogin::Result Authorize(MHD_Connection* c);
    MHD_Result Serve(MHD_Connection* c, const std::string& url);

    const WebSettings& m_settings;
    WebLogin& m_login;
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
    // Parsed at the start; read by the daemon's thread.
    AllowList m_allowed;
    std::map<std::string, WebHandler> m_routes;
    std::map<std::string, ConnectionHandler> m_connectionRoutes;
};
