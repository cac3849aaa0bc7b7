#pragma once
// The figures of a plot's range as `ldftool stats` gives them: the range
// figures as the display shows them and, with a profile, the compliance
// figures and the verdict. GUI-free: the tool and the recording server's web
// view write the same JSON from it.

#include "core/Compliance.h"
#include "core/RangeFigures.h"

#include <string>
#include <vector>

// "HH:MM:SS" or, on a half second, "HH:MM:SS.5" (the fraction may have up
// to three digits) as a time index; 24:00:00 only where allowed.
bool ParseRangeTime(const std::string& text, bool allowDayEnd, int& timeIndex);

struct RangeStats
{
    // Items the display of the last file does not hold show no value.
    RangeFigures figures;
    // With a profile only.
    const LoudnessProfile* profile = nullptr;
    ComplianceFigures compliance;
    Verdict verdict;
};

// The figures of start..end (time indices) over the files in plot order;
// `lufs`: the integrated loudness in LUFS (as --json) instead of LU.
RangeStats ComputeRangeStats(const PlotFiles& files, int start, int end, bool lufs,
                             const LoudnessProfile* profile);

// The range figures as one JSON object on one line; `extra`: further members,
// each led by ", ".
std::string RangeFiguresJson(const RangeFigures& figures, const std::string& extra = {});
// `ldftool stats --json [--profile NAME]`: one line, "\n" at its end.
std::string RangeStatsJson(const RangeStats& stats);
