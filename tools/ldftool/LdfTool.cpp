/*
 * Dispatches the ldftool command line. RunLdfTool takes the first argument as the command and
 * passes the rest to a handler: the local info, dump and generate functions, or the stats, export,
 * report and watch commands. Each handler prints its usage to out with status 0 on --help or -h,
 * and to err with TOOL_USAGE on bad arguments. Reader failures become an exit status through
 * ReportOpenFailure. Output goes to out and diagnostics to err, so a caller can capture both
 * streams.
 */
#include "LdfTool.h"

#include "DemoDay.h"
#include "ExportCommand.h"
#include "ReportCommand.h"
#include "StatsCommand.h"
#include "WatchCommand.h"
#include "config/ProgramPaths.h"
#include "logfile/DataLogFile.h"
#include "logfile/FileInfo.h"

#include <wx/convauto.h>
#include <wx/filename.h>

#include <algorithm>
#include <charconv>

namespace {

const char* const USAGE =
    "usage: ldftool <command> [options]\n"
    "commands:\n"
    "  info FILE       print the file's summary (sender, step, mode, types, times)\n"
    "  dump FILE       print every record: index, time, value text and its length\n"
    "  generate DIR    write a demo day of log files into DIR\n"
    "  stats FILE...   the time-range figures of files plotted together\n"
    "  watch FILE...   follow files while they are written, figures once a second\n"
    "  export FILE...  the plotted points of files plotted together, CSV or JSON\n"
    "  report DIR      a day's clients (and hours) with figures and verdicts:\n"
    "                  Markdown, CSV, JSON or an HTML page with pictures\n"
    "Run 'ldftool <command> --help' for the options of a command;\n"
    "'ldftool --version' prints the version.\n";

const char* const INFO_USAGE = "usage: ldftool info FILE\n"
                               "Prints the file-information summary of a loudness log file.\n";
const char* const DUMP_USAGE = "usage: ldftool dump FILE\n"
                               "Prints one line per record the file holds:\n"
                               "  index - hh:mm:ss.mmm value-text #length\n";
const char* const GENERATE_USAGE =
    "usage: ldftool generate DIR [--date YYYY-MM-DD] [--seed N]\n"
    "Writes a realistic day of demo log files (default: today) into DIR,\n"
    "creating it if needed, and prints the paths written. The same seed gives\n"
    "the same files.\n";

// The number of records read per ReadRecordsRaw call, so a large file is dumped without holding
// all its records at once.
constexpr unsigned DUMP_BLOCK = 1024;

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// An option in any position counts, so "info FILE --help" prints the usage instead of opening
// FILE.
bool WantsHelp(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

int Usage(std::ostream& err, const char* usage)
{
    err << usage;
    return TOOL_USAGE;
}

// Prints BuildFileInfo's summary text and accepts exactly one argument.
int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args))
    {
        out << INFO_USAGE;
        return TOOL_OK;
    }
    if (args.size() != 1)
        return Usage(err, INFO_USAGE);
    wxString text;
    // Any result other than LOG_OK goes to ReportOpenFailure. That maps LOG_NOT_OPEN to status 1
    // and every other result to status 2.
    const int result = BuildFileInfo(wxString::FromUTF8(args[0]), text);
    if (result != LOG_OK)
        return ReportOpenFailure(result, args[0], err);
    out << Utf8(text) << '\n';
    return TOOL_OK;
}

// Prints each whole record with its index and stops at the first record the file does not hold
// completely.
int Dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args))
    {
        out << DUMP_USAGE;
        return TOOL_OK;
    }
    if (args.size() != 1)
        return Usage(err, DUMP_USAGE);
    DataLogFile file;
    if (!file.Open(wxString::FromUTF8(args[0]), 1))
        return ReportOpenFailure(file.OpenError(), args[0], err);
    // The header must be read before RecordCountBound and the record reads.
    const int result = file.ReadHeader();
    if (result != LOG_OK)
        return ReportOpenFailure(result, args[0], err);
    // Records up to the first one the file does not hold whole.
    const unsigned bound = file.RecordCountBound();
    std::string buffer;
    std::vector<RawRecord> records;
    // Records are read in blocks of DUMP_BLOCK. With a bound of 2500 the reads ask for 1024, 1024
    // and 452 records, and first + r gives each record's index across the blocks.
    for (unsigned first = 0; first < bound; first += DUMP_BLOCK)
    {
        file.ReadRecordsRaw(std::min(DUMP_BLOCK, bound - first), buffer, records);
        for (unsigned r = 0; r < records.size(); ++r)
        {
            // An incomplete record ends the dump with status 0, so a file still being written
            // dumps up to its last whole record.
            if (!records[r].complete)
                return TOOL_OK;
            // The value bytes are decoded with wxConvAuto, and their stored length bounds the
            // text, so no terminator is needed.
            const wxString values(records[r].values.data(), wxConvAuto(), records[r].values.size());
            out << Utf8(DumpLine(static_cast<int>(first + r), records[r].time, values)) << '\n';
        }
    }
    return TOOL_OK;
}

// Parses the target directory and the --date and --seed options, creates the directory when it is
// missing, and prints the paths GenerateDemoDay wrote, one per line.
int Generate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args))
    {
        out << GENERATE_USAGE;
        return TOOL_OK;
    }
    std::string dir;
    DemoDayOptions options;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--date" || a == "--seed")
        {
            if (i + 1 >= args.size())
                return Usage(err, GENERATE_USAGE);
            const std::string& value = args[++i];
            if (a == "--date")
            {
                wxDateTime date;
                wxString::const_iterator end;
                const wxString text = wxString::FromUTF8(value);
                // The date must be the whole argument: ParseFormat reports where it stopped, so
                // trailing characters after the day are refused rather than ignored.
                if (!date.ParseFormat(text, "%Y-%m-%d", &end) || end != text.end())
                {
                    err << "ldftool: invalid date '" << value << "', expected YYYY-MM-DD\n";
                    return TOOL_USAGE;
                }
                options.date = date;
            }
            else
            {
                // from_chars into the unsigned seed refuses a sign, an empty value and a value too
                // large for unsigned. The ptr check refuses trailing characters such as "12x".
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), options.seed);
                if (ec != std::errc() || ptr != value.data() + value.size())
                {
                    err << "ldftool: invalid seed '" << value << "'\n";
                    return TOOL_USAGE;
                }
            }
        }
        else if (dir.empty() && !a.starts_with("-"))
            dir = a;
        else
            return Usage(err, GENERATE_USAGE);
    }
    // Only the first non-option argument is taken as the directory, a second one gives the usage,
    // and one is required.
    if (dir.empty())
        return Usage(err, GENERATE_USAGE);

    const wxString wxDir = wxString::FromUTF8(dir);
    // wxPATH_MKDIR_FULL also creates missing parent directories. A failure to create the directory
    // gets status 1, the same as a file that cannot be written.
    if (!wxFileName::DirExists(wxDir) && !wxFileName::Mkdir(wxDir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
    {
        err << "ldftool: " << dir << ": cannot create directory\n";
        return TOOL_CANNOT_OPEN;
    }
    wxArrayString written;
    wxString error;
    if (!GenerateDemoDay(wxDir, options, written, error))
    {
        err << "ldftool: " << Utf8(error) << '\n';
        return TOOL_CANNOT_OPEN;
    }
    // Paths are printed only after GenerateDemoDay has succeeded, in the order it appended them.
    for (const wxString& path : written)
        out << Utf8(path) << '\n';
    return TOOL_OK;
}

} // namespace

// LOG_NOT_OPEN gives status 1. LOG_NOT_A_REGULAR_FILE has its own message, and every other result,
// unknown codes included, is reported as not a loudness log file; both give status 2.
int ReportOpenFailure(int result, const std::string& file, std::ostream& err)
{
    if (result == LOG_NOT_OPEN)
    {
        err << "ldftool: " << file << ": cannot open file\n";
        return TOOL_CANNOT_OPEN;
    }
    if (result == LOG_NOT_A_REGULAR_FILE)
    {
        err << "ldftool: " << file << ": not a regular file\n";
        return TOOL_NOT_A_LOG_FILE;
    }
    err << "ldftool: " << file << ": not a loudness log file\n";
    return TOOL_NOT_A_LOG_FILE;
}

int RunLdfTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Calling with no command at all is a usage error, not a request for help.
    if (args.empty())
        return Usage(err, USAGE);
    const std::string& command = args[0];
    // Handlers get the arguments after the command, so their indices start at the first option or
    // file.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // "help" works as a command only here, and whatever follows it is ignored: "ldftool help
    // stats" prints the general usage.
    if (command == "--help" || command == "-h" || command == "help")
    {
        out << USAGE;
        return TOOL_OK;
    }
    if (command == "--version")
    {
        out << "ldftool " << ProgramVersion() << '\n';
        return TOOL_OK;
    }
    if (command == "info")
        return Info(rest, out, err);
    if (command == "dump")
        return Dump(rest, out, err);
    if (command == "generate")
        return Generate(rest, out, err);
    if (command == "stats")
        return RunStats(rest, out, err);
    if (command == "export")
        return RunExport(rest, out, err);
    if (command == "report")
        return RunReport(rest, out, err);
    // The watch command gets stop and wait hooks from SignalWatchControl, which installs the
    // SIGINT and SIGTERM handlers that end its loop.
    if (command == "watch")
        return RunWatch(rest, out, err, SignalWatchControl());
    // An unknown command gets a line naming it plus the full usage on err, with status 64.
    err << "ldftool: unknown command '" << command << "'\n";
    return Usage(err, USAGE);
}
