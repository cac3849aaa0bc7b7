/*
 * Computes the range figures for files taken as one plot and holds the helpers that export and
 * watch share. ParseArgs reads the arguments into StatsArgs. LoadPlot orders the files with
 * PlotOrder, refusing a mix of clients or days, and reads each into a CurveListData with loudness
 * smoothing off. ComputeRangeStats turns the loaded curves and the half-second range into figures,
 * compliance figures and a verdict. These are printed as text by PrintPlain and PrintCompliance or
 * as one JSON object, and only a Fail verdict changes the exit status, to TOOL_OUT_OF_TOLERANCE.
 */
#include "StatsCommand.h"

#include "LdfTool.h"
#include "core/Compliance.h"
#include "core/CurveLoader.h"
#include "core/RangeExport.h"
#include "core/RangeFigures.h"
#include "core/RangeStats.h"
#include "core/Smoothing.h"

#include <wx/filename.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>

const char* const STATS_USAGE =
    "usage: ldftool stats FILE... [--from HH:MM:SS[.5]] [--to HH:MM:SS[.5]] [--json] [--profile NAME]\n"
    "Prints the figures of the time range (default: the whole day) for the files\n"
    "plotted together, as the viewer's average display shows them: TP max (dBTP),\n"
    "QPPM max (dBFS), ITU (no gate) in LUFS, EBU-I (in LU, relative to -23 LUFS),\n"
    "LRA (LU), IRT (dB, files with IRT loudness), and the start, end and length of\n"
    "the range. The files must be of one client and day.\n"
    "Times are kept to the half second, as the viewer shows and exports them\n"
    "(07:12:18.5); --to accepts 24:00:00. --json prints one object with the unrounded figures,\n"
    "integrated in LUFS, and null where the display shows no value.\n"
    "--profile NAME adds the maximum momentary and short-term loudness, the\n"
    "true-peak overs (count and length), the time above and below the tolerance\n"
    "band and the verdict with its reasons; the exit status is 3 when the range\n"
    "is out of tolerance. Profiles: none, ebu-r128, ebu-r128-live, ebu-r128-s1,\n"
    "atsc-a85, streaming-14, streaming-16.\n";

namespace
{

// 86400 seconds at two time indices per second.
constexpr int DAY_END = 172800; // time index of the next midnight

struct StatsArgs
{
    std::vector<std::string> files;
    int from = 0;
    int to = DAY_END;
    bool json = false;
    // Null until --profile names a profile; it points to what ParseProfile returned and is not
    // freed here.
    const LoudnessProfile* profile = nullptr;
};

// A thin wrapper, so this file's parsing and the exported ParseTimeOfDay go through one call to
// ParseRangeTime.
bool ParseTime(const std::string& text, bool allowDayEnd, int& timeIndex)
{
    return ParseRangeTime(text, allowDayEnd, timeIndex);
}

// Returns TOOL_OK, or the exit status after reporting the problem.
int ParseArgs(const std::vector<std::string>& args, StatsArgs& parsed, std::ostream& err)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Options may be repeated; the last --profile, --from or --to given wins.
        if (a == "--json")
        {
            parsed.json = true;
        }
        else if (a == "--profile")
        {
            if (i + 1 >= args.size())
            {
                err << STATS_USAGE;
                return TOOL_USAGE;
            }
            parsed.profile = ParseProfile(args[++i], err);
            if (!parsed.profile)
                return TOOL_USAGE;
        }
        else if (a == "--from" || a == "--to")
        {
            if (i + 1 >= args.size())
            {
                err << STATS_USAGE;
                return TOOL_USAGE;
            }
            const std::string& value = args[++i];
            // Only --to accepts 24:00:00, the day's end. The parsed index is written straight into
            // the matching field.
            const bool to = a == "--to";
            if (!ParseTime(value, to, to ? parsed.to : parsed.from))
            {
                err << "ldftool: invalid time '" << value << "' for " << a
                    << ", expected HH:MM:SS or HH:MM:SS.5\n";
                return TOOL_USAGE;
            }
        }
        else if (a.starts_with("-"))
        {
            err << STATS_USAGE;
            return TOOL_USAGE;
        }
        else
        {
            parsed.files.push_back(a);
        }
    }
    // At least one file is required.
    if (parsed.files.empty())
    {
        err << STATS_USAGE;
        return TOOL_USAGE;
    }
    // from == to is allowed and selects a single time. A reversed range is refused before any file
    // is opened.
    if (parsed.from > parsed.to)
    {
        err << "ldftool: the range starts after it ends\n";
        return TOOL_USAGE;
    }
    return TOOL_OK;
}

struct PlotEntry
{
    std::string path;
    wxString name;
};

// The plot's list: sorted by name, one entry per name (ignoring case).
std::vector<PlotEntry> PlotList(const std::vector<std::string>& files)
{
    std::vector<PlotEntry> entries;
    for (const std::string& path : files)
        entries.push_back({path, wxFileName(wxString::FromUTF8(path)).GetFullName()});
    // stable_sort compares names case-sensitively and keeps the given order among equal names. The
    // erase then keeps the first entry of each name compared in lower case. For example, "a/x.ldf"
    // given after "b/x.ldf" leaves only "b/x.ldf", since both have the name x.ldf.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PlotEntry& a, const PlotEntry& b) { return a.name < b.name; });
    std::set<wxString> seen;
    std::erase_if(entries, [&](const PlotEntry& e) { return !seen.insert(e.name.Lower()).second; });
    return entries;
}

// Fixed notation with one decimal: -23.04 prints as "-23.0".
std::string ValueText(float value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr);
}

bool Shows(const std::vector<int>& items, int kind)
{
    return std::find(items.begin(), items.end(), kind) != items.end();
}

// With hidden figures (HideMissingFigures); the IRT line only where the
// display holds the IRT item (files with IRT loudness).
void PrintPlain(const RangeFigures& f, const std::vector<int>& items, std::ostream& out)
{
    // FIGURE_NO_VALUE prints as "---" with its unit still appended.
    auto line = [&](const char* label, float value, const char* unit) {
        out << label << ": " << (value == FIGURE_NO_VALUE ? "---" : ValueText(value)) << unit
            << '\n';
    };
    line("TP max", f.tpMax, " dBTP");
    line("QPPM max", f.qppmMax, " dBFS");
    // The three ituNoGate entries are printed in order as ITU in LUFS, EBU-I in LU and LRA in LU.
    line("ITU (no gate)", f.ituNoGate[0], " LUFS");
    line("EBU-I", f.ituNoGate[1], " LU");
    line("LRA", f.ituNoGate[2], " LU");
    if (Shows(items, FIGURE_IRT))
        line("IRT", f.irt, " dB");
    // rangeTimes holds the start, end and length texts, already formatted.
    static const char* const labels[] = {"Start:", "End:", "Length:"};
    for (int i = 0; i < 3; ++i)
        out << labels[i] << ' ' << f.rangeTimes[i].utf8_string() << '\n';
}

std::string Seconds(double seconds)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr) + " s";
}

void PrintCompliance(const ComplianceFigures& c, const Verdict& verdict, const LoudnessProfile& profile,
                     std::ostream& out)
{
    // The maximum momentary and short-term levels are printed for every profile. The none profile
    // stops after them.
    auto level = [](float value) { return value == FIGURE_NO_VALUE ? std::string("---") : ValueText(value); };
    out << "Max momentary: " << level(c.maxMomentary) << " LUFS\n"
        << "Max short-term: " << level(c.maxShortTerm) << " LUFS\n";
    if (IsNoProfile(profile))
        return;
    // Without a loudness curve there is no level to measure against the band, so both tolerance
    // lines print "---".
    out << "Profile: " << profile.name << '\n'
        << "TP overs: " << c.overCount << ", " << Seconds(c.overSeconds) << '\n'
        << "Above tolerance: " << (c.loudnessCurve ? Seconds(c.secondsAboveTolerance) : "---") << '\n'
        << "Below tolerance: " << (c.loudnessCurve ? Seconds(c.secondsBelowTolerance) : "---") << '\n'
        << "Verdict: " << VerdictWord(verdict.kind) << '\n';
    // Each reason of the verdict goes on its own indented line below the verdict word.
    for (const std::string& reason : verdict.reasons)
        out << "  " << reason << '\n';
}

} // namespace

bool ParseTimeOfDay(const std::string& text, bool allowDayEnd, int& timeIndex)
{
    return ParseTime(text, allowDayEnd, timeIndex);
}

// Checks each entry, in sorted order, against the names accepted before it. The first mismatch
// returns an empty list, which callers take as an error that has already been reported.
std::vector<std::string> PlotOrder(const std::vector<std::string>& files, std::ostream& err)
{
    const std::vector<PlotEntry> entries = PlotList(files);
    wxArrayString names;
    std::vector<std::string> ordered;
    for (const PlotEntry& e : entries)
    {
        if (!SameClientAndDay(e.name, names))
        {
            // The message names the mismatching file and the first entry of the sorted list, which
            // need not be the first path given.
            err << "ldftool: " << e.path << ": not the same client and day as "
                << entries.front().path << '\n';
            return {};
        }
        names.Add(e.name);
        ordered.push_back(e.path);
    }
    return ordered;
}

// figures is taken by value, so hiding values for the display leaves the caller's figures intact.
void PrintFigures(RangeFigures figures, const std::vector<int>& items, bool json, std::ostream& out)
{
    HideMissingFigures(items, figures);
    if (json)
        out << RangeFiguresJson(figures) << '\n';
    else
        PrintPlain(figures, items, out);
}

const LoudnessProfile* ParseProfile(const std::string& name, std::ostream& err)
{
    // An unknown name gets one line that lists the key of every known profile.
    if (const LoudnessProfile* profile = FindProfile(name))
        return profile;
    err << "ldftool: unknown profile '" << name << "', known:";
    for (const LoudnessProfile& p : LoudnessProfiles())
        err << ' ' << p.key;
    err << '\n';
    return nullptr;
}

int LoadPlot(const std::vector<std::string>& paths, LoadedPlot& plot, std::ostream& err)
{
    // An empty order means PlotOrder has already reported the files, so the status is TOOL_USAGE.
    plot.paths = PlotOrder(paths, err);
    if (plot.paths.empty())
        return TOOL_USAGE;
    for (const std::string& path : plot.paths)
    {
        DataLogFile file;
        if (!file.Open(wxString::FromUTF8(path), 1))
            return ReportOpenFailure(file.OpenError(), path, err);
        // Any header failure is reported as not a log file, whatever ReadHeader returned.
        if (file.ReadHeader() != LOG_OK)
            return ReportOpenFailure(LOG_NOT_A_LOG_FILE, path, err);
        std::unique_ptr<CurveListData> data = NewCurveListData(file);
        LoadCurves(*data, file);
        // The watch command also uses the "Off" window, so stats and watch figures agree.
        SmoothLoudness(*data, AverageWindowFor("Off", file.m_logMode, file.m_step));
        // The raw pointer is taken before the unique_ptr moves into plot.data. The move leaves the
        // object where it is, so plot.files stays valid as long as plot.data holds it.
        plot.files.push_back(data.get());
        plot.data.push_back(std::move(data));
    }
    return TOOL_OK;
}

// Prints the usage on help, otherwise parses, loads and computes. The JSON and plain outputs give
// the same exit status for the same verdict.
int RunStats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    for (const std::string& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            out << STATS_USAGE;
            return TOOL_OK;
        }
    }
    StatsArgs parsed;
    if (const int status = ParseArgs(args, parsed, err); status != TOOL_OK)
        return status;

    LoadedPlot plot;
    if (const int status = LoadPlot(parsed.files, plot, err); status != TOOL_OK)
        return status;
    // LoadPlot succeeded with at least one file, so back() exists. The display items come from the
    // last file in plot order, as PrintFigures expects.
    const std::vector<int> items = AverageItemsFor(*plot.data.back());
    // parsed.json is passed on because the JSON output carries unrounded figures.
    const RangeStats stats = ComputeRangeStats(plot.files, parsed.from, parsed.to, parsed.json, parsed.profile);
    if (parsed.json)
    {
        out << RangeStatsJson(stats);
        return stats.verdict.kind == VerdictKind::Fail ? TOOL_OUT_OF_TOLERANCE : TOOL_OK;
    }
    PrintPlain(stats.figures, items, out);
    // Without a profile the plain output stops after the figures with status 0.
    if (!parsed.profile)
        return TOOL_OK;
    PrintCompliance(stats.compliance, stats.verdict, *parsed.profile, out);
    const Verdict& verdict = stats.verdict;
    return verdict.kind == VerdictKind::Fail ? TOOL_OUT_OF_TOLERANCE : TOOL_OK;
}
