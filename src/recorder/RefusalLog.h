#pragma once
// Keeps a flood of refused connections from flooding the log: the first
// refusal of each reason in a second is logged as it comes, the others of
// that second are counted and told in one line per reason once it is over.
// Not thread-safe: the thread that logs the recorder's lines owns it. It
// keeps no clock; every call is given the time.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class RefusalLog
{
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds WINDOW{1};
    // Reasons told apart within one second; a client's own words can make
    // reasons without end, so refusals beyond these are counted together.
    static constexpr std::size_t MAX_REASONS = 32;

    // The lines to log now for `line`, in order: the counts of a second that
    // is over, then `line` itself unless it is a refusal only counted.
    std::vector<std::string> Take(const std::string& line, SteadyTime now);
    // The counts of a second that is over by `now`; a timer calls it so that
    // they need not wait for the next line.
    std::vector<std::string> Flush(SteadyTime now);
    // Every count held, its second over or not: at a stop.
    std::vector<std::string> Drain();

private:
    struct Reason
    {
        std::string text;
        unsigned long long counted = 0; // after the one logged
    };

    std::vector<Reason> m_reasons; // in the order they first came this second
    unsigned long long m_others = 0;
    bool m_open = false;
    SteadyTime m_start{};
};
