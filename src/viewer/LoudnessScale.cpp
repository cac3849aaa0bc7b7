#include "viewer/LoudnessScale.h"

#include <cmath>
#include <cstdlib>

bool TimeAxisLabel(int x, double zoom, wxString& label)
{
    const int s = static_cast<int>(std::floor(0.5 * x));
    const int h = s / 3600;
    const int m = (s % 3600) / 60;
    const int sec = s % 60;
    const float z = static_cast<float>(zoom);
    if (z < 12)
    {
        if (s % 3600 != 0)
            return false;
    }
    else if (z < 100)
    {
        if (s % 300 != 0)
            return false;
    }
    else if (z < 200)
    {
        if (s % 60 != 0)
            return false;
    }
    else
    {
        if (s % 30 != 0)
            return false;
        label.Printf("%02d:%02d:%02d", h, m, sec);
        return true;
    }
    label.Printf("%02d:%02d", h, m);
    return true;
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
        static const Label shifted[] = {
            {0, "9"}, {-1, "8"}, {-3, "6"}, {-9, "0"},
            {-18, "-9"}, {-34, "-25"}, {-59, "-50"}, {-89, "-80"},
        };
        for (const Label& t : offset9dB ? shifted : plain)
            ticks.push_back({t.position, wxString(t.text)});
        return ticks;
    }
    for (int p = 0; p >= -45; p -= 3)
        ticks.push_back({static_cast<float>(p),
                         wxString::Format("%3.0f", static_cast<double>(offset9dB ? p + 9 : p))});
    return ticks;
}

wxString ClockText(long seconds)
{
    return wxString::Format("%02ld:%02ld:%02ld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}
