#pragma once
// The byte stream under the meter's server link: a connected non-blocking
// TCP socket, plain or through TLS (OpenSSL), with every wait bounded by a
// timeout and ended early when a stop descriptor becomes readable.

#include <chrono>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

struct LinkTls
{
    bool enabled = false;
    // PEM file of the authorities to trust; empty: the system's.
    std::string caFile;
};

// "HOST", "HOST:PORT" or "[V6]:PORT"; false when the port is not 1..65535.
bool ParseServerAddress(const std::string& text, std::string& host, int& port);

class LinkStream
{
public:
    LinkStream() = default;
    ~LinkStream();
    LinkStream(const LinkStream&) = delete;
    LinkStream& operator=(const LinkStream&) = delete;

    // Connects to host:port; with TLS, makes the handshake and checks the
    // server's certificate and name. False and the reason otherwise.
    bool Open(const std::string& host, int port, const LinkTls& tls, std::chrono::milliseconds timeout, int stopFd,
              std::string& error);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();

    // Sends all of `text`; false (errno tells why) on an error, after the
    // timeout, or when stopped.
    bool Send(const std::string& text, std::chrono::milliseconds timeout, int stopFd);
    // Whether something can be read without waiting.
    bool Readable();
    // Waits until something can be read; false after the timeout or when
    // stopped.
    bool WaitReadable(std::chrono::milliseconds timeout, int stopFd);
    // Appends what has arrived, without waiting; false at the end of the
    // stream or on an error.
    bool ReadAvailable(std::string& into);

private:
    bool Handshake(const std::string& host, const LinkTls& tls, std::chrono::milliseconds timeout, int stopFd,
                   std::string& error);

    int m_fd = -1;
    ssl_ctx_st* m_ctx = nullptr;
    ssl_st* m_ssl = nullptr;
};

// Waits until `fd` is ready for `events`, at most `timeout`; false after
// the timeout, on an error, or when `stopFd` became readable.
bool WaitForFd(int fd, short events, std::chrono::milliseconds timeout, int stopFd);
