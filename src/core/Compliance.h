#pragma once
// Delivery profiles (target loudness, tolerance, ceilings) and what a range
// of a plot holds against one: the figures a profile needs beside the range
// figures, and the verdict. GUI-free: the viewer, ldftool and the reports
// share it.

#include "core/RangeFigures.h"

#include <string>
#include <string_view>
#include <vector>

struct LoudnessProfile
{
    // Stable key for the configuration and the command line ("ebu-r128").
    const char* key;
    // What the user reads ("EBU R128").
    const char* name;
    // Where the numbers come from.
    const char* source;
    // Integrated loudness target in LUFS and the tolerance either side in
    // LU; FIGURE_NO_VALUE for the profile "None".
    float target;
    float tolerance;
    // Highest true peak allowed, dBTP; FIGURE_NO_VALUE when none is set.
    float maxTruePeak;
    // Highest short-term loudness allowed, LUFS; FIGURE_NO_VALUE when none.
    float maxShortTerm;
};

// Every profile, "None" first. The table lives in Compliance.cpp only.
const std::vector<LoudnessProfile>& LoudnessProfiles();
// By key or by name, case-insensitively; null when unknown.
const LoudnessProfile* FindProfile(std::string_view keyOrName);
// The profile "None": no target, nothing drawn, no verdict.
const LoudnessProfile& NoProfile();
inline bool IsNoProfile(const LoudnessProfile& p)
{
    return p.target == FIGURE_NO_VALUE;
}

// What profiles need of a range beyond the range figures. Levels in dB as
// stored (LUFS, dBTP); FIGURE_NO_VALUE where the range has no such value.
struct ComplianceFigures
{
    // Highest momentary loudness: the highest loudness sub-value in the range
    // (sub-value files only).
    float maxMomentary = FIGURE_NO_VALUE;
    // Highest short-term loudness: the highest of the 3 s levels that the
    // range figures put into their short-term counter (sub-value files only).
    float maxShortTerm = FIGURE_NO_VALUE;
    // True-peak overs: runs of consecutive plotted points whose PEAK level is
    // above the profile's ceiling, one run across files that meet in time;
    // the length is the time those points cover.
    int overCount = 0;
    double overSeconds = 0.0;
    // Whether a file of the range has the loudness curve that the two times
    // below are taken from; without one they mean nothing.
    bool loudnessCurve = false;
    // Time the plotted loudness curve spends above target + tolerance.
    double secondsAboveTolerance = 0.0;
    // Time the plotted loudness curve spends below target - tolerance (above
    // the absolute gate of -70 LUFS).
    double secondsBelowTolerance = 0.0;
};

// The figures of the range start..end (time indices, as for UpdateAverages)
// over the plot's files. Overs and times against the band need a profile;
// with "None" they stay 0.
ComplianceFigures ComputeComplianceFigures(const PlotFiles& files, int start, int end,
                                           const LoudnessProfile& profile);

// One true-peak over, in time indices: from the start of the time the first
// over point covers (a record holds the step before its time) to the last
// over point.
struct OverRun
{
    int start;
    int end;
};

// The overs of the range start..end by the rule of ComputeComplianceFigures,
// whose overCount is their number; none with a profile without a ceiling.
std::vector<OverRun> TruePeakOverRuns(const PlotFiles& files, int start, int end, const LoudnessProfile& profile);

enum class VerdictKind
{
    None,     // the profile "None": nothing to judge
    Pass,
    Fail,     // out of tolerance
    NoData    // the range lacks a figure the profile needs
};

struct Verdict
{
    VerdictKind kind = VerdictKind::None;
    // One sentence per reason, in words, for the display, the page, the JSON
    // and ldftool ("Integrated loudness -20.1 LUFS is 2.9 LU above the target
    // of -23.0 LUFS (tolerance 0.5 LU)."). Empty for a pass.
    std::vector<std::string> reasons;
};

// Judges the integrated loudness (ituNoGate[1], converted back to LUFS when
// the figures hold it in LU), the true-peak maximum and, where the profile
// sets one, the short-term maximum. showAsLUFS: how `figures` holds line 1.
Verdict JudgeRange(const RangeFigures& figures, bool showAsLUFS, const ComplianceFigures& compliance,
                   const LoudnessProfile& profile);
// "pass", "out of tolerance", "no verdict", "" for None.
const char* VerdictWord(VerdictKind kind);
