/*
 * Computes the labels of the plot's axes from plain numbers. Time indices count half seconds, so
 * every time function halves them before working in seconds. TimeLabelStep turns the horizontal
 * zoom into a label spacing. TimeAxisLabel and SpanClockLabels use that spacing, and the printed
 * span widens it until the labels fit. The level scale gives fixed tick tables, and the last two
 * functions format clock and age texts.
 */
#include "viewer/LoudnessScale.h"

#include <wx/intl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

int TimeLabelStep(double zoom)
{
    // The zoom is compared as a float; the thresholds give 3600 s below 12, 300 s below 100, 60 s
    // below 200, and otherwise 30 s.
    const float z = static_cast<float>(zoom);
    if (z < 12)
        return 3600;
    if (z < 100)
        return 300;
    if (z < 200)
        return 60;
    return 30;
}

bool TimeAxisLabel(int x, double zoom, wxString& label)
{
    // Half-second index to whole seconds: x = 7201 and x = 7200 both give s = 3600.
    const int s = static_cast<int>(std::floor(0.5 * x));
    const int h = s / 3600;
    const int m = (s % 3600) / 60;
    const int sec = s % 60;
    const int step = TimeLabelStep(zoom);
    // At zoom 50 the step is 300 s, so x = 7200 (3600 s) is labelled "01:00" and x = 7320 (3660 s)
    // gets no label.
    if (s % step != 0)
        return false;
    // Seconds appear only at the 30 s step, which is the only step below 60.
    if (step < 60)
        label.Printf("%02d:%02d:%02d", h, m, sec);
    else
        label.Printf("%02d:%02d", h, m);
    return true;
}

std::vector<ClockLabel> SpanClockLabels(unsigned from, unsigned to, int fit)
{
    std::vector<ClockLabel> labels;
    // An empty or reversed span, or no room for labels, gives no labels.
    if (to <= from || fit <= 0)
        return labels;
    // This is the zoom at which the span fills one day's width; the full day from 0 to 172800
    // gives zoom 1 and a screen step of 3600 s.
    const double zoom = static_cast<double>(TIME_INDEX_DAY) / (to - from);
    const int screenStep = TimeLabelStep(zoom);
    // Time indices of whole seconds: a label needs an even index.
    auto count = [from, to](unsigned step) {
        // Counts the multiples of step in [from, to]: first rounds up and last rounds down.
        const unsigned first = (from + step - 1) / step;
        const unsigned last = to / step;
        return last >= first ? last - first + 1 : 0u;
    };
    static const unsigned steps[] = {30,   60,    120,   300,   600,   900,   1800, 3600,
                                     7200, 10800, 14400, 21600, 28800, 43200, 86400};
    unsigned step = 0;
    for (unsigned seconds : steps)
    {
        if (seconds < static_cast<unsigned>(screenStep))
            continue;
        // Candidates are doubled into time indices. For the full day with fit 10, 3600 s gives 25
        // labels and 7200 s gives 13, both above 11; 10800 s gives 9 and stops the search.
        step = 2 * seconds;
        if (count(step) <= static_cast<unsigned>(fit) + 1)
            break;
    }
    // If even the last candidate does not fit, no labels are returned rather than too many.
    if (step == 0 || count(step) > static_cast<unsigned>(fit) + 1)
        return labels;
    for (unsigned t = (from + step - 1) / step * step; t <= to; t += step)
    {
        wxString text;
        // TimeAxisLabel only labels multiples of the screen step; each chosen step is a multiple
        // of it, so every t here gets a label.
        if (TimeAxisLabel(static_cast<int>(t), zoom, text))
            labels.push_back({t, text});
    }
    return labels;
}

std::vector<LevelTick> LevelScaleTicks(bool logScale, bool offset9dB)
{
    std::vector<LevelTick> ticks;
    if (logScale)
    {
        // Meter-like scale: the labels sit on round display values, so the
        // two offsets use different positions.
        struct Label { float position; const char* text; };
        static const Label plain[] = {
            {0, "0"}, {-1, "-1"}, {-3, "-3"}, {-6, "-6"},
            {-12, "-12"}, {-24, "-24"}, {-48, "-48"}, {-96, "-96"},
        };
        // Every shifted label is its position plus 9, so both tables place labels at stored
        // levels.
        static const Label shifted[] = {
            {0, "9"}, {-1, "8"}, {-3, "6"}, {-9, "0"},
            {-18, "-9"}, {-34, "-25"}, {-59, "-50"}, {-89, "-80"},
        };
        for (const Label& t : offset9dB ? shifted : plain)
            ticks.push_back({t.position, wxString(t.text)});
        return ticks;
    }
    // The linear scale gives 16 ticks, from 0 down to -45 in 3 dB steps; "%3.0f" pads each label
    // to three characters.
    for (int p = 0; p >= -45; p -= 3)
        ticks.push_back({static_cast<float>(p),
                         wxString::Format("%3.0f", static_cast<double>(offset9dB ? p + 9 : p))});
    return ticks;
}

wxString ClockText(long seconds)
{
    return wxString::Format("%02ld:%02ld:%02ld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

wxString RecordAgeText(long long ms)
{
    // A negative age counts as 0 and milliseconds are truncated: 42000 ms gives "0:42", 3725000 ms
    // gives "1:02:05".
    const long long s = std::max(0LL, ms) / 1000;
    const wxString age = s < 3600 ? wxString::Format("%lld:%02lld", s / 60, s % 60)
                                  : wxString::Format("%lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
    return wxString::Format(_("last record %s ago"), age);
}
