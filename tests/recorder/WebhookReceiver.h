#pragma once
// For the alarm tests: a webhook receiver (an HTTP server on the loopback
// that records each post's body), and a wait for what another thread does.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace alarmtest
{

// Waits for `done` with a bound that only a broken program reaches.
inline bool WaitUntil(const std::function<bool()>& done)
{
    // Checks every 5 ms and gives false only once 60 seconds have passed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An HTTP receiver on the loopback: answers 200 (at once, or 0.3 s later),
// or fails the first few posts with 500, or reads a post and never answers.
class Receiver
{
public:
    enum Mode { Answer, Slow, Hang };

    // Port 0 lets the kernel choose the port. failFirst is how many answered posts get 500 before
    // the receiver answers 200.
    explicit Receiver(Mode mode, int port = 0, int failFirst = 0) : m_mode(mode), m_failFirst(failFirst)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets a fixed port be bound again soon after an earlier receiver on it
        // closed.
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        ::listen(m_fd, 64);
        // Reads back the port actually bound, so Url and Port name the kernel's choice when port
        // was 0.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The pipe's read end is polled beside the listening socket; one byte written to it ends
        // Loop.
        EXPECT_EQ(::pipe(m_stop), 0);
        m_thread = std::thread([this] { Loop(); });
    }
    ~Receiver()
    {
        (void)!::write(m_stop[1], "x", 1);
        // The join comes before the closes, so Loop never polls or accepts on a closed descriptor.
        m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        ::close(m_fd);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/hook"; }
    int Port() const { return m_port; }
    std::vector<std::string> Bodies()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bodies;
    }

private:
    void Loop()
    {
        for (;;)
        {
            // Waits with no timeout. The stop pipe is checked first, so shutdown wins even when a
            // connection is also pending.
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents)
                return;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char buffer[4096];
            std::size_t bodyStart = std::string::npos, length = 0;
            // Reads until the headers are complete and the body has reached its length. Without
            // Content-Length the length stays 0 and reading stops at the blank line. For example,
            // with the blank line ending at byte 104 and Content-Length 20, reading goes on until
            // 124 bytes are in.
            while (bodyStart == std::string::npos || request.size() < bodyStart + length)
            {
                const ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, std::size_t(n));
                const std::size_t end = request.find("\r\n\r\n");
                if (bodyStart == std::string::npos && end != std::string::npos)
                {
                    bodyStart = end + 4;
                    // Only a Content-Length before the blank line counts. The offset 16 skips
                    // "Content-Length: ".
                    const std::size_t cl = request.find("Content-Length: ");
                    if (cl != std::string::npos && cl < end)
                        length = std::stoul(request.substr(cl + 16));
                }
            }
            // The peer closed before its headers ended: the connection is closed and nothing is
            // recorded.
            if (bodyStart == std::string::npos)
            {
                ::close(c);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_bodies.push_back(request.substr(bodyStart, length));
            }
            if (m_mode == Hang)
            {
                // These sockets stay open until the destructor closes them.
                m_held.push_back(c); // read, never answered, never closed
                continue;
            }
            if (m_mode == Slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Post-decrement: with failFirst 2, the first two answered posts get 500 and the rest
            // get 200. Hang posts never get here, so they use up none of the count.
            const bool fail = m_failFirst-- > 0;
            const std::string answer = fail ? "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                            : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(c, answer.data(), answer.size());
            ::close(c);
        }
    }

    Mode m_mode;
    int m_failFirst;
    int m_fd = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_held;
    std::mutex m_lock;
    std::vector<std::string> m_bodies;
    std::thread m_thread;
};

} // namespace alarmtest
