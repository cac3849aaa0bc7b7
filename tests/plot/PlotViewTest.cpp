// The view's gestures, driven by synthetic mouse events, and what it paints.
#include "PlotTestFixture.h"

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/scrolbar.h>

#include <set>

using PlotViewTest = PlotFixture;

TEST_F(PlotViewTest, NoGestureActsBeforeTheFirstCurve)
{
    // Each gesture is tried once before any curve exists, and then both zoom-in calls run.
    m_plot->m_rangeMode = true;
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {100, 50}, {400, 60});
    m_plot->m_rangeMode = false;
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {100, 50}, {400, 60});
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {100, 50}, {400, 60}, true);
    Drag(wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, {400, 50}, {100, 60});
    Mouse(wxEVT_MIDDLE_DOWN, 200, 50);
    Mouse(wxEVT_MOUSEWHEEL, 200, 50, false, false, 120);
    Mouse(wxEVT_MOUSEWHEEL, 200, 50, false, false, -120);
    m_plot->ZoomInX();
    m_plot->ZoomInY();
    Flush();

    // None of them may leave a trace. The event counts start from zero because SetUp clears the
    // scroll count after its own flush.
    EXPECT_EQ(View()->m_zoomX, 1.0);
    EXPECT_EQ(View()->m_zoomY, 1.0);
    EXPECT_EQ(View()->GetScrollPos(), wxPoint(0, 0));
    EXPECT_EQ(View()->m_dragMode, 0);
    EXPECT_EQ(m_plot->m_rangeStart, 0);
    EXPECT_EQ(m_plot->m_rangeEnd, 0);
    EXPECT_EQ(m_scrolled, 0);
    EXPECT_EQ(m_selected, 0);
}

TEST_F(PlotViewTest, RangeModeSelectsAndAClickSelectsNothing)
{
    EXPECT_LT(static_cast<int>(PLOT_SCROLLED), static_cast<int>(PLOT_RANGE_SELECTED));
    AddDay();
    m_plot->m_rangeMode = true;

    // In range mode a click still reports one selection: the empty range, with start equal to end.
    Mouse(wxEVT_LEFT_DOWN, 300, 40);
    Mouse(wxEVT_LEFT_UP, 300, 40);
    Flush();
    EXPECT_EQ(m_selected, 1);
    EXPECT_EQ(m_plot->m_rangeStart, m_plot->m_rangeEnd);
    EXPECT_EQ(View()->m_zoomX, 1.0);

    // Dragged right to left, start takes the value under x 200 and end the value under x 500. The
    // band is cleared on release.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {500, 40}, {200, 90});
    Flush();
    EXPECT_EQ(m_selected, 2);
    EXPECT_EQ(m_plot->m_rangeStart, ValueAt(200));
    EXPECT_EQ(m_plot->m_rangeEnd, ValueAt(500));
    EXPECT_EQ(View()->m_zoomX, 1.0);
    EXPECT_EQ(View()->m_selRect.width, 0);

    // Dragged past the right edge the range ends at the axis maximum.
    const int right = View()->GetClientSize().x;
    // right + 50 is past the client area, so the end is clamped to DAY, the axis maximum set in
    // Make.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {600, 40}, {right + 50, 90});
    Flush();
    EXPECT_EQ(m_plot->m_rangeEnd, DAY);
}

TEST_F(PlotViewTest, APressInTheLeftMarginStartsAtTheFirstValue)
{
    AddDay();
    const int margin = m_plot->m_xMargin;
    ASSERT_GT(margin, 3);

    // Range selection: a band that shows, from the first value.
    m_plot->m_rangeMode = true;
    // The press at x 3 lies in the margin, so the band starts at the margin. At x 200 it spans
    // margin through 200 inclusive, which is 161 pixels if the margin were 40.
    Mouse(wxEVT_LEFT_DOWN, 3, 40);
    Mouse(wxEVT_MOTION, 200, 40);
    EXPECT_EQ(View()->m_selRect.x, margin);
    EXPECT_EQ(View()->m_selRect.width, 200 - margin + 1);
    Mouse(wxEVT_LEFT_UP, 200, 40);
    Flush();
    EXPECT_EQ(m_selected, 1);
    EXPECT_EQ(m_plot->m_rangeStart, 0);
    EXPECT_EQ(m_plot->m_rangeEnd, ValueAt(200));

    // A click there selects the empty range at the first value.
    Mouse(wxEVT_LEFT_DOWN, 1, 40);
    Mouse(wxEVT_LEFT_UP, 1, 40);
    Flush();
    EXPECT_EQ(m_selected, 2);
    EXPECT_EQ(m_plot->m_rangeStart, 0);
    EXPECT_EQ(m_plot->m_rangeEnd, 0);

    // Zoom: the band's left edge, the first value, becomes the view's.
    m_plot->m_rangeMode = false;
    const int cw = View()->GetClientSize().x;
    // Zoom is the client width over the band's inclusive width, cw / (300 - margin + 1). The left
    // edge then shows value 0 to within one pixel.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {3, 40}, {300, 40});
    EXPECT_DOUBLE_EQ(View()->m_zoomX, static_cast<double>(cw) / (300 - margin + 1));
    EXPECT_NEAR(ValueAt(0), 0, UnitsPerPixel());
}

TEST_F(PlotViewTest, SelectionZoomsOnlyWhenWiderThanTwoPixels)
{
    AddDay();
    // Without range mode a click, or a band of two pixels, changes nothing.
    Mouse(wxEVT_LEFT_DOWN, 300, 40);
    Mouse(wxEVT_LEFT_UP, 300, 40);
    // A click, or a band two pixels wide (300 to 301 inclusive), neither zooms nor selects.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {300, 40}, {301, 40});
    Flush();
    EXPECT_EQ(View()->m_zoomX, 1.0);
    EXPECT_EQ(m_selected, 0);

    // Shift selects a range instead of zooming.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {100, 40}, {150, 40}, true);
    Flush();
    EXPECT_EQ(m_selected, 1);
    EXPECT_EQ(View()->m_zoomX, 1.0);

    const int cw = View()->GetClientSize().x;
    const int leftValue = ValueAt(200);
    // The band 200 through 400 is 201 pixels inclusive, so zoom becomes cw / 201 and the value
    // once under x 200 moves to the left edge. The vertical move leaves the vertical zoom at 1.
    Drag(wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, {200, 40}, {400, 90});
    Flush();
    EXPECT_DOUBLE_EQ(View()->m_zoomX, static_cast<double>(cw) / 201);
    EXPECT_DOUBLE_EQ(m_plot->m_axisX->m_zoomX, View()->m_zoomX);
    EXPECT_EQ(View()->m_zoomY, 1.0);
    EXPECT_NEAR(ValueAt(0), leftValue, UnitsPerPixel());
    EXPECT_EQ(m_plot->m_axisX->m_scrollX, View()->m_scrollX);
    EXPECT_GT(m_scrolled, 0);
    EXPECT_TRUE(m_plot->m_hScroll->IsShown());
}

TEST_F(PlotViewTest, RightDragPansShiftAndCtrlHoldOneDirection)
{
    AddDay();
    // The view is zoomed and scrolled so that a pan has room in both directions.
    m_plot->ZoomAt(wxHORIZONTAL, false, 10.0);
    m_plot->ZoomAt(wxVERTICAL, false, 4.0);
    m_plot->ScrollAll(2000, 300, false);
    const wxPoint start = View()->GetScrollPos();

    struct Row { bool shift, ctrl; wxPoint moved; };
    // Dragging from (300, 100) to (250, 80) grows the scroll position by (50, 20). Shift keeps
    // only the horizontal part and ctrl only the vertical.
    for (const Row& r : {Row{false, false, {50, 20}}, Row{true, false, {50, 0}}, Row{false, true, {0, 20}}}) {
        m_plot->ScrollAll(start.x, start.y, false);
        m_scrolled = 0;
        Drag(wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, {300, 100}, {250, 80}, r.shift, r.ctrl);
        Flush();
        EXPECT_EQ(View()->GetScrollPos(), start + r.moved) << r.shift << r.ctrl;
        EXPECT_EQ(m_plot->m_axisX->m_scrollX, View()->m_scrollX);
        EXPECT_EQ(m_plot->m_axisY->m_scrollY, View()->m_scrollY);
        EXPECT_EQ(View()->m_dragMode, 0);
        EXPECT_EQ(View()->m_downPos, wxPoint(-1, -1));
        EXPECT_GT(m_scrolled, 0);
        // The scroll event carries the horizontal scroll less the left margin.
        EXPECT_EQ(m_lastScroll, View()->m_scrollX - m_plot->m_xMargin);
    }
}

TEST_F(PlotViewTest, WheelZoomsAndMiddleButtonResets)
{
    AddDay();
    // A step of 120 equals the wheel delta that Mouse sets. One step back after two returns to the
    // first factor.
    Mouse(wxEVT_MOUSEWHEEL, 200, 50, false, false, 120);
    const double in = View()->m_zoomX;
    EXPECT_GT(in, 1.0);
    Mouse(wxEVT_MOUSEWHEEL, 200, 50, false, false, 120);
    EXPECT_GT(View()->m_zoomX, in);
    Mouse(wxEVT_MOUSEWHEEL, 200, 50, false, false, -120);
    EXPECT_DOUBLE_EQ(View()->m_zoomX, in);

    m_plot->ZoomAt(wxVERTICAL, false, 3.0);
    m_plot->ScrollAll(500, 200, false);
    // The middle press resets zoom and scroll even after a vertical zoom and a scroll, and it
    // shrinks the virtual size to the client size.
    Mouse(wxEVT_MIDDLE_DOWN, 200, 50);
    EXPECT_EQ(View()->m_zoomX, 1.0);
    EXPECT_EQ(View()->m_zoomY, 1.0);
    EXPECT_EQ(View()->GetScrollPos(), wxPoint(0, 0));
    EXPECT_EQ(View()->GetVirtualSize(), View()->GetClientSize());
}

namespace {

wxImage Paint(PlotView* view)
{
    wxBitmap bitmap(view->GetClientSize(), 24);
    {
        // The DC lives in its own block so that it releases the bitmap before ConvertToImage.
        wxMemoryDC dc(bitmap);
        view->PaintTo(dc);
    }
    return bitmap.ConvertToImage();
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    // n is the byte count at 3 bytes a pixel. The size check runs first, so std::equal reads b
    // only when b is as large as a.
    const std::size_t n = static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * 3;
    return a.GetSize() == b.GetSize() && std::equal(a.GetData(), a.GetData() + n, b.GetData());
}

} // namespace

TEST_F(PlotViewTest, KeptDataAreaIsReusedUntilWhatItShowsChanges)
{
    AddDay();
    const wxImage first = Paint(View());

    // Samples changed in place are invisible to the view: the kept area is
    // what a repaint shows, until the owner says otherwise.
    for (float& v : m_y)
        v = -90.0f;
    EXPECT_TRUE(SameImage(Paint(View()), first));

    // A rubber band is drawn over the kept area, not into it.
    View()->m_selRect = wxRect(100, 0, 200, View()->GetClientSize().y);
    const wxImage banded = Paint(View());
    EXPECT_FALSE(SameImage(banded, first));
    View()->m_selRect.width = 0;
    // Zeroing the band's width gives back the first image exactly.
    EXPECT_TRUE(SameImage(Paint(View()), first));

    // Fields the owner sets directly and then repaints are seen.
    m_plot->m_refLine = true;
    m_plot->m_refLevel = -20.0f;
    const wxImage withLine = Paint(View());
    EXPECT_FALSE(SameImage(withLine, first));
    m_plot->m_plotBg = *wxBLUE;
    // The blue is set on both the frame's field and the view's background before the repaint.
    View()->SetBackgroundColour(*wxBLUE);
    EXPECT_FALSE(SameImage(Paint(View()), withLine));

    // After InvalidateData the area is redrawn from the changed samples, so the image differs from
    // the first even with the line off and the grey restored.
    View()->InvalidateData();
    m_plot->m_refLine = false;
    View()->SetBackgroundColour(wxColour(222, 222, 222));
    const wxImage flat = Paint(View());
    EXPECT_FALSE(SameImage(flat, first));
}

TEST_F(PlotViewTest, CurvesGridAndLineAreDrawnWithoutAntiAliasing)
{
    AddDay();
    m_plot->AddYLabel(-10.0f, "-10");
    m_plot->AddYLabel(-50.0f, "-50");
    m_plot->m_fixedXGrid = true;
    m_plot->m_xGridStep = 3600;
    m_plot->m_refLine = true;
    m_plot->m_refLevel = -30.0f;
    m_plot->m_refLineColour = *wxBLUE;
    m_plot->m_rangeStart = 20000;
    m_plot->m_rangeEnd = 40000;
    const wxImage image = Paint(View());
    // Every pixel's colour goes into a set, so an anti-aliased edge would add a blend outside the
    // five expected colours.
    std::set<unsigned long> colours;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            colours.insert(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)).GetRGB());
    const std::set<unsigned long> expected = {
        wxColour(222, 222, 222).GetRGB(), m_plot->m_rangeColour.GetRGB(),
        m_plot->m_gridColour.GetRGB(), wxRED->GetRGB(), wxBLUE->GetRGB()};
    EXPECT_EQ(colours, expected);
}
