/*
 * Turns a plot's range into the figures `ldftool stats` reports and into their JSON.
 * ParseRangeTime reads typed range times as time indices. ComputeRangeStats first computes the
 * figures, then blanks those the last file's display lacks, and only with a profile adds the
 * compliance figures and a verdict judged on the blanked figures. RangeStatsJson writes them
 * through RangeFiguresJson, adding the compliance members only when a profile was set.
 */
#include "core/RangeStats.h"

#include "core/RangeExport.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace
{

std::string JsonTime(const wxString& text)
{
    // The no-range placeholder becomes a JSON null, not a string.
    if (text == NO_RANGE_TEXT)
        return "null";
    std::string quoted(1, '"');
    quoted += text.utf8_string();
    quoted += '"';
    return quoted;
}

} // namespace

bool ParseRangeTime(const std::string& text, bool allowDayEnd, int& timeIndex)
{
    // The layout is fixed: two digits, colon, two digits, colon, two digits, so anything shorter
    // than eight characters fails.
    if (text.size() < 8 || text[2] != ':' || text[5] != ':')
        return false;
    int parts[3];
    for (int i = 0; i < 3; ++i)
    {
        // The three fields start at offsets 0, 3 and 6.
        const char* first = text.data() + 3 * i;
        if (!std::isdigit(static_cast<unsigned char>(first[0])) ||
            !std::isdigit(static_cast<unsigned char>(first[1])))
            return false;
        std::from_chars(first, first + 2, parts[i]);
    }
    int ms = 0;
    if (text.size() > 8)
    {
        const std::string fraction = text.substr(9);
        if (text[8] != '.' || fraction.empty() || fraction.size() > 3 ||
            !std::all_of(fraction.begin(), fraction.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return false;
        // The fraction is padded to three digits: ".5" and ".50" give 500 ms, while ".05" gives 50
        // and is rejected.
        ms = std::stoi((fraction + "00").substr(0, 3));
        // Ranges are kept to the half second; another fraction names no time index.
        if (ms != 0 && ms != 500)
            return false;
    }
    const int seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    // Only 24:00:00 with no fraction counts as the day's end.
    const bool dayEnd = seconds == 86400 && parts[0] == 24 && ms == 0;
    if (parts[1] > 59 || parts[2] > 59 || (parts[0] > 23 && !(dayEnd && allowDayEnd)))
        return false;
    // Two indices per second: "01:02:03.5" is 3723 s, giving 7446 + 1 = 7447.
    timeIndex = 2 * seconds + ms / 500;
    return true;
}


RangeStats ComputeRangeStats(const PlotFiles& files, int start, int end, bool lufs,
                             const LoudnessProfile* profile)
{
    RangeStats stats;
    // An empty list or a null last file gives default stats: every figure without a value and no
    // profile.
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
    // Without a profile the maximum momentary and short-term members are left out too.
    if (s.profile)
        extra = ", \"max_momentary\": " + JsonLevel(s.compliance.maxMomentary) + ", \"max_short_term\": " +
                JsonLevel(s.compliance.maxShortTerm) +
                ComplianceJsonMembers(s.compliance, s.verdict, *s.profile, true, ", ");
    return RangeFiguresJson(s.figures, extra) + "\n";
}
