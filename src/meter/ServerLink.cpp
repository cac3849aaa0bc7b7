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

// Waits until `fd` is ready for `events`, at most `timeout`; false after
// the timeout, on an error, or when `stopFd` became readable.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout, int stopFd)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(p, stopFd >= 0 ? 2 : 1, int(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (stopFd >= 0 && p[1].revents != 0))
            return false;
        return p[0].revents != 0;
    }
}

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
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
    {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS)
        {
            int soError = ETIMEDOUT;
            if (WaitFor(fd, POLLOUT, timeout, stopFd))
            {
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            }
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

bool SendAll(int fd, const std::string& text, std::chrono::milliseconds timeout, int stopFd)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitFor(fd, POLLOUT, timeout, stopFd))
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

// One line of the server, without its end of line; false at the end, after
// the timeout, or when stopped.
bool ReadLine(int fd, std::string& line, std::chrono::milliseconds timeout, int stopFd)
{
    line.clear();
    char c = 0;
    while (line.size() < MAX_LINE_BYTES)
    {
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitFor(fd, POLLIN, timeout, stopFd))
                return false;
            continue;
        }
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
    if (m_settings.ownThread && pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0)
        m_thread = std::thread([this] { Run(); });
}

ServerLink::~ServerLink()
{
    StopThread();
    if (m_fd >= 0)
        close(m_fd);
    for (const int fd : m_stopPipe)
    {
        if (fd >= 0)
            close(fd);
    }
}

void ServerLink::StopThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    const char c = 0;
    [[maybe_unused]] const ssize_t n = write(m_stopPipe[1], &c, 1);
    m_thread.join();
    // From here on the caller's waits must not end at once.
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

std::size_t ServerLink::Held() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffer.Size();
}

unsigned long long ServerLink::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffer.Dropped();
}

bool ServerLink::Put(const wxDateTime& day, const MeterRecord& record, std::string&)
{
    bool dropped = false;
    unsigned long long droppedSoFar = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dropped = m_buffer.Push({day, record});
        droppedSoFar = m_buffer.Dropped();
    }
    // Once an outage outgrows the buffer every record drops one; saying so
    // for each would flood the log.
    if (dropped && (droppedSoFar == 1 || droppedSoFar % 600 == 0))
        m_settings.log("outage buffer full: dropped the oldest record (" + std::to_string(droppedSoFar) +
                       " so far)");
    if (m_thread.joinable())
        m_wake.notify_one();
    else
        Pump();
    return true;
}

void ServerLink::Run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            for (;;)
            {
                if (m_stopping)
                    return;
                if (!m_buffer.Empty())
                {
                    if (m_fd >= 0)
                        break;
                    const auto wait = m_nextAttempt - m_settings.now();
                    if (wait <= SteadyTime::duration::zero())
                        break;
                    m_wake.wait_for(lock, wait);
                }
                else
                    m_wake.wait(lock);
            }
        }
        Pump();
    }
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
        m_connected = false;
        m_settings.log("connection lost: " + why + "; holding records until the server is back");
    }
    Backoff();
}

bool ServerLink::Connect()
{
    wxDateTime day;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_buffer.Empty())
            return false;
        day = m_buffer.Front().day;
    }
    ++m_attempts;
    std::string error;
    const int fd = ConnectTo(m_settings.host, m_settings.port, m_settings.timeout, m_stopPipe[0], error);
    if (fd < 0)
    {
        m_settings.log(error);
        Backoff();
        return false;
    }
    Introduction intro = m_settings.intro;
    // The server dates the new file by the first record it gets.
    intro.date = DateText(day);
    std::string answer;
    bool accepted = false;
    std::string reason;
    if (!SendAll(fd, FormatIntroduction(intro), m_settings.timeout, m_stopPipe[0]) ||
        !ReadLine(fd, answer, m_settings.timeout, m_stopPipe[0]) || !ParseAnswer(answer, accepted, reason) ||
        !accepted)
    {
        m_settings.log("server refused the introduction: " + (reason.empty() ? "no answer" : reason));
        close(fd);
        Backoff();
        return false;
    }
    m_fd = fd;
    m_connected = true;
    m_retry = m_settings.firstRetry;
    const std::size_t held = Held();
    m_settings.log(std::string(m_wasConnected ? "reconnected" : "connected") + " to " + m_settings.host + ":" +
                   std::to_string(m_settings.port) +
                   (held > 1 ? ", sending " + std::to_string(held) + " held records" : ""));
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
    if (ReadLine(m_fd, line, m_settings.timeout, m_stopPipe[0]))
        Disconnect("server said " + line);
    else
        Disconnect("the server closed the connection");
    return true;
}

void ServerLink::SendHeld()
{
    while (m_fd >= 0)
    {
        HeldRecord held;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_buffer.Empty())
                return;
            // Taken out while it is sent, so that Put never waits for the
            // network; put back when the send fails.
            held = m_buffer.Front();
            m_buffer.PopFront();
        }
        const bool spoke = ServerSpoke();
        if (spoke || !SendAll(m_fd, FormatRecord(held.record.time, held.record.values), m_settings.timeout,
                              m_stopPipe[0]))
        {
            const int why = errno;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_buffer.PushFront(std::move(held));
            }
            if (!spoke)
                Disconnect(std::strerror(why));
            return;
        }
        ++m_sent;
    }
}

bool ServerLink::Pump()
{
    bool attempted = false;
    if (m_fd < 0)
    {
        // The introduction carries the date of the first record.
        if (Held() == 0 || m_settings.now() < m_nextAttempt)
            return false;
        attempted = true;
        if (!Connect())
            return true;
    }
    SendHeld();
    return attempted;
}

bool ServerLink::Close(std::string& error)
{
    StopThread();
    // The end of the input: up to closeAttempts more attempts, each when its
    // pause is over. A sleep may end early: one that did is no attempt.
    int attempts = 0;
    SendHeld();
    while (Held() > 0 && (m_fd >= 0 || attempts < m_settings.closeAttempts))
    {
        if (m_fd < 0)
        {
            for (SteadyTime now = m_settings.now(); now < m_nextAttempt; now = m_settings.now())
                m_settings.sleep(std::chrono::ceil<std::chrono::milliseconds>(m_nextAttempt - now));
            ++attempts;
            if (!Connect())
                continue;
        }
        SendHeld();
    }
    if (m_fd >= 0)
    {
        // The server closes the file when it reads BYE; wait for its close so
        // that the file is complete when the meter ends.
        SendAll(m_fd, BYE_LINE, m_settings.timeout, -1);
        shutdown(m_fd, SHUT_WR);
        std::string line;
        while (ReadLine(m_fd, line, m_settings.timeout, -1))
        {
        }
        close(m_fd);
        m_fd = -1;
        m_connected = false;
    }
    const std::size_t held = Held();
    const unsigned long long dropped = Dropped();
    if (held > 0 || dropped > 0)
    {
        error = std::to_string(held) + " records not sent, " + std::to_string(dropped) +
                " dropped while the server was away";
        return false;
    }
    return true;
}
