/*
 * Adapts the generic plot frame to a day of loudness data. The constructor sets the time axis,
 * colours, zoom limits and reference line, and SetLevelScale rebuilds the level axis from the
 * settings. The overrides turn canvas positions into time labels and into a level-and-time
 * read-out. TimeIndexAt maps a horizontal position to a time index for both the read-out and
 * GetVisibleRange.
 */
#include "viewer/MyPlotFrame.h"

#include "plot/PlotView.h"
#include "viewer/AppSettings.h"
#include "viewer/ComplianceView.h"
#include "viewer/LoudnessScale.h"

#include <cmath>
#include <cstdlib>

wxIMPLEMENT_DYNAMIC_CLASS(MyPlotFrame, PlotFrame);

wxBEGIN_EVENT_TABLE(MyPlotFrame, PlotFrame)
wxEND_EVENT_TABLE()

namespace {

// Time index at a horizontal canvas position: R / (W / x), rounded half up.
// A plot without width has no time under the pointer: 0.
long TimeIndexAt(double x, double w)
{
    if (w <= 0.0 || x <= 0.0)
        return 0;
    // For example, x = 200 on a plot 800 wide gives TIME_INDEX_DAY / 4. A position at or left of
    // the origin also gives 0.
    return static_cast<long>(std::floor(TIME_INDEX_DAY / (w / x) + 0.5));
}

} // namespace

MyPlotFrame::MyPlotFrame() = default;

MyPlotFrame::MyPlotFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style)
{
    m_titleHeight = 30;
    Create(parent, id, pos, size, style);
    SetXRange(0, TIME_INDEX_DAY);

    m_xMargin = 12;
    UpdatePlotArea();
    Refresh();

    m_fixedXGrid = true;
    m_zoomVertical = false;
    m_pointerInfo = true;

    m_plotBg.Set(0, 80, 0);
    if (m_view)
        m_view->SetBackgroundColour(m_plotBg);
    m_gridColour.Set(0, 128, 0);
    m_hiliteColour.Set(0, 192, 0);
    m_refLineColour.Set(255, 255, 255);
    m_frameBg.Set(32, 32, 48);
    m_textColour.Set(255, 255, 232);
    Refresh();

    SetMaxZoom(3000.0, 20.0);
    // The zoom step grows with the view's current horizontal zoom; without a view it is 10.
    m_zoomStepFactor = static_cast<float>(10.0 * (m_view ? m_view->m_zoomX : 1.0));

    const AppSettings& app = TheSettings();
    m_refLine = true;
    m_refLevel = static_cast<float>(app.m_markerPos);
    SetLevelScale(app.m_offset9dB);
}

void MyPlotFrame::SetLevelScale(bool offset9dB)
{
    m_offset9dB = offset9dB;
    // Old labels are cleared first, so repeated calls replace the ticks instead of stacking them.
    ClearYLabels();
    const bool logScale = TheSettings().m_logScale;
    if (logScale)
        SetYRange(-96.0f, 0.0f, true);
    else
        SetYRange(-48.0f, 0.0f, false);
    for (const LevelTick& tick : LevelScaleTicks(logScale, offset9dB))
        AddYLabel(tick.position, tick.text);
    Refresh();
}

void MyPlotFrame::SetProfile(const LoudnessProfile& profile, bool showAsLUFS)
{
    // Only the address is kept, so the profile must outlive its use by this frame.
    m_profile = &profile;
    m_levelMarks = ProfileLevelMarks(profile, showAsLUFS);
    Refresh();
}

bool MyPlotFrame::FormatXLabel(int x, wxString& label)
{
    // Without a view the zoom counts as below the first step.
    return TimeAxisLabel(x, m_view ? m_view->m_zoomX : 1.0, label);
}

wxString MyPlotFrame::GetPointInfo(int x, int y)
{
    if (m_pointCount == 0)
        return wxString();

    const double w = m_plotW;
    // The index is halved, giving whole seconds on the half-second axis, rounded down.
    const long s = TimeIndexAt(x, w) / 2;

    bool anchored = false;
    long dragged = 0;
    // A press position other than -1 means a drag is in progress. The pressed point, corrected for
    // scroll and margin, gives the dragged span shown on a second clock line.
    if (m_view && m_view->m_downPos.x != -1)
    {
        anchored = true;
        const long s2 = TimeIndexAt(m_view->m_downPos.x + m_view->m_scrollX - m_xMargin, w) / 2;
        dragged = std::labs(s - s2);
    }

    // Invert the level mapping by stepping down, so both scales work alike.
    float level = static_cast<float>(m_yRange.m_fMax);
    const float bottom = static_cast<float>(m_yRange.m_fMin);
    // The loop stops at the first level that maps to row y, or once the row reaches the plot's
    // bottom edge. At 0.001 per step, the -96..0 scale can take up to 96000 steps.
    while (level > bottom)
    {
        bool ok = true;
        const int row = YToPixel(level, ok);
        if (row == y || row >= m_plotY + m_plotH)
            break;
        level -= 0.001f;
    }
    // With the offset display, the shown level is 9 dB above the mapped one.
    if (m_offset9dB)
        level += 9.0f;

    wxString text = wxString::Format("%2.1f dB\n", static_cast<double>(level)) + ClockText(s);
    if (anchored)
        text += "\n" + ClockText(dragged);
    return text;
}

void MyPlotFrame::GetVisibleRange(unsigned& from, unsigned& to) const
{
    const double w = m_plotW;
    const int sx = m_view ? m_view->m_scrollX : 0;
    const double z = m_view ? m_view->m_zoomX : 1.0;
    double f = 0.0;
    from = 0;
    if (sx > m_xMargin)
    {
        f = sx - m_xMargin;
        from = static_cast<unsigned>(TimeIndexAt(f, w));
    }
    const double g = m_plotX + w - 1;
    // The right edge is the left edge plus the plot width divided by the zoom. It is clamped to
    // the x range's maximum, and a non-positive zoom gives 0.
    const long right = z > 0.0 ? TimeIndexAt(f + g / z, w) : 0;
    to = static_cast<unsigned>(std::min<long>(right, m_xRange.m_iMax));
}
