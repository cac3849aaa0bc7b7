#pragma once
// The loudness plot's moving average.

#include "core/CurveListData.h"

#include <wx/string.h>

#include <cstdint>

// Moving average of `count` levels in place, taken on amplitudes: each point
// becomes the mean of the h points from it onwards and the h points up to it
// (itself counted twice). Points within h of either end, and every point when
// h is 0, keep their level.
void SmoothLevels(unsigned count, float* levels, unsigned half);

// SmoothLevels of the points from `first` on, with the same arithmetic, after
// points were appended to levels whose earlier points were smoothed already:
// raw holds the unsmoothed levels of points rawBase to count - 1, and must
// reach back to first + 1 - half.
void SmoothLevelsFrom(unsigned count, float* levels, unsigned half, const float* raw,
                      unsigned rawBase, unsigned first);

// The average window of a file: its length in seconds, the file's record
// interval, and the window in records (m) and its half (h).
struct AverageWindow
{
    int seconds = 0;
    double interval = 1.0;
    int samples = 0;
    int half = 0;
};

// `choice` is the text of the window choice ("Off", "8", "15" ... seconds).
AverageWindow AverageWindowFor(const wxString& choice, std::uint8_t logMode, std::uint8_t step);

// Smooths the loudness channels (types 3 and 4) of `data` by the window;
// other channels, and every channel with the window off, stay as loaded.
void SmoothLoudness(CurveListData& data, const AverageWindow& window);
