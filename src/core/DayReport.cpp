/*
 * Builds the day report of a log directory. DayFileGroups lists the day's files and groups them
 * the way plots group them. BuildDayReport then loads each group's files into curve data, one
 * group at a time, and fills a ClientDay with record times, the whole day's row, optional hourly
 * rows and an optional picture. ReportRowFor turns a range of time indices into figures,
 * compliance figures and a verdict. Picture reduces the day's loudness and peak points to
 * per-column level ranges and marks the columns that true-peak overs touch. Time indices here are
 * half seconds of the day.
 */
#include "core/DayReport.h"

#include "core/CurveLoader.h"
#include "core/LoudnessWindow.h"
#include "logfile/StrHlp.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace
{

// End of the day in time indices: 24 hours of 7200 half seconds each, HOUR being one of them.
constexpr int DAY_END = 172800;
constexpr int HOUR = 7200;

// The points of a channel that can be read: the smallest of the point count (a negative count
// counts as none) and the sizes of the level and time arrays, so indexing both arrays below it
// stays inside them.
std::size_t PointCount(const CurveListData& data, int channel)
{
    return std::min({std::size_t(std::max(data.m_numPoints, 0)), data.m_levels[channel].size(),
                     data.m_timeIndex[channel].size()});
}

// Widens the low/high pair to take in level. FIGURE_NO_VALUE marks a pair with nothing in it yet,
// so the first level sets both ends. Non-finite levels and levels at or below MISSING_LEVEL are
// passed over, so gaps never pull the low end down.
void Widen(float& low, float& high, float level)
{
    if (!std::isfinite(level) || level <= MISSING_LEVEL)
        return;
    if (low == FIGURE_NO_VALUE || level < low)
        low = level;
    if (high == FIGURE_NO_VALUE || level > high)
        high = level;
}

// Maps each plotted point's time index to a column and widens that column's loudness or peak
// range. It then marks every column an over run touches, from the run's start up to end - 1, or
// only its start column when the run has no length.
std::vector<PictureColumn> Picture(const PlotFiles& files, int columns, const LoudnessProfile& profile)
{
    std::vector<PictureColumn> picture(static_cast<std::size_t>(columns));
    // Example with 720 columns: x = 7200 (one hour) gives 7200 * 720 / 172800 = 30. The product is
    // taken in long long because columns can reach DAY_END, and x = DAY_END would give columns
    // itself, which the clamp pulls back to the last column.
    auto column = [columns](int x) {
        return std::clamp(int((long long)x * columns / DAY_END), 0, columns - 1);
    };
    for (const CurveListData* data : files)
    {
        // The plotted loudness curve: ITU loudness, else IRT loudness.
        int loudness = FirstChannelOf(*data, 4);
        if (loudness < 0)
            loudness = FirstChannelOf(*data, 3);
        // The PEAK curve is the first channel of type 0; its levels fill the peak range of each
        // column.
        const int peak = FirstChannelOf(*data, 0);
        if (loudness >= 0)
        {
            for (std::size_t k = 0, n = PointCount(*data, loudness); k < n; ++k)
            {
                PictureColumn& c = picture[std::size_t(column(data->m_timeIndex[loudness][k]))];
                Widen(c.loudnessLow, c.loudnessHigh, data->m_levels[loudness][k]);
            }
        }
        if (peak >= 0)
        {
            for (std::size_t k = 0, n = PointCount(*data, peak); k < n; ++k)
            {
                PictureColumn& c = picture[std::size_t(column(data->m_timeIndex[peak][k]))];
                const float level = data->m_levels[peak][k];
                Widen(c.peakLow, c.peakHigh, level);
            }
        }
    }
    // The overs by the profile's own rule, so the picture marks what the
    // figures count.
    for (const OverRun& run : TruePeakOverRuns(files, 0, DAY_END, profile))
        for (int x = column(run.start); x <= column(std::max(run.start, run.end - 1)); ++x)
            picture[std::size_t(x)].over = true;
    return picture;
}

} // namespace

std::vector<wxArrayString> DayFileGroups(const wxString& dir, const wxDateTime& date, bool* listed)
{
    wxArrayString found;
    {
        // An unreadable directory finds nothing, as in the viewer's day list.
        wxLogNull quiet;
        wxDir listing(dir);
        // This is set whether or not the listing succeeds, so a caller can tell a directory it
        // cannot read from a day without files.
        if (listed)
            *listed = listing.IsOpened();
        wxString name;
        // Matches the date anywhere in the name, with the .ldf extension; wxDIR_FILES leaves
        // directories out.
        const wxString pattern = wxString::Format("*%s*.ldf", date.Format("%Y-%m-%d"));
        for (bool more = listing.IsOpened() && listing.GetFirst(&name, pattern, wxDIR_FILES); more;
             more = listing.GetNext(&name))
            found.Add(name);
    }
    // Sorting first makes the grouping, and the choice of which case variant is kept, independent
    // of the order the directory lists its entries.
    found.Sort();

    std::vector<wxArrayString> groups;
    std::set<wxString> seen;
    for (const wxString& name : found)
    {
        // Names are compared without case: of names that differ only in case, the first in sort
        // order is kept and the others are skipped.
        if (!seen.insert(name.Lower()).second)
            continue;
        // A name joins the first group holding a file of the same client and day, else it starts a
        // new group. A new group always holds one name, so SameClientAndDay's empty-plot rule
        // never matches here.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const wxArrayString& g) { return SameClientAndDay(name, g); });
        if (group != groups.end())
            group->Add(name);
        else
            groups.emplace_back().Add(name);
    }
    return groups;
}

ReportRow ReportRowFor(const PlotFiles& files, int start, int end, const LoudnessProfile& profile)
{
    ReportRow row;
    row.start = start;
    row.end = end;
    row.figures = UpdateAverages(files, start, end, true);
    if (!files.empty())
        HideMissingFigures(AverageItemsFor(*files.back()), row.figures);
    row.compliance = ComputeComplianceFigures(files, start, end, profile);
    // Judged last, since the verdict needs both the figures (after the hidden items) and the
    // compliance figures.
    row.verdict = JudgeRange(row.figures, true, row.compliance, profile);
    return row;
}

int BuildDayReport(const wxString& dir, const wxDateTime& date, const DayReportOptions& options,
                   DayReport& report, wxString& error)
{
    // Reset first so that a reused report keeps nothing from an earlier day. A null profile
    // becomes the None profile, so report.profile is set from here on.
    report = DayReport();
    report.dir = dir;
    report.date = date;
    report.profile = options.profile ? options.profile : &NoProfile();
    const LoudnessProfile& profile = *report.profile;
    // A directory that cannot be listed is no empty day.
    bool listed = false;
    const std::vector<wxArrayString> groups = DayFileGroups(dir, date, &listed);
    if (!listed)
    {
        error = dir + ": cannot open directory";
        return REPORT_CANNOT_OPEN;
    }

    for (const wxArrayString& group : groups)
    {
        // loaded owns the group's curve data and files points into it. Both go out of scope at the
        // end of each group, which frees that group's curves before the next one loads.
        std::vector<std::unique_ptr<CurveListData>> loaded;
        PlotFiles files;
        wxArrayString readable;
        for (const wxString& name : group)
        {
            const wxString path = wxFileName(dir, name).GetFullPath();
            DataLogFile file;
            // A file still being written or damaged must not cost the report
            // the rest of the day: it is left out and named.
            if (!file.Open(path, 1))
            {
                report.skipped.push_back(
                    {name, file.OpenError() == LOG_NOT_A_REGULAR_FILE ? "not a regular file" : "cannot open file"});
                continue;
            }
            if (file.ReadHeader() != LOG_OK)
            {
                report.skipped.push_back({name, "not a loudness log file"});
                continue;
            }
            loaded.push_back(NewCurveListData(file));
            LoadCurves(*loaded.back(), file);
            files.push_back(loaded.back().get());
            readable.Add(name);
        }
        if (files.empty())
            continue;

        ClientDay client;
        StrHlp split;
        // The client name is taken from the first readable file; all files in the group share
        // client and day.
        client.client = split.GetField(0, readable[0], '_');
        client.files = readable;
        for (const CurveListData* data : files)
        {
            // Files without points add nothing to the record times. A first time can fall before
            // midnight: a first record at 00:00:00.500 in sub-value mode with an 800 ms span gives
            // -300, which is held at 0.
            if (data->m_numPoints <= 0)
                continue;
            if (client.firstMs < 0 || data->m_firstTimeMs < client.firstMs)
                client.firstMs = std::max(data->m_firstTimeMs, 0);
            client.lastMs = std::max(client.lastMs, data->m_lastTimeMs);
        }
        client.day = ReportRowFor(files, 0, DAY_END, profile);
        if (options.hourly)
        {
            // Hours as the figures take points: after the start, up to the end.
            bool used[24] = {};
            for (const CurveListData* data : files)
            {
                if (data->m_channelCount == 0)
                    continue;
                // Hours are taken from channel 0's points only. A point at x belongs to hour (x -
                // 1) / HOUR, so each range runs from after its start up to its end: x = 7200 falls
                // in hour 0, x = 7201 in hour 1, and x = 0 in no hour.
                for (std::size_t k = 0, n = PointCount(*data, 0); k < n; ++k)
                {
                    const int x = data->m_timeIndex[0][k];
                    if (x > 0 && x <= DAY_END)
                        used[(x - 1) / HOUR] = true;
                }
            }
            for (int h = 0; h < 24; ++h)
                if (used[h])
                    client.hours.push_back(ReportRowFor(files, h * HOUR, (h + 1) * HOUR, profile));
        }
        if (options.pictureColumns > 0)
            client.picture = Picture(files, std::min(options.pictureColumns, DAY_END), profile);
        report.clients.push_back(std::move(client));
    }
    return REPORT_OK;
}
