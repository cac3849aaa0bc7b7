#include "viewer/PlotFollower.h"

#include "core/CurveFollower.h"
#include "core/CurveListData.h"
#include "plot/PlotView.h"
#include "viewer/LoudnessScale.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/PlottedFile.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/listbox.h>
#include <wx/log.h>

#include <algorithm>

namespace {

// The most records one round reads of a file: a file that was far ahead
// catches up over a few rounds, the window stays responsive.
constexpr unsigned FOLLOW_STEP_RECORDS = 4096;
// The tag of a plot whose file grows, and of one whose file stopped.
const wxColour LIVE_TAG(220, 0, 0);
const wxColour STOPPED_TAG(230, 150, 0);

// The curves point into arrays that may have moved.
void RepointCurves(CurveListData& data)
{
    for (int j = 0; j < data.m_channelCount; ++j)
    {
        if (Curve* curve = data.m_channelCurves[j])
        {
            curve->m_count = data.m_numPoints;
            curve->m_xValues = data.m_timeIndex[j].data();
            curve->m_yValues = data.m_levels[j].data();
        }
    }
}

} // namespace

void PlotFollower::Attach(wxListBox* files, MyPlotFrame* frame)
{
    m_files = files;
    m_frame = frame;
}

int PlotFollower::NewestTimeIndex() const
{
    int newest = -1;
    for (unsigned i = 0; i < m_files->GetCount(); ++i)
    {
        const CurveListData& data = *EntryOf(m_files, i)->m_data;
        if (data.m_channelCount > 0 && data.m_numPoints > 0)
            newest = std::max(newest, data.m_timeIndex[0][std::size_t(data.m_numPoints - 1)]);
    }
    return newest;
}

void PlotFollower::RangeDrawn()
{
    // The files may have changed under the same addresses.
    m_figures.Forget();
    m_range.Drawn(m_frame->m_rangeStart, m_frame->m_rangeEnd, NewestTimeIndex());
}

bool PlotFollower::FollowFrom(int start)
{
    if (!m_range.FollowFrom(start, NewestTimeIndex()))
        return false;
    m_frame->m_rangeStart = start;
    m_frame->m_rangeEnd = m_range.End();
    m_frame->Refresh();
    return true;
}

bool PlotFollower::RangeFollows() const
{
    return m_range.Follows(m_frame->m_rangeStart, m_frame->m_rangeEnd);
}

void PlotFollower::Reset()
{
    m_frame->m_tagText.clear();
    m_live = false;
    m_range = FollowedRange();
}

void PlotFollower::ShowLiveTag(bool live, long long sinceGrewMs)
{
    wxString text;
    if (live)
        text = _("LIVE");
    else if (sinceGrewMs >= 0)
        text = RecordAgeText(sinceGrewMs);
    const wxColour colour = live ? LIVE_TAG : STOPPED_TAG;
    if (text == m_frame->m_tagText && colour == m_frame->m_tagColour)
        return;
    m_frame->m_tagText = text;
    m_frame->m_tagColour = colour;
    m_frame->m_tagTextColour = live ? *wxWHITE : *wxBLACK;
    m_frame->RefreshRect(wxRect(0, 0, m_frame->GetClientSize().x, m_frame->m_titleHeight + 1), false);
}

void PlotFollower::ShowFigures(bool showAsLUFS, const Window& window)
{
    if (m_files->IsEmpty())
        return;
    const PlottedFile* last = EntryOf(m_files, m_files->GetCount() - 1);
    const unsigned unsettled = last->m_follower ? last->m_follower->UnsettledPoints() : 0;
    window.showFigures(m_figures.Update(FilesOf(m_files), m_frame->m_rangeStart, m_frame->m_rangeEnd,
                                        showAsLUFS, unsettled));
}

void PlotFollower::ScrollToNewest(int newest, unsigned visibleTo)
{
    MyPlotFrame* frame = m_frame;
    bool ok = false;
    const int shift = frame->XToPixel(newest, ok) - frame->XToPixel(int(visibleTo), ok);
    if (shift <= 0)
        return;
    frame->ScrollAll(frame->m_view->m_scrollX + shift, frame->m_view->m_scrollY, false);
    // The visible range rounds to whole time indices: at some widths the
    // newest point misses it by one pixel.
    unsigned shownFrom = 0, shownTo = 0;
    frame->GetVisibleRange(shownFrom, shownTo);
    if (shownTo < unsigned(newest))
        frame->ScrollAll(frame->m_view->m_scrollX + 1, frame->m_view->m_scrollY, false);
    frame->UpdateScrollBars();
}

bool PlotFollower::Follow(long long nowMs, bool showAsLUFS, const Window& window)
{
    MyPlotFrame* frame = m_frame;
    const int newestBefore = NewestTimeIndex();
    // A range drawn since the last round is judged on the data it was drawn on.
    m_range.Drawn(frame->m_rangeStart, frame->m_rangeEnd, newestBefore);
    unsigned visibleFrom = 0, visibleTo = 0;
    frame->GetVisibleRange(visibleFrom, visibleTo);
    const bool following = newestBefore >= 0 && unsigned(newestBefore) >= visibleFrom &&
                           unsigned(newestBefore) <= visibleTo;
    bool grew = false;
    bool live = false;
    long long grewAt = 0;
    for (unsigned i = 0; i < m_files->GetCount(); ++i)
    {
        PlottedFile* entry = EntryOf(m_files, i);
        if (!entry->m_follower)
            continue;
        switch (entry->m_follower->Step(FOLLOW_STEP_RECORDS))
        {
        case FollowResult::Grew:
            entry->m_follower->TakeMoved();
            RepointCurves(*entry->m_data);
            entry->m_grewAtMs = nowMs;
            entry->m_unreadable = false;
            grew = true;
            break;
        case FollowResult::Reload:
            window.reload(i);
            grew = true;
            // The list may have changed order; the next round follows the rest.
            i = m_files->GetCount();
            continue;
        case FollowResult::Unreadable:
            if (!entry->m_unreadable)
                window.unreadable(m_files->GetString(i) + ": " +
                                  _("cannot be read now; the plot keeps what was read."));
            entry->m_unreadable = true;
            break;
        case FollowResult::Unchanged:
            entry->m_unreadable = false;
            break;
        }
        live = live || (entry->m_grewAtMs != 0 && nowMs - entry->m_grewAtMs < LIVE_MS);
        grewAt = std::max(grewAt, entry->m_grewAtMs);
    }

    m_live = live;
    ShowLiveTag(live, grewAt == 0 ? -1 : nowMs - grewAt);
    if (!grew)
        return false;

    const int newest = NewestTimeIndex();
    if (m_range.Follows(frame->m_rangeStart, frame->m_rangeEnd))
        frame->m_rangeEnd = m_range.Grown(newest);
    if (frame->m_rangeEnd >= newestBefore)
        ShowFigures(showAsLUFS, window);
    if (following && newest >= 0 && unsigned(newest) > visibleTo && frame->m_view)
        ScrollToNewest(newest, visibleTo);
    frame->MarkOvers(FilesOf(m_files));
    if (frame->m_view)
        frame->m_view->InvalidateData();
    frame->Refresh();
    return true;
}

wxArrayString DayFiles(const wxString& dir, const wxDateTime& day)
{
    const wxString pattern = wxString::Format("*%s*.ldf", day.Format("%Y-%m-%d"));
    wxArrayString found;
    wxLogNull quiet;
    wxDir reader(dir);
    wxString name;
    for (bool more = reader.IsOpened() && reader.GetFirst(&name, pattern, wxDIR_FILES); more;
         more = reader.GetNext(&name))
        found.Add(name);
    return found;
}
