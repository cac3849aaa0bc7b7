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

bool LoudnessMeter::Init(int sampleRate, int channels, int subIntervalMs)
{
    if (channels < 1 || channels > MAX_METER_CHANNELS || sampleRate < 8000 || sampleRate > 768000 ||
        subIntervalMs <= 0)
        return false;
    std::vector<int> kinds;
    for (int c = 0; c < channels; ++c)
        kinds.push_back(MeterChannelKind(channels, c));
    m_rate = sampleRate;
    m_channels = channels;
    m_intervalFrames = std::size_t(sampleRate) * std::size_t(subIntervalMs) / 1000;
    m_filled = 0;
    m_intervals = 0;
    m_qppm.Init(sampleRate, channels);
    return m_intervalFrames > 0 && m_meters.Init(sampleRate, kinds, m_intervalFrames);
}

SubValue LoudnessMeter::Take(const ChannelMeters::Reading& reading)
{
    SubValue v;
    v.truePeak = Db(reading.peak);
    v.qppm = m_qppm.TakeMaxDb();
    ++m_intervals;
    // Until 400 ms of audio have come, the window holds what there is: the
    // silence libebur128 assumes before the start is no part of the programme,
    // and would pull a steady tone's first readings down.
    const double fill = std::min(1.0, double(m_intervals * m_intervalFrames) / (0.4 * m_rate));
    v.momentary = reading.energy > 0.0 ? -0.691 + 10.0 * std::log10(reading.energy / fill) : MINUS_INF;
    m_filled = 0;
    return v;
}

void LoudnessMeter::Add(const float* frames, std::size_t count, std::vector<SubValue>& out)
{
    m_completed.clear();
    m_meters.Add(frames, count, m_filled, m_completed);
    std::size_t next = 0;
    const std::size_t stride = std::size_t(m_channels);
    while (count > 0)
    {
        const std::size_t n = std::min(count, m_intervalFrames - m_filled);
        m_qppm.Process(frames, n);
        m_filled += n;
        frames += n * stride;
        count -= n;
        if (m_filled == m_intervalFrames)
            out.push_back(Take(m_completed[next++]));
    }
}

void LoudnessMeter::Finish(std::vector<SubValue>& out)
{
    if (m_filled > 0)
        out.push_back(Take(m_meters.TakeCurrent()));
}
