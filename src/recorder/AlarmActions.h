#pragma once
// What the server does with an alarm besides the log line: an HTTP POST to a
// webhook, and a command of the user's. Each runs on a thread of its own
// behind a bounded queue, so nothing the recorder does waits for a receiver
// that is down or hangs, or for a command that takes its time.

#include "recorder/Alarms.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Milliseconds since 1970 (UTC) as "2026-12-13T08:30:00.000Z".
std::string IsoTime(long long epochMs);
// The webhook's document for one change (docs/alarms.md); times are the
// engine's clock read as milliseconds since 1970.
std::string AlarmJson(const AlarmEvent& event, const std::string& server);
// The command's arguments after the program, and its environment.
std::vector<std::string> AlarmArguments(const AlarmEvent& event);
std::vector<std::string> AlarmEnvironment(const AlarmEvent& event, const std::string& server);

struct WebhookOptions
{
    std::string url;
    std::size_t queueLimit = 256;
    // Tries of one document, the first included; the waits between them
    // double from firstBackoff up to maxBackoff.
    int attempts = 6;
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{60000};
    // For the whole exchange, and for the connection alone.
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds connectTimeout{5000};
    // At the end, the time what is queued gets to be delivered, one try each.
    std::chrono::milliseconds drain{5000};
};

class AlarmWebhook
{
public:
    struct Counters
    {
        unsigned long long delivered = 0;
        unsigned long long retries = 0;
        unsigned long long failed = 0;  // given up after every attempt
        unsigned long long dropped = 0; // pushed out of a full queue, or unsent at the end
    };

    // `log` is called on the webhook's thread (or Post's, for a full queue).
    AlarmWebhook(WebhookOptions options, std::function<void(const std::string&)> log);
    // Gives what is queued one try each within the drain time, then logs how
    // many went unsent and counts them dropped.
    ~AlarmWebhook();
    AlarmWebhook(const AlarmWebhook&) = delete;
    AlarmWebhook& operator=(const AlarmWebhook&) = delete;

    // Queues a JSON document and returns at once; a full queue drops its
    // oldest but the one being sent.
    void Post(std::string json);
    Counters Stats() const;

private:
    void Run();
    bool Send(const std::string& json, std::string& error);

    WebhookOptions m_options;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    Counters m_counters;
    bool m_sending = false; // the queue's head is being tried
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_drainUntil;
    std::thread m_thread;
};

struct CommandOptions
{
    std::string path; // absolute: run as it is, never through a shell
    std::chrono::milliseconds limit{10000};
    std::size_t queueLimit = 64;
    // Output kept for the log, per run.
    std::size_t outputLimit = 4096;
};

class AlarmCommand
{
public:
    struct Counters
    {
        unsigned long long runs = 0;
        unsigned long long failed = 0; // could not start, killed, or exited non-zero
        unsigned long long dropped = 0; // pushed out of a full queue, or not run at the end
    };

    // `log` is called on the command's thread (or Run's, for a full queue),
    // one call per line.
    AlarmCommand(CommandOptions options, std::function<void(const std::string&)> log);
    // Kills a command under way; what is queued is not run, and the log
    // says how many.
    ~AlarmCommand();
    AlarmCommand(const AlarmCommand&) = delete;
    AlarmCommand& operator=(const AlarmCommand&) = delete;

    // Queues one run with these arguments (after the program's path) and
    // environment ("NAME=value"); returns at once. A full queue drops its
    // oldest.
    void Run(std::vector<std::string> args, std::vector<std::string> env);
    Counters Stats() const;

private:
    struct Job
    {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    void Loop();
    void Execute(const Job& job);

    CommandOptions m_options;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    Counters m_counters;
    bool m_stop = false;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};
