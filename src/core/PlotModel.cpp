/*
 * Holds a plot's files in name order and keeps what is derived from them up to date. Each Add,
 * Reload and Remove recomputes the day's true-peak overs and notifies the observers. A change of
 * range takes the figures afresh and judges them against the profile. Follow runs once per round:
 * it steps each file's follower by a bounded number of records, sets the live tag, and extends a
 * following range to the newest record. It updates the figures through m_growing only when the
 * range reaches the data that existed before the round. filesChanging fires before a file's data
 * is replaced or dropped, so views can let go of pointers into it.
 */
#include "core/PlotModel.h"

#include <wx/log.h>

#include <algorithm>
#include <utility>

namespace {

// The most records one round reads of a file: a file that was far ahead
// catches up over a few rounds, the window stays responsive.
constexpr unsigned FOLLOW_STEP_RECORDS = 4096;
// Half seconds in a day: overs are looked for over the whole of it, and a
// record at midnight holds the day before.
constexpr int DAY_TIME_INDICES = 172800;

} // namespace

// m_profile starts at the no-profile object rather than null, because Judge and FindOvers
// dereference it without checking.
PlotModel::PlotModel()
    : m_profile(&NoProfile())
{
    // Both counters are sized once here and handed to UpdateAverages on every Recompute.
    m_momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    m_shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
}

PlotModel::~PlotModel() = default;

// Built afresh on each call, so it follows the current name order; the pointers stay good only
// until a file's data is replaced or removed.
PlotFiles PlotModel::Files() const
{
    PlotFiles files;
    files.reserve(m_files.size());
    for (const auto& file : m_files)
        files.push_back(file->data.get());
    return files;
}

int PlotModel::Find(const wxString& name) const
{
    // A linear search that returns the first case-insensitive match.
    for (std::size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i]->name.IsSameAs(name, false))
            return static_cast<int>(i);
    return -1;
}

std::size_t PlotModel::Load(const wxString& name, const wxString& path, DataLogFile& file,
                            const AverageWindow& window, const LoadOptions& options)
{
    PlotModelFile entry;
    entry.name = name;
    entry.path = path;
    entry.data = NewCurveListData(file);
    entry.follower = std::make_unique<CurveFollower>();
    // LoadCurves and SmoothLoudness, keeping what following the file needs.
    entry.follower->Load(*entry.data, file, path, window, options);
    // Add sorts the entry in, recomputes the overs and signals filesChanged; the index returned is
    // its position at insertion.
    return Add(std::move(entry));
}

// upper_bound puts a new file after any file whose name compares equal. For example, with "a" and
// "c" listed, a new "b" goes to index 1.
std::size_t PlotModel::Add(PlotModelFile file)
{
    // The list shows the names sorted: files of one client and day by time.
    const auto at = std::upper_bound(m_files.begin(), m_files.end(), file.name,
                                     [](const wxString& name, const auto& f) { return name.Cmp(f->name) < 0; });
    // Taken before the insert, which invalidates `at`.
    const std::size_t index = static_cast<std::size_t>(at - m_files.begin());
    // Read before the move on the next line, which empties file.data.
    m_shownKinds = AverageItemsFor(*file.data);
    m_files.insert(at, std::make_unique<PlotModelFile>(std::move(file)));
    FindOvers();
    if (observers.filesChanged)
        observers.filesChanged();
    return index;
}

bool PlotModel::Reload(std::size_t i, const wxString& averageChoice, const LoadOptions& options)
{
    if (i >= m_files.size())
        return false;
    PlotModelFile& entry = *m_files[i];
    DataLogFile file;
    {
        // Keeps its curves; the next round tries again.
        wxLogNull quiet;
        // The file is opened and its header read before the entry is touched, so a failure returns
        // with the old curves still in place.
        if (!file.Open(entry.path, 1) || file.ReadHeader() != LOG_OK)
            return false;
    }
    const AverageWindow window = AverageWindowFor(averageChoice, file.m_logMode, file.m_step);
    // Raised before the data is replaced, because views may still hold curves that point into the
    // old data.
    if (observers.filesChanging)
        observers.filesChanging(&entry);
    entry.data = NewCurveListData(file);
    entry.follower = std::make_unique<CurveFollower>();
    entry.follower->Load(*entry.data, file, entry.path, window, options);
    // With grewAtMs back at 0, this file adds nothing to the live tag in Follow until it grows
    // again.
    entry.grewAtMs = 0;
    entry.unreadable = false;
    m_shownKinds = AverageItemsFor(*entry.data);
    FindOvers();
    Notify(observers.filesChanged);
    return true;
}

void PlotModel::Remove(std::size_t i)
{
    if (i >= m_files.size())
        return;
    if (observers.filesChanging)
        observers.filesChanging(m_files[i].get());
    // Erased only after filesChanging, which needs the file still whole.
    m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
    if (m_files.empty())
    {
        // The next files start afresh: a range chosen on the old ones would
        // leave the new data out.
        m_start = m_end = 0;
        m_range = FollowedRange();
        m_live = false;
        m_sinceGrewMs = -1;
        Notify(observers.tagChanged);
        Notify(observers.rangeChanged);
    }
    FindOvers();
    Notify(observers.filesChanged);
}

void PlotModel::Clear()
{
    // Each file is announced before the clear, for the same reason as in Remove.
    if (observers.filesChanging)
        for (const auto& file : m_files)
            observers.filesChanging(file.get());
    m_files.clear();
    m_shownKinds.clear();
    m_start = m_end = 0;
    m_range = FollowedRange();
    // Forgotten together with the files, since it may refer to their data.
    m_growing.Forget();
    m_figures = RangeFigures();
    m_compliance = ComplianceFigures();
    m_verdict = Verdict();
    m_overs.clear();
    Notify(observers.oversChanged);
    m_live = false;
    m_sinceGrewMs = -1;
    Notify(observers.filesChanged);
    Notify(observers.rangeChanged);
    Notify(observers.tagChanged);
    Notify(observers.figuresChanged);
}

int PlotModel::NewestTimeIndex() const
{
    int newest = -1;
    for (const auto& file : m_files)
    {
        const CurveListData& data = *file->data;
        // Only channel 0's last time index is read. For example, files ending at 7200 and 7300
        // give 7300.
        if (data.m_channelCount > 0 && data.m_numPoints > 0)
            newest = std::max(newest, data.m_timeIndex[0][std::size_t(data.m_numPoints - 1)]);
    }
    return newest;
}

void PlotModel::SetJudging(bool showAsLUFS, const LoudnessProfile& profile)
{
    m_showAsLUFS = showAsLUFS;
    // Only a profile that differs by address reruns FindOvers; showAsLUFS takes effect at the next
    // Recompute.
    if (m_profile == &profile)
        return;
    m_profile = &profile;
    FindOvers();
}

void PlotModel::SetRange(int start, int end)
{
    const bool moved = start != m_start || end != m_end;
    m_start = start;
    m_end = end;
    // rangeChanged fires only when an end moved, but the figures are always recomputed because the
    // data may have changed under the same range.
    if (moved)
        Notify(observers.rangeChanged);
    Recompute();
}

bool PlotModel::FollowFrom(int start)
{
    // FollowedRange decides whether any record lies after start; when none does, m_start and m_end
    // stay as they were.
    if (!m_range.FollowFrom(start, NewestTimeIndex()))
        return false;
    m_start = start;
    m_end = m_range.End();
    Notify(observers.rangeChanged);
    Recompute();
    return true;
}

void PlotModel::Recompute()
{
    // The files may have changed under the same addresses.
    m_growing.Forget();
    // Tells the range, against the current newest record, whether it ends there and should follow.
    m_range.Drawn(m_start, m_end, NewestTimeIndex());
    m_figures = UpdateAverages(Files(), m_start, m_end, m_showAsLUFS, m_momentary, m_shortTerm);
    Judge();
    Notify(observers.figuresChanged);
}

void PlotModel::Judge()
{
    // Cleared first, so that without a range or a profile they stay empty.
    m_compliance = ComplianceFigures();
    m_verdict = Verdict();
    if (!HasRange() || IsNoProfile(*m_profile))
        return;
    m_compliance = ComputeComplianceFigures(Files(), m_start, m_end, *m_profile);
    // Judged on the figures the display shows, as ldftool judges them.
    RangeFigures judged = m_figures;
    HideMissingFigures(m_shownKinds, judged);
    m_verdict = JudgeRange(judged, m_showAsLUFS, m_compliance, *m_profile);
}

void PlotModel::FindOvers()
{
    // Always covers the whole day, from 0 to DAY_TIME_INDICES, whatever range is selected.
    m_overs = TruePeakOverRuns(Files(), 0, DAY_TIME_INDICES, *m_profile);
    Notify(observers.oversChanged);
}

void PlotModel::SetTag(bool live, long long sinceGrewMs)
{
    // Follow calls this every round; observers hear only of real changes.
    if (live == m_live && sinceGrewMs == m_sinceGrewMs)
        return;
    m_live = live;
    m_sinceGrewMs = sinceGrewMs;
    Notify(observers.tagChanged);
}

bool PlotModel::Follow(long long nowMs, const std::function<void(std::size_t)>& reload)
{
    // Taken before any file is stepped, so it marks the data the current figures were built on.
    const int newestBefore = NewestTimeIndex();
    // A range set since the last round is judged on the data it was set on.
    m_range.Drawn(m_start, m_end, newestBefore);
    bool grew = false;
    bool live = false;
    long long grewAt = 0;
    for (std::size_t i = 0; i < m_files.size(); ++i)
    {
        PlotModelFile& file = *m_files[i];
        if (!file.follower)
            continue;
        bool reloaded = false;
        switch (file.follower->Step(FOLLOW_STEP_RECORDS))
        {
        case FollowResult::Grew:
            file.follower->TakeMoved();
            file.grewAtMs = nowMs;
            file.unreadable = false;
            grew = true;
            if (observers.dataGrew)
                observers.dataGrew(i);
            break;
        case FollowResult::Reload:
            // The owner rereads the file, which may reorder m_files, so the loop stops after it.
            reload(i);
            grew = true;
            reloaded = true;
            break;
        case FollowResult::Unreadable:
            if (!file.unreadable && observers.unreadable)
                observers.unreadable(i);
            file.unreadable = true;
            break;
        case FollowResult::Unchanged:
            file.unreadable = false;
            break;
        }
        // The files may have changed order; the next round follows the rest.
        if (reloaded)
            break;
        // Live when any file grew within LIVE_MS. For example, a growth at 95000 ms seen at 100000
        // ms is 5000 ms ago, which is under 10000, so the plot is live.
        live = live || (file.grewAtMs != 0 && nowMs - file.grewAtMs < LIVE_MS);
        grewAt = std::max(grewAt, file.grewAtMs);
    }

    // The time since the latest growth over all files, or -1 when none grew since loading.
    SetTag(live, grewAt == 0 ? -1 : nowMs - grewAt);
    if (!grew)
        return false;

    const int newest = NewestTimeIndex();
    if (m_range.Follows(m_start, m_end))
    {
        // Grown gives the new end of a following range, moved up to the newest record.
        const int end = m_range.Grown(newest);
        if (end != m_end)
        {
            m_end = end;
            Notify(observers.rangeChanged);
        }
    }
    // New points can fall inside the range only when its end reaches the newest record from before
    // the round; otherwise the figures stay as they are.
    if (m_end >= newestBefore && !m_files.empty())
    {
        const PlotModelFile& last = *m_files.back();
        // The last file's unsettled point count is passed on to the incremental update.
        const unsigned unsettled = last.follower ? last.follower->UnsettledPoints() : 0;
        m_figures = m_growing.Update(Files(), m_start, m_end, m_showAsLUFS, unsettled);
        Judge();
        Notify(observers.figuresChanged);
    }
    // Overs are searched again after any growth or reload.
    FindOvers();
    return true;
}
