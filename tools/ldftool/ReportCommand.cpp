/*
 * Implements the report command. It parses the directory, the required date, the profile, the
 * hourly flag and the output format. BuildDayReport then gathers the day's clients from the
 * directory, and WriteDayReport writes them in the chosen format. Files the report left out are
 * named on err before the report is written. The exit status is derived afterwards from the
 * verdicts and the skipped list, so the report is printed in full even when the status signals a
 * failure.
 */
#include "ReportCommand.h"

#include "LdfTool.h"
#include "StatsCommand.h"
#include "core/RangeExport.h"

#include <wx/filename.h>

#include <algorithm>

const char* const REPORT_USAGE =
    "usage: ldftool report DIR --date YYYY-MM-DD [--profile NAME] [--hourly]\n"
    "                      [--format md|csv|json|html]\n"
    "Reports the day's log files in DIR (names holding the date, as the viewer's\n"
    "day list finds them), one row per client: its files of that day laid over\n"
    "each other as the viewer plots them, with the day's figures (TP max, QPPM\n"
    "max, ungated and integrated loudness in LUFS, LRA, max momentary and max\n"
    "short-term loudness; IRT for files with IRT loudness). --hourly adds a row\n"
    "for every hour that holds points.\n"
    "--profile NAME adds the true-peak overs, the time above and below the\n"
    "tolerance band and the verdict with its reasons; the exit status is then 3\n"
    "when a client's day is out of tolerance. Profiles: none, ebu-r128,\n"
    "ebu-r128-live, ebu-r128-s1, atsc-a85, streaming-14, streaming-16.\n"
    "--format: md (default, a Markdown table), csv, json, or html (one page with\n"
    "inline styles and an SVG picture of each client's day, loudness and peaks\n"
    "per two minutes, the target band drawn when a profile is chosen).\n"
    "A log file of the day that cannot be opened or is not a loudness log file\n"
    "(e.g. one still being written) is left out: it is named on stderr and under\n"
    "\"skipped files\" in the report, and the other files and clients are reported.\n"
    "Exit status: 3 when a client's day is out of tolerance, else 2 when a file\n"
    "was left out, else 0; 1 when DIR cannot be opened or read.\n";

namespace
{

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

} // namespace

int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Help wins over every other argument and over argument errors.
    for (const std::string& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            out << REPORT_USAGE;
            return TOOL_OK;
        }
    }
    std::string dir;
    wxDateTime date;
    DayReportOptions options;
    ReportFormat format = ReportFormat::Markdown;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--hourly")
        {
            options.hourly = true;
        }
        else if (a == "--date" || a == "--profile" || a == "--format")
        {
            // Each of the three value options takes the next argument as its value. So "--date
            // --hourly" takes "--hourly" as the date, and the date parse refuses it.
            if (i + 1 >= args.size())
            {
                err << REPORT_USAGE;
                return TOOL_USAGE;
            }
            const std::string& value = args[++i];
            if (a == "--date")
            {
                wxString::const_iterator end;
                const wxString text = wxString::FromUTF8(value);
                if (!date.ParseFormat(text, "%Y-%m-%d", &end) || end != text.end())
                {
                    err << "ldftool: invalid date '" << value << "', expected YYYY-MM-DD\n";
                    return TOOL_USAGE;
                }
            }
            else if (a == "--profile")
            {
                options.profile = ParseProfile(value, err);
                if (!options.profile)
                    return TOOL_USAGE;
            }
            else
            {
                // Format names are matched exactly and case-sensitively, so "MD" is refused.
                static const std::pair<const char*, ReportFormat> formats[] = {
                    {"md", ReportFormat::Markdown}, {"csv", ReportFormat::Csv},
                    {"json", ReportFormat::Json},   {"html", ReportFormat::Html}};
                const auto* it = std::find_if(std::begin(formats), std::end(formats),
                                              [&](const auto& f) { return value == f.first; });
                if (it == std::end(formats))
                {
                    err << "ldftool: unknown format '" << value << "', known: md csv json html\n";
                    return TOOL_USAGE;
                }
                format = it->second;
            }
        }
        else if (dir.empty() && !a.empty() && !a.starts_with("-"))
        {
            // The directory is the first non-empty argument that does not start with '-'. A second
            // such argument gives the usage.
            dir = a;
        }
        else
        {
            err << REPORT_USAGE;
            return TOOL_USAGE;
        }
    }
    // A default-constructed wxDateTime is invalid, so this check makes --date required.
    if (dir.empty() || !date.IsValid())
    {
        err << REPORT_USAGE;
        return TOOL_USAGE;
    }
    // Only the HTML page draws pictures, so only it asks BuildDayReport for picture columns.
    if (format == ReportFormat::Html)
        options.pictureColumns = REPORT_PICTURE_COLUMNS;

    DayReport report;
    wxString error;
    // A result other than REPORT_OK means the directory itself could not be used, reported with
    // status 1. Files that cannot be read are listed in report.skipped instead.
    if (BuildDayReport(wxString::FromUTF8(dir), date, options, report, error) != REPORT_OK)
    {
        err << "ldftool: " << Utf8(error) << '\n';
        return TOOL_CANNOT_OPEN;
    }
    // Each skipped file's full path is rebuilt from the report's directory and the file's name.
    for (const SkippedFile& f : report.skipped)
        err << "ldftool: " << Utf8(wxFileName(report.dir, f.name).GetFullPath()) << ": " << f.problem
            << ", left out of the report\n";
    WriteDayReport(report, format, out);
    // A client counts as failing when the verdict in its day figures is Fail.
    const bool fails = std::any_of(report.clients.begin(), report.clients.end(), [](const ClientDay& c) {
        return c.day.verdict.kind == VerdictKind::Fail;
    });
    // A verdict outweighs a skipped file; a skipped file still shows in the
    // status, so that cron scripts notice it.
    if (fails)
        return TOOL_OUT_OF_TOLERANCE;
    // For example, one failing client and one skipped file give 3, no failure and one skipped file
    // give 2, and neither gives 0.
    return report.skipped.empty() ? TOOL_OK : TOOL_NOT_A_LOG_FILE;
}
