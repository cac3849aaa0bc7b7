#include "core/Compliance.h"

#include "core/LoudnessWindow.h"
#include "core/SubValueWalk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace
{

constexpr float NONE = FIGURE_NO_VALUE;
// Below the absolute gate a programme is silent, not too quiet.
constexpr float ABSOLUTE_GATE = -70.0f;

// Compared as the user reads them: to a tenth of a dB, so that a reading
// shown as -23.5 is never judged outside a band whose edge is -23.5.
double Tenths(double level)
{
    return std::round(level * 10.0) / 10.0;
}

bool SameKey(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// A file's usual distance between points, in time indices: the most common
// step between neighbours, so that one stray record does not change it. A
// longer gap is a pause in the log, which no point covers.
int PointStep(const CurveListData& file, std::size_t points)
{
    constexpr int LONGEST = 512; // beyond the longest step a log can have
    int counts[LONGEST + 1] = {};
    const int* t = file.m_timeIndex[0].data();
    for (std::size_t k = 1; k < points; ++k)
    {
        const long long d = static_cast<long long>(t[k]) - t[k - 1];
        if (d > 0 && d <= LONGEST)
            ++counts[d];
    }
    int step = 2;
    for (int d = 1; d <= LONGEST; ++d)
        if (counts[d] > counts[step])
            step = d;
    return step;
}

// The points of the range as PointAverages takes them (start < time index <=
// end), each with the time it stands for: a record holds the readings of the
// step before its time, so a point reaches back to its predecessor, at most
// one step. `joined` is false when a pause in the log comes before it.
template <typename OnPoint>
void ForEachRangePoint(const CurveListData& file, int start, int end, OnPoint&& onPoint)
{
    if (file.m_channelCount == 0)
        return;
    const std::size_t points = std::min(std::size_t(std::max(file.m_numPoints, 0)), file.m_timeIndex[0].size());
    if (points == 0)
        return;
    const int step = PointStep(file, points);
    const int* times = file.m_timeIndex[0].data();
    for (std::size_t k = 0; k < points; ++k)
    {
        if (times[k] > end)
            break;
        if (times[k] <= start)
            continue;
        const long long back = k > 0 ? static_cast<long long>(times[k]) - times[k - 1] : step;
        // The range's first point stands for no time before the range.
        const long long covered = std::min<long long>(std::clamp<long long>(back, 0, step), times[k] - start);
        onPoint(k, times[k], static_cast<int>(covered), back >= 0 && back <= step);
    }
}

} // namespace

const std::vector<LoudnessProfile>& LoudnessProfiles()
{
    static const std::vector<LoudnessProfile> profiles = {
        {"none", "None", "", NONE, NONE, NONE, NONE},
        {"ebu-r128", "EBU R128", "EBU R 128: -23 LUFS, +/-0.5 LU, true peak max -1 dBTP", -23.0f, 0.5f, -1.0f, NONE},
        {"ebu-r128-live", "EBU R128 live", "EBU R 128: live programmes -23 LUFS, +/-1 LU, true peak max -1 dBTP",
         -23.0f, 1.0f, -1.0f, NONE},
        {"ebu-r128-s1", "EBU R128 s1 short-form",
         "EBU R 128 s1: short-form programmes, max short-term loudness -18 LUFS, -23 LUFS, true peak max -1 dBTP",
         -23.0f, 0.5f, -1.0f, -18.0f},
        {"atsc-a85", "ATSC A/85", "ATSC A/85: -24 LUFS, +/-2 LU, true peak max -2 dBTP", -24.0f, 2.0f, -2.0f, NONE},
        {"streaming-14", "Streaming -14 LUFS", "Common streaming delivery: -14 LUFS, +/-1 LU, true peak max -1 dBTP",
         -14.0f, 1.0f, -1.0f, NONE},
        {"streaming-16", "Streaming -16 LUFS", "Common streaming delivery: -16 LUFS, +/-1 LU, true peak max -1 dBTP",
         -16.0f, 1.0f, -1.0f, NONE},
    };
    return profiles;
}

const LoudnessProfile* FindProfile(std::string_view keyOrName)
{
    for (const LoudnessProfile& p : LoudnessProfiles())
        if (SameKey(keyOrName, p.key) || SameKey(keyOrName, p.name))
            return &p;
    return nullptr;
}

const LoudnessProfile& NoProfile()
{
    return LoudnessProfiles().front();
}

std::vector<OverRun> TruePeakOverRuns(const PlotFiles& files, int start, int end, const LoudnessProfile& profile)
{
    std::vector<OverRun> runs;
    if (start >= end || profile.maxTruePeak == NONE)
        return runs;
    const double ceiling = Tenths(profile.maxTruePeak);
    // Whether the last run reached the end of the file before: one over that
    // goes on in the next file, which meets it in time, is one over.
    bool openAtEnd = false;
    for (const CurveListData* file : files)
    {
        const int peak = file ? FirstChannelOf(*file, 0) : -1;
        if (peak < 0)
            continue;
        bool inOver = false;
        bool first = true;
        ForEachRangePoint(*file, start, end, [&](std::size_t k, int time, int covered, bool joined) {
            const float tp = file->m_levels[peak][k];
            const bool over = std::isfinite(tp) && Tenths(tp) > ceiling;
            const bool goesOn = first ? openAtEnd && time - covered <= runs.back().end && time >= runs.back().end
                                      : inOver && joined;
            if (over && goesOn)
                runs.back().end = std::max(runs.back().end, time);
            else if (over)
                runs.push_back({time - covered, time});
            inOver = over;
            first = false;
        });
        if (!first)
            openAtEnd = inOver;
    }
    return runs;
}

ComplianceFigures ComputeComplianceFigures(const PlotFiles& files, int start, int end,
                                           const LoudnessProfile& profile)
{
    ComplianceFigures out;
    out.loudnessCurve = std::any_of(files.begin(), files.end(),
                                    [](const CurveListData* f) { return f && FirstChannelOf(*f, 4) >= 0; });
    if (start >= end)
        return out;

    float maxMomentary = MISSING_LEVEL;
    float maxShortTerm = MISSING_LEVEL;
    WalkSubValues(
        files, static_cast<long long>(start) * 500, static_cast<long long>(end) * 500,
        [&](float v) { maxMomentary = std::max(maxMomentary, v); },
        [&](float level) { maxShortTerm = std::max(maxShortTerm, level); });
    if (maxMomentary > MISSING_LEVEL)
        out.maxMomentary = maxMomentary;
    if (maxShortTerm > MISSING_LEVEL)
        out.maxShortTerm = maxShortTerm;

    if (IsNoProfile(profile))
        return out;

    for (const OverRun& run : TruePeakOverRuns(files, start, end, profile))
    {
        ++out.overCount;
        out.overSeconds += (run.end - run.start) * 0.5;
    }

    const double high = Tenths(double(profile.target) + profile.tolerance);
    const double low = Tenths(double(profile.target) - profile.tolerance);
    for (const CurveListData* file : files)
    {
        const int loudness = file ? FirstChannelOf(*file, 4) : -1;
        if (loudness < 0)
            continue;
        ForEachRangePoint(*file, start, end, [&](std::size_t k, int, int covered, bool) {
            const float l = file->m_levels[loudness][k];
            if (!std::isfinite(l) || l <= MISSING_LEVEL)
                return;
            if (Tenths(l) > high)
                out.secondsAboveTolerance += covered * 0.5;
            else if (Tenths(l) < low && l > ABSOLUTE_GATE)
                out.secondsBelowTolerance += covered * 0.5;
        });
    }
    return out;
}

Verdict JudgeRange(const RangeFigures& figures, bool showAsLUFS, const ComplianceFigures& compliance,
                   const LoudnessProfile& profile)
{
    Verdict verdict;
    if (IsNoProfile(profile))
        return verdict;

    std::vector<std::string> failures;
    std::vector<std::string> missing;

    const float stored = figures.ituNoGate[1];
    if (stored == FIGURE_NO_VALUE || !std::isfinite(stored))
    {
        missing.push_back("No integrated loudness: the range holds no loudness sub-values.");
    }
    else
    {
        const double integrated = Tenths(showAsLUFS ? stored : stored - 23.0);
        const double off = Tenths(integrated - profile.target);
        if (std::fabs(off) > profile.tolerance + 1e-9)
            failures.push_back(Format("Integrated loudness %.1f LUFS is %.1f LU %s the target of %.1f LUFS "
                                      "(tolerance %.1f LU).",
                                      integrated, std::fabs(off), off > 0 ? "above" : "below",
                                      double(profile.target), double(profile.tolerance)));
    }

    if (profile.maxTruePeak != NONE)
    {
        // The figures may hide the maximum (the last file has no true-peak
        // channel) while an earlier file's overs are counted; they still fail.
        if (figures.tpMax == FIGURE_NO_VALUE || !std::isfinite(figures.tpMax))
        {
            if (compliance.overCount > 0)
                failures.push_back(Format("True peak above the ceiling of %.1f dBTP: %d over%s, %.1f s in all.",
                                          double(profile.maxTruePeak), compliance.overCount,
                                          compliance.overCount == 1 ? "" : "s", compliance.overSeconds));
            else
                missing.push_back("No true-peak readings in the range.");
        }
        else if (Tenths(figures.tpMax) > Tenths(profile.maxTruePeak))
            failures.push_back(Format("True peak %.1f dBTP is above the ceiling of %.1f dBTP: %d over%s, "
                                      "%.1f s in all.",
                                      Tenths(figures.tpMax), double(profile.maxTruePeak), compliance.overCount,
                                      compliance.overCount == 1 ? "" : "s", compliance.overSeconds));
    }

    if (profile.maxShortTerm != NONE)
    {
        if (compliance.maxShortTerm == FIGURE_NO_VALUE)
            missing.push_back("No short-term loudness: the range holds no loudness sub-values.");
        else if (Tenths(compliance.maxShortTerm) > Tenths(profile.maxShortTerm))
            failures.push_back(Format("Short-term loudness reaches %.1f LUFS, above the limit of %.1f LUFS.",
                                      Tenths(compliance.maxShortTerm), double(profile.maxShortTerm)));
    }

    verdict.kind = !failures.empty() ? VerdictKind::Fail : !missing.empty() ? VerdictKind::NoData : VerdictKind::Pass;
    verdict.reasons = failures;
    verdict.reasons.insert(verdict.reasons.end(), missing.begin(), missing.end());
    return verdict;
}

const char* VerdictWord(VerdictKind kind)
{
    switch (kind)
    {
    case VerdictKind::Pass: return "pass";
    case VerdictKind::Fail: return "out of tolerance";
    case VerdictKind::NoData: return "no verdict";
    case VerdictKind::None: break;
    }
    return "";
}
