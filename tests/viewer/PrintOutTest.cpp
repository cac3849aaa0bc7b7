// The printed page, rendered from a real viewer into a memory bitmap: layout
// numbers the page drawing reports, and a few pixel probes of the picture.

#include "TestFiles.h"
#include "ViewerFixture.h"
#include "app/MuraServerApp.h"
#include "logfile/LogFixtures.h"
#include "plot/PlotView.h"
#include "viewer/MuraViewerDlg.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/LoudnessScale.h"
#include "viewer/PrintOut.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/print.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// A4 portrait at 600 dpi.
constexpr int PAGE_W = 4960;
constexpr int PAGE_H = 7016;
constexpr int SPIKE_SECOND = 9 * 3600 + 45 * 60;

// PEAK missing all along (-200) and RMS, pure yellow by default, at -20 dB
// but for one reading of -1 dB at 09:45:00; a record a second from 08:30 to
// 10:30, so that a page column holds many readings.
void WriteLog(const wxString& path, const wxString& client)
{
    logtest::LogLayout layout;
    layout.client = client;
    layout.types = {0, 1};
    logtest::LogRecords records;
    for (int s = 8 * 3600 + 1800; s <= 10 * 3600 + 1800; ++s)
        records.emplace_back(logtest::At(s / 3600, s / 60 % 60, s % 60),
                             s == SPIKE_SECOND ? "-200;-1.0" : "-200;-20.0");
    logtest::WriteLogFile(path, layout, records);
}

struct Rendered
{
    bool ok = false;
    wxImage image;
};

// The page as the printing framework asks for it: page size and device set
// on the printout, then page 1.
Rendered Render(PrintOut& printout, int deviceW, int deviceH, int pageW = PAGE_W, int pageH = PAGE_H)
{
    wxBitmap bitmap(deviceW, deviceH, 24);
    Rendered r;
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        printout.SetDC(&dc);
        printout.SetPageSizePixels(pageW, pageH);
        r.ok = printout.OnPrintPage(1);
        printout.SetDC(nullptr);
    }
    r.image = bitmap.ConvertToImage();
    return r;
}

wxColour DevicePixel(const Rendered& r, int x, int y)
{
    return wxColour(r.image.GetRed(x, y), r.image.GetGreen(x, y), r.image.GetBlue(x, y));
}

// The device pixel under page point p.
wxColour PixelAt(const Rendered& r, const PrintOut& page, wxPoint p)
{
    return DevicePixel(r, page.m_origin.x + static_cast<int>((p.x + 0.5) * page.m_scale),
                       page.m_origin.y + static_cast<int>((p.y + 0.5) * page.m_scale));
}

// "r,g,b", so that a failure shows the colour.
std::string Rgb(const wxColour& c)
{
    return std::to_string(c.Red()) + "," + std::to_string(c.Green()) + "," + std::to_string(c.Blue());
}

// Within the blend that anti-aliasing gives a line of about a pixel; pure
// and dark yellow stay far apart.
bool Near(const wxColour& c, const wxColour& expected)
{
    return std::abs(c.Red() - expected.Red()) <= 40 && std::abs(c.Green() - expected.Green()) <= 40 &&
           std::abs(c.Blue() - expected.Blue()) <= 40;
}

bool IsWhite(const wxColour& c)
{
    return c.Red() == 255 && c.Green() == 255 && c.Blue() == 255;
}

// Colours of all device pixels inside a page rectangle.
std::vector<wxColour> PixelsIn(const Rendered& r, const PrintOut& page, const wxRect& area)
{
    std::vector<wxColour> colours;
    const int x0 = page.m_origin.x + static_cast<int>(area.x * page.m_scale);
    const int y0 = page.m_origin.y + static_cast<int>(area.y * page.m_scale);
    const int x1 = page.m_origin.x + static_cast<int>(area.GetRight() * page.m_scale);
    const int y1 = page.m_origin.y + static_cast<int>(area.GetBottom() * page.m_scale);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            colours.push_back(DevicePixel(r, x, y));
    return colours;
}

std::vector<wxString> Texts(const std::vector<PrintedText>& placed)
{
    std::vector<wxString> texts;
    for (const PrintedText& t : placed)
        texts.push_back(t.text);
    return texts;
}

class PrintOutTest : public ViewerFixture
{
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        MuraServerApp& app = wxGetApp();
        // The meter scale from -96 dB without offset: its lowest label is
        // the bottom of the level range.
        app.m_logScale = true;
        app.m_offset9dB = false;
        app.m_useFileselector = true;
        m_viewer = new MuraViewerDlg(nullptr, 10005, "Loudness Viewer", wxDefaultPosition, wxSize(400, 300),
                                     wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX |
                                         wxMAXIMIZE_BOX | wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
        m_viewer->m_showError = [this](const wxString& message) { m_errors.push_back(message); };
        m_viewer->Show();
        wxYield();
    }

    // Writes a log file and adds it to a plot through the viewer's commands.
    wxString Plot(int plot, const wxString& name, const wxString& client = "Studio1")
    {
        const wxString path = m_logs.File(name);
        WriteLog(path, client);
        m_viewer->m_fileList->Append(path);
        m_viewer->m_fileList->SetSelection(static_cast<int>(m_viewer->m_fileList->GetCount()) - 1);
        m_viewer->AddFileToPlot(plot);
        wxYield();
        return path;
    }

};

} // namespace

TEST_F(PrintOutTest, OnePlotFillsTheCentredPageBelowItsFiles)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    ASSERT_EQ(m_viewer->m_plot1Files->GetCount(), 1u);
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    const Rendered r = Render(page, PAGE_W, PAGE_H);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(page.CheckFiles());
    EXPECT_TRUE(m_errors.empty());

    const float f = std::min(static_cast<float>(PAGE_W) / 5060.0f, static_cast<float>(PAGE_H) / 7116.0f);
    EXPECT_FLOAT_EQ(page.m_scale, f);
    EXPECT_NEAR(page.m_scale, 0.980, 0.001);
    EXPECT_EQ(page.m_origin, wxPoint(static_cast<int>((PAGE_W - PAGE_W * f) / 2),
                                     static_cast<int>((PAGE_H - PAGE_H * f) / 2)));
    // About 50 units of border left and right, the same on both sides.
    EXPECT_NEAR(page.m_origin.x / f, 50, 1);
    EXPECT_NEAR(PAGE_W - (page.m_origin.x + PAGE_W * f), page.m_origin.x, 1);

    // Only "Plot 1:" and its one file; plot 1 runs to the page end less a
    // line. Text and axis font are alike, so one line height serves both.
    const int L = page.m_lineHeight;
    EXPECT_FALSE(page.m_plot2Printed);
    ASSERT_EQ(page.m_fileLines[0].size(), 1u);
    EXPECT_TRUE(page.m_fileLines[1].empty());
    EXPECT_EQ(page.m_headerEnd, static_cast<int>(L * 1.5 + 100));
    // The line takes as many rows as the portrait page needs.
    const int rows = static_cast<int>(page.m_fileRows[0].size());
    EXPECT_EQ(page.m_blockEnd[0], page.m_headerEnd + (1 + rows) * L);
    EXPECT_EQ(page.m_fileLines[0][0].pos.y, page.m_headerEnd + L);
    EXPECT_EQ(page.m_plotRect[0], wxRect(100, page.m_blockEnd[0], PAGE_W - 200, PAGE_H - page.m_blockEnd[0] - L));
    EXPECT_EQ(page.m_plotRect[1], wxRect());
    EXPECT_EQ(page.m_fileLines[0][0].text,
              "Studio1; Start: 2010-03-01 08:30:00; Sender app: MuraClient; Sample rate: 48000 Hz; "
              "Step ~1.0s; RMS 0.4s, EBU-M 50%; Log mode: Channel sum; ITU sum; Log types: ");

    // Ink inside the page only: the border is white, the title is black.
    EXPECT_TRUE(IsWhite(DevicePixel(r, page.m_origin.x / 2, PAGE_H / 2)));
    bool titleInk = false;
    for (const wxColour& c : PixelsIn(r, page, wxRect(100, 100, 600, L)))
        titleInk |= c.Red() < 64 && c.Green() < 64 && c.Blue() < 64;
    EXPECT_TRUE(titleInk);
}

TEST_F(PrintOutTest, TwoPlotsShareTheHeightWithoutOverlap)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    Plot(2, "Studio2_2010-03-01_08-30-00.ldf", "Studio2");
    Plot(2, "Studio2_2010-03-01_09-00-00.ldf", "Studio2");
    ASSERT_EQ(m_viewer->m_plot2Files->GetCount(), 2u);
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    ASSERT_TRUE(Render(page, PAGE_W, PAGE_H).ok);

    const int L = page.m_lineHeight;
    EXPECT_TRUE(page.m_plot2Printed);
    EXPECT_EQ(page.m_fileLines[1].size(), 2u);
    EXPECT_EQ(page.m_blockEnd[1], page.m_blockEnd[0] + static_cast<int>(1 + page.m_fileRows[1].size()) * L);
    const int y2 = page.m_blockEnd[1];
    const int half = (PAGE_H - y2) / 2;
    EXPECT_EQ(page.m_plotRect[0], wxRect(100, y2, PAGE_W - 200, half - L));
    EXPECT_EQ(page.m_plotRect[1], wxRect(100, y2 + half - 1, PAGE_W - 200, half - L));

    // Plot 1's time labels stay inside its own frame, above plot 2.
    ASSERT_FALSE(page.m_timeLabels[0].empty());
    for (const PrintedText& label : page.m_timeLabels[0])
        EXPECT_LE(label.pos.y + label.size.y, page.m_plotRect[0].GetBottom()) << label.text;
    // Level labels sit left of the plot, right of the page margin.
    for (int n = 0; n < 2; ++n)
    {
        ASSERT_EQ(page.m_levelLabels[n].size(), 8u);
        for (const PrintedText& label : page.m_levelLabels[n])
        {
            EXPECT_GT(label.pos.x, 100) << label.text;
            EXPECT_LT(label.pos.x + label.size.x, page.m_innerRect[n].x) << label.text;
        }
    }
}

TEST_F(PrintOutTest, WholeDayGetsTheHours)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    EXPECT_EQ(page.m_visibleFrom[0], 0u);
    EXPECT_EQ(page.m_visibleTo[0], 172800u);
    // Landscape, as the viewer prints: every hour has room for its label.
    const Rendered r = Render(page, PAGE_H, PAGE_W, PAGE_H, PAGE_W);
    ASSERT_TRUE(r.ok);

    const std::vector<PrintedText>& labels = page.m_timeLabels[0];
    ASSERT_EQ(labels.size(), 25u);
    const wxRect& inner = page.m_innerRect[0];
    const wxRect& frame = page.m_plotRect[0];
    const int L = page.m_lineHeight;
    for (int k = 0; k <= 24; ++k)
    {
        const PrintedText& label = labels[static_cast<std::size_t>(k)];
        EXPECT_EQ(label.text, wxString::Format("%02d:00", k));
        // Evenly over the plot less a line at each end.
        const int x = page.TimeToX(1, static_cast<unsigned>(7200 * k));
        EXPECT_NEAR(x, inner.x + L + (inner.width - 2.0 * L) * k / 24, 1.0) << k;
        // Centred under its line, the last one moved in off the frame's edge.
        if (k < 24)
            EXPECT_EQ(label.pos.x, x - label.size.x / 2) << k;
        else
            EXPECT_LE(label.pos.x + label.size.x - 1, frame.GetRight() - page.m_dash) << k;
        EXPECT_GE(label.pos.x, frame.x + page.m_dash) << k;
        EXPECT_EQ(label.pos.y, inner.GetBottom() + 1 + page.m_dash - 1) << k;
    }
    // The 12:00 grid line is inked half-way up the plot, white beside it.
    const int x12 = page.TimeToX(1, 12 * 7200);
    const int midY = inner.y + inner.height / 3;
    EXPECT_LT(PixelAt(r, page, {x12, midY}).Red(), 200);
    EXPECT_TRUE(IsWhite(PixelAt(r, page, {x12 + 20, midY})));
}

// A zoomed plot prints the labels and grid lines of the screen's round
// times, thinned where the page has less room, never odd clock times.
TEST_F(PrintOutTest, ZoomedSpansPrintTheScreensRoundTimes)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    const std::regex withSeconds("\\d\\d:\\d\\d:\\d\\d");
    const std::regex withoutSeconds("\\d\\d:\\d\\d");

    // 07:05:33 to 07:31:27: the screen labels every five minutes. The span
    // the plot shows when the command is given is what prints, even when
    // the plot moves on afterwards.
    MyPlotFrame& plot = *m_viewer->m_plot1;
    plot.ShowXRange(2 * (7 * 3600 + 5 * 60 + 33), 2 * (7 * 3600 + 31 * 60 + 27));
    wxYield();
    unsigned from = 0, to = 0;
    plot.GetVisibleRange(from, to);
    const double zoom = plot.m_view->m_zoomX;
    ASSERT_EQ(TimeLabelStep(zoom), 300);
    PrintOut zoomed(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    plot.ResetZoom(true);
    wxYield();
    for (const bool landscape : {false, true})
    {
        SCOPED_TRACE(landscape ? "landscape" : "portrait");
        const int w = landscape ? PAGE_H : PAGE_W, h = landscape ? PAGE_W : PAGE_H;
        const Rendered r = Render(zoomed, w, h, w, h);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(zoomed.m_visibleFrom[0], from);
        EXPECT_EQ(zoomed.m_visibleTo[0], to);
        const std::vector<PrintedText>& labels = zoomed.m_timeLabels[0];
        ASSERT_GE(labels.size(), 3u);
        for (const PrintedText& label : labels)
        {
            EXPECT_TRUE(std::regex_match(label.text.ToStdString(), withoutSeconds)) << label.text;
            // A time the screen labels at its zoom.
            const int minutes = wxAtoi(label.text.Mid(0, 2)) * 60 + wxAtoi(label.text.Mid(3, 2));
            wxString screen;
            EXPECT_TRUE(TimeAxisLabel(2 * 60 * minutes, zoom, screen)) << label.text;
            EXPECT_EQ(screen, label.text);
            EXPECT_LE(label.pos.x + label.size.x, zoomed.m_plotRect[0].GetRight()) << label.text;
        }
        // A grid line at 07:15, none at the odd times the page used to take.
        const wxRect& inner = zoomed.m_innerRect[0];
        const int midY = inner.y + inner.height / 3;
        const int x15 = zoomed.TimeToX(1, 2 * (7 * 3600 + 15 * 60));
        int darkest = 255;
        for (int dx = -1; dx <= 1; ++dx)
            darkest = std::min(darkest, int(PixelAt(r, zoomed, {x15 + dx, midY}).Red()));
        EXPECT_LT(darkest, 200);
        const int x1111 = zoomed.TimeToX(1, 2 * (7 * 3600 + 11 * 60 + 11));
        EXPECT_TRUE(IsWhite(PixelAt(r, zoomed, {x1111, midY})));
    }

    // Short spans from a half second: seconds, as the screen shows them;
    // labels go left to right.
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    page.m_visibleFrom[0] = 2 * (7 * 3600 + 10 * 60 + 10) + 1;
    page.m_visibleTo[0] = 2 * (7 * 3600 + 13 * 60 + 10);
    ASSERT_TRUE(Render(page, PAGE_W, PAGE_H).ok);
    ASSERT_FALSE(page.m_timeLabels[0].empty());
    EXPECT_EQ(page.m_timeLabels[0].front().text, "07:10:30");
    for (const PrintedText& label : page.m_timeLabels[0])
        EXPECT_TRUE(std::regex_match(label.text.ToStdString(), withSeconds)) << label.text;
    for (std::size_t i = 1; i < page.m_timeLabels[0].size(); ++i)
        EXPECT_GT(page.m_timeLabels[0][i].pos.x, page.m_timeLabels[0][i - 1].pos.x);

    // A page so narrow that one label does not fit: no labels, no hang.
    PrintOut narrow(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    narrow.m_visibleFrom[0] = 1000;
    narrow.m_visibleTo[0] = 5000;
    ASSERT_TRUE(Render(narrow, 600, PAGE_H, 600, PAGE_H).ok);
    EXPECT_TRUE(narrow.m_timeLabels[0].empty());
}

TEST_F(PrintOutTest, CurvesClampToTheRangeAndYellowPrintsDark)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    // Landscape, as the viewer prints: the file line then fits the page.
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    const Rendered r = Render(page, PAGE_H, PAGE_W, PAGE_H, PAGE_W);
    ASSERT_TRUE(r.ok);

    const wxColour red(255, 0, 0), darkYellow(128, 128, 0);
    const int x = page.TimeToX(1, 9 * 7200 + 60 * 2 * 30); // 09:30
    ASSERT_GT(x, 0);

    // PEAK is missing all along (-200): it runs on the bottom edge of the
    // range, the row of the lowest label, and nowhere above it.
    const int bottom = page.ValueToY(1, -96.0);
    ASSERT_GT(bottom, 0);
    EXPECT_EQ(page.ValueToY(1, -200.0), -1);
    EXPECT_EQ(page.m_levelLabels[0].back().text, "-96");
    wxColour c = PixelAt(r, page, {x, bottom});
    EXPECT_TRUE(Near(c, red)) << Rgb(c);
    c = PixelAt(r, page, {x, bottom - 6});
    EXPECT_FALSE(Near(c, red)) << Rgb(c);

    // RMS is pure yellow on screen and dark yellow on paper.
    EXPECT_EQ(wxGetApp().m_typeColours[1], wxColour(255, 255, 0));
    c = PixelAt(r, page, {x, page.ValueToY(1, -20.0)});
    EXPECT_TRUE(Near(c, darkYellow)) << Rgb(c);
    // One reading among the many of its column still reaches its level.
    const int spike = page.TimeToX(1, 2 * SPIKE_SECOND);
    c = PixelAt(r, page, {spike, page.ValueToY(1, -3.0)});
    EXPECT_TRUE(Near(c, darkYellow)) << Rgb(c);
    c = PixelAt(r, page, {spike, page.ValueToY(1, -0.5)});
    EXPECT_TRUE(IsWhite(c)) << Rgb(c);

    // The type names follow the file line in the curve colours.
    ASSERT_EQ(page.m_typeNames[0].size(), 2u);
    EXPECT_EQ(page.m_typeNames[0][0].text, "PEAK, ");
    EXPECT_EQ(page.m_typeNames[0][1].text, "RMS");
    EXPECT_EQ(page.m_typeNames[0][0].pos.y, page.m_fileLines[0][0].pos.y);
    EXPECT_EQ(page.m_typeNames[0][1].pos.x, page.m_typeNames[0][0].pos.x + page.m_typeNames[0][0].size.x);
    auto inked = [&](const PrintedText& name, const wxColour& colour) {
        int hits = 0, yellow = 0;
        for (const wxColour& c : PixelsIn(r, page, wxRect(name.pos, name.size)))
        {
            hits += c == colour;
            yellow += c == wxColour(255, 255, 0);
        }
        EXPECT_EQ(yellow, 0) << name.text;
        return hits;
    };
    EXPECT_GT(inked(page.m_typeNames[0][0], red), 50);
    EXPECT_GT(inked(page.m_typeNames[0][1], darkYellow), 50);
}

TEST_F(PrintOutTest, UnreadableFileStopsThePageBlank)
{
    struct Case
    {
        const char* name;
        bool remove; // else overwritten with bytes that are no log file
        const char* message;
    };
    const Case cases[] = {
        {"Studio1_2010-03-01_08-30-00.ldf", true, "Could not open file!\n"},
        {"Studio1_2010-03-01_09-30-00.ldf", false, "Could not read from file!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_errors.clear();
        const wxString path = Plot(1, c.name);
        ASSERT_EQ(m_viewer->m_plot1Files->FindString(path), static_cast<int>(m_viewer->m_plot1Files->GetCount()) - 1);
        ASSERT_TRUE(m_errors.empty());
        if (c.remove)
            ASSERT_TRUE(wxRemoveFile(path));
        else
            WriteBytes(path, std::vector<unsigned char>(64, 'x'));

        // The print command's check before any job, and the page itself.
        PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
        EXPECT_FALSE(page.CheckFiles());
        const Rendered r = Render(page, PAGE_W / 4, PAGE_H / 4);
        EXPECT_FALSE(r.ok);
        // The message names the file.
        EXPECT_EQ(m_errors, std::vector<wxString>(2, c.message + path));
        // Nothing of the page reached the device, not even the header.
        const unsigned char* data = r.image.GetData();
        const std::size_t size = static_cast<std::size_t>(r.image.GetWidth()) * r.image.GetHeight() * 3;
        EXPECT_EQ(std::count(data, data + size, 255), static_cast<long>(size));
        if (!c.remove)
            wxRemoveFile(path);
        m_viewer->Model(1).Clear();
    }
}

TEST_F(PrintOutTest, PreviewShowsThePageAtHalfSize)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    PreviewPlots(*m_viewer);
    wxPreviewFrame* frame = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<wxPreviewFrame*>(w))
            frame = f;
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 10; ++i)
        wxYield();

    EXPECT_EQ(frame->GetTitle(), "Tessel Loudness Server Print Preview");
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetParent(), m_viewer);
    EXPECT_TRUE(frame->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    EXPECT_TRUE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    const wxPoint centre = frame->GetRect().GetPosition() + wxSize(400, 300);
    const wxRect viewer = m_viewer->GetRect();
    EXPECT_NEAR(centre.x, viewer.x + viewer.width / 2, 2);
    EXPECT_NEAR(centre.y, viewer.y + viewer.height / 2, 2);

    wxPreviewControlBar* bar = frame->GetControlBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetZoomControl(), 50);
    wxPrintPreviewBase* preview = bar->GetPrintPreview();
    EXPECT_EQ(preview->GetZoom(), 50);
    // One printout to show, one to print from the preview, both on the viewer.
    auto* shown = dynamic_cast<PrintOut*>(preview->GetPrintout());
    auto* printing = dynamic_cast<PrintOut*>(preview->GetPrintoutForPrinting());
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(printing, nullptr);
    EXPECT_NE(shown, printing);
    for (const PrintOut* p : {shown, printing})
    {
        EXPECT_EQ(p->GetTitle(), "Tessel Loudness Server");
        ASSERT_TRUE(p->ReadSource().plots[0]);
        EXPECT_EQ(p->ReadSource().plots[0]->curves.size(), m_viewer->m_plot1->m_curves.GetCount());
        EXPECT_EQ(p->ReadSource().files[0], m_viewer->PrintSourceNow().files[0]);
    }
    // The preview has drawn the page from the viewer's file.
    EXPECT_EQ(shown->m_fileLines[0].size(), 1u);
    EXPECT_TRUE(m_errors.empty());
    frame->Close(true);
    wxYield();
}

TEST_F(PrintOutTest, LabelsAndFileLinesFitThePage)
{
    Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    struct Page
    {
        const char* name;
        int width, height;
    };
    struct Span
    {
        unsigned from, to;
    };
    const Page pages[] = {{"portrait", PAGE_W, PAGE_H}, {"landscape", PAGE_H, PAGE_W}};
    const Span spans[] = {{0, 172800}, {16 * 3600, 24 * 3600}, {72000, 72000 + 1200}};
    for (const Page& p : pages)
    {
        for (const Span& span : spans)
        {
            SCOPED_TRACE(testing::Message() << p.name << " " << span.from << ".." << span.to);
            PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
            page.m_visibleFrom[0] = span.from;
            page.m_visibleTo[0] = span.to;
            ASSERT_TRUE(Render(page, p.width, p.height, p.width, p.height).ok);

            // Time labels stand apart, on every kind of span.
            const std::vector<PrintedText>& labels = page.m_timeLabels[0];
            ASSERT_GE(labels.size(), 2u);
            for (std::size_t i = 1; i < labels.size(); ++i)
                EXPECT_LT(labels[i - 1].pos.x + labels[i - 1].size.x, labels[i].pos.x)
                    << labels[i - 1].text << " runs into " << labels[i].text;
            if (span.from == 0 && span.to == 172800)
            {
                // Whole hours from 00:00 to 24:00, one step apart, the step
                // a divisor of the day.
                const unsigned step = static_cast<unsigned>(24 / (labels.size() - 1));
                EXPECT_EQ(24 % step, 0u);
                for (std::size_t i = 0; i < labels.size(); ++i)
                    EXPECT_EQ(labels[i].text, wxString::Format("%02u:00", static_cast<unsigned>(i) * step));
            }

            // The file line stays on the page, legend and all, above the plot.
            const int right = p.width - page.m_marginX;
            ASSERT_FALSE(page.m_fileRows[0].empty());
            wxString printed;
            for (const PrintedText& row : page.m_fileRows[0])
            {
                EXPECT_LE(row.pos.x + row.size.x, right) << row.text;
                printed += row.text;
            }
            EXPECT_EQ(printed, page.m_fileLines[0][0].text + "PEAK, RMS");
            ASSERT_EQ(Texts(page.m_typeNames[0]), (std::vector<wxString>{"PEAK, ", "RMS"}));
            for (const PrintedText& name : page.m_typeNames[0])
                EXPECT_LE(name.pos.x + name.size.x, right) << name.text;
            const PrintedText& last = page.m_fileRows[0].back();
            EXPECT_LE(last.pos.y + last.size.y, page.m_plotRect[0].y);
        }
    }
}

TEST_F(PrintOutTest, PreviewChecksTheFilesBeforeShowingAndPrinting)
{
    const wxString path = Plot(1, "Studio1_2010-03-01_08-30-00.ldf");
    const wxString away = path + ".moved";
    auto previewFrame = []() -> wxPreviewFrame* {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* f = dynamic_cast<wxPreviewFrame*>(w); f && !f->IsBeingDeleted())
                return f;
        return nullptr;
    };

    // A file gone before the command: no preview of a blank page.
    ASSERT_TRUE(wxRenameFile(path, away));
    PreviewPlots(*m_viewer);
    EXPECT_EQ(previewFrame(), nullptr);
    EXPECT_EQ(m_errors, std::vector<wxString>{"Could not open file!\n" + path});

    // A file gone while the preview is open: its Print button starts no job.
    ASSERT_TRUE(wxRenameFile(away, path));
    m_errors.clear();
    PreviewPlots(*m_viewer);
    wxPreviewFrame* frame = previewFrame();
    ASSERT_NE(frame, nullptr);
    wxYield();
    auto* preview = dynamic_cast<PagePreview*>(frame->GetControlBar()->GetPrintPreview());
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->CanPrint());
    EXPECT_TRUE(m_errors.empty());
    ASSERT_TRUE(wxRenameFile(path, away));
    EXPECT_FALSE(preview->CanPrint());
    EXPECT_EQ(m_errors, std::vector<wxString>{"Could not open file!\n" + path});
    frame->Close(true);
    wxYield();
}

// The page needs no viewer: a plain source with a bare plot, its file, its
// verdict and its own type colours.
TEST(PrintOutSource, PageDrawsFromAPlainValue)
{
    TempDir logs;
    const wxString path = logs.File("Studio9_2010-03-01_08-30-00.ldf");
    WriteLog(path, "Studio9");

    auto* window = new wxFrame(nullptr, wxID_ANY, "page source", wxDefaultPosition, wxSize(600, 300));
    auto* plot = new PlotFrame(window, wxID_ANY);
    plot->SetYRange(-48.0f, 0.0f, false);
    plot->AddYLabel(-20.0f, "-20");
    // A level line at -20 dB from 08:00 to 12:00.
    std::vector<int> xs = {2 * 8 * 3600, 2 * 12 * 3600};
    std::vector<float> ys = {-20.0f, -20.0f};
    plot->AddCurve(2, xs.data(), ys.data(), "RMS", wxColour(0, 0, 200), 1, 172800, 0);

    PrintSource source;
    source.plots[0] = PrintedPlotOf(*plot);
    source.visibleFrom[0] = 2 * 6 * 3600;
    source.visibleTo[0] = 2 * 14 * 3600;
    source.files[0] = {path};
    ASSERT_TRUE(ReadPrintedFiles(source)) << source.error;
    source.verdicts[0] = "Profile: Test; verdict: pass.";
    source.typeColours[0] = wxColour(0, 160, 0);
    source.typeColours[1] = wxColour(0, 0, 200);

    PrintOut page(source, "Tessel Loudness Server");
    EXPECT_EQ(page.m_visibleFrom[0], source.visibleFrom[0]);
    EXPECT_EQ(page.m_visibleTo[0], source.visibleTo[0]);
    EXPECT_TRUE(page.CheckFiles());
    const Rendered r = Render(page, PAGE_H, PAGE_W, PAGE_H, PAGE_W);
    ASSERT_TRUE(r.ok) << page.m_error;
    EXPECT_FALSE(page.m_plot2Printed);

    ASSERT_EQ(page.m_fileLines[0].size(), 1u);
    EXPECT_TRUE(page.m_fileLines[0][0].text.StartsWith("Studio9; ")) << page.m_fileLines[0][0].text;
    ASSERT_EQ(page.m_verdictRows[0].size(), 1u);
    EXPECT_EQ(page.m_verdictRows[0][0].text, source.verdicts[0]);
    // The span given, not the frame's own: labels from 06:00 to 14:00.
    ASSERT_GE(page.m_timeLabels[0].size(), 2u);
    EXPECT_EQ(page.m_timeLabels[0].front().text, "06:00");
    EXPECT_EQ(page.m_timeLabels[0].back().text, "14:00");

    // The legend in the source's colours, the curve in its own.
    ASSERT_EQ(Texts(page.m_typeNames[0]), (std::vector<wxString>{"PEAK, ", "RMS"}));
    auto inked = [&](const PrintedText& name, const wxColour& colour) {
        const std::vector<wxColour> pixels = PixelsIn(r, page, wxRect(name.pos, name.size));
        return std::count(pixels.begin(), pixels.end(), colour);
    };
    EXPECT_GT(inked(page.m_typeNames[0][0], wxColour(0, 160, 0)), 50);
    EXPECT_GT(inked(page.m_typeNames[0][1], wxColour(0, 0, 200)), 50);
    const wxColour c = PixelAt(r, page, {page.TimeToX(1, 2 * 10 * 3600), page.ValueToY(1, -20.0)});
    EXPECT_TRUE(Near(c, wxColour(0, 0, 200))) << Rgb(c);

    // A file gone: the error stays with the page, which draws nothing.
    ASSERT_TRUE(wxRemoveFile(path));
    EXPECT_FALSE(page.CheckFiles());
    EXPECT_EQ(page.m_error, "Could not open file!\n" + path);
    window->Destroy();
}
