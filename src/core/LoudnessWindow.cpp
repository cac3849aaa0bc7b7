#include "core/LoudnessWindow.h"

#include <algorithm>
#include <cmath>
#include <iterator>

float LevelPower(float level)
{
    const double amplitude = std::pow(10.0, double(std::min(level, MAX_POWER_LEVEL)) / 20.0);
    return float(amplitude * amplitude);
}

LevelPowerCache::LevelPowerCache()
{
    // Every slot starts as a correct entry, so no key needs a "free" mark.
    std::fill(std::begin(m_slots), std::end(m_slots), Slot{0u, LevelPower(0.0f)});
}

void WindowBuffer::Fill(int size)
{
    m_size = std::clamp(size, 1, MAX_SIZE);
    m_oldest = 0;
    std::fill(std::begin(m_levels), std::end(m_levels), MISSING_LEVEL);
    std::fill(std::begin(m_powers), std::end(m_powers), 0.0f);
}

bool WindowBuffer::PowerMean(int count, float& level) const
{
    count = std::clamp(count, 0, m_size);
    // A missing entry's power is 0, and adding 0 leaves a float sum as it is.
    float sum = 0.0f;
    int terms = 0;
    const int newest = m_oldest + m_size;
    for (int i = newest - count; i < newest; ++i)
    {
        sum += m_powers[i];
        terms += m_levels[i] > MISSING_LEVEL;
    }
    if (terms == 0)
        return false;
    level = RootLevel(std::sqrt(sum / float(terms)));
    return true;
}

float RootLevel(float root)
{
    return root == 0.0f ? SILENT_LEVEL : float(20.0 * std::log10(double(root)));
}
