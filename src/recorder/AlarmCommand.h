#pragma once
// An alarm's command of the user's, run (never through a shell) on a thread
// of its own behind a bounded queue, with a time limit that ends whatever
// it started too.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
