/*
 * Implements the export command. It checks the arguments, loads the named files as one plot
 * through LoadPlot, and passes their curves and the half-second range to WriteRangeJson or
 * WriteRangeCsv. Arguments are read in two passes: a help scan first, then the parse. Every
 * argument error ends with TOOL_USAGE before any file is opened. Column labels are each file's
 * name without its directory, taken in plot order so that they line up with plot.files.
 */
#include "ExportCommand.h"

#include "LdfTool.h"
#include "StatsCommand.h"
#include "core/RangeExport.h"

#include <wx/filename.h>


const char* const EXPORT_USAGE =
    "usage: ldftool export FILE... [--from HH:MM:SS[.5]] [--to HH:MM:SS[.5]] [--csv|--json]\n"
    "                      [--profile NAME]\n"
    "Writes the points of the files plotted together (one client and day) as the\n"
    "viewer plots them: after the sub-value expansion, with the short-term level\n"
    "as the loudness curve, and cut at midnight. Points from --from to --to, both\n"
    "included (default: the whole day).\n"
    "--csv (default): a row per distinct time (HH:MM:SS.mmm), ascending, a column\n"
    "per curve (\"<file> <type>\", the loudness types as LOUDNESS IRT and LOUDNESS\n"
    "ITU) and one for each file's loudness sub-values (\"<file> LOUDNESS\n"
    "momentary\"); a cell is empty where its curve has no point at that time, and\n"
    "holds the last in file order where the curve has several.\n"
    "--json: one object with the range figures (as stats --json), the maximum\n"
    "momentary and short-term loudness, the same columns, and with --profile the\n"
    "compliance figures and the verdict. The exit status stays 0 whatever the\n"
    "verdict; use stats for that.\n";

namespace
{

// The time index of the next midnight and the default end of the range. Times are kept to the half
// second, so this is 24 × 3600 × 2.
constexpr int DAY_END = 172800;

} // namespace

int RunExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> paths;
    int from = 0;
    int to = DAY_END;
    bool json = false;
    RangeJsonOptions options;
    // Help is looked for before anything else is parsed, so "export --to 99:00 --help" prints the
    // usage with status 0 instead of a time error.
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h")
        {
            out << EXPORT_USAGE;
            return TOOL_OK;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--csv" || a == "--json")
        {
            // When both --csv and --json are given, the last one wins.
            json = a == "--json";
        }
        else if (a == "--from" || a == "--to" || a == "--profile")
        {
            if (i + 1 >= args.size())
            {
                err << EXPORT_USAGE;
                return TOOL_USAGE;
            }
            // Only --to accepts 24:00:00, because the second argument is true only for it. The
            // parsed index goes straight into to or from, so a repeated option keeps its last
            // value.
            const std::string& value = args[++i];
            if (a == "--profile")
            {
                options.profile = ParseProfile(value, err);
                if (!options.profile)
                    return TOOL_USAGE;
            }
            else if (!ParseTimeOfDay(value, a == "--to", a == "--to" ? to : from))
            {
                err << "ldftool: invalid time '" << value << "' for " << a << ", expected HH:MM:SS or HH:MM:SS.5\n";
                return TOOL_USAGE;
            }
        }
        else if (a.starts_with("-"))
        {
            err << EXPORT_USAGE;
            return TOOL_USAGE;
        }
        else
        {
            paths.push_back(a);
        }
    }
    if (paths.empty())
    {
        err << EXPORT_USAGE;
        return TOOL_USAGE;
    }
    // The none profile passes without --json because it adds no verdict; any other profile with
    // CSV output is refused.
    if (!json && options.profile && !IsNoProfile(*options.profile))
    {
        err << "ldftool: --profile needs --json: the CSV holds the points, not the verdict\n";
        return TOOL_USAGE;
    }
    // Equal ends are accepted: both ends are included, so from == to selects the points at that
    // single time.
    if (from > to)
    {
        err << "ldftool: the range starts after it ends\n";
        return TOOL_USAGE;
    }

    LoadedPlot plot;
    if (const int status = LoadPlot(paths, plot, err); status != TOOL_OK)
        return status;
    // names gets one entry per path of plot.paths, which LoadPlot sorted and de-duplicated, so
    // name i labels plot.files[i].
    wxArrayString names;
    for (const std::string& path : plot.paths)
        names.Add(wxFileName(wxString::FromUTF8(path)).GetFullName());
    if (json)
        WriteRangeJson(plot.files, names, from, to, options, out);
    else
        WriteRangeCsv(plot.files, names, from, to, out);
    // The exit status stays TOOL_OK whatever the verdict, even with --profile.
    return TOOL_OK;
}
