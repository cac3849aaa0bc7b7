#pragma once
// The walk over a plot's loudness sub-values that the range figures, the
// growing range figures and the compliance figures share, so that all see the
// same momentary values and the same short-term levels.

#include "core/CurveListData.h"
#include "core/LoudnessWindow.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// Where a walk over the sub-values stands: the short-term window, which goes
// on from file to file, and the place in the current block.
struct SubValueWindow
{
    SubValueWindow() { window.Fill(15); }

    WindowBuffer window;
    int windowSize = 15;
    int block = 5;
    int n = 0;
    // Sub-values in the window since it was last emptied: a short-term level
    // is taken only over a full window of 3 s, as the references take it.
    int held = 0;
    // Whether the file started last has sub-values.
    bool result = false;
};

inline std::size_t SubValueCount(const CurveListData& file)
{
    return std::min(file.m_subTimes.size(), file.m_subLevels.size());
}

// Starts a file: its sub-value mode sets the window (a file without
// sub-values leaves it as it is). Returns whether any of its sub-values can
// fall in startMs..endMs.
inline bool StartSubValueFile(const CurveListData& file, long long startMs, long long endMs, SubValueWindow& w)
{
    switch (file.m_subMode)
    {
    case 0:
        w.window.Fill(15);
        w.windowSize = 15;
        w.block = 5;
        w.held = 0;
        w.result = true;
        break;
    case 1:
        w.window.Fill(30);
        w.windowSize = 30;
        w.block = 10;
        w.held = 0;
        w.result = true;
        break;
    default:
        w.result = false;
        break;
    }
    if (file.m_lastTimeMs < startMs || SubValueCount(file) == 0 || file.m_subTimes[0] > endMs)
        return false;
    w.n = 0;
    return true;
}

// Calls onMomentary(v) for every finite sub-value of the file in
// startMs..endMs from index `from` on, and onShortTerm(level) for every
// short-term level taken there over a full window. Returns the index it stopped at: the first
// past endMs, or the count.
template <typename OnMomentary, typename OnShortTerm>
std::size_t WalkSubValueFile(const CurveListData& file, std::size_t from, long long startMs, long long endMs,
                             SubValueWindow& w, LevelPowerCache& powers, OnMomentary&& onMomentary,
                             OnShortTerm&& onShortTerm)
{
    const std::vector<int>& times = file.m_subTimes;
    const std::vector<float>& levels = file.m_subLevels;
    const std::size_t count = SubValueCount(file);
    std::size_t i = from;
    for (; i < count; ++i)
    {
        if (times[i] > endMs)
            break;
        if (times[i] < startMs)
            continue;
        const float v = levels[i];
        if (std::isfinite(v))
            onMomentary(v);
        w.window.Push(v, powers);
        w.held = std::min(w.held + 1, w.windowSize);
        if (++w.n == w.block)
        {
            float level = 0.0f;
            if (w.held == w.windowSize && w.window.PowerMean(w.windowSize, level) && std::isfinite(level))
                onShortTerm(level);
            w.n = 0;
        }
    }
    return i;
}

// The walk over the files of a plot, file by file in list order. Returns
// whether the last file has sub-values.
template <typename OnMomentary, typename OnShortTerm>
bool WalkSubValues(const std::vector<const CurveListData*>& files, long long startMs, long long endMs,
                   OnMomentary&& onMomentary, OnShortTerm&& onShortTerm)
{
    SubValueWindow w;
    auto powers = std::make_unique<LevelPowerCache>();
    for (const CurveListData* file : files)
        if (file && StartSubValueFile(*file, startMs, endMs, w))
            WalkSubValueFile(*file, 0, startMs, endMs, w, *powers, onMomentary, onShortTerm);
    return w.result;
}
