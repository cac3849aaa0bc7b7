/*
 * Turns an AlarmEvent into the forms its receivers take (a JSON document, positional arguments and
 * an environment) and runs two delivery workers, a webhook and a command. Each worker owns one
 * thread. Post or Run appends under m_lock to a queue bounded by queueLimit, dropping the oldest
 * entry when it is full, and wakes the thread through m_wake. The webhook thread sends one
 * document at a time, retrying with doubling pauses, and on destruction sends what is left while a
 * drain time lasts. The command thread spawns the program per job under a time limit and an output
 * cap. Stats copies the counters under the same lock.
 */
#include "recorder/AlarmActions.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\')
            out += {'\\', ch};
        else if (c < 0x20)
        {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
        else
            out += ch;
    }
    return out + "\"";
}

std::string JsonNumber(double v)
{
    // NaN fails v == v and infinities fail the bounds; JSON can spell neither, so both become
    // null. Other values get one decimal, so 12.345 gives "12.3".
    if (!(v == v) || v > 1e300 || v < -1e300)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// One line of a command's output for the log: printable, without its end.
std::string Printable(std::string line)
{
    // Control bytes and DEL become spaces, so a CR ending a CRLF line shows as a trailing space
    // and one line stays one log entry.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return line;
}

} // namespace

std::string IsoTime(long long epochMs)
{
    // Divides rounding toward minus infinity so the millisecond part stays in 0..999: -1 ms gives
    // seconds -1 and 999 ms, where plain division would give 0 and -1.
    const long long seconds = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(epochMs - seconds * 1000));
    return text;
}

std::string AlarmJson(const AlarmEvent& e, const std::string& server)
{
    // The keys come in a fixed order. Value and threshold may be null, and both times are UTC with
    // milliseconds.
    return "{\"alarm\":" + JsonString(AlarmName(e.kind)) + ",\"client\":" + JsonString(e.client) +
           ",\"state\":" + JsonString(e.raised ? "raised" : "cleared") + ",\"time\":" + JsonString(IsoTime(e.at)) +
           ",\"since\":" + JsonString(IsoTime(e.since)) + ",\"value\":" + JsonNumber(e.value) +
           ",\"threshold\":" + JsonNumber(e.threshold) + ",\"unit\":" + JsonString(e.unit) +
           ",\"text\":" + JsonString(e.text) + ",\"server\":" + JsonString(server) + "}";
}

std::vector<std::string> AlarmArguments(const AlarmEvent& e)
{
    // This order is the command's argument order, and AlarmEnvironment reads it by index, so a
    // change here moves both.
    return {e.raised ? "raised" : "cleared", AlarmName(e.kind), e.client, JsonNumber(e.value),
            JsonNumber(e.threshold), e.unit, IsoTime(e.since), IsoTime(e.at), e.text};
}

std::vector<std::string> AlarmEnvironment(const AlarmEvent& e, const std::string& server)
{
    const auto a = AlarmArguments(e);
    // PATH and LANG are fixed here, so a command spawned with only this list inherits no other
    // variable of the server's.
    return {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "LANG=C.UTF-8",
            "LDF_ALARM_STATE=" + a[0],
            "LDF_ALARM=" + a[1],
            "LDF_ALARM_CLIENT=" + a[2],
            "LDF_ALARM_VALUE=" + a[3],
            "LDF_ALARM_THRESHOLD=" + a[4],
            "LDF_ALARM_UNIT=" + a[5],
            "LDF_ALARM_SINCE=" + a[6],
            "LDF_ALARM_TIME=" + a[7],
            "LDF_ALARM_TEXT=" + a[8],
            "LDF_SERVER=" + server};
}

// --- Webhook -------------------------------------------------------------

AlarmWebhook::AlarmWebhook(WebhookOptions options, std::function<void(const std::string&)> log)
    : m_options(std::move(options)), m_log(std::move(log))
{
    // curl_global_init must run before any transfer; the function-local static makes it run once
    // per process however many webhooks are built.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
    // The thread starts last, once m_options and m_log are set, because Run reads both.
    m_thread = std::thread([this] { Run(); });
}

AlarmWebhook::~AlarmWebhook()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        // The drain deadline is set under the same lock as m_stop, so neither Run's drain loop nor
        // Send's time-out clamp sees one without the other. The join then waits for the drain to
        // finish.
        m_drainUntil = std::chrono::steady_clock::now() + m_options.drain;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AlarmWebhook::Post(std::string json)
{
    unsigned long long dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The one being sent stays: it may yet be delivered, and counting it
        // both ways would not add up.
        const std::size_t oldest = m_sending ? 1 : 0;
        // While m_sending, the head is never dropped, so the oldest waiting document goes. With a
        // limit of 3 and [A being sent, B, C], posting D leaves [A, C, D]. With a limit of 1 and A
        // in flight, nothing can be dropped and the queue holds two.
        if (m_queue.size() >= std::max<std::size_t>(m_options.queueLimit, 1) && m_queue.size() > oldest)
        {
            m_queue.erase(m_queue.begin() + std::ptrdiff_t(oldest));
            ++m_counters.dropped;
            // The first and every hundredth: a receiver that is down for long
            // must not flood the log.
            if (m_counters.dropped == 1 || m_counters.dropped % 100 == 0)
                dropped = m_counters.dropped;
        }
        m_queue.push_back(std::move(json));
    }
    m_wake.notify_all();
    // The drop is logged after the lock is released, so a slow log callback never holds up the
    // sending thread.
    if (dropped)
        m_log("webhook: queue full, the oldest alarm was dropped (" + std::to_string(dropped) + " so far)");
}

AlarmWebhook::Counters AlarmWebhook::Stats() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The copy is taken under the lock, so the caller gets counters from one moment.
    return m_counters;
}

void AlarmWebhook::Run()
{
    std::string error;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        // The predicate also covers spurious wake-ups and a notify that came before the wait
        // began.
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        // The document stays at the queue's head while it is tried, so the
        // order of raises and clears holds.
        const std::string json = m_queue.front();
        // m_sending tells Post that the head is in flight. The lock is released for the transfer,
        // so Post and Stats never wait on the network.
        m_sending = true;
        lock.unlock();
        // Pauses double from firstBackoff up to maxBackoff: with 1 s and 8 s they run 1, 2, 4, 8,
        // 8 s. attempts caps the number of tries, and pauses come only between them.
        std::chrono::milliseconds wait = m_options.firstBackoff;
        bool sent = false;
        int attempt = 1;
        bool stop = false;
        for (;; ++attempt)
        {
            sent = Send(json, error);
            if (sent || attempt >= m_options.attempts)
                break;
            lock.lock();
            // A stop cuts the pause short; a retry is counted only when the pause ran its full
            // length.
            m_wake.wait_for(lock, wait, [this] { return m_stop; });
            stop = m_stop;
            if (!stop)
                ++m_counters.retries;
            lock.unlock();
            if (stop)
                break;
            wait = std::min(wait * 2, m_options.maxBackoff);
        }
        lock.lock();
        m_sending = false;
        if (stop)
            break; // it stays queued for the last round
        // The head leaves only after its tries end, delivered or given up. A stop during the
        // retries skips this line and leaves the head for the drain loop.
        m_queue.pop_front();
        if (sent)
            ++m_counters.delivered;
        else
        {
            ++m_counters.failed;
            // The lock is let go around the log call, so a slow log does not block Post.
            lock.unlock();
            m_log("webhook: gave up on an alarm after " + std::to_string(attempt) + " tries: " + error);
            lock.lock();
        }
    }

    // Stopping: what is queued gets one try each while the drain time lasts.
    unsigned long long unsent = 0;
    // Reached with the lock held after a stop. Each document gets a single Send, and once
    // m_drainUntil passes, everything left is counted as unsent at once.
    while (!m_queue.empty())
    {
        if (std::chrono::steady_clock::now() >= m_drainUntil)
        {
            unsent += m_queue.size();
            m_queue.clear();
            break;
        }
        const std::string json = m_queue.front();
        m_sending = true;
        lock.unlock();
        const bool sent = Send(json, error);
        lock.lock();
        m_sending = false;
        m_queue.pop_front();
        if (sent)
            ++m_counters.delivered;
        else
            ++unsent;
    }
    // Unsent documents join dropped, so delivered, failed and dropped together account for every
    // document posted.
    m_counters.dropped += unsent;
    lock.unlock();
    // error still holds the last failure from either loop, and it is reported here.
    if (unsent)
        m_log("webhook: stopping, " + std::to_string(unsent) + (unsent == 1 ? " alarm" : " alarms") +
              " dropped unsent" + (error.empty() ? std::string() : " (last error: " + error + ")"));
}

bool AlarmWebhook::Send(const std::string& json, std::string& error)
{
    // Each document gets a fresh easy handle, which is freed before any return that follows it.
    CURL* curl = curl_easy_init();
    if (!curl)
    {
        error = "cannot start a transfer";
        return false;
    }
    std::chrono::milliseconds timeout = m_options.timeout;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // While draining, the time-out shrinks to what is left of the drain time, but never below
        // 1 ms, since 0 would tell curl to wait without limit.
        if (m_stop)
            timeout = std::max(std::chrono::milliseconds(1),
                               std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     m_drainUntil - std::chrono::steady_clock::now())));
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char curlError[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, m_options.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(json.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    // NOSIGNAL keeps curl from using signals for its time-outs, as a program with several threads
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ldfserver");
    // The answer's body is of no interest.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    // The end of the drain time ends a transfer under way instead of waiting
    // out its time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         auto* hook = static_cast<AlarmWebhook*>(self);
                         std::lock_guard<std::mutex> lock(hook->m_lock);
                         // Returning 1 makes curl abort the transfer with an error, which happens
                         // only once stopping and past the drain deadline. Send is only called
                         // with m_lock free, so taking the lock here cannot deadlock.
                         return hook->m_stop && std::chrono::steady_clock::now() >= hook->m_drainUntil ? 1 : 0;
                     });
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
    {
        error = *curlError ? curlError : curl_easy_strerror(rc);
        return false;
    }
    // Any answer outside 2xx counts as a failed try and is retried. This includes redirects, since
    // following them is not enabled.
    if (status < 200 || status > 299)
    {
        error = "the receiver answered " + std::to_string(status);
        return false;
    }
    return true;
}

// --- Command -------------------------------------------------------------

AlarmCommand::AlarmCommand(CommandOptions options, std::function<void(const std::string&)> log)
    : m_options(std::move(options)), m_log(std::move(log))
{
    // The wake pipe lets the destructor interrupt Execute's poll at once. If the pipe cannot be
    // made, both ends are -1 and a stop is only seen when the next poll times out.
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
    // Nothing ever reads this byte, so the pipe stays readable and any later poll in Execute also
    // returns at once.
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
        // No job here is in flight, because Loop pops a job before running it, so the oldest
        // waiting job is always the one dropped.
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
        // On a stop, the queued jobs are counted as dropped and never run; a job already running
        // has been ended by Execute.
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
        // The job is moved out and popped before unlocking, so Run can queue and drop while the
        // command runs.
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
    // argv[0] is the program's path, followed by the job's arguments and the null end that
    // posix_spawn requires.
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
    // stdin reads /dev/null, and stdout and stderr share the pipe's write end, so both arrive
    // interleaved on one stream.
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
    // The child starts with no blocked signals and every signal at its default, whatever the
    // server blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, m_options.path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    // The parent's write end was closed just above; without that, read would never see
    // end-of-file. On failure, posix_spawn returns the error number itself, which is why strerror
    // takes rc.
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
        // A poll lasts at most 1000 ms while output is open and 20 ms after it closes, so an exit
        // is seen within about 20 ms. The stop flag and the deadline are checked each round.
        const int n = ::poll(fds, m_wakePipe[0] >= 0 ? 2 : 1,
                             int(std::min<long long>(left.count(), closed ? 20 : 1000)));
        // Any other poll error ends the loop without killed set, so the exit status decides what
        // is reported.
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
        // A read happens only when poll flagged the output slot; POLLHUP and POLLERR also lead to
        // the read that sees end-of-file.
        if (closed || n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End-of-file or a read error marks the output closed, and from then on the loop only
        // waits for the exit.
        if (got <= 0)
        {
            closed = true;
            continue;
        }
        // Bytes beyond outputLimit are still read but discarded, so the command never blocks on a
        // full pipe. With a limit of 10 and 8 bytes kept, a 4096-byte read keeps 2 and sets
        // truncated.
        const std::size_t room = m_options.outputLimit > output.size() ? m_options.outputLimit - output.size() : 0;
        output.append(buffer, std::min(room, std::size_t(got)));
        truncated = truncated || std::size_t(got) > room;
    }
    ::close(out[0]);
    // Whatever it left running in its group goes with it, before the reap
    // frees the group id.
    ::kill(-pid, SIGKILL);
    int status = 0;
    // The SIGKILL above ensures this wait ends, and an interrupted wait is simply retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // Each newline-separated line gets its own log entry. Empty lines are skipped, and a last line
    // without a newline is still logged.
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
    // The first match wins, checking a stop, then the deadline, then a non-zero exit, then a
    // signal. A run ended by the time limit is reported as such, not as SIGKILL, and exit status 0
    // logs nothing. A limit of 2500 ms prints as "2.50 s".
    if (stopped)
        failed("ended: the server is stopping");
    else if (killed)
        failed("killed after " + std::to_string(m_options.limit.count() / 1000.0).substr(0, 4) + " s");
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        failed("exited with status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
        failed("ended by signal " + std::to_string(WTERMSIG(status)));
}
