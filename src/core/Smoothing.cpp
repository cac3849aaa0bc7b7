/*
 * Smooths loudness curves with a moving average on amplitudes. AverageWindowFor turns the window
 * choice and the file's record interval into a half-window in records. SmoothLoudness applies
 * SmoothLevels to channel types 3 and 4. SmoothLevelsFrom recomputes only the appended points from
 * unsmoothed levels kept aside.
 */
#include "core/Smoothing.h"

#include "core/LoudnessWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

void SmoothLevels(unsigned count, float* levels, unsigned half)
{
    if (half == 0 || count == 0)
        return;
    // Levels are clamped to the power range before becoming amplitudes.
    std::vector<double> amplitude(count);
    for (unsigned k = 0; k < count; ++k)
        amplitude[k] = std::pow(
            10.0, double(std::clamp(levels[k], MIN_POWER_LEVEL, MAX_POWER_LEVEL)) / 20.0);

    // Only points whose whole window lies inside change: h <= k <= count - h.
    for (unsigned k = half; k + half <= count; ++k)
    {
        // With h = 2 and k = 2, the sum takes amplitudes 2 and 3, then 1 and 2, and is divided by
        // 4.
        double sum = 0.0;
        for (unsigned i = k; i < k + half; ++i)
            sum += amplitude[i];
        for (unsigned i = k + 1 - half; i <= k; ++i)
            sum += amplitude[i];
        levels[k] = float(20.0 * std::log10(sum / (2.0 * half)));
    }
}

void SmoothLevelsFrom(unsigned count, float* levels, unsigned half, const float* raw,
                      unsigned rawBase, unsigned first)
{
    if (half == 0 || count == 0)
        return;
    // Nothing changes when no point from here on has a whole window, or when raw does not reach
    // back to that window's start.
    const unsigned kFirst = std::max(half, first);
    if (kFirst + half > count || kFirst + 1 - half < rawBase)
        return;
    const unsigned from = kFirst + 1 - half;
    // The amplitudes are indexed from `from`, the earliest point the first window reads.
    std::vector<double> amplitude(count - from);
    for (unsigned p = from; p < count; ++p)
        amplitude[p - from] = std::pow(
            10.0, double(std::clamp(raw[p - rawBase], MIN_POWER_LEVEL, MAX_POWER_LEVEL)) / 20.0);

    for (unsigned k = kFirst; k + half <= count; ++k)
    {
        double sum = 0.0;
        for (unsigned i = k; i < k + half; ++i)
            sum += amplitude[i - from];
        for (unsigned i = k + 1 - half; i <= k; ++i)
            sum += amplitude[i - from];
        levels[k] = float(20.0 * std::log10(sum / (2.0 * half)));
    }
}

AverageWindow AverageWindowFor(const wxString& choice, std::uint8_t logMode, std::uint8_t step)
{
    AverageWindow w;
    long seconds = 0;
    // "Off" (or anything else that is not a number) switches smoothing off.
    if (!choice.ToLong(&seconds) || seconds < 0)
        seconds = 0;
    w.seconds = int(seconds);
    // For example, 15 s with step 1 gives a 1.0 s interval, 15 samples and a half of 7.
    w.interval = logMode == 4 ? 1.0 : (step + 1) * 0.5;
    w.samples = int(std::floor(w.seconds / w.interval));
    w.half = w.samples / 2;
    return w;
}

void SmoothLoudness(CurveListData& data, const AverageWindow& window)
{
    // A window shorter than two records gives a half of 0, and SmoothLevels then leaves the levels
    // unchanged.
    if (window.seconds == 0)
        return;
    for (int i = 0; i < data.m_channelCount; ++i)
    {
        const int type = data.m_channelTypes[i];
        if (type == 3 || type == 4)
            SmoothLevels(unsigned(data.m_numPoints), data.m_levels[i].data(), unsigned(window.half));
    }
}
