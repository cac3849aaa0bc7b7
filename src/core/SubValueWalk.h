#pragma once
// The walk over a plot's loudness sub-values that the range figures and the
// compliance figures share, so that both see the same momentary values and
// the same short-term levels.

#include "core/CurveListData.h"
#include "core/LoudnessWindow.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Calls onMomentary(v) for every finite sub-value in startMs..endMs and
// onShortTerm(level) for every short-term level taken in that range, file by
// file in list order. Returns whether the last file has sub-values.
template <typename OnMomentary, typename OnShortTerm>
bool WalkSubValues(const std::vector<const CurveListData*>& files, long long startMs, long long endMs,
                   OnMomentary&& onMomentary, OnShortTerm&& onShortTerm)
{
    bool result = false;
    WindowBuffer window;
    window.Fill(15);
    int windowSize = 15;
    int block = 5;
    auto powers = std::make_unique<LevelPowerCache>();

    for (const CurveListData* file : files)
    {
        if (!file)
            continue;
        switch (file->m_subMode)
        {
        case 0:
            window.Fill(15);
            windowSize = 15;
            block = 5;
            result = true;
            break;
        case 1:
            window.Fill(30);
            windowSize = 30;
            block = 10;
            result = true;
            break;
        default:
            // No sub-values: the window carries on as it is.
            result = false;
            break;
        }

        const std::vector<int>& times = file->m_subTimes;
        const std::vector<float>& levels = file->m_subLevels;
        const std::size_t count = std::min(times.size(), levels.size());
        if (file->m_lastTimeMs < startMs || count == 0 || times[0] > endMs)
            continue;
        int n = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            if (times[i] > endMs)
                break;
            if (times[i] < startMs)
                continue;
            const float v = levels[i];
            if (std::isfinite(v))
                onMomentary(v);
            window.Push(v, *powers);
            if (++n == block)
            {
                float level = 0.0f;
                if (window.PowerMean(windowSize, level) && std::isfinite(level))
                    onShortTerm(level);
                n = 0;
            }
        }
    }
    return result;
}
