/*
 * Measures a live input as several programmes, each through its own MeterChain. One loop pops
 * blocks and faults from the input's queue, counts and logs the faults, tells the shared
 * SampleClock each block's position and capture time, and hands each programme its channels. After
 * the input ends or is stopped, every chain finishes on a thread of its own and the results are
 * gathered. The clock is locked because the chains' stamp callback reads it, from those threads
 * too.
 */
#include "meter/LiveRun.h"

#include "meter/SampleClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

// Per kind, the first fault is said at once, since lastSaid starts far in the past. With a 10000
// ms interval, faults at 0, 3000, 6000 and 12000 ms give lines at 0 and 12000, the second with
// "and 2 more since".
std::string FaultLog::Say(const FaultEvent& event, double nowMs)
{
    Kind& k = m_kinds[event.fault.kind];
    if (nowMs - k.lastSaid < m_interval)
    {
        ++k.quiet;
        k.quietMs += event.fault.lostMs;
        return {};
    }
    std::string line = "input: " + event.text;
    if (k.quiet > 0)
    {
        char more[96];
        std::snprintf(more, sizeof more, " (and %llu more since, %.1f s lost)", k.quiet, double(k.quietMs) / 1000.0);
        line += more;
    }
    k.lastSaid = nowMs;
    k.quiet = 0;
    k.quietMs = 0;
    return line;
}

std::string FaultSummary(const LiveRunResult& result)
{
    std::string text;
    // Kinds come out in the map's sorted order.
    for (const auto& [kind, count] : result.faults)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    if (text.empty())
        return text;
    char lost[48];
    std::snprintf(lost, sizeof lost, "; %.1f s of audio lost", double(result.lostMs) / 1000.0);
    return text + lost;
}

bool RunLive(LiveInput& input, const std::vector<Programme>& programmes, const LiveRunOptions& options,
             LiveRunResult& result)
{
    result = LiveRunResult();
    const int rate = input.SampleRate();
    const int inputChannels = input.Channels();
    SampleClock clock;
    // The programmes are finished side by side, at the end.
    std::mutex clockLock;
    auto stamp = [&clock, &clockLock](long long offsetMs, wxDateTime& day, RecordTime& time) {
        double ms = 0.0;
        {
            std::lock_guard<std::mutex> lock(clockLock);
            ms = clock.At(double(offsetMs));
        }
        // The time is floored to whole ms before it becomes a wxDateTime.
        StampAfter(wxDateTime(wxLongLong(static_cast<long long>(std::floor(ms)))), 0, day, time);
    };
    std::vector<std::unique_ptr<MeterChain>> chains;
    for (const Programme& p : programmes)
    {
        chains.push_back(std::make_unique<MeterChain>(options.format, p.sinks, stamp));
        // One thread each: eight programmes on eight threads per core would
        // cost more in wake-ups than the measurement itself.
        if (!chains.back()->Init(rate, int(p.channels.size()), {}, 1))
        {
            result.error = p.name + ": " + chains.back()->Error();
            // A programme that cannot be measured ends the run before the input is read.
            return false;
        }
    }
    auto nowMs = options.nowMs ? options.nowMs : [] {
        using namespace std::chrono;
        return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    };

    // A programme of all the input's channels in order takes the blocks as
    // they are.
    std::vector<bool> whole;
    for (const Programme& p : programmes)
    {
        // With two input channels, {0, 1} is whole and {1, 0} is copied.
        bool same = p.channels.size() == std::size_t(inputChannels);
        for (std::size_t c = 0; same && c < p.channels.size(); ++c)
            same = p.channels[c] == int(c);
        whole.push_back(same);
    }
    FaultLog faultLog;
    InputBlock block;
    std::vector<FaultEvent> faults;
    std::vector<float> split;
    unsigned long long frames = 0;
    bool ok = true;
    bool stopped = false;
    for (;;)
    {
        if (!stopped && options.stopRequested())
        {
            // What the input still holds is measured, then the end.
            stopped = true;
            // The loop goes on until Pop says END, so blocks already queued are still measured.
            input.Stop();
        }
        faults.clear();
        // The 100 ms wait bounds how long a stop request goes unseen when no audio comes.
        const BlockQueue::Next next = input.Queue().Pop(block, faults, std::chrono::milliseconds(100));
        for (const FaultEvent& f : faults)
        {
            ++result.faults[f.fault.kind];
            result.lostMs += f.fault.lostMs;
            if (const std::string line = faultLog.Say(f, nowMs()); !line.empty())
                options.log(line);
            for (auto& chain : chains)
                chain->Fault(f.fault);
        }
        if (next == BlockQueue::Next::END)
            break;
        if (next != BlockQueue::Next::BLOCK)
            continue;
        {
            std::lock_guard<std::mutex> lock(clockLock);
            // The loss goes in before the position. The position is the block's start from frames
            // counted so far, lost audio not included: 48000 frames at 48000 Hz is 1000 ms.
            clock.Lost(block.lostMsBefore);
            clock.Observe(1000.0 * double(frames) / rate, block.captureMs);
        }
        frames += block.frames;
        // The first failing chain ends this block's delivery, so later programmes do not get it.
        for (std::size_t i = 0; i < programmes.size() && ok; ++i)
        {
            const std::vector<int>& ch = programmes[i].channels;
            const float* samples = block.samples.data();
            if (!whole[i])
            {
                split.resize(block.frames * ch.size());
                for (std::size_t f = 0; f < block.frames; ++f)
                {
                    // With a four-channel input and channels {2, 3}, each frame's third and fourth
                    // samples are taken.
                    const float* in = block.samples.data() + f * std::size_t(inputChannels);
                    for (std::size_t c = 0; c < ch.size(); ++c)
                        split[f * ch.size() + c] = in[ch[c]];
                }
                samples = split.data();
            }
            if (!chains[i]->Add(samples, block.frames))
            {
                result.error = programmes[i].name + ": " + chains[i]->Error();
                ok = false;
            }
        }
        if (!ok)
            break;
    }
    if (!stopped)
        input.Stop();
    // Empty when stopped, and also when the input ended in order.
    result.ended = stopped ? std::string() : input.Queue().EndReason();
    // Each delivers what it holds to its server side by side: eight links
    // to a server that is away take the time of one.
    std::vector<char> finished(chains.size(), 0);
    {
        // finished is vector<char>, not vector<bool>, so threads writing their own elements share
        // no bits.
        std::vector<std::thread> closing;
        for (std::size_t i = 0; i < chains.size(); ++i)
            closing.emplace_back([&chains, &finished, i] { finished[i] = chains[i]->Finish(); });
        for (std::thread& t : closing)
            t.join();
    }
    for (std::size_t i = 0; i < chains.size(); ++i)
    {
        // An error from the loop comes first, then the first programme in order whose Finish
        // failed.
        if (!finished[i] && result.error.empty())
            result.error = programmes[i].name + ": " + chains[i]->Error();
        ProgrammeResult r;
        r.frames = chains[i]->Frames();
        r.records = chains[i]->Records();
        r.figures = chains[i]->Figures();
        r.error = chains[i]->Error();
        result.programmes.push_back(r);
    }
    // True only when no chain failed and the input was stopped or ended without a reason.
    return ok && result.error.empty() && result.ended.empty();
}
