// The loudness plot: its scales, clock labels, read-out and visible range.

#include "app/MuraServerApp.h"
#include "plot/PlotAxes.h"
#include "plot/PlotView.h"
#include "viewer/LoudnessScale.h"
#include "viewer/MyPlotFrame.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <memory>

namespace {

// Hosts a 600 by 250 MyPlotFrame in a 700 by 300 frame, and keeps a flat two-point curve at -20
// that spans time index 0 to 172800, the whole day at two indices a second.
struct PlotWindow
{
    explicit PlotWindow(bool logScale = false)
    {
        // Set before the plot is made, since the plot takes its scale from it at creation: the log
        // window below gets a log y range.
        wxGetApp().m_logScale = logScale;
        frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(700, 300));
        plot = new MyPlotFrame(frame, 10008, wxDefaultPosition, wxSize(600, 250), wxSIMPLE_BORDER);
        frame->Show();
        // The size event and the yield let the layout run, so the axes and canvas have their sizes
        // before a test reads labels or pixels.
        frame->SendSizeEvent();
        wxYield();
    }
    ~PlotWindow()
    {
        plot->ClearCurves();
        frame->Destroy();
        // Later windows are linear unless they ask for log.
        wxGetApp().m_logScale = false;
    }
    wxFrame* frame;
    MyPlotFrame* plot;
    int x[2] = {0, 172800};
    float y[2] = {-20.0f, -20.0f};
};

// Gathers value and text of each labelled y tic in the axis's order, so a whole scale compares in
// one expectation.
std::vector<std::pair<float, wxString>> Labels(const MyPlotFrame& plot)
{
    std::vector<std::pair<float, wxString>> labels;
    for (const Tic* tic : plot.m_yRange.m_labelTics)
        labels.emplace_back(static_cast<float>(tic->m_value), tic->m_label);
    return labels;
}

} // namespace

// With the offset on, each linear label reads its value plus 9, so the tic at -45 shows "-36"; the
// log scale shifts its tic values as well as its texts.
TEST(LoudnessPlot, LevelScalesForBothOffsets)
{
    const std::vector<std::pair<float, wxString>> logPlain{
        {0, "0"}, {-1, "-1"}, {-3, "-3"}, {-6, "-6"}, {-12, "-12"}, {-24, "-24"}, {-48, "-48"}, {-96, "-96"}};
    const std::vector<std::pair<float, wxString>> logShifted{
        {0, "9"}, {-1, "8"}, {-3, "6"}, {-9, "0"}, {-18, "-9"}, {-34, "-25"}, {-59, "-50"}, {-89, "-80"}};

    PlotWindow linear;
    linear.plot->SetLevelScale(true);
    auto labels = Labels(*linear.plot);
    ASSERT_EQ(labels.size(), 16u);
    // Linear labels are padded to three characters, hence the leading spaces.
    EXPECT_EQ(labels.front().second, "  9");
    EXPECT_EQ(labels.back().second, "-36");
    EXPECT_EQ(labels.back().first, -45.0f);
    EXPECT_FALSE(linear.plot->m_yRange.m_log);
    EXPECT_EQ(linear.plot->m_yRange.m_fMin, -48.0);
    linear.plot->SetLevelScale(false);
    labels = Labels(*linear.plot);
    EXPECT_EQ(labels.front().second, "  0");
    EXPECT_EQ(labels[1].second, " -3");
    EXPECT_EQ(labels.back().second, "-45");

    PlotWindow log(true);
    log.plot->SetLevelScale(false);
    EXPECT_EQ(Labels(*log.plot), logPlain);
    EXPECT_TRUE(log.plot->m_yRange.m_log);
    EXPECT_EQ(log.plot->m_yRange.m_fMin, -96.0);
    log.plot->SetLevelScale(true);
    EXPECT_EQ(Labels(*log.plot), logShifted);
}

TEST(LoudnessPlot, ClockLabelsFollowTheZoom)
{
    // x is a time index, two a second, so 7200 is 01:00:00; an index one past a round time still
    // gets its label, one second past never does; minutes need zoom 12 for five-minute marks and
    // 100 for single minutes, and seconds appear from zoom 200.
    const struct { int x; double zoom; bool labelled; const char* text; } cases[] = {
        {7200, 1, true, "01:00"},    {7201, 11.9, true, "01:00"},  {7200, 12, true, "01:00"},
        {7201, 199.9, true, "01:00"}, {7200, 200, true, "01:00:00"}, {7201, 3000, true, "01:00:00"},
        {7202, 1, false, ""},        {7202, 200, false, ""},       {7202, 3000, false, ""},
        {7260, 1, false, ""},        {7260, 150, false, ""},       {7260, 200, true, "01:00:30"},
        {600, 12, true, "00:05"},    {600, 11, false, ""},         {120, 100, true, "00:01"},
        {120, 99, false, ""},        {172800, 1, true, "24:00"},
    };
    for (const auto& c : cases)
    {
        wxString label = "unchanged";
        // A time without a label must leave the output string untouched.
        EXPECT_EQ(TimeAxisLabel(c.x, c.zoom, label), c.labelled) << c.x << " at " << c.zoom;
        EXPECT_EQ(label, c.labelled ? wxString(c.text) : wxString("unchanged")) << c.x << " at " << c.zoom;
    }
}

TEST(LoudnessPlot, ReadOutShowsLevelTimeAndDraggedLength)
{
    PlotWindow w;
    MyPlotFrame& plot = *w.plot;
    plot.SetLevelScale(true);
    EXPECT_EQ(plot.GetPointInfo(100, 50), "") << "no curve yet";

    plot.AddCurve(2, w.x, w.y, "LOUDNESS", *wxGREEN, 1, 172800, 0);
    // One canvas pixel per time index makes the times exact.
    plot.m_plotW = TIME_INDEX_DAY;
    bool ok = true;
    // Rows are found through YToPixel, so the read-out checks below hold whatever the axis height.
    const int rowOfZero = plot.YToPixel(-9.0f, ok); // labelled "0" with the +9 dB offset
    const int rowOfNine = plot.YToPixel(0.0f, ok);

    // With m_plotW set to one pixel per index, x 660 reads as index 660, 330 s, so 00:05:30.
    wxString info = plot.GetPointInfo(660, rowOfZero);
    // Rounding can print zero with a sign, so either form passes.
    EXPECT_TRUE(info.StartsWith("0.0 dB\n") || info.StartsWith("-0.0 dB\n")) << info;
    EXPECT_TRUE(info.EndsWith("\n00:05:30")) << info;
    EXPECT_TRUE(plot.GetPointInfo(660, rowOfNine).StartsWith("9.0 dB\n"));

    // Without the offset the same row reads its raw level of -9.
    plot.m_offset9dB = false;
    EXPECT_TRUE(plot.GetPointInfo(660, rowOfZero).StartsWith("-9.0 dB\n"));

    // Dragging from 00:10:00 back to 00:05:30.
    plot.m_view->m_scrollX = 0;
    // The drag start is given with m_xMargin added, so it reads as index 1200, 00:10:00; the
    // dragged length is 10:00 minus 05:30, 00:04:30.
    plot.m_view->m_downPos = wxPoint(1200 + plot.m_xMargin, 10);
    info = plot.GetPointInfo(660, rowOfZero);
    EXPECT_TRUE(info.EndsWith("\n00:05:30\n00:04:30")) << info;
    plot.m_view->m_downPos = wxPoint(-1, -1);
}

TEST(LoudnessPlot, VisibleRangeOfAnUnscrolledPlotStartsAtMidnight)
{
    PlotWindow w;
    // from starts at 99 so a value left unwritten would show.
    unsigned from = 99, to = 0;
    w.plot->GetVisibleRange(from, to);
    EXPECT_EQ(from, 0u);
    EXPECT_GT(to, 170000u);
    EXPECT_LE(to, 172800u);

    w.plot->AddCurve(2, w.x, w.y, "LOUDNESS", *wxGREEN, 1, 172800, 0);
    w.plot->ShowXRange(7200, 14400);
    w.plot->GetVisibleRange(from, to);
    // A tolerance of 400 indices, 200 s, allows for the view snapping to whole pixels.
    EXPECT_NEAR(from, 7200, 400);
    EXPECT_NEAR(to, 14400, 400);
}

TEST(LoudnessPlot, TimeLabelsAreWholeOrLeftOut)
{
    PlotWindow w;
    MyPlotFrame& plot = *w.plot;
    plot.AddCurve(2, w.x, w.y, "LOUDNESS", *wxGREEN, 1, 172800, 0);
    AxisX& axis = *plot.m_axisX;
    wxBitmap bitmap(axis.GetClientSize(), 24);
    wxMemoryDC dc(bitmap);
    // A label counts as inside when its whole rectangle lies in the scrolled client area, left
    // edge included, right edge exclusive.
    auto inside = [&axis](const AxisX::Label& label) {
        return label.rect.x >= axis.m_scrollX &&
               label.rect.GetRight() < axis.m_scrollX + axis.GetClientSize().x;
    };

    // The whole day: its first and last labels fit in the margins.
    std::vector<AxisX::Label> labels = axis.Labels(dc);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels.front().text, "00:00");
    EXPECT_EQ(labels.back().text, "24:00");
    for (const AxisX::Label& label : labels)
        EXPECT_TRUE(inside(label)) << label.text << " at " << label.rect.x;

    // Zoomed in, for every position of the grid under the window's edges.
    plot.ZoomAt(wxHORIZONTAL, false, 20.0);
    bool ok = false;
    const int step = plot.XToPixel(600, ok) - plot.XToPixel(0, ok); // five minutes
    // 6 * 7200 is index 43200, the 06:00 grid line.
    const int start = plot.XToPixel(6 * 7200, ok);
    // Stepping one pixel at a time across a grid step either side puts every grid phase under both
    // window edges.
    for (int d = -step; d <= step; ++d) {
        plot.ScrollAll(start + d, 0, false);
        labels = axis.Labels(dc);
        EXPECT_GE(labels.size(), 2u) << d;
        for (const AxisX::Label& label : labels)
            EXPECT_TRUE(inside(label)) << label.text << " at " << label.rect.x << ", scrolled " << d;
        // Neighbouring labels must not touch: each ends before the next begins.
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_LT(labels[i - 1].rect.GetRight(), labels[i].rect.x) << labels[i].text;
    }
}

// The whole day keeps 00:00 and 24:00 at every plot width; inner labels give way.
TEST(LoudnessPlot, WholeDayKeepsItsEndLabelsAtEveryWidth)
{
    // The frame is wider than the widest plot tried, so SetSize is never limited by its parent.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(1700, 300));
    auto* plot = new MyPlotFrame(frame, 10008, wxDefaultPosition, wxSize(600, 250), wxSIMPLE_BORDER);
    frame->Show();
    wxYield();
    int x[2] = {0, 172800};
    float y[2] = {-20.0f, -20.0f};
    plot->AddCurve(2, x, y, "LOUDNESS", *wxGREEN, 1, 172800, 0);
    AxisX& axis = *plot->m_axisX;
    for (int width = 200; width <= 1600; width += 4)
    {
        plot->SetSize(width, 250);
        // Laying out directly gives the axis its new width without waiting for a size event.
        plot->LayoutChildren(width, 250);
        wxBitmap bitmap(axis.GetClientSize(), 24);
        wxMemoryDC dc(bitmap);
        const std::vector<AxisX::Label> labels = axis.Labels(dc);
        ASSERT_GE(labels.size(), 2u) << width;
        EXPECT_EQ(labels.front().text, "00:00") << width;
        EXPECT_EQ(labels.back().text, "24:00") << width;
        EXPECT_LT(labels.back().rect.GetRight(), axis.m_scrollX + axis.GetClientSize().x) << width;
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_LT(labels[i - 1].rect.GetRight(), labels[i].rect.x) << width << " " << labels[i].text;
    }
    plot->ClearCurves();
    frame->Destroy();
}

// Printed time labels follow the screen's rule: the round times the plot
// labels at the zoom that shows the span, every n-th where they do not fit.
TEST(LoudnessPlot, PrintedSpansGetTheScreensRoundTimes)
{
    // Maps a clock time to a time index, two a second; at(7, 5, 33) is 2 * 25533, 51066.
    auto at = [](int h, int m, int s) { return static_cast<unsigned>(2 * (3600 * h + 60 * m + s)); };
    struct Case
    {
        const char* what;
        unsigned from, to;
        int fit;
        std::vector<wxString> texts;
    };
    // fit is how many labels there is room for; with fewer places than round times the step grows,
    // so the day at ten gets every third hour and at one keeps only its ends.
    const Case cases[] = {
        {"whole day, room for all", 0, 172800, 30,
         {"00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00",
          "09:00", "10:00", "11:00", "12:00", "13:00", "14:00", "15:00", "16:00", "17:00",
          "18:00", "19:00", "20:00", "21:00", "22:00", "23:00", "24:00"}},
        {"whole day, room for ten", 0, 172800, 10,
         {"00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00", "24:00"}},
        {"whole day, room for one", 0, 172800, 1, {"00:00", "24:00"}},
        {"26 minutes: five-minute labels as on screen", at(7, 5, 33), at(7, 31, 27), 40,
         {"07:10", "07:15", "07:20", "07:25", "07:30"}},
        {"26 minutes, room for three", at(7, 5, 33), at(7, 31, 27), 3, {"07:10", "07:20", "07:30"}},
        {"8 minutes: every minute", at(7, 11, 11), at(7, 19, 11), 20,
         {"07:12", "07:13", "07:14", "07:15", "07:16", "07:17", "07:18", "07:19"}},
        {"3 minutes from a half second: every 30 s with seconds", at(7, 10, 10) + 1, at(7, 13, 10), 20,
         {"07:10:30", "07:11:00", "07:11:30", "07:12:00", "07:12:30", "07:13:00"}},
        {"20 s: no round time in it", at(7, 10, 35), at(7, 10, 55), 20, {}},
        {"empty span", 1000, 1000, 20, {}},
        {"no room", 0, 172800, 0, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<wxString> texts;
        for (const ClockLabel& label : SpanClockLabels(c.from, c.to, c.fit))
        {
            texts.push_back(label.text);
            wxString screen;
            // 172800 / span is the zoom at which the span fills the screen; the 26-minute case
            // gives 172800 / 3108, about 55.6, at least 12 but under 100, so five-minute labels,
            // matching the screen.
            EXPECT_TRUE(TimeAxisLabel(static_cast<int>(label.t), 172800.0 / (c.to - c.from), screen)) << c.what;
            EXPECT_EQ(screen, label.text) << c.what;
        }
        EXPECT_EQ(texts, c.texts) << c.what;
    }
}

TEST(LoudnessPlot, CreationSetsTheLoudnessLook)
{
    // Set before the plot is made, which takes its reference level from it.
    wxGetApp().m_markerPos = -18;
    PlotWindow w;
    const MyPlotFrame& plot = *w.plot;
    EXPECT_EQ(plot.m_titleHeight, 30);
    EXPECT_EQ(plot.m_xMargin, 12);
    EXPECT_EQ(plot.m_xRange.m_iMax, 172800);
    EXPECT_TRUE(plot.m_fixedXGrid);
    EXPECT_TRUE(plot.m_pointerInfo);
    EXPECT_TRUE(plot.m_refLine);
    EXPECT_EQ(plot.m_refLevel, -18.0f);
    EXPECT_EQ(plot.m_plotBg, wxColour(0, 80, 0));
    EXPECT_EQ(plot.m_view->m_maxZoomX, 3000.0);
    EXPECT_EQ(plot.m_zoomStepFactor, 10.0f);
    // Puts the marker back at -9 so later plots get that level.
    wxGetApp().m_markerPos = -9;
}
