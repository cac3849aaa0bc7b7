#include "core/RangeStats.h"

#include "core/RangeExport.h"

namespace
{

std::string JsonTime(const wxString& text)
{
    if (text == NO_RANGE_TEXT)
        return "null";
    std::string quoted(1, '"');
    quoted += text.utf8_string();
    quoted += '"';
    return quoted;
}

} // namespace

RangeStats ComputeRangeStats(const PlotFiles& files, int start, int end, bool lufs,
                             const LoudnessProfile* profile)
{
    RangeStats stats;
    if (files.empty() || !files.back())
        return stats;
    // The display's items are those of the file added last.
    const std::vector<int> items = AverageItemsFor(*files.back());
    stats.figures = UpdateAverages(files, start, end, lufs);
    HideMissingFigures(items, stats.figures);
    if (!profile)
        return stats;
    stats.profile = profile;
    stats.compliance = ComputeComplianceFigures(files, start, end, *profile);
    // Judged on the figures as shown: a value the display lacks is no value.
    stats.verdict = JudgeRange(stats.figures, lufs, stats.compliance, *profile);
    return stats;
}

std::string RangeFiguresJson(const RangeFigures& f, const std::string& extra)
{
    return "{\"start\": " + JsonTime(f.rangeTimes[0]) + ", \"end\": " + JsonTime(f.rangeTimes[1]) +
           ", \"length\": " + JsonTime(f.rangeTimes[2]) + ", \"tp_max\": " + JsonLevel(f.tpMax) +
           ", \"qppm_max\": " + JsonLevel(f.qppmMax) + ", \"ungated\": " + JsonLevel(f.ituNoGate[0]) +
           ", \"integrated\": " + JsonLevel(f.ituNoGate[1]) + ", \"lra\": " + JsonLevel(f.ituNoGate[2]) + extra +
           "}";
}

std::string RangeStatsJson(const RangeStats& s)
{
    std::string extra;
    if (s.profile)
        extra = ", \"max_momentary\": " + JsonLevel(s.compliance.maxMomentary) + ", \"max_short_term\": " +
                JsonLevel(s.compliance.maxShortTerm) +
                ComplianceJsonMembers(s.compliance, s.verdict, *s.profile, true, ", ");
    return RangeFiguresJson(s.figures, extra) + "\n";
}
