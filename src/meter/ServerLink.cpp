#include "meter/ServerLink.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos)
            portText = text.substr(colon + 1);
    }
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

namespace
{

int Millis(std::chrono::milliseconds d)
{
    return int(d.count());
}

// A blocking connect bounded by `timeout`.
int ConnectTo(const std::string& host, int port, std::chrono::milliseconds timeout, std::string& error)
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
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
    {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS)
        {
            pollfd p{fd, POLLOUT, 0};
            rc = poll(&p, 1, Millis(timeout)) == 1 ? 0 : -1;
            int soError = rc == 0 ? 0 : ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (rc == 0)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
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
    if (fd >= 0)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        timeval tv{};
        tv.tv_sec = timeout.count() / 1000;
        tv.tv_usec = (timeout.count() % 1000) * 1000;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return fd;
}

bool SendAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// One line of the server, without its end of line; false at the end or after
// the timeout.
bool ReadLine(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    while (line.size() < MAX_LINE_BYTES)
    {
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line += c;
    }
    return false;
}

std::string DateText(const wxDateTime& day)
{
    return day.Format("%Y-%m-%d").utf8_string();
}

} // namespace

ServerLink::ServerLink(ServerLinkSettings settings)
    : m_settings(std::move(settings)), m_buffer(m_settings.bufferRecords), m_retry(m_settings.firstRetry)
{
    m_nextAttempt = m_settings.now();
}

ServerLink::~ServerLink()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ServerLink::Put(const wxDateTime& day, const MeterRecord& record, std::string&)
{
    if (m_buffer.Push({day, record}))
    {
        // Once an outage outgrows the buffer every record drops one; saying
        // so for each would flood the log.
        const unsigned long long dropped = m_buffer.Dropped();
        if (dropped == 1 || dropped % 600 == 0)
            m_settings.log("outage buffer full: dropped the oldest record (" + std::to_string(dropped) +
                           " so far)");
    }
    Pump();
    return true;
}

void ServerLink::Backoff()
{
    m_nextAttempt = m_settings.now() + m_retry;
    m_retry = std::min(m_retry * 2, m_settings.longestRetry);
}

void ServerLink::Disconnect(const std::string& why)
{
    if (m_fd >= 0)
    {
        close(m_fd);
        m_fd = -1;
        m_settings.log("connection lost: " + why + "; holding records until the server is back");
    }
    Backoff();
}

bool ServerLink::Connect()
{
    std::string error;
    const int fd = ConnectTo(m_settings.host, m_settings.port, m_settings.timeout, error);
    if (fd < 0)
    {
        m_settings.log(error);
        Backoff();
        return false;
    }
    Introduction intro = m_settings.intro;
    // The server dates the new file by the first record it gets.
    intro.date = DateText(m_buffer.Front().day);
    std::string answer;
    bool accepted = false;
    std::string reason;
    if (!SendAll(fd, FormatIntroduction(intro)) || !ReadLine(fd, answer) ||
        !ParseAnswer(answer, accepted, reason) || !accepted)
    {
        m_settings.log("server refused the introduction: " + (reason.empty() ? "no answer" : reason));
        close(fd);
        Backoff();
        return false;
    }
    m_fd = fd;
    m_retry = m_settings.firstRetry;
    m_settings.log(std::string(m_wasConnected ? "reconnected" : "connected") + " to " + m_settings.host +
                   ":" + std::to_string(m_settings.port) +
                   (m_buffer.Size() > 1 ? ", sending " + std::to_string(m_buffer.Size()) + " held records" : ""));
    m_wasConnected = true;
    return true;
}

bool ServerLink::ServerSpoke()
{
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    std::string line;
    // Only ever "ERR <reason>" or the end of the connection.
    if (ReadLine(m_fd, line))
        Disconnect("server said " + line);
    else
        Disconnect("the server closed the connection");
    return true;
}

void ServerLink::Pump()
{
    if (m_fd < 0)
    {
        // The introduction carries the date of the first record.
        if (m_buffer.Empty() || m_settings.now() < m_nextAttempt || !Connect())
            return;
    }
    while (!m_buffer.Empty())
    {
        if (ServerSpoke())
            return;
        const HeldRecord& held = m_buffer.Front();
        if (!SendAll(m_fd, FormatRecord(held.record.time, held.record.values)))
        {
            Disconnect(std::strerror(errno));
            return;
        }
        m_buffer.PopFront();
        ++m_sent;
    }
}

bool ServerLink::Close(std::string& error)
{
    Pump();
    for (int attempt = 0; !m_buffer.Empty() && attempt < m_settings.closeAttempts; ++attempt)
    {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAttempt - m_settings.now());
        if (wait.count() > 0 && m_settings.sleep)
            m_settings.sleep(wait);
        Pump();
    }
    if (m_fd >= 0)
    {
        // The server closes the file when it reads BYE; wait for its close so
        // that the file is complete when the meter ends.
        SendAll(m_fd, BYE_LINE);
        shutdown(m_fd, SHUT_WR);
        std::string line;
        while (ReadLine(m_fd, line))
        {
        }
        close(m_fd);
        m_fd = -1;
    }
    if (!m_buffer.Empty() || m_buffer.Dropped() > 0)
    {
        error = std::to_string(m_buffer.Size()) + " records not sent, " + std::to_string(m_buffer.Dropped()) +
                " dropped while the server was away";
        return false;
    }
    return true;
}
