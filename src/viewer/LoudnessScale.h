#pragma once
// The loudness plot's fixed scales: clock labels on the half-second time axis
// and the two level scales, as pure functions the plot and printing share.

#include <wx/string.h>

#include <vector>

constexpr int TIME_INDEX_DAY = 172800; // half seconds in 24 hours

// Whether time index x carries a label at horizontal zoom z, and the label.
bool TimeAxisLabel(int x, double zoom, wxString& label);

struct LevelTick
{
    float position; // stored level, dB
    wxString text;  // as shown, with the +9 dB offset applied
};

// The labelled ticks of the level axis, top to bottom.
std::vector<LevelTick> LevelScaleTicks(bool logScale, bool offset9dB);

// "hh:mm:ss" of a number of seconds.
wxString ClockText(long seconds);
