#pragma once
// ldftool watch: follows log files while they are written and prints the
// figures of the day so far once a second.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

extern const char* const WATCH_USAGE;

// How the loop waits and when it ends; tests drive it by hand.
struct WatchControl
{
    // Waits for the next round (a second).
    std::function<void()> wait;
    // Whether to end after the figures just printed.
    std::function<bool()> stop;
};

// The loop of the command line: a second between rounds, ended by SIGINT or
// SIGTERM.
WatchControl SignalWatchControl();

// args excludes the program name and the command. Returns an LdfToolStatus.
int RunWatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const WatchControl& control);
