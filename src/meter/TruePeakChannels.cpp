/*
 * Measures each channel's true peak with libebur128 and spreads the channels over a small pool of
 * threads. Init makes one state per channel and m_parts - 1 workers. Add posts the block under
 * m_lock by raising m_generation, runs part 0 on the caller's thread, waits on m_done until m_busy
 * reaches zero, then merges the intervals the channels completed. Part p takes channels p, p +
 * m_parts and so on, so no Channel is touched by two threads.
 */
#include "meter/TruePeakChannels.h"

#include <ebur128.h>

#include <algorithm>

struct TruePeakChannels::Channel
{
    ebur128_state* state = nullptr;
    std::vector<float> samples; // the block's samples of this channel
    std::vector<double> completed;
    double current = 0.0;

    ~Channel()
    {
        if (state)
            ebur128_destroy(&state);
    }
};

TruePeakChannels::TruePeakChannels() = default;

TruePeakChannels::~TruePeakChannels()
{
    Stop();
}

void TruePeakChannels::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_posted.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    m_stopping = false;
}

bool TruePeakChannels::Init(int sampleRate, int channels, std::size_t intervalFrames, unsigned threads)
{
    Stop();
    m_channels.clear();
    for (int c = 0; c < channels; ++c)
    {
        auto ch = std::make_unique<Channel>();
        ch->state = ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK);
        if (!ch->state)
            return false;
        m_channels.push_back(std::move(ch));
    }
    m_intervalFrames = intervalFrames;
    // hardware_concurrency may report 0, hence the floor of 1. The clamp to the channel count
    // means 8 cores and 2 channels give 2 parts, one of them the caller.
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    m_parts = std::clamp(threads, 1u, unsigned(channels));
    // Workers start with seen = 0, so resetting the generation makes them wait for the first Add.
    m_generation = 0;
    for (unsigned part = 1; part < m_parts; ++part)
        m_threads.emplace_back([this, part] { Work(part); });
    return true;
}

void TruePeakChannels::Work(unsigned part)
{
    unsigned long long seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Add waits for every part before it posts again, so a worker cannot miss a generation
            // between two waits.
            m_posted.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
        }
        Measure(part);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            --m_busy;
        }
        m_done.notify_one();
    }
}

void TruePeakChannels::Measure(unsigned part)
{
    const std::size_t stride = m_channels.size();
    for (std::size_t c = part; c < stride; c += m_parts)
    {
        Channel& ch = *m_channels[c];
        ch.samples.resize(m_count);
        for (std::size_t i = 0; i < m_count; ++i)
            ch.samples[i] = m_frames[i * stride + c];
        ch.completed.clear();
        // Each channel starts from the block's offset into the sub-interval, so all channels
        // complete the same intervals; filled must stay below m_intervalFrames or a piece would be
        // empty.
        std::size_t filled = m_filled;
        for (std::size_t at = 0; at < m_count;)
        {
            // The block is cut at sub-interval ends: with 4800 frames an interval, filled 4000 and
            // 2048 frames, a piece of 800 completes one interval and a piece of 1248 starts the
            // next.
            const std::size_t n = std::min(m_count - at, m_intervalFrames - filled);
            ebur128_add_frames_float(ch.state, ch.samples.data() + at, n);
            double peak = 0.0;
            // This is the true peak of the frames just added; the running maximum over the pieces
            // becomes the sub-interval's peak.
            if (ebur128_prev_true_peak(ch.state, 0, &peak) == EBUR128_SUCCESS)
                ch.current = std::max(ch.current, peak);
            at += n;
            filled += n;
            if (filled == m_intervalFrames)
            {
                ch.completed.push_back(ch.current);
                ch.current = 0.0;
                filled = 0;
            }
        }
    }
}

void TruePeakChannels::Add(const float* frames, std::size_t count, std::size_t filled,
                           std::vector<double>& completed)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames = frames;
        m_count = count;
        m_filled = filled;
        // Only the workers are counted; the caller waits for its own part 0 by running it.
        m_busy = m_parts - 1;
        ++m_generation;
    }
    m_posted.notify_all();
    Measure(0);
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_busy == 0; });
    }
    // Every channel completed the same number of intervals, so the first channel's count holds for
    // all.
    const std::size_t intervals = m_channels.front()->completed.size();
    for (std::size_t k = 0; k < intervals; ++k)
    {
        double peak = 0.0;
        for (const auto& ch : m_channels)
            peak = std::max(peak, ch->completed[k]);
        completed.push_back(peak);
    }
}

double TruePeakChannels::TakeCurrent()
{
    double peak = 0.0;
    for (const auto& ch : m_channels)
    {
        peak = std::max(peak, ch->current);
        ch->current = 0.0;
    }
    return peak;
}
