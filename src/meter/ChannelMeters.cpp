/*
 * Measures true peak and BS.1770 K-weighted energy per channel over sub-intervals that the caller
 * marks with cut offsets, and turns them into momentary readings over a sliding window of
 * sub-interval buckets. Init designs each channel's filters and starts one worker thread per part
 * beyond the first. Add publishes the block under the lock, bumps a generation counter, measures
 * part 0 on the caller's thread and waits until every worker has decremented the busy count. Each
 * channel carries its started sub-interval's peak and energy across blocks. TakeCurrent closes
 * that sub-interval early and adds a share of the oldest bucket.
 */
#include "meter/ChannelMeters.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

// One second-order section, direct form I in double precision: the feedback
// of the high-pass sits close to the unit circle.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double Step(double x)
    {
        // The newest output is added last: the shortest chain from one
        // sample to the next.
        const double y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void Flush()
    {
        // Silence would otherwise decay into denormals, which are slow.
        for (double* v : {&x1, &x2, &y1, &y2})
        {
            // Values under 1e-30 become exactly zero. Channel::Measure calls this once per run of
            // samples rather than once per sample.
            if (std::fabs(*v) < 1e-30)
                *v = 0.0;
        }
    }
};

// The BS.1770 K-weighting for any rate: the high-shelf pre-filter and the
// RLB high-pass, from their analogue prototypes (as libebur128 designs them).
void KWeighting(int rate, Biquad& shelf, Biquad& highPass)
{
    double f0 = 1681.974450955533;
    const double G = 3.999843853973347;
    double Q = 0.7071752369554196;
    // K = tan(π·f0/rate) prewarps the bilinear transform, so the corner lands at f0 whatever the
    // sample rate.
    double K = std::tan(std::numbers::pi * f0 / rate);
    const double Vh = std::pow(10.0, G / 20.0);
    const double Vb = std::pow(Vh, 0.4996667741545416);
    double a0 = 1.0 + K / Q + K * K;
    shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
    shelf.b1 = 2.0 * (K * K - Vh) / a0;
    shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
    shelf.a1 = 2.0 * (K * K - 1.0) / a0;
    shelf.a2 = (1.0 - K / Q + K * K) / a0;

    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan(std::numbers::pi * f0 / rate);
    a0 = 1.0 + K / Q + K * K;
    // The fixed numerator 1, −2, 1 puts a double zero at DC, so a constant offset in the input
    // adds no energy.
    highPass.b0 = 1.0;
    highPass.b1 = -2.0;
    highPass.b2 = 1.0;
    highPass.a1 = 2.0 * (K * K - 1.0) / a0;
    highPass.a2 = (1.0 - K / Q + K * K) / a0;
}

// BS.1770 channel weights by libebur128's channel kinds.
double Weight(int kind)
{
    // The ±60°, ±90° and ±110° surround positions get 1.41 (about +1.5 dB). An unused channel gets
    // 0 and is left out of the energy. Dual mono gets 2, so it counts as two channels.
    switch (kind)
    {
    case EBUR128_UNUSED:
        return 0.0;
    case EBUR128_Mp110:
    case EBUR128_Mm110:
    case EBUR128_Mp060:
    case EBUR128_Mm060:
    case EBUR128_Mp090:
    case EBUR128_Mm090:
        return 1.41;
    case EBUR128_DUAL_MONO:
        return 2.0;
    default:
        return 1.0;
    }
}

} // namespace

struct ChannelMeters::Channel
{
    TruePeak truePeak;
    Biquad shelf;
    Biquad highPass;
    double weight = 1.0;
    // Deinterleaved copy of one block. resize keeps the vector's capacity, so same-sized blocks do
    // not reallocate.
    std::vector<float> samples; // the block's samples of this channel
    struct Part
    {
        float peak;
        double energy;
    };
    // One entry per cut of the current block, in cut order; Add reads entry k from every channel.
    std::vector<Part> completed;
    float peak = 0.0f;   // of the started sub-interval
    double energy = 0.0; // weighted sum of squares of the started sub-interval

    void Measure(const float* x, std::size_t count)
    {
        // The peak so far is passed in and replaced by the result, so it carries across calls
        // within one sub-interval, even for a channel of weight 0.
        peak = truePeak.Process(x, count, peak);
        if (weight == 0.0)
            return;
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
        {
            // Shelf first, then high-pass, in double. The squares are summed locally and the
            // weight is applied once per run.
            const double y = highPass.Step(shelf.Step(double(x[i])));
            sum += y * y;
        }
        shelf.Flush();
        highPass.Flush();
        energy += weight * sum;
    }
};

ChannelMeters::ChannelMeters() = default;

ChannelMeters::~ChannelMeters()
{
    // Workers hold `this` and read m_channels, so they must be joined before the members are
    // destroyed.
    Stop();
}

void ChannelMeters::Stop()
{
    {
        // Set under the lock, so a worker between testing its predicate and sleeping cannot miss
        // it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_posted.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
    // Cleared so that a later Init can start workers again.
    m_stopping = false;
}

bool ChannelMeters::Init(int sampleRate, const std::vector<int>& kinds, int windowIntervals, unsigned threads)
{
    // Old workers index m_channels, which is cleared next, so they are stopped first.
    Stop();
    m_channels.clear();
    if (sampleRate <= 0 || kinds.empty() || windowIntervals < 1)
        return false;
    for (const int kind : kinds)
    {
        auto ch = std::make_unique<Channel>();
        // A failure here leaves m_channels partly filled and no threads running.
        if (!ch->truePeak.Init(sampleRate))
            return false;
        KWeighting(sampleRate, ch->shelf, ch->highPass);
        // An unused channel (the LFE) still has its true peak measured.
        ch->weight = Weight(kind);
        m_channels.push_back(std::move(ch));
    }
    // libebur128's window: four times its 100 ms, rounded.
    m_windowFrames = 4 * ((std::size_t(sampleRate) + 5) / 10);
    // All buckets start empty. Early readings therefore divide a partial sum by the full window.
    m_window.assign(std::size_t(windowIntervals), Bucket());
    m_started = 0;
    const int channels = int(kinds.size());
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    // For example, 8 cores and 2 channels give 2 parts: one worker thread plus the caller.
    m_parts = std::clamp(threads, 1u, unsigned(channels));
    m_generation = 0;
    for (unsigned part = 1; part < m_parts; ++part)
        m_threads.emplace_back([this, part] { Work(part); });
    return true;
}

void ChannelMeters::Work(unsigned part)
{
    // Generation last handled. Add waits for all parts before it returns, so a worker never has to
    // skip a generation.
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
        // Runs outside the lock so the parts work at the same time; each part touches only its own
        // channels.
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
    // With 5 channels and 2 parts, part 0 takes channels 0, 2 and 4, and part 1 takes 1 and 3.
    for (std::size_t c = part; c < stride; c += m_parts)
    {
        Channel& ch = *m_channels[c];
        ch.samples.resize(m_count);
        for (std::size_t i = 0; i < m_count; ++i)
            ch.samples[i] = m_frames[i * stride + c];
        ch.completed.clear();
        std::size_t at = 0;
        // Runs cuts.size()+1 times. The last pass measures the tail after the final cut into the
        // started sub-interval and does not close it.
        for (std::size_t k = 0; k <= m_cuts->size(); ++k)
        {
            const bool cut = k < m_cuts->size();
            const std::size_t end = cut ? (*m_cuts)[k] : m_count;
            // A cut at 0, or the same cut twice, gives an empty run. The sub-interval is still
            // closed with whatever it holds so far.
            if (end > at)
            {
                ch.Measure(ch.samples.data() + at, end - at);
                at = end;
            }
            if (cut)
            {
                ch.completed.push_back({ch.peak, ch.energy});
                ch.peak = 0.0f;
                ch.energy = 0.0;
            }
        }
    }
}

ChannelMeters::Reading ChannelMeters::Complete(float peak, double energy, std::size_t frames)
{
    // The rotation moves the oldest bucket to the back, where it is overwritten by the new one.
    std::rotate(m_window.begin(), m_window.begin() + 1, m_window.end());
    m_window.back() = {energy, frames};
    Reading r;
    r.peak = peak;
    // Summed oldest first, as the energies came.
    for (const Bucket& b : m_window)
        r.energy += b.energy;
    // Divides by the full 400 ms in frames, not by the frames the buckets actually hold.
    r.energy /= double(m_windowFrames);
    return r;
}

void ChannelMeters::Add(const float* frames, std::size_t count, const std::vector<std::size_t>& cuts,
                        std::vector<Reading>& completed)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames = frames;
        m_count = count;
        m_cuts = &cuts;
        // Set in the same locked step as the generation bump, so no worker can decrement it before
        // it is set.
        m_busy = m_parts - 1;
        ++m_generation;
    }
    if (m_parts > 1)
        m_posted.notify_all();
    Measure(0);
    if (m_parts > 1)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Once this returns, every channel's `completed` holds one entry per cut.
        m_done.wait(lock, [&] { return m_busy == 0; });
    }
    std::size_t at = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k)
    {
        // BS.1770 sums the weighted powers of the channels.
        float peak = 0.0f;
        double energy = 0.0;
        for (const auto& ch : m_channels)
        {
            peak = std::max(peak, ch->completed[k].peak);
            energy += ch->completed[k].energy;
        }
        // The first cut also takes the frames carried over from earlier blocks. With m_started
        // 1000 and cuts {3800, 8600}, the frames are 4800 and then 4800.
        completed.push_back(Complete(peak, energy, m_started + cuts[k] - at));
        m_started = 0;
        at = cuts[k];
    }
    // Frames after the last cut belong to the started sub-interval.
    m_started += count - at;
}

ChannelMeters::Reading ChannelMeters::TakeCurrent()
{
    float peak = 0.0f;
    double energy = 0.0;
    for (const auto& ch : m_channels)
    {
        peak = std::max(peak, ch->peak);
        energy += ch->energy;
        ch->peak = 0.0f;
        ch->energy = 0.0;
    }
    // The window of a short sub-interval reaches further back: into the
    // oldest sub-interval by the share of it that the window still covers.
    const Bucket oldest = m_window.front();
    std::size_t later = m_started;
    for (std::size_t i = 1; i < m_window.size(); ++i)
        later += m_window[i].frames;
    Reading r = Complete(peak, energy, m_started);
    // At 48 kHz with four 4800-frame buckets and 2400 frames started, later = 2400 + 3·4800 =
    // 16800. The share is (19200−16800)/4800 = 0.5, so half the oldest energy is added. Complete
    // has also pushed the started part in as a new bucket.
    if (oldest.frames > 0 && later < m_windowFrames)
    {
        const double share = std::min(1.0, double(m_windowFrames - later) / double(oldest.frames));
        r.energy += share * oldest.energy / double(m_windowFrames);
    }
    m_started = 0;
    return r;
}
