#pragma once
// True peak and momentary loudness per sub-interval, as libebur128 measures
// them (the tests hold the two side by side): the BS.1770 true-peak filter
// (TruePeak) and the K-weighting, channel by channel. The channels do not
// depend on each other, so they can be shared out over the cores: one thread
// per further core, the caller's thread taking its share. The momentary
// loudness is the sum of the last sub-intervals' energies, each summed once.

#include "meter/TruePeak.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ChannelMeters
{
public:
    ChannelMeters();
    ~ChannelMeters();
    ChannelMeters(const ChannelMeters&) = delete;
    ChannelMeters& operator=(const ChannelMeters&) = delete;

    struct Reading
    {
        double peak = 0.0;   // linear true peak, highest over the channels
        double energy = 0.0; // BS.1770 weighted power of the last 400 ms, summed over the channels
    };

    // `kinds`: libebur128's channel kind of each channel. `windowIntervals`:
    // sub-intervals a 400 ms window (4 of 100 ms, 2 of 200 ms). `threads`: 0
    // for one per core, at most one per channel.
    bool Init(int sampleRate, const std::vector<int>& kinds, int windowIntervals = 4, unsigned threads = 0);
    // Measures interleaved frames; a sub-interval ends after each frame
    // offset in `cuts` (ascending, within the block). Appends the reading of
    // every sub-interval so ended.
    void Add(const float* frames, std::size_t count, const std::vector<std::size_t>& cuts,
             std::vector<Reading>& completed);
    // The reading of the started sub-interval, which then starts afresh.
    Reading TakeCurrent();

private:
    struct Channel;
    void Stop();
    void Work(unsigned part);
    void Measure(unsigned part);

    // Ends a sub-interval of `frames` frames and `energy` (weighted, summed
    // over the channels); `peak` is its true peak.
    Reading Complete(float peak, double energy, std::size_t frames);

    std::vector<std::unique_ptr<Channel>> m_channels;
    unsigned m_parts = 1;
    // The weighted energies and frames of the last sub-intervals, newest last.
    struct Bucket
    {
        double energy = 0.0;
        std::size_t frames = 0;
    };
    std::vector<Bucket> m_window;
    std::size_t m_windowFrames = 0; // libebur128's 400 ms
    std::size_t m_started = 0;      // frames of the started sub-interval

    // One block at a time: the caller posts it, every part measures its
    // channels, the caller waits for all.
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::condition_variable m_done;
    unsigned long long m_generation = 0;
    unsigned m_busy = 0;
    bool m_stopping = false;
    const float* m_frames = nullptr;
    std::size_t m_count = 0;
    const std::vector<std::size_t>* m_cuts = nullptr;
};
