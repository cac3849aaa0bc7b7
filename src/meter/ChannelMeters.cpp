#include "meter/ChannelMeters.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

struct ChannelMeters::Channel
{
    ebur128_state* state = nullptr;
    std::vector<float> samples; // the block's samples of this channel
    std::vector<Reading> completed;
    double current = 0.0; // peak of the started sub-interval

    ~Channel()
    {
        if (state)
            ebur128_destroy(&state);
    }
};

ChannelMeters::ChannelMeters() = default;

ChannelMeters::~ChannelMeters()
{
    Stop();
}

void ChannelMeters::Stop()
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

namespace
{
// The weighted power of a channel's last 400 ms: libebur128 gives it as a
// loudness, -0.691 + 10 log10 of the power.
double Energy(ebur128_state* state)
{
    double loudness = 0.0;
    if (ebur128_loudness_momentary(state, &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness))
        return 0.0;
    return std::pow(10.0, (loudness + 0.691) / 10.0);
}
} // namespace

bool ChannelMeters::Init(int sampleRate, const std::vector<int>& kinds, unsigned threads)
{
    Stop();
    m_channels.clear();
    for (const int kind : kinds)
    {
        auto ch = std::make_unique<Channel>();
        ch->state = ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK);
        if (!ch->state)
            return false;
        // An unused channel (the LFE) still has its true peak measured.
        ebur128_set_channel(ch->state, 0, kind);
        m_channels.push_back(std::move(ch));
    }
    const int channels = int(kinds.size());
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    m_parts = std::clamp(threads, 1u, unsigned(channels));
    m_generation = 0;
    for (unsigned part = 1; part < m_parts; ++part)
        m_threads.emplace_back([this, part] { Work(part); });
    return true;
}

void ChannelMeters::Work(unsigned part)
{
    unsigned long long seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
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

void ChannelMeters::Measure(unsigned part)
{
    const std::size_t stride = m_channels.size();
    for (std::size_t c = part; c < stride; c += m_parts)
    {
        Channel& ch = *m_channels[c];
        ch.samples.resize(m_count);
        for (std::size_t i = 0; i < m_count; ++i)
            ch.samples[i] = m_frames[i * stride + c];
        ch.completed.clear();
        std::size_t at = 0;
        for (std::size_t k = 0; k <= m_cuts->size(); ++k)
        {
            const bool cut = k < m_cuts->size();
            const std::size_t end = cut ? (*m_cuts)[k] : m_count;
            if (end > at)
            {
                ebur128_add_frames_float(ch.state, ch.samples.data() + at, end - at);
                double peak = 0.0;
                if (ebur128_prev_true_peak(ch.state, 0, &peak) == EBUR128_SUCCESS)
                    ch.current = std::max(ch.current, peak);
                at = end;
            }
            if (cut)
            {
                ch.completed.push_back({ch.current, Energy(ch.state)});
                ch.current = 0.0;
            }
        }
    }
}

void ChannelMeters::Add(const float* frames, std::size_t count, const std::vector<std::size_t>& cuts,
                        std::vector<Reading>& completed)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames = frames;
        m_count = count;
        m_cuts = &cuts;
        m_busy = m_parts - 1;
        ++m_generation;
    }
    m_posted.notify_all();
    Measure(0);
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [&] { return m_busy == 0; });
    }
    const std::size_t intervals = m_channels.front()->completed.size();
    for (std::size_t k = 0; k < intervals; ++k)
    {
        // BS.1770 sums the weighted powers of the channels.
        Reading r;
        for (const auto& ch : m_channels)
        {
            r.peak = std::max(r.peak, ch->completed[k].peak);
            r.energy += ch->completed[k].energy;
        }
        completed.push_back(r);
    }
}

ChannelMeters::Reading ChannelMeters::TakeCurrent()
{
    Reading r;
    for (const auto& ch : m_channels)
    {
        r.peak = std::max(r.peak, ch->current);
        r.energy += Energy(ch->state);
        ch->current = 0.0;
    }
    return r;
}
