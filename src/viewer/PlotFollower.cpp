/*
 * Keeps a plot frame in step with its PlotModel while the log files grow. Attach must run first,
 * because every method dereferences the model and frame pointers it stores. Follow copies the
 * frame's drawn range into the model and notes whether the newest record is in view. It then lets
 * the model read, scrolls along if the newest record was in view, and marks the view's data stale.
 * Repoint re-aims curves at arrays a read may have moved, and ShowLiveTag repaints the title strip
 * only when its text or colour changes. DayFiles lists one day's log files in a directory.
 */
#include "viewer/PlotFollower.h"

#include "core/PlotModel.h"
#include "plot/PlotView.h"
#include "viewer/LoudnessScale.h"
#include "viewer/MyPlotFrame.h"

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/log.h>

// The frame and the model must agree on how long a file stays live; the build fails if the two
// constants differ.
static_assert(PlotFollower::LIVE_MS == PlotModel::LIVE_MS);

namespace {

// The tag of a plot whose file grows, and of one whose file stopped.
const wxColour LIVE_TAG(220, 0, 0);
const wxColour STOPPED_TAG(230, 150, 0);

} // namespace

void PlotFollower::Attach(PlotModel* model, MyPlotFrame* frame)
{
    m_model = model;
    m_frame = frame;
}

bool PlotFollower::IsLive() const
{
    return m_model->IsLive();
}

void PlotFollower::Repoint(std::size_t file)
{
    // The curves point straight into these vectors, so Repoint must run again after anything that
    // may reallocate them.
    CurveListData& data = *m_model->File(file).data;
    for (int j = 0; j < data.m_channelCount; ++j)
    {
        // A channel with no curve is skipped.
        if (Curve* curve = data.m_channelCurves[j])
        {
            curve->m_count = data.m_numPoints;
            curve->m_xValues = data.m_timeIndex[j].data();
            curve->m_yValues = data.m_levels[j].data();
        }
    }
}

void PlotFollower::ShowLiveTag()
{
    const bool live = m_model->IsLive();
    // A negative value means no growth has been seen, which leaves the text empty and clears the
    // tag.
    const long long sinceGrewMs = m_model->SinceGrewMs();
    wxString text;
    if (live)
        text = _("LIVE");
    else if (sinceGrewMs >= 0)
        text = RecordAgeText(sinceGrewMs);
    const wxColour colour = live ? LIVE_TAG : STOPPED_TAG;
    // Returning on an unchanged tag spares a repaint of the title strip on every round.
    if (text == m_frame->m_tagText && colour == m_frame->m_tagColour)
        return;
    m_frame->m_tagText = text;
    m_frame->m_tagColour = colour;
    m_frame->m_tagTextColour = live ? *wxWHITE : *wxBLACK;
    // Only the title strip, one pixel taller than m_titleHeight, is invalidated, without erasing
    // the background.
    m_frame->RefreshRect(wxRect(0, 0, m_frame->GetClientSize().x, m_frame->m_titleHeight + 1), false);
}

void PlotFollower::ScrollToNewest(int newest, unsigned visibleTo)
{
    MyPlotFrame* frame = m_frame;
    bool ok = false;
    // shift is the pixel distance from the visible right edge to the newest point. For example,
    // newest at pixel 900 and visibleTo at pixel 860 scroll by 40; zero or less means it is
    // already shown.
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

bool PlotFollower::Follow(long long nowMs, const std::function<void(std::size_t)>& reload)
{
    MyPlotFrame* frame = m_frame;
    // A range drawn since the last round is judged on the data it was drawn on.
    if (frame->m_rangeStart != m_model->RangeStart() || frame->m_rangeEnd != m_model->RangeEnd())
        m_model->SetRange(frame->m_rangeStart, frame->m_rangeEnd);
    // The newest index and the visible range are taken before the model reads, since after the
    // read the newest index has moved past visibleTo.
    const int newestBefore = m_model->NewestTimeIndex();
    unsigned visibleFrom = 0, visibleTo = 0;
    frame->GetVisibleRange(visibleFrom, visibleTo);
    // With no data yet the newest index is negative and following is false.
    const bool following = newestBefore >= 0 && unsigned(newestBefore) >= visibleFrom &&
                           unsigned(newestBefore) <= visibleTo;
    // When nothing grew, nothing is redrawn.
    if (!m_model->Follow(nowMs, reload))
        return false;
    const int newest = m_model->NewestTimeIndex();
    // Only a view that showed the newest point before the read is scrolled; a view moved back to
    // older data stays where it is.
    if (following && newest >= 0 && unsigned(newest) > visibleTo && frame->m_view)
        ScrollToNewest(newest, visibleTo);
    // The view caches its drawn data, so new points need InvalidateData before Refresh shows them.
    if (frame->m_view)
        frame->m_view->InvalidateData();
    frame->Refresh();
    return true;
}

wxArrayString DayFiles(const wxString& dir, const wxDateTime& day)
{
    // Matches any .ldf name that holds the day as YYYY-MM-DD anywhere in it.
    const wxString pattern = wxString::Format("*%s*.ldf", day.Format("%Y-%m-%d"));
    wxArrayString found;
    // wxLogNull silences wxDir's message for a missing or unreadable directory, which then yields
    // an empty list.
    wxLogNull quiet;
    wxDir reader(dir);
    wxString name;
    // Only plain files are listed, as bare names without the directory.
    for (bool more = reader.IsOpened() && reader.GetFirst(&name, pattern, wxDIR_FILES); more;
         more = reader.GetNext(&name))
        found.Add(name);
    return found;
}
