// The frame: zoom steps and anchors, scroll bars, ShowXRange, zoom buttons,
// the legend and its menu.
#include "PlotTestFixture.h"

#include "plot/PlotIds.h"
#include "widgets/tbxButton.h"

#include <wx/dcmemory.h>
#include <wx/scrolbar.h>

using PlotFrameTest = PlotFixture;

TEST_F(PlotFrameTest, ZoomStepKeepsTheLeftEdgeAtTheStartAndTheCentreElsewhere)
{
    AddDay();
    // A step factor of 2000 makes one ZoomInX jump well past zoom 2; starting unscrolled, the view
    // stays at scroll 0 and the left margin pixel still holds the range start, 0.
    m_plot->m_zoomStepFactor = 2000.0f;
    m_plot->ZoomInX();
    EXPECT_GT(View()->m_zoomX, 2.0);
    EXPECT_EQ(View()->m_scrollX, 0);
    EXPECT_EQ(ValueAt(m_plot->m_xMargin), 0);

    const int cw = View()->GetClientSize().x;
    // Scrolled a third of the way in, the view is off the start, so from here on zooming is
    // expected to keep the centre rather than the left edge.
    m_plot->ScrollAll(View()->GetVirtualSize().x / 3, 0, false);
    for (int step = 0; step < 2; ++step) {
        // The canvas, margins included, scales about the centre, so the value
        // there moves by a pixel or two; zooming at the edge would move it
        // by hundreds.
        const int centre = ValueAt(cw / 2);
        const double before = UnitsPerPixel();
        step == 0 ? m_plot->ZoomInX() : m_plot->ZoomOutX();
        // Taking the larger of the units per pixel before and after the step keeps the tolerance
        // at three pixels of the coarser zoom, whether zooming in or out.
        EXPECT_NEAR(ValueAt(cw / 2), centre, 3 * std::max(before, UnitsPerPixel())) << step;
        // After every step the X axis strip carries the same scroll offset as the view.
        EXPECT_EQ(m_plot->m_axisX->m_scrollX, View()->m_scrollX);
    }
}

TEST_F(PlotFrameTest, ResizingAZoomedPlotKeepsItsEdgeValues)
{
    AddDay();
    m_plot->ZoomAt(wxHORIZONTAL, false, 20.0);
    m_plot->ZoomAt(wxVERTICAL, false, 4.0);
    // Scrolled to half the width and a third of the height, both edges lie away from the canvas
    // start and its margins.
    m_plot->ScrollAll(View()->GetVirtualSize().x / 2, View()->GetVirtualSize().y / 3, false);
    const int left = ValueAt(0);
    const double top = TopValue();
    double row = 0.0; // the largest vertical step of a pixel so far
    for (wxSize size : {wxSize(950, 400), wxSize(500, 200), wxSize(800, 300)}) {
        m_plot->SetSize(size);
        // Resizing changes the canvas but not the zoom factor.
        EXPECT_EQ(View()->m_zoomX, 20.0);
        EXPECT_NEAR(ValueAt(0), left, UnitsPerPixel() + 1) << size.x;
        // One pixel row spans the y range divided by the plot height; keeping the maximum over the
        // sizes fits the tolerance to the shortest plot seen.
        row = std::max(row, (m_plot->m_yRange.m_fMax - m_plot->m_yRange.m_fMin) / m_plot->m_plotH);
        EXPECT_NEAR(TopValue(), top, 2 * row) << size.x;
        EXPECT_EQ(m_plot->m_axisX->m_scrollX, View()->m_scrollX);
        EXPECT_EQ(m_plot->m_axisY->m_scrollY, View()->m_scrollY);
    }
}

TEST_F(PlotFrameTest, ResizingAPlotZoomedAtItsStartKeepsTheMargins)
{
    // The margins do not zoom: an edge inside one stays where it is, so the
    // first value's grid line and label stay in view.
    AddDay();
    m_plot->ZoomAt(wxHORIZONTAL, false, 20.0);
    m_plot->ZoomAt(wxVERTICAL, false, 4.0);
    // The starts are the canvas origin, a point inside both margins, and exactly the margin
    // widths; each is expected to survive every resize unchanged.
    for (wxPoint start : {wxPoint(0, 0), wxPoint(3, 2), wxPoint(m_plot->m_xMargin, m_plot->m_yMargin)}) {
        // Restoring 800 by 300 before scrolling makes each start begin from the same canvas.
        m_plot->SetSize(800, 300);
        m_plot->ScrollAll(start.x, start.y, false);
        for (wxSize size : {wxSize(950, 400), wxSize(500, 200), wxSize(800, 300)}) {
            m_plot->SetSize(size);
            EXPECT_EQ(View()->GetScrollPos(), start) << start.x << " at " << size.x;
            EXPECT_EQ(m_plot->m_axisX->m_scrollX, start.x);
            EXPECT_EQ(m_plot->m_axisY->m_scrollY, start.y);
        }
    }
}

TEST_F(PlotFrameTest, ScrollBarsShowOnlyWhenZoomedInTheirDirection)
{
    AddDay();
    EXPECT_FALSE(m_plot->m_hScroll->IsShown());
    EXPECT_FALSE(m_plot->m_vScroll->IsShown());

    m_plot->ZoomAt(wxHORIZONTAL, true, 5.0);
    EXPECT_TRUE(m_plot->m_hScroll->IsShown());
    EXPECT_FALSE(m_plot->m_vScroll->IsShown());
    EXPECT_EQ(m_plot->m_hScroll->GetRange(), View()->GetVirtualSize().x);
    // The range is the virtual width and the thumb the client width, so the thumb's share of the
    // bar is the visible share of the canvas.
    EXPECT_EQ(m_plot->m_hScroll->GetThumbSize(), View()->GetClientSize().x);

    m_plot->ZoomAt(wxVERTICAL, true, 3.0);
    EXPECT_TRUE(m_plot->m_vScroll->IsShown());

    // The bar moves the view and the axis together.
    wxScrollEvent scroll(wxEVT_SCROLL_THUMBTRACK, ID_HSCROLL, 700, wxHORIZONTAL);
    scroll.SetEventObject(m_plot->m_hScroll);
    // The thumb-track event at 700 goes through the frame's own handler, as dragging the bar
    // would.
    m_plot->GetEventHandler()->ProcessEvent(scroll);
    EXPECT_EQ(View()->m_scrollX, 700);
    EXPECT_EQ(m_plot->m_axisX->m_scrollX, 700);

    m_plot->ResetZoom(true);
    EXPECT_FALSE(m_plot->m_hScroll->IsShown());
    EXPECT_FALSE(m_plot->m_vScroll->IsShown());
}

TEST_F(PlotFrameTest, ShowXRangeFillsTheViewWithTheRange)
{
    AddDay();
    // The horizontal cap of 3000 is what the one-value range below reaches.
    m_plot->SetMaxZoom(3000.0, 20.0);
    m_plot->ShowXRange(43200, 86400);
    // The fit is expected just under 4, with only 1e-9 of slack, so its exact arithmetic is
    // pinned.
    EXPECT_NEAR(View()->m_zoomX, 4.0 - 0.04, 1e-9);
    EXPECT_NEAR(ValueAt(3), 43200, UnitsPerPixel());
    EXPECT_GE(ValueAt(View()->GetClientSize().x - 1), 86400);

    // A zero-width range is held at the maximum zoom; a reversed one, start after end, gives zoom
    // 1.
    m_plot->ShowXRange(1000, 1000);
    EXPECT_EQ(View()->m_zoomX, 3000.0);
    m_plot->ShowXRange(5000, 1000);
    EXPECT_EQ(View()->m_zoomX, 1.0);
}

TEST_F(PlotFrameTest, ZoomButtonsAppearWithTheFirstCurveAndStay)
{
    for (tbxButton* b : {m_plot->m_zoomInX, m_plot->m_zoomOutX, m_plot->m_zoomInY, m_plot->m_zoomOutY})
        EXPECT_FALSE(b->IsShown());
    Curve* curve = AddDay();
    EXPECT_EQ(m_plot->m_pointCount, DAY);
    for (tbxButton* b : {m_plot->m_zoomInX, m_plot->m_zoomOutX, m_plot->m_zoomInY, m_plot->m_zoomOutY})
        EXPECT_TRUE(b->IsShown());

    // Removing curves leaves their samples alone.
    const std::vector<float> before = m_y;
    // Removing one curve and clearing all must leave the fixture's samples and the point count
    // untouched, and the zoom buttons stay shown with no curve left.
    m_plot->RemoveCurve(curve);
    AddDay();
    m_plot->ClearCurves();
    EXPECT_EQ(m_plot->m_curves.GetCount(), 0u);
    EXPECT_EQ(m_y, before);
    EXPECT_EQ(m_plot->m_pointCount, DAY);
    EXPECT_TRUE(m_plot->m_zoomInX->IsShown());

    // A zoom button click zooms.
    wxCommandEvent click(TBXBUTTON_CLICKED, ID_ZOOMINY);
    // The click command for ID_ZOOMINY is expected to give a vertical zoom of 2.
    m_plot->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(View()->m_zoomY, 2.0);
}

TEST_F(PlotFrameTest, GroupedCurvesShowOneEntryAndToggleTogether)
{
    // A and C are given the same group, 1, and share one entry; B and D, given -1, each draw their
    // own.
    Curve* a = AddDay(1, "A");
    Curve* b = AddDay(-1, "B");
    Curve* c = AddDay(1, "C");
    Curve* d = AddDay(-1, "D");
    // LegendEntries lists only the curves that draw an entry, in order.
    EXPECT_EQ(LegendEntries(m_plot->m_curves), (std::vector<const Curve*>{a, b, d}));
    EXPECT_LT(a->m_legendRect.GetRight(), b->m_legendRect.x);
    EXPECT_LT(b->m_legendRect.GetRight(), c->m_legendRect.x); // C keeps its slot

    auto click = [&](const Curve* on) {
        const wxPoint p = on->m_legendRect.GetPosition() + wxPoint(2, 2);
        Mouse(wxEVT_LEFT_DOWN, p.x, p.y, false, false, 0, m_plot);
    };
    auto shown = [&] { return std::vector<bool>{a->m_visible, b->m_visible, c->m_visible, d->m_visible}; };
    // The slot of a curve that draws no entry is empty title strip: neither
    // a click nor the menu reaches anything there.
    m_parent->SetFocus();
    click(c);
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(wxWindow::FindFocus(), View());
    EXPECT_EQ(m_plot->LegendCurveAt(c->m_legendRect.GetPosition() + wxPoint(2, 2)), nullptr);
    int position = -1;
    // On D's slot LegendCurveAt returns D and sets the position to its index among all four
    // curves, 3.
    EXPECT_EQ(m_plot->LegendCurveAt(d->m_legendRect.GetPosition() + wxPoint(2, 2), &position), d);
    EXPECT_EQ(position, 3); // menu ids count every curve, drawn or not

    click(a);
    // A's entry hides A together with C, its group partner; B's entry toggles only B; a second
    // click on A shows A and C again.
    EXPECT_EQ(shown(), (std::vector<bool>{false, true, false, true}));
    click(b);
    EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, true}));
    click(a);
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, true}));

    // A click beside every entry only moves the focus to the view.
    m_parent->SetFocus();
    // Forty pixels right of the last entry, at y 5, is title strip with no entry.
    Mouse(wxEVT_LEFT_DOWN, d->m_legendRect.GetRight() + 40, 5, false, false, 0, m_plot);
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(wxWindow::FindFocus(), View());
}

namespace {

// Overrides OnCurveProperties to only record its argument, so a test can see which curve a menu id
// reached.
class PropertiesPlot : public PlotFrame
{
public:
    using PlotFrame::PlotFrame;
    void OnCurveProperties(Curve* curve) override { m_asked = curve; }
    Curve* m_asked = nullptr;
};

} // namespace

class PlotLegendMenuTest : public PlotFixture
{
protected:
    // Builds the recording subclass, sized 800 by 300 with an x range of 0 to DAY.
    PlotFrame* Make() override
    {
        auto* plot = new PropertiesPlot(m_parent, PLOT_ID, wxPoint(0, 0), wxSize(800, 300));
        plot->SetXRange(0, DAY);
        return plot;
    }
    // Sends a menu command with the given id straight to the frame's handler, as picking a menu
    // item would.
    void Choose(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        m_plot->GetEventHandler()->ProcessEvent(e);
    }
};

TEST_F(PlotLegendMenuTest, MenuIdsAddressEveryCurve)
{
    std::vector<Curve*> curves;
    for (int i = 0; i < 40; ++i)
        curves.push_back(AddDay(i == 30 || i == 35 ? 7 : -1, wxString::Format("c%d", i)));
    auto* plot = static_cast<PropertiesPlot*>(m_plot);

    for (int i : {0, 16, 17, 20, 36, 39}) {
        Choose(LegendPropertiesId(i));
        EXPECT_EQ(plot->m_asked, curves[i]) << i;
        Choose(LegendShowId(i));
        EXPECT_FALSE(curves[i]->m_visible) << i;
        Choose(LegendShowId(i));
        EXPECT_TRUE(curves[i]->m_visible) << i;
    }
    // Hiding 35 through its show id hides 30 as well, since the two share a group.
    Choose(LegendShowId(35));
    EXPECT_FALSE(curves[30]->m_visible);
    EXPECT_FALSE(curves[35]->m_visible);

    // Ids past the last curve belong to someone else.
    plot->m_asked = nullptr;
    // Index 40 is past the last curve and ID_LEGEND_MENU - 1 lies below the first id; neither may
    // ask for properties or change any curve's visibility.
    Choose(LegendPropertiesId(40));
    Choose(ID_LEGEND_MENU - 1);
    EXPECT_EQ(plot->m_asked, nullptr);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(curves[i]->m_visible, i != 30 && i != 35) << i;
}

TEST_F(PlotFrameTest, APlotTooSmallToShowDataStaysSane)
{
    // No width, height or span left to divide by: every operation still
    // ends in defined state.
    AddDay();
    m_plot->SetSize(30, 20);
    EXPECT_LE(m_plot->m_plotW, 0);
    m_plot->ZoomInX();
    m_plot->ZoomInY();
    m_plot->ShowXRange(500, 500);
    // A one-value range on the collapsed plot still lands on the maximum zoom.
    EXPECT_EQ(View()->m_zoomX, View()->m_maxZoomX);
    // Left and right drags in opposite directions run on a plot with no width to divide by.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {0, 0}, {5, 5});
    Drag(wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, {5, 5}, {0, 0});
    wxBitmap small(10, 10, 24);
    {
        wxMemoryDC dc(small);
        View()->DrawData(dc);
        m_plot->m_axisX->Draw(dc);
        m_plot->m_axisY->Draw(dc);
        m_plot->DrawTitle(dc);
    }
    // Both ranges are collapsed, to -10 and to 7, before returning to 800 by 300, so painting runs
    // on a full-size client with nothing to span.
    m_plot->SetYRange(-10.0f, -10.0f, true);
    m_plot->SetXRange(7, 7);
    m_plot->SetSize(800, 300);
    wxBitmap bitmap(View()->GetClientSize(), 24);
    {
        wxMemoryDC dc(bitmap);
        View()->PaintTo(dc);
        m_plot->m_axisX->Draw(dc);
        m_plot->m_axisY->Draw(dc);
    }
    m_plot->ResetZoom(false);
    EXPECT_EQ(View()->GetScrollPos(), wxPoint(0, 0));
    EXPECT_EQ(View()->m_zoomX, 1.0);
    bool ok = false;
    // With the x range collapsed to 7, the value 7 maps to the left margin pixel.
    EXPECT_EQ(m_plot->XToPixel(7, ok), m_plot->m_xMargin);
}
