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

struct PlotWindow
{
    explicit PlotWindow(bool logScale = false)
    {
        wxGetApp().m_logScale = logScale;
        frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(700, 300));
        plot = new MyPlotFrame(frame, 10008, wxDefaultPosition, wxSize(600, 250), wxSIMPLE_BORDER);
        frame->Show();
        frame->SendSizeEvent();
        wxYield();
    }
    ~PlotWindow()
    {
        plot->ClearCurves();
        frame->Destroy();
        wxGetApp().m_logScale = false;
    }
    wxFrame* frame;
    MyPlotFrame* plot;
    int x[2] = {0, 172800};
    float y[2] = {-20.0f, -20.0f};
};

std::vector<std::pair<float, wxString>> Labels(const MyPlotFrame& plot)
{
    std::vector<std::pair<float, wxString>> labels;
    for (const Tic* tic : plot.m_yRange.m_labelTics)
        labels.emplace_back(static_cast<float>(tic->m_value), tic->m_label);
    return labels;
}

} // namespace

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
    const int rowOfZero = plot.YToPixel(-9.0f, ok); // labelled "0" with the +9 dB offset
    const int rowOfNine = plot.YToPixel(0.0f, ok);

    wxString info = plot.GetPointInfo(660, rowOfZero);
    EXPECT_TRUE(info.StartsWith("0.0 dB\n") || info.StartsWith("-0.0 dB\n")) << info;
    EXPECT_TRUE(info.EndsWith("\n00:05:30")) << info;
    EXPECT_TRUE(plot.GetPointInfo(660, rowOfNine).StartsWith("9.0 dB\n"));

    plot.m_offset9dB = false;
    EXPECT_TRUE(plot.GetPointInfo(660, rowOfZero).StartsWith("-9.0 dB\n"));

    // Dragging from 00:10:00 back to 00:05:30.
    plot.m_view->m_scrollX = 0;
    plot.m_view->m_downPos = wxPoint(1200 + plot.m_xMargin, 10);
    info = plot.GetPointInfo(660, rowOfZero);
    EXPECT_TRUE(info.EndsWith("\n00:05:30\n00:04:30")) << info;
    plot.m_view->m_downPos = wxPoint(-1, -1);
}

TEST(LoudnessPlot, VisibleRangeOfAnUnscrolledPlotStartsAtMidnight)
{
    PlotWindow w;
    unsigned from = 99, to = 0;
    w.plot->GetVisibleRange(from, to);
    EXPECT_EQ(from, 0u);
    EXPECT_GT(to, 170000u);
    EXPECT_LE(to, 172800u);

    w.plot->AddCurve(2, w.x, w.y, "LOUDNESS", *wxGREEN, 1, 172800, 0);
    w.plot->ShowXRange(7200, 14400);
    w.plot->GetVisibleRange(from, to);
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
    const int start = plot.XToPixel(6 * 7200, ok);
    for (int d = -step; d <= step; ++d) {
        plot.ScrollAll(start + d, 0, false);
        labels = axis.Labels(dc);
        EXPECT_GE(labels.size(), 2u) << d;
        for (const AxisX::Label& label : labels)
            EXPECT_TRUE(inside(label)) << label.text << " at " << label.rect.x << ", scrolled " << d;
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_LT(labels[i - 1].rect.GetRight(), labels[i].rect.x) << labels[i].text;
    }
}

TEST(LoudnessPlot, CreationSetsTheLoudnessLook)
{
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
    wxGetApp().m_markerPos = -9;
}
