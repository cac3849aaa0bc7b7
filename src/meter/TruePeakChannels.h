#pragma once
// The true peak of every channel per sub-interval, by libebur128, one
// measurement state per channel. Its 4x oversampling is nearly all the
// meter's work, and the channels do not depend on each other, so they are
// shared out over the cores: one thread per further core, the caller's
// thread taking its share.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TruePeakChannels
{
public:
    TruePeakChannels();
    ~TruePeakChannels();
    TruePeakChannels(const TruePeakChannels&) = delete;
    TruePeakChannels& operator=(const TruePeakChannels&) = delete;

    // `threads`: 0 for one per core, up to one per channel.
    bool Init(int sampleRate, int channels, std::size_t intervalFrames, unsigned threads = 0);
    // Measures interleaved frames of which the first `filled` of the current
    // sub-interval were measured before; appends the linear peak (highest over
    // the channels) of every sub-interval the frames complete.
    void Add(const float* frames, std::size_t count, std::size_t filled, std::vector<double>& completed);
    // The peak of the started sub-interval, which then starts afresh.
    double TakeCurrent();

private:
    struct Channel;
    void Stop();
    void Work(unsigned part);
    void Measure(unsigned part);

    std::vector<std::unique_ptr<Channel>> m_channels;
    std::size_t m_intervalFrames = 0;
    unsigned m_parts = 1;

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
    std::size_t m_filled = 0;
};
