/*
 * Computes range figures over a plot's files, going on from the previous update when CanResume
 * allows. Afresh, every file but the last is walked into the sub-value and point states, which are
 * then snapshotted, and the last file is walked while its stopping point is recorded. Resuming
 * continues the last file from that point, or restarts it from the snapshot when it was never
 * entered.
 */
#include "core/GrowingRangeFigures.h"

#include <algorithm>
#include <cmath>

namespace
{

// Start value of both peak maxima; any point level above it replaces it.
constexpr float LOWEST_PEAK = -144.0f;

std::size_t SubCount(const CurveListData* file)
{
    return file ? SubValueCount(*file) : 0;
}

int PointCount(const CurveListData* file)
{
    return file ? file->m_numPoints : 0;
}

} // namespace

GrowingRangeFigures::GrowingRangeFigures() : m_powers(std::make_unique<LevelPowerCache>()) {}

GrowingRangeFigures::~GrowingRangeFigures() = default;

bool GrowingRangeFigures::CanResume(const PlotFiles& files, int start, int end,
                                    unsigned unsettled) const
{
    // Anything but a grown end means afresh, such as a moved start or a changed unsettled count;
    // end going from 100 to 120 with the start kept may resume.
    if (!m_valid || files != m_files || files.empty() || start != m_start || end < m_end ||
        unsettled != m_unsettled)
        return false;
    const std::size_t last = files.size() - 1;
    // Files before the last must be unchanged; the last may only have grown.
    for (std::size_t i = 0; i < last; ++i)
        if (SubCount(files[i]) != m_subCounts[i] || PointCount(files[i]) != m_pointCounts[i])
            return false;
    return SubCount(files[last]) >= m_subCounts[last] && PointCount(files[last]) >= m_pointCounts[last];
}

void GrowingRangeFigures::SubFile(const CurveListData* file, SubState& st, LastFile& at, bool resume)
{
    if (!file)
        return;
    if (!resume)
    {
        at = LastFile();
        // If the walk cannot start, entered stays false and a later update restarts this file from
        // the before-last snapshot.
        if (!StartSubValueFile(*file, m_startMs, m_endMs, st.walk))
            return;
        at.entered = true;
    }
    // Goes on from at.next and returns where it stopped, so a resumed call adds only new
    // sub-values to the counters.
    at.next = WalkSubValueFile(
        *file, at.next, m_startMs, m_endMs, st.walk, *m_powers, [&](float v) { st.momentary.Add(v); },
        [&](float level) { st.shortTerm.Add(level); });
}

void GrowingRangeFigures::PointFile(const CurveListData* file, PointState& st, LastFile& at,
                                    bool resume, std::size_t settled)
{
    if (!file || file->m_channelCount == 0)
        return;
    if (!resume)
    {
        at = LastFile();
        // Time indexes are half-second steps: index 10 is 5000 ms. A file ending before the start
        // is skipped and not entered.
        if (file->m_lastTimeMs < static_cast<long long>(m_start) * 500)
            return;
        at.entered = true;
    }
    // A negative channel index leaves the figure it feeds out for this file.
    const int peak = FirstChannelOf(*file, 0);
    const int qppm = FirstChannelOf(*file, 2);
    const int loudness = FirstChannelOf(*file, 4);
    const int irt = FirstChannelOf(*file, 3);
    // Example: 50 points with 3 unsettled gives settled 47, so indexes 47 to 49 are left to the
    // tail pass.
    const std::size_t points =
        std::min({std::size_t(std::max(file->m_numPoints, 0)), file->m_timeIndex[0].size(), settled});
    const int* times = file->m_timeIndex[0].data();
    std::size_t k = at.next;
    for (; k < points; ++k)
    {
        // Start is exclusive and end inclusive: with start 10 and end 20, time 10 is skipped and
        // 20 counts. The first point past the end stops the pass.
        if (times[k] > m_end)
            break;
        if (times[k] <= m_start)
            continue;
        if (peak >= 0)
        {
            st.anyPeak = true;
            st.tp = std::max(st.tp, file->m_levels[peak][k]);
        }
        if (qppm >= 0 && file->m_levels[qppm][k] > st.qp)
            st.qp = file->m_levels[qppm][k];
        ++st.count;
        if (irt >= 0)
        {
            st.irtSum += m_powers->Power(file->m_levels[irt][k]);
            ++st.irtCount;
        }
        if (m_withLoudness && loudness >= 0)
        {
            st.ituSum += m_powers->Power(file->m_levels[loudness][k]);
            ++st.ituCount;
        }
    }
    // The stopping point is kept, so a later, larger end picks up from the first point not yet
    // taken.
    at.next = k;
}

RangeFigures GrowingRangeFigures::Update(const PlotFiles& files, int start, int end, bool showAsLUFS,
                                         unsigned unsettled)
{
    // Must run before the members below are overwritten, since it compares against the previous
    // update.
    m_resumed = CanResume(files, start, end, unsettled);
    m_start = start;
    m_end = end;
    m_startMs = static_cast<long long>(start) * 500;
    m_endMs = static_cast<long long>(end) * 500;
    m_unsettled = unsettled;

    if (!m_resumed)
    {
        m_files = files;
        SubState fresh;
        fresh.momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        fresh.shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        m_sub = fresh;
        LastFile ignored;
        for (std::size_t i = 0; i + 1 < files.size(); ++i)
            SubFile(files[i], m_sub, ignored, false);
        m_subBeforeLast = m_sub;
        if (!files.empty())
            SubFile(files.back(), m_sub, m_subAt, false);
    }
    else if (m_subAt.entered)
    {
        SubFile(files.back(), m_sub, m_subAt, true);
    }
    else
    {
        // The last file was passed over before; it may count now.
        m_sub = m_subBeforeLast;
        SubFile(files.back(), m_sub, m_subAt, false);
    }

    RangeFigures figures;
    ShowRangeTimes(start, end, figures);
    figures.subValues = m_sub.walk.result;
    SubValueFigures(m_sub.momentary, m_sub.shortTerm, showAsLUFS, figures);

    // Loudness sums come from points only when there are no sub-values; a change in that choice
    // restarts the point pass.
    const bool withLoudness = !figures.subValues;
    const std::size_t settledAll = std::size_t(-1);
    auto settledOf = [&](const CurveListData* file) {
        const int n = PointCount(file);
        return n > int(unsettled) ? std::size_t(n - int(unsettled)) : std::size_t(0);
    };
    if (!m_resumed || withLoudness != m_withLoudness)
    {
        m_withLoudness = withLoudness;
        PointState fresh;
        fresh.tp = LOWEST_PEAK;
        fresh.qp = LOWEST_PEAK;
        m_points = fresh;
        LastFile ignored;
        for (std::size_t i = 0; i + 1 < files.size(); ++i)
            PointFile(files[i], m_points, ignored, false, settledAll);
        m_pointsBeforeLast = m_points;
        if (!files.empty())
            PointFile(files.back(), m_points, m_pointsAt, false, settledOf(files.back()));
    }
    else if (m_pointsAt.entered)
    {
        PointFile(files.back(), m_points, m_pointsAt, true, settledOf(files.back()));
    }
    else
    {
        m_points = m_pointsBeforeLast;
        PointFile(files.back(), m_points, m_pointsAt, false, settledOf(files.back()));
    }
    // The unsettled points count for this update only.
    PointState now = m_points;
    if (!files.empty() && m_pointsAt.entered)
    {
        // A copy of the position, so m_pointsAt stays at the settled end and the tail is summed
        // again next time.
        LastFile tail = m_pointsAt;
        PointFile(files.back(), now, tail, true, settledAll);
    }

    figures.irt = PowerSumLevel(now.irtSum, now.irtCount);
    if (withLoudness)
        figures.ituNoGate[0] = PowerSumLevel(now.ituSum, now.ituCount);
    if (now.count == 0)
    {
        figures.tpMax = FIGURE_NO_VALUE;
        figures.qppmMax = FIGURE_NO_VALUE;
    }
    else
    {
        figures.tpMax = !now.anyPeak || now.tp == SILENT_LEVEL ? FIGURE_NO_VALUE : now.tp;
        figures.qppmMax = now.qp > SILENT_LEVEL ? now.qp : FIGURE_NO_VALUE;
    }
    // An empty or reversed range gives blank figures apart from the sub-value flag, while the
    // state is still stored below.
    if (start >= end)
    {
        const bool subValues = figures.subValues;
        figures = RangeFigures();
        figures.subValues = subValues;
    }

    m_subCounts.clear();
    m_pointCounts.clear();
    for (const CurveListData* file : files)
    {
        m_subCounts.push_back(SubCount(file));
        m_pointCounts.push_back(PointCount(file));
    }
    m_valid = true;
    return figures;
}
