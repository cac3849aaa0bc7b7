/*
 * Follows growing log files and prints the figures of the day so far once per round. RunWatch
 * parses the arguments, orders the files with PlotOrder and loads each into a Watched entry whose
 * CurveFollower reads what the file gains. Each round steps every follower, reloads any file its
 * follower asks to reload, updates the figures through GrowingRangeFigures, and prints a text line
 * or a JSON object that marks the files that could not be read. After printing, the loop ends when
 * control.stop reports true and otherwise waits through control.wait. SignalWatchControl ties both
 * hooks to SIGINT and SIGTERM.
 */
#include "WatchCommand.h"

#include "LdfTool.h"
#include "StatsCommand.h"
#include "core/CurveFollower.h"
#include "core/GrowingRangeFigures.h"
#include "core/RangeExport.h"
#include "core/RangeStats.h"

#include <wx/log.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

const char* const WATCH_USAGE =
    "usage: ldftool watch FILE... [--from HH:MM:SS] [--json]\n"
    "Follows the files while they are written, like tail -f, and prints once a\n"
    "second the figures of the day so far (or from --from on) for the files\n"
    "plotted together: one line of text, or with --json one object per line with\n"
    "the keys of 'ldftool stats --json'. A round in which a file cannot be read\n"
    "keeps the figures of what was read before and marks them stale: the line\n"
    "ends in \"stale: FILE...\", the object gets \"stale\": true and \"unreadable\":\n"
    "[FILE...] (both keys absent while every file is read). Ends on SIGINT or\n"
    "SIGTERM with the final figures.\n";

namespace
{

constexpr int DAY_END = 172800; // time index of the next midnight

// Written only by the signal handler and read by the wait and stop hooks. volatile sig_atomic_t is
// the type a signal handler may set.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int)
{
    g_stopSignal = 1;
}

// A followed file: data owns the curves the figures read, and follower updates them as the file
// grows.
struct Watched
{
    std::string path;
    std::unique_ptr<CurveListData> data;
    CurveFollower follower;
    // Set while the file is unreadable, so the message on err appears once per stretch of failures
    // rather than every round.
    bool reportedUnreadable = false;
};

// Opens and reads the file afresh; an LdfToolStatus after reporting a problem.
int Load(Watched& w, std::ostream& err)
{
    // Used both for the first load and for a reload into a fresh Watched.
    DataLogFile file;
    if (!file.Open(wxString::FromUTF8(w.path), 1))
        return ReportOpenFailure(file.OpenError(), w.path, err);
    if (file.ReadHeader() != LOG_OK)
        return ReportOpenFailure(LOG_NOT_A_LOG_FILE, w.path, err);
    auto data = NewCurveListData(file);
    // As stats: the average window off.
    w.follower.Load(*data, file, wxString::FromUTF8(w.path),
                    AverageWindowFor("Off", file.m_logMode, file.m_step));
    // The data moves into w only after the follower has loaded into it; the move leaves the object
    // where it is.
    w.data = std::move(data);
    return TOOL_OK;
}

// One decimal in fixed notation with the unit appended; a missing value gives "---" without the
// unit.
std::string Value(float v, const char* unit)
{
    if (v == FIGURE_NO_VALUE)
        return "---";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr) + unit;
}

// unreadable: the files that could not be read this round; their figures
// are those of an earlier round.
void PrintLine(RangeFigures f, const std::vector<int>& items, const std::vector<std::string>& unreadable,
               std::ostream& out)
{
    // f is a copy, so hiding values affects only this line.
    HideMissingFigures(items, f);
    out << f.rangeTimes[0].utf8_string() << "-" << f.rangeTimes[1].utf8_string()
        << "  TP max " << Value(f.tpMax, " dBTP") << "  QPPM max " << Value(f.qppmMax, " dBFS")
        << "  ITU (no gate) " << Value(f.ituNoGate[0], " LUFS") << "  EBU-I "
        << Value(f.ituNoGate[1], " LU") << "  LRA " << Value(f.ituNoGate[2], " LU");
    if (!unreadable.empty())
    {
        out << "  stale:";
        for (const std::string& path : unreadable)
            out << ' ' << path;
    }
    out << '\n';
}

// The stats object, with the stale mark after its figures when a file could
// not be read: a script must not take kept figures for current ones.
void PrintJson(RangeFigures f, const std::vector<int>& items, const std::vector<std::string>& unreadable,
               std::ostream& out)
{
    // With every file read, the object is exactly the stats --json one, with no stale keys.
    if (unreadable.empty())
    {
        PrintFigures(f, items, true, out);
        return;
    }
    HideMissingFigures(items, f);
    // For example, unreadable files a and b add , "stale": true, "unreadable": ["a", "b"] to the
    // object, each path quoted by JsonString.
    std::string extra = ", \"stale\": true, \"unreadable\": [";
    for (std::size_t i = 0; i < unreadable.size(); ++i)
        extra += (i ? ", " : "") + JsonString(unreadable[i]);
    out << RangeFiguresJson(f, extra + "]") << '\n';
}

} // namespace

WatchControl SignalWatchControl()
{
    // The flag is cleared before the handlers are installed, so a signal from an earlier watch
    // does not end this one at once.
    g_stopSignal = 0;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    WatchControl control;
    // Ten sleeps of 100 ms make a round about one second long; a signal cuts the wait short at the
    // next slice.
    control.wait = [] {
        // In slices, so that a signal ends the wait soon.
        for (int i = 0; i < 10 && !g_stopSignal; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    control.stop = [] { return g_stopSignal != 0; };
    return control;
}

int RunWatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const WatchControl& control)
{
    std::vector<std::string> paths;
    bool json = false;
    int from = 0;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h")
        {
            out << WATCH_USAGE;
            return TOOL_OK;
        }
        if (a == "--json")
        {
            json = true;
        }
        else if (a == "--from")
        {
            if (i + 1 >= args.size())
            {
                err << WATCH_USAGE;
                return TOOL_USAGE;
            }
            // --from cannot be 24:00:00, since the range always runs to DAY_END.
            if (!ParseTimeOfDay(args[++i], false, from))
            {
                err << "ldftool: invalid time '" << args[i] << "' for --from, expected HH:MM:SS\n";
                return TOOL_USAGE;
            }
        }
        else if (a.starts_with("-"))
        {
            err << WATCH_USAGE;
            return TOOL_USAGE;
        }
        else
        {
            paths.push_back(a);
        }
    }
    if (paths.empty())
    {
        err << WATCH_USAGE;
        return TOOL_USAGE;
    }
    // Watch uses the same file order and same-client-and-day check as stats.
    const std::vector<std::string> ordered = PlotOrder(paths, err);
    if (ordered.empty())
        return TOOL_USAGE;

    // Entries sit behind unique_ptr, so a reload can replace one entry whole while the others stay
    // in place.
    std::vector<std::unique_ptr<Watched>> watched;
    for (const std::string& path : ordered)
    {
        auto w = std::make_unique<Watched>();
        w->path = path;
        // A file that cannot be loaded at the start ends the command with its status. Only
        // failures in later rounds are tolerated.
        if (const int status = Load(*w, err); status != TOOL_OK)
            return status;
        watched.push_back(std::move(w));
    }

    GrowingRangeFigures figures;
    for (;;)
    {
        // wxLogNull silences wx logging for the round; the command reports read problems with its
        // own line.
        wxLogNull quiet;
        std::vector<std::string> unreadablePaths;
        for (auto& w : watched)
        {
            const FollowResult r = w->follower.Step();
            bool unreadable = r == FollowResult::Unreadable;
            if (r == FollowResult::Reload)
            {
                // Keep the old figures' data until the new read succeeds: an
                // emptied file, one cut inside its header or a directory in
                // its place cannot be read now, as a deleted one cannot.
                auto fresh = std::make_unique<Watched>();
                fresh->path = w->path;
                // A failed reload's messages go to this discarded stream; the single line below
                // reports the file instead.
                std::ostringstream ignored;
                if (Load(*fresh, ignored) == TOOL_OK)
                {
                    // The fresh entry replaces the old one together with its follower and data.
                    // The growing figures are forgotten so that they restart from the reloaded
                    // files.
                    w = std::move(fresh);
                    figures.Forget();
                }
                else
                {
                    unreadable = true;
                }
            }
            if (unreadable && !w->reportedUnreadable)
                err << "ldftool: " << w->path << ": cannot be read now; keeping what was read\n";
            // Cleared after a readable round, so a later failure is reported again.
            w->reportedUnreadable = unreadable;
            if (unreadable)
                unreadablePaths.push_back(w->path);
        }
        // Rebuilt every round because a reload may have replaced an entry's data.
        PlotFiles files;
        for (const auto& w : watched)
            files.push_back(w->data.get());
        // The display items follow the last file in plot order, as in stats.
        const std::vector<int> items = AverageItemsFor(*watched.back()->data);
        // The range always ends at the next midnight; from is 0 unless --from was given.
        const RangeFigures now = figures.Update(files, from, DAY_END, json);
        if (json)
            PrintJson(now, items, unreadablePaths, out);
        else
            PrintLine(now, items, unreadablePaths, out);
        // Flushed so that a reader on a pipe gets each round as soon as it is printed.
        out.flush();
        // Checked after printing, so the round in which the signal arrived still prints its
        // figures. Without a stop hook the loop never ends.
        if (control.stop && control.stop())
            break;
        if (control.wait)
            control.wait();
    }
    // Ending on a signal counts as success.
    return TOOL_OK;
}
