/*
 * Counts values into classes and keeps each class's power, so PowerMean averages by power rather
 * than by level.
 */
#include "core/LevelCounter.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LevelCounter::Init(unsigned count, float scale, int first)
{
    m_first = first;
    m_classCount = count;
    m_scale = scale;
    m_bins.assign(count, 0);
    m_power.resize(count);
    for (unsigned i = 0; i < count; ++i)
    {
        // Class i stands for (first+i)/scale dB, and its power is the squared amplitude; with
        // scale 10, first -700 and i 0 that is -70 dB and power 1e-7.
        const double amplitude = std::pow(10.0, double((long long)first + i) / double(scale) / 20.0);
        m_power[i] = amplitude * amplitude;
    }
    m_total = 0;
}

void LevelCounter::Clear()
{
    std::fill(m_bins.begin(), m_bins.end(), 0);
    m_total = 0;
}

double LevelCounter::PowerMean(int last) const
{
    // Sums classes up to last, clamped to the table; no counts there gives NaN.
    const long long end = std::min<long long>((long long)last - m_first, (long long)m_classCount - 1);
    double power = 0.0;
    double values = 0.0;
    for (long long i = 0; i <= end; ++i)
    {
        power += m_bins[std::size_t(i)] * m_power[std::size_t(i)];
        values += m_bins[std::size_t(i)];
    }
    if (values == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return 20.0 * std::log10(std::sqrt(power / values));
}
