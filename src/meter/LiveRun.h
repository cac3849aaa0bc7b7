#pragma once
// A live input measured as one or more programmes: each programme is a set
// of the input's channels with its own client name and sinks, measured as a
// meter of its own would, and stamped by the input's one sample clock.

#include "meter/LiveInput.h"
#include "meter/MeterChain.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Programme
{
    std::string name;
    std::vector<int> channels; // of the input, from 0
    std::vector<RecordSink*> sinks;
};

struct LiveRunOptions
{
    MeterFormat format;
    // Asked between blocks; true ends the run cleanly.
    std::function<bool()> stopRequested = [] { return false; };
    std::function<void(const std::string&)> log = [](const std::string&) {};
    // The wall clock for the log's rate limit.
    std::function<double()> nowMs;
};

struct ProgrammeResult
{
    unsigned long long frames = 0;
    unsigned long long records = 0;
    RangeFigures figures;
    std::string error;
};

struct LiveRunResult
{
    std::vector<ProgrammeResult> programmes;
    std::map<std::string, unsigned long long> faults; // by kind
    long long lostMs = 0;
    // Why the input ended by itself; empty when stopped.
    std::string ended;
    std::string error; // the first sink that failed
};

// Runs until the input ends or a stop is requested; false when a sink
// failed or the input ended with an error.
bool RunLive(LiveInput& input, const std::vector<Programme>& programmes, const LiveRunOptions& options,
             LiveRunResult& result);

// "3 xrun, 1 stall; 2.4 s of audio lost", or empty when there were none.
std::string FaultSummary(const LiveRunResult& result);

// Says each fault in the log, but of each kind at most one line in
// `intervalMs`, the next with how many more there were.
class FaultLog
{
public:
    explicit FaultLog(double intervalMs = 10000.0) : m_interval(intervalMs) {}
    // The line to log now, or empty.
    std::string Say(const FaultEvent& event, double nowMs);

private:
    struct Kind
    {
        double lastSaid = -1e300;
        unsigned long long quiet = 0; // not said since
        long long quietMs = 0;
    };
    double m_interval;
    std::map<std::string, Kind> m_kinds;
};
