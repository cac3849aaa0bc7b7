#pragma once
// The loudness plot's fixed scales: clock labels on the half-second time axis
// and the two level scales, as pure functions the plot and printing share.

#include <wx/string.h>

#include <vector>

constexpr int TIME_INDEX_DAY = 172800; // half seconds in 24 hours

// Whether time index x carries a label at horizontal zoom z, and the label.
bool TimeAxisLabel(int x, double zoom, wxString& label);
// The seconds between two labels of the time axis at horizontal zoom z.
int TimeLabelStep(double zoom);

struct ClockLabel
{
    unsigned t; // time index
    wxString text;
};
// The labels of a printed time axis over the time indices from..to: the
// round times the plot labels at the zoom that shows this span, in their
// words, every second, third, ... of them where more than fit + 1 would not
// fit (steps that stay round clock times).
std::vector<ClockLabel> SpanClockLabels(unsigned from, unsigned to, int fit);

struct LevelTick
{
    float position; // stored level, dB
    wxString text;  // as shown, with the +9 dB offset applied
};

// The labelled ticks of the level axis, top to bottom.
std::vector<LevelTick> LevelScaleTicks(bool logScale, bool offset9dB);

// "hh:mm:ss" of a number of seconds.
wxString ClockText(long seconds);
// How long ago the newest record came, as a plot's tag says it:
// "last record 0:42 ago", "last record 1:02:05 ago".
wxString RecordAgeText(long long ms);
