/*
 * Opens a TCP connection to a server, optionally wrapped in TLS through OpenSSL, and sends and
 * reads text over it without ever waiting beyond a timeout. ConnectTo resolves the host and
 * connects a non-blocking socket. Handshake then checks the server's certificate against the host
 * name or IP address given. Send, Readable, WaitReadable and ReadAvailable go through the TLS
 * session when there is one and the raw socket otherwise. Every wait goes through WaitForFd, which
 * gives up at the timeout or as soon as the optional stop descriptor has any event.
 */
#include "meter/LinkStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <csignal>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

// The port is optional: "example.org" and "[::1]" leave `port` as the caller set it. A trailing
// colon with no digits, as in "host:" or "[::1]:", is refused.
bool ParseServerAddress(const std::string& text, std::string& host, int& port)
{
    std::string portText;
    if (!text.empty() && text.front() == '[')
    {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size())
        {
            if (text[close + 1] != ':')
                return false;
            portText = text.substr(close + 2);
        }
    }
    else
    {
        // The first colon splits, so a port text that holds another colon fails the number check
        // below.
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos)
            portText = text.substr(colon + 1);
    }
    // An empty host, as in ":80" or "[]", fails.
    if (host.empty())
        return false;
    if (portText.empty())
        return text.back() != ':';
    int p = 0;
    const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), p);
    if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || p < 1 || p > 65535)
        return false;
    port = p;
    return true;
}

bool WaitForFd(int fd, short events, std::chrono::milliseconds timeout, int stopFd)
{
    // Retries after EINTR use the time left to a fixed deadline, so interruptions do not stretch
    // the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Rounded up, so 0.4 ms left polls for 1 ms. Once the deadline has passed, a last
        // zero-length poll may still find fd ready.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        // A negative stopFd means there is no stop descriptor, and only the first entry is polled.
        const int n = poll(p, stopFd >= 0 ? 2 : 1, int(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // A timeout, a poll error or any event on the stop descriptor returns false, even when fd
        // is ready too.
        if (n <= 0 || (stopFd >= 0 && p[1].revents != 0))
            return false;
        // Any revents counts as ready, including POLLERR and POLLHUP, so the caller's next call
        // meets the error.
        return p[0].revents != 0;
    }
}

namespace
{

// A non-blocking connect bounded by `timeout`; the socket stays
// non-blocking.
int ConnectTo(const std::string& host, int port, std::chrono::milliseconds timeout, int stopFd, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    {
        error = "cannot find " + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries each resolved address in turn until one connects. If all fail, fd stays -1 and `error`
    // describes the last failure.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
    {
        // Created non-blocking so that connect returns at once with EINPROGRESS, and the wait
        // below can keep to the timeout and the stop descriptor.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS)
        {
            // ETIMEDOUT stands when the wait ends by timeout or stop. Otherwise SO_ERROR gives
            // connect's outcome, where 0 means connected.
            int soError = ETIMEDOUT;
            if (WaitForFd(fd, POLLOUT, timeout, stopFd))
            {
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            }
            // errno carries the outcome, so the message below uses strerror for both the immediate
            // and the delayed failure.
            errno = soError;
            rc = soError == 0 ? 0 : -1;
        }
        if (rc != 0)
        {
            error = "cannot connect to " + host + ":" + service + ": " + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

std::string TlsErrorText()
{
    // Takes the earliest queued OpenSSL error and drops the rest. An empty queue means the peer
    // simply closed.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "the connection ended";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL writes to the socket without MSG_NOSIGNAL: a server that has
// closed would raise SIGPIPE, whose default ends the meter with every record
// it holds. Held back on this thread while TLS writes; one raised meanwhile
// is taken.
class QuietPipe
{
public:
    QuietPipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Records whether a SIGPIPE was already pending before blocking, so the destructor takes
        // only one raised while the signal was held back.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~QuietPipe()
    {
        // The caller reads why its call failed.
        const int saved = errno;
        // A SIGPIPE that was pending beforehand is left alone and is delivered once the old mask
        // returns.
        if (!m_wasPending)
        {
            const timespec none{0, 0};
            // With a zero timeout, sigtimedwait takes a pending SIGPIPE if there is one and never
            // waits. EINTR retries; EAGAIN, meaning none is pending, ends the loop.
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

bool IsAddress(const std::string& host)
{
    unsigned char buffer[16];
    // The buffer holds 16 bytes, room for an IPv6 address; the parsed bytes themselves are not
    // used.
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

LinkStream::~LinkStream()
{
    Close();
}

void LinkStream::Close()
{
    // Frees the session before the context it was made from, and closes the socket last. Each
    // handle is reset, so a second call, as from Open and then the destructor, does nothing more.
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    m_ssl = nullptr;
    m_ctx = nullptr;
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool LinkStream::Open(const std::string& host, int port, const LinkTls& tls, std::chrono::milliseconds timeout,
                      int stopFd, std::string& error)
{
    // Any earlier connection is closed first, so one LinkStream can be opened again.
    Close();
    m_fd = ConnectTo(host, port, timeout, stopFd, error);
    if (m_fd < 0)
        return false;
    if (tls.enabled && !Handshake(host, tls, timeout, stopFd, error))
    {
        // A failed handshake closes the socket too, leaving m_fd at -1.
        Close();
        return false;
    }
    return true;
}

bool LinkStream::Handshake(const std::string& host, const LinkTls& tls, std::chrono::milliseconds timeout, int stopFd,
                           std::string& error)
{
    // Clears leftover errors, so TlsErrorText reports this handshake's own.
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
    {
        error = "cannot start TLS: " + TlsErrorText();
        return false;
    }
    // TLS below 1.2 is refused, and SSL_VERIFY_PEER makes the handshake fail when the certificate
    // chain does not verify.
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // An empty caFile uses the system's default trust store; otherwise only the authorities in the
    // given file count.
    const bool trusted = tls.caFile.empty() ? SSL_CTX_set_default_verify_paths(m_ctx) == 1
                                            : SSL_CTX_load_verify_locations(m_ctx, tls.caFile.c_str(), nullptr) == 1;
    if (!trusted)
    {
        error = "cannot read the certificate authorities" + (tls.caFile.empty() ? "" : " in " + tls.caFile) + ": " +
                TlsErrorText();
        return false;
    }
    m_ssl = SSL_new(m_ctx);
    // A failure here leaves the context in m_ctx, and Open's Close frees it.
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
    {
        error = "cannot start TLS: " + TlsErrorText();
        return false;
    }
    // The certificate must name the server the meter was told.
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    // An IP literal is checked against the certificate's IP entries. A name is checked against its
    // DNS names and is also sent as SNI, which does not allow IP literals.
    if (IsAddress(host))
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
    {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(m_ssl, host.c_str());
    }
    // On a non-blocking socket, SSL_connect returns WANT_READ or WANT_WRITE until the exchange can
    // go on. Each such wait gets the whole timeout again.
    for (;;)
    {
        int rc = 0;
        {
            // The scope holds SIGPIPE back only while OpenSSL may write.
            QuietPipe quiet;
            rc = SSL_connect(m_ssl);
        }
        if (rc == 1)
            return true;
        const int why = SSL_get_error(m_ssl, rc);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE)
        {
            if (WaitForFd(m_fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout, stopFd))
                continue;
            error = "TLS handshake with " + host + ": no answer";
            return false;
        }
        // A certificate that failed verification gives its own reason; otherwise the queued
        // OpenSSL error is used.
        const long verified = SSL_get_verify_result(m_ssl);
        error = "TLS handshake with " + host + " failed: " +
                (verified != X509_V_OK ? std::string(X509_verify_cert_error_string(verified)) : TlsErrorText());
        return false;
    }
}

bool LinkStream::Send(const std::string& text, std::chrono::milliseconds timeout, int stopFd)
{
    std::size_t done = 0;
    // Loops until every byte has gone out, with partial writes advancing done.
    while (done < text.size())
    {
        if (m_ssl)
        {
            ERR_clear_error();
            int n = 0;
            {
                QuietPipe quiet;
                n = SSL_write(m_ssl, text.data() + done, int(text.size() - done));
            }
            if (n > 0)
            {
                done += std::size_t(n);
                continue;
            }
            const int why = SSL_get_error(m_ssl, n);
            // After WANT_READ or WANT_WRITE, the same bytes are written again once the socket is
            // ready in the direction OpenSSL asked for.
            if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) &&
                WaitForFd(m_fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout, stopFd))
                continue;
            // errno tells the caller why. ETIMEDOUT means a wait ended by timeout or stop, EPROTO
            // a TLS failure, and SSL_ERROR_SYSCALL keeps the socket's own errno.
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE)
                errno = ETIMEDOUT;
            else if (why != SSL_ERROR_SYSCALL)
                errno = EPROTO;
            return false;
        }
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path, so no QuietPipe
        // is needed here.
        const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitForFd(m_fd, POLLOUT, timeout, stopFd))
            {
                errno = ETIMEDOUT;
                return false;
            }
            continue;
        }
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

bool LinkStream::Readable()
{
    if (m_fd < 0)
        return false;
    // Bytes OpenSSL has already decrypted sit in its own buffer and not in the socket, so poll
    // alone would miss them.
    if (m_ssl && SSL_pending(m_ssl) > 0)
        return true;
    pollfd p{m_fd, POLLIN, 0};
    // A zero timeout makes this a check, not a wait. Hangup and error count as readable, so the
    // following read can see the end.
    return poll(&p, 1, 0) > 0;
}

bool LinkStream::WaitReadable(std::chrono::milliseconds timeout, int stopFd)
{
    // Data already buffered by OpenSSL answers at once, without waiting.
    return (m_ssl && SSL_pending(m_ssl) > 0) || WaitForFd(m_fd, POLLIN, timeout, stopFd);
}

bool LinkStream::ReadAvailable(std::string& into)
{
    char buffer[4096];
    // Reads until nothing more is available. True means the connection is still open, and false
    // means it ended or failed; either way, all that was read has been appended to `into`.
    for (;;)
    {
        if (m_ssl)
        {
            ERR_clear_error();
            const int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n > 0)
            {
                into.append(buffer, std::size_t(n));
                continue;
            }
            // A server that closes without TLS's goodbye has still ended.
            const int why = SSL_get_error(m_ssl, n);
            // Only WANT_READ or WANT_WRITE means more may still come. A TLS close, a bare close
            // and an error all return false.
            return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE;
        }
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
        {
            into.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // recv returning 0 is the peer's close and returns false. EAGAIN means the socket is
        // drained and the connection stays up.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}
