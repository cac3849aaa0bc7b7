#pragma once
// What the viewer shows of a delivery profile: the band and lines it lays
// into a loudness plot, the true-peak overs on the time axis, and the verdict
// line beside the range figures. The judging itself is the core's.

#include "core/Compliance.h"
#include "plot/PlotData.h"

#include <wx/colour.h>
#include <wx/string.h>

#include <vector>

// The tolerance band, the target line, the true-peak ceiling and, where the
// profile sets one, the short-term limit, at stored levels: like the marker
// line they stay where they are on the +9 dB scale, whose labels alone move.
// The labels name the profile's figures in the unit of the range figures
// (LUFS, or LU from -23 LUFS). Nothing for "None".
std::vector<LevelMark> ProfileLevelMarks(const LoudnessProfile& profile, bool showAsLUFS);

// The verdict as the window shows it: a word in its colour, and why.
struct VerdictLine
{
    VerdictKind kind = VerdictKind::None;
    wxString word;
    wxString text;
    wxColour colour;
};

// rangeSelected false: the plot has no range to judge yet.
VerdictLine DescribeVerdict(const Verdict& verdict, const LoudnessProfile& profile, bool rangeSelected);

// One line for the printed page: "Profile: <name>; verdict: <word>. <Why>";
// empty for "None".
wxString VerdictPrintText(const VerdictLine& line, const LoudnessProfile& profile);

// The profile's tolerance band in the unit of the range figures
// ("-24.0 to -22.0 LUFS", "-1.0 to 1.0 LU"); empty without a band.
wxString BandText(const LoudnessProfile& profile, bool showAsLUFS);
