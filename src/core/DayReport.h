#pragma once
// A day of a log directory at a glance: per client the files of that client
// and day laid over each other as the viewer plots them, with the figures of
// the whole day and of each hour, and the day reduced to pixel columns for a
// small picture. GUI-free; ldftool report formats it.

#include "core/Compliance.h"
#include "core/RangeFigures.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <string>
#include <vector>

// The log files of `date` in `dir` as the viewer's day list finds them
// ("*YYYY-MM-DD*.ldf", files only), sorted by name and grouped by the plot
// rule (SameClientAndDay): one group per plot the viewer would make, a name
// that differs from another only in case dropped as the plot drops it.
// Names without the directory. `listed`, when given, tells whether the
// directory could be read at all.
std::vector<wxArrayString> DayFileGroups(const wxString& dir, const wxDateTime& date, bool* listed = nullptr);

struct ReportRow
{
    // Time indices; the figures follow the viewer's range rules.
    int start = 0;
    int end = 0;
    // Integrated loudness in LUFS; items the display would not hold for the
    // group's last file show no value, as in ldftool stats.
    RangeFigures figures;
    ComplianceFigures compliance;
    Verdict verdict;
};

// One pixel column of the picture: lowest and highest plotted level of the
// loudness curve and of the PEAK curve; FIGURE_NO_VALUE where the column has
// no point. `over`: a PEAK point above the profile's ceiling.
struct PictureColumn
{
    float loudnessLow = FIGURE_NO_VALUE;
    float loudnessHigh = FIGURE_NO_VALUE;
    float peakLow = FIGURE_NO_VALUE;
    float peakHigh = FIGURE_NO_VALUE;
    bool over = false;
};

struct ClientDay
{
    // The first "_" field of the file names.
    wxString client;
    wxArrayString files;
    // First and last record time of the group in ms; -1 when it has none.
    int firstMs = -1;
    int lastMs = -1;
    ReportRow day;
    // With hourly rows: one per hour that holds a point, in order.
    std::vector<ReportRow> hours;
    std::vector<PictureColumn> picture;
};

struct DayReportOptions
{
    // Null or "None": no compliance figures beyond the maxima, no verdicts.
    const LoudnessProfile* profile = nullptr;
    bool hourly = false;
    // Columns the day is reduced to; 0: no picture.
    int pictureColumns = 0;
};

// A file of the day that the report leaves out.
struct SkippedFile
{
    wxString name;       // without the directory
    std::string problem; // "cannot open file", "not a regular file", "not a loudness log file"
};

struct DayReport
{
    wxString dir;
    wxDateTime date;
    const LoudnessProfile* profile = nullptr; // never null once built
    // Clients with at least one readable file; their `files` are those.
    std::vector<ClientDay> clients;
    std::vector<SkippedFile> skipped;
};

enum DayReportResult
{
    REPORT_OK = 0,
    REPORT_CANNOT_OPEN = 1 // the directory cannot be opened
};

// Loads the day's groups one after another (only one client's curves are in
// memory at a time). A file that cannot be opened or read is left out and
// listed in `skipped`; a client without a readable file gets no entry. Fails
// only when the directory cannot be opened; `error` then says so.
int BuildDayReport(const wxString& dir, const wxDateTime& date, const DayReportOptions& options,
                   DayReport& report, wxString& error);

// The row of one range over a group's loaded files.
ReportRow ReportRowFor(const PlotFiles& files, int start, int end, const LoudnessProfile& profile);
