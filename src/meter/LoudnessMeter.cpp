#include "meter/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// BS.1770 weights by the usual channel orders (WAV, FLAC): L R C LFE Ls Rs
// for 5.1. Mono is one channel of weight 1; the LFE is not measured; every
// channel from the fifth on is a surround (weight 1.41).
int ChannelKind(int channels, int index)
{
    switch (channels)
    {
    case 1:
        return EBUR128_CENTER;
    case 4: // quadraphonic: L R Ls Rs
    {
        static const int quad[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND,
                                   EBUR128_RIGHT_SURROUND};
        return quad[index];
    }
    case 5: // 5.0: L R C Ls Rs
    {
        static const int five[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER,
                                   EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        return five[index];
    }
    default:
    {
        static const int wide[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                   EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
                                   EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        return wide[index];
    }
    }
}

constexpr double MINUS_INF = -std::numeric_limits<double>::infinity();

double Db(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : MINUS_INF;
}
} // namespace

struct LoudnessMeter::State
{
    ebur128_state* st = nullptr;
    ~State()
    {
        if (st)
            ebur128_destroy(&st);
    }
};

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::Init(int sampleRate, int channels, int subIntervalMs)
{
    m_state.reset();
    if (channels < 1 || channels > MAX_METER_CHANNELS || sampleRate < 8000 || sampleRate > 768000 ||
        subIntervalMs <= 0)
        return false;
    auto state = std::make_unique<State>();
    state->st = ebur128_init(unsigned(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_M);
    if (!state->st)
        return false;
    m_state = std::move(state);
    for (int c = 0; c < channels; ++c)
        ebur128_set_channel(m_state->st, unsigned(c), ChannelKind(channels, c));
    m_qppm.Init(sampleRate, channels);
    m_rate = sampleRate;
    m_channels = channels;
    m_intervalFrames = std::size_t(sampleRate) * std::size_t(subIntervalMs) / 1000;
    m_filled = 0;
    m_intervals = 0;
    return m_intervalFrames > 0 && m_peaks.Init(sampleRate, channels, m_intervalFrames);
}

SubValue LoudnessMeter::Take(double peak)
{
    SubValue v;
    v.truePeak = Db(peak);
    v.qppm = m_qppm.TakeMaxDb();
    ++m_intervals;
    double momentary = MINUS_INF;
    if (ebur128_loudness_momentary(m_state->st, &momentary) != EBUR128_SUCCESS)
        momentary = MINUS_INF;
    // Until 400 ms of audio have come, the window holds what there is: the
    // silence libebur128 assumes before the start is no part of the programme,
    // and would pull a steady tone's first readings down.
    const double fill = double(m_intervals * m_intervalFrames) / (0.4 * m_rate);
    if (fill < 1.0)
        momentary -= 10.0 * std::log10(fill);
    v.momentary = momentary;
    m_filled = 0;
    return v;
}

void LoudnessMeter::Add(const float* frames, std::size_t count, std::vector<SubValue>& out)
{
    m_completedPeaks.clear();
    m_peaks.Add(frames, count, m_filled, m_completedPeaks);
    std::size_t next = 0;
    const std::size_t stride = std::size_t(m_channels);
    while (count > 0)
    {
        const std::size_t n = std::min(count, m_intervalFrames - m_filled);
        ebur128_add_frames_float(m_state->st, frames, n);
        m_qppm.Process(frames, n);
        m_filled += n;
        frames += n * stride;
        count -= n;
        if (m_filled == m_intervalFrames)
            out.push_back(Take(m_completedPeaks[next++]));
    }
}

void LoudnessMeter::Finish(std::vector<SubValue>& out)
{
    if (m_filled > 0)
        out.push_back(Take(m_peaks.TakeCurrent()));
}
