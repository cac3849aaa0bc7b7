/*
 * Runs a user's program for each queued alarm job on one worker thread. Run appends a job under
 * m_lock, dropping the oldest when queueLimit is reached, and wakes Loop, which pops each job and
 * hands it to Execute with the lock released. Execute spawns the program in its own process group
 * with only the job's arguments and environment. It collects output up to outputLimit until the
 * program exits or its time limit passes, then kills the group, reaps it, and logs the output and
 * the outcome. The destructor sets m_stop and writes to the wake pipe, so a running Execute ends
 * promptly.
 */
#include "recorder/AlarmCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// One line of a command's output for the log: printable, without its end.
std::string Printable(std::string line)
{
    // Tabs, CRs and other bytes below 0x20, plus DEL, become spaces, so one output line stays one
    // log line.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return line;
}

} // namespace

AlarmCommand::AlarmCommand(CommandOptions options, std::function<void(const std::string&)> log)
    : m_options(std::move(options)), m_log(std::move(log))
{
    // A failed pipe leaves both ends at -1; Execute then polls its output alone and notices a stop
    // only when a poll times out.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
    m_thread = std::thread([this] { Loop(); });
}

AlarmCommand::~AlarmCommand()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // The byte is written after m_stop is set, so the woken poll reads the flag as true; it is
    // never read back, which keeps the pipe readable.
    if (m_wakePipe[1] >= 0)
        (void)!::write(m_wakePipe[1], "x", 1);
    m_thread.join();
    for (int fd : m_wakePipe)
        if (fd >= 0)
            ::close(fd);
}

void AlarmCommand::Run(std::vector<std::string> args, std::vector<std::string> env)
{
    unsigned long long dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The oldest queued job is dropped: with a limit of 2 and [J1, J2] waiting, Run(J3) leaves
        // [J2, J3]. A job under way is no longer queued, so it cannot be dropped.
        if (m_queue.size() >= std::max<std::size_t>(m_options.queueLimit, 1))
        {
            m_queue.pop_front();
            ++m_counters.dropped;
            // The first and every hundredth, as the webhook's.
            if (m_counters.dropped == 1 || m_counters.dropped % 100 == 0)
                dropped = m_counters.dropped;
        }
        m_queue.push_back({std::move(args), std::move(env)});
    }
    m_wake.notify_all();
    if (dropped)
        m_log("alarm command " + m_options.path + ": queue full, the oldest run was dropped (" +
              std::to_string(dropped) + " so far)");
}

AlarmCommand::Counters AlarmCommand::Stats() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counters;
}

void AlarmCommand::Loop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
        {
            const std::size_t left = m_queue.size();
            m_counters.dropped += left;
            m_queue.clear();
            lock.unlock();
            if (left)
                m_log("alarm command " + m_options.path + ": stopping, " + std::to_string(left) +
                      (left == 1 ? " queued run" : " queued runs") + " not made");
            return;
        }
        // The job leaves the queue before unlocking, and Execute runs without the lock, so Run and
        // Stats never wait on a command.
        const Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        Execute(job);
        lock.lock();
    }
}

void AlarmCommand::Execute(const Job& job)
{
    const std::string name = m_options.path;
    auto failed = [&](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_counters.failed;
        }
        m_log("alarm command " + name + ": " + why);
    };
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        failed("no pipe: " + std::string(std::strerror(errno)));
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_options.path.c_str()));
    for (const std::string& a : job.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : job.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 to 2 are set up for the child, and every descriptor from 3 up is closed in it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // Nothing of the server's (its sockets, its files) goes to the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: the time limit ends whatever it started too.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The path is used as given, with no PATH search, and a failure comes back as the return value
    // rather than in errno.
    const int rc = ::posix_spawn(&pid, m_options.path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    // The parent's write end is already closed, so end-of-file arrives once the command and all it
    // started have closed theirs.
    if (rc != 0)
    {
        ::close(out[0]);
        failed("cannot start: " + std::string(std::strerror(rc)));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_counters.runs;
    }

    const auto deadline = std::chrono::steady_clock::now() + m_options.limit;
    std::string output;
    bool truncated = false;
    bool killed = false;
    bool stopped = false;
    bool closed = false; // every writer has closed its output
    char buffer[4096];
    for (;;)
    {
        // A command may close its output and go on: its end is what counts.
        // WNOWAIT keeps it unreaped, so its group id stays its own.
        siginfo_t info{};
        if (closed && ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            killed = true;
            break;
        }
        pollfd fds[2] = {{closed ? -1 : out[0], POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        // Rounds last up to a second while output is open and 20 ms afterwards; that interval is
        // how often the exit is checked.
        const int n = ::poll(fds, m_wakePipe[0] >= 0 ? 2 : 1,
                             int(std::min<long long>(left.count(), closed ? 20 : 1000)));
        if (n < 0 && errno != EINTR)
            break;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            stopped = m_stop;
        }
        if (stopped)
        {
            killed = true;
            break;
        }
        if (closed || n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            closed = true;
            continue;
        }
        // Reading goes on past outputLimit so the pipe never fills and stalls the command; only
        // what fits is kept, and truncated records the loss.
        const std::size_t room = m_options.outputLimit > output.size() ? m_options.outputLimit - output.size() : 0;
        output.append(buffer, std::min(room, std::size_t(got)));
        truncated = truncated || std::size_t(got) > room;
    }
    ::close(out[0]);
    // Whatever it left running in its group goes with it, before the reap
    // frees the group id.
    ::kill(-pid, SIGKILL);
    // Blocks until the child is reaped; the group kill above ensures the child ends.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // A trailing newline or blank lines produce no empty log entries.
    std::size_t start = 0;
    while (start < output.size())
    {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            m_log("alarm command: " + Printable(output.substr(start, end - start)));
        start = end + 1;
    }
    if (truncated)
        m_log("alarm command: (more output dropped)");
    // A stop outranks the deadline, which outranks the exit status, so a timed-out run is not also
    // reported as signal 9. A limit of 30000 ms reads "30.0 s".
    if (stopped)
        failed("ended: the server is stopping");
    else if (killed)
        failed("killed after " + std::to_string(m_options.limit.count() / 1000.0).substr(0, 4) + " s");
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        failed("exited with status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
        failed("ended by signal " + std::to_string(WTERMSIG(status)));
}
