/*
 * Cuts interleaved audio into sub-intervals of whole frames and turns each finished one into a
 * SubValue in dB. Add finds the cut points in a block, lets ChannelMeters measure up to each,
 * feeds QppmMeter the same pieces, and carries the unfinished remainder in m_filled. m_intervals
 * numbers the intervals, so their lengths keep the rate's fraction. Init must come first.
 */
#include "meter/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double MINUS_INF = -std::numeric_limits<double>::infinity();

double Db(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : MINUS_INF;
}
} // namespace

// BS.1770 weights: mono is one channel of weight 1; the LFE is not measured;
// every channel from the fifth on is a surround (weight 1.41).
int MeterChannelKind(int channels, int index)
{
    // Expects channels from 1 to MAX_METER_CHANNELS and index below channels. With 2, 3, 6, 7 or 8
    // channels the wide order is used, so for 6 the fourth channel is EBUR128_UNUSED, and a
    // seventh and eighth are weighted as surrounds.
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

bool LoudnessMeter::Init(int sampleRate, int channels, int subIntervalMs, const std::vector<int>& channelKinds,
                         unsigned threads)
{
    if (channels < 1 || channels > MAX_METER_CHANNELS || sampleRate < 8000 || sampleRate > 768000 ||
        subIntervalMs <= 0 || (!channelKinds.empty() && channelKinds.size() != std::size_t(channels)))
        return false;
    std::vector<int> kinds = channelKinds;
    for (int c = int(kinds.size()); c < channels; ++c)
        kinds.push_back(MeterChannelKind(channels, c));
    m_rate = sampleRate;
    m_channels = channels;
    m_subIntervalMs = subIntervalMs;
    m_filled = 0;
    m_intervals = 0;
    m_qppm.Init(sampleRate, channels);
    // The loudness window is 400 ms counted in sub-intervals: 4 at 100 ms, 2 at 200 ms.
    return IntervalFrames(0) > 0 &&
           m_meters.Init(sampleRate, kinds, std::max(1, 400 / subIntervalMs), threads);
}

std::size_t LoudnessMeter::IntervalFrames(unsigned long long k) const
{
    const unsigned long long perMille = (unsigned long long)m_rate * (unsigned long long)m_subIntervalMs;
    // At 11025 Hz and 100 ms the ends fall at 1102, 2205 and 3307, giving intervals of 1102 and
    // 1103 frames in turn.
    return std::size_t((k + 1) * perMille / 1000 - k * perMille / 1000);
}

SubValue LoudnessMeter::Take(const ChannelMeters::Reading& reading)
{
    SubValue v;
    v.truePeak = Db(reading.peak);
    v.qppm = m_qppm.TakeMaxDb();
    ++m_intervals;
    // Until 400 ms of audio have come, the time before the start counts as
    // silence, as in the references: a loud opening of 100 ms is not a
    // 400 ms window of that level.
    v.momentary = reading.energy > 0.0 ? -0.691 + 10.0 * std::log10(reading.energy) : MINUS_INF;
    m_filled = 0;
    return v;
}

void LoudnessMeter::Add(const float* frames, std::size_t count, std::vector<SubValue>& out)
{
    m_cuts.clear();
    {
        std::size_t at = 0;
        std::size_t filled = m_filled;
        // m_filled stays below the interval's length, so the unsigned sums cannot wrap. At 11025
        // Hz with 1000 frames filled, 2500 new frames are cut at 102, 1205 and 2307, leaving 193.
        for (unsigned long long k = m_intervals; at + IntervalFrames(k) - filled <= count; ++k)
        {
            at += IntervalFrames(k) - filled;
            filled = 0;
            m_cuts.push_back(at);
        }
    }
    m_completed.clear();
    // m_completed[k] is read as the reading for the k-th cut.
    m_meters.Add(frames, count, m_cuts, m_completed);
    const std::size_t stride = std::size_t(m_channels);
    std::size_t at = 0;
    for (std::size_t k = 0; k < m_cuts.size(); ++k)
    {
        // QppmMeter is fed piece by piece so each TakeMaxDb covers just its own interval's frames.
        m_qppm.Process(frames + at * stride, m_cuts[k] - at);
        at = m_cuts[k];
        out.push_back(Take(m_completed[k]));
    }
    m_qppm.Process(frames + at * stride, count - at);
    m_filled += count - at;
}

void LoudnessMeter::Finish(std::vector<SubValue>& out)
{
    if (m_filled > 0)
        out.push_back(Take(m_meters.TakeCurrent()));
}
