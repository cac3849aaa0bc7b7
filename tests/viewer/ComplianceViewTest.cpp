// A delivery profile in the viewer: band and lines in the loudness plots,
// true-peak overs on the time axis, the verdict beside the range figures,
// the export of a range and the verdict on the printed page.

#include "TestFiles.h"
#include "ViewerFixture.h"
#include "app/MuraServerApp.h"
#include "core/Compliance.h"
#include "core/CurveListData.h"
#include "logfile/LogFixtures.h"
#include "plot/PlotView.h"
#include "viewer/ComplianceView.h"
#include "viewer/LoudnessScale.h"
#include "viewer/MuraViewerDlg.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/PrintOut.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int FIRST_SECOND = 10 * 3600; // 10:00:00
constexpr int RECORDS = 120;
// PEAK readings above -1 dBTP: three seconds in a row, then one alone.
constexpr int OVER_RUN[] = {30, 31, 32};
constexpr int OVER_SINGLE = 90;

int TimeIndex(int second)
{
    return 2 * second;
}

// Two minutes of a sub-value client from 10:00:00: PEAK at -6 dBTP but for
// the overs, loudness at -23 LUFS for the first minute and -14 LUFS for the
// second.
void WriteFixture(const wxString& path)
{
    logtest::LogLayout layout;
    layout.client = "Studio1";
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 10, 0, 0);
    layout.valuesPerType = 5;
    layout.logMode = 4;
    layout.types = {0, 4};
    logtest::LogRecords records;
    for (int r = 0; r < RECORDS; ++r)
    {
        const bool over = r == OVER_RUN[0] || r == OVER_RUN[1] || r == OVER_RUN[2] || r == OVER_SINGLE;
        const wxString peak = over ? "-0.5" : "-6.0";
        const wxString loudness = r < 60 ? "-23.0" : "-14.0";
        wxString text;
        for (int v = 0; v < 5; ++v)
            text += (v ? ";" : "") + peak;
        for (int v = 0; v < 5; ++v)
            text += ";" + loudness;
        const int s = FIRST_SECOND + r;
        records.emplace_back(logtest::At(s / 3600, s / 60 % 60, s % 60), text);
    }
    logtest::WriteLogFile(path, layout, records);
}

const LoudnessProfile& Profile(const char* key)
{
    const LoudnessProfile* profile = FindProfile(key);
    EXPECT_NE(profile, nullptr) << key;
    return profile ? *profile : NoProfile();
}

class ComplianceViewTest : public ViewerFixture
{
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        wxGetApp().m_useFileselector = false;
        WriteFixture(m_logs.File(m_name));

        m_viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, "Loudness Viewer", wxDefaultPosition,
                                     wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
        m_viewer->m_followTimer.Stop();
        m_viewer->m_logDir = m_logs.Path();
        m_viewer->m_showError = [this](const wxString& message) { m_errors.push_back(message); };
        m_viewer->InitDialog();
        m_viewer->Show();
        m_viewer->FillFileList(wxDateTime(1, wxDateTime::Mar, 2010));
    }

    // The profile as the settings command leaves it.
    void Choose(const char* key, bool showAsLUFS = false)
    {
        wxGetApp().m_profile = key;
        wxGetApp().m_showAsLUFS = showAsLUFS;
        m_viewer->ShowProfile();
    }

    void AddToPlot(int plot)
    {
        ASSERT_EQ(m_viewer->m_fileList->GetString(0), m_name);
        m_viewer->m_fileList->SetSelection(0);
        m_viewer->AddFileToPlot(plot);
        ASSERT_EQ(m_viewer->PlotFiles(plot)->GetCount(), 1u);
    }

    // A range as the selection tool leaves it, seconds of the day.
    void Select(int plot, int from, int to)
    {
        m_viewer->Plot(plot)->m_rangeStart = TimeIndex(from);
        m_viewer->Plot(plot)->m_rangeEnd = TimeIndex(to);
        m_viewer->UpdateAverages(plot);
    }

    PlotFiles Files(int plot) const
    {
        return m_viewer->Model(plot).Files();
    }

    const wxString m_name = "Studio1_2010-03-01_10-00-00.ldf";
};

// The plot's data area as the view paints it.
wxImage DataArea(MyPlotFrame& plot)
{
    const wxSize size = plot.m_view->GetClientSize();
    wxBitmap bitmap(size, 24);
    {
        wxMemoryDC dc(bitmap);
        plot.m_view->PrepareDC(dc);
        plot.m_view->DrawData(dc);
    }
    return bitmap.ConvertToImage();
}

wxColour Pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

const LevelMark* LineAt(const MyPlotFrame& plot, float level)
{
    for (const LevelMark& mark : plot.m_levelMarks)
        if (mark.from == level && mark.to == level)
            return &mark;
    return nullptr;
}

} // namespace

// With "None" nothing of a profile shows: no band, no line, no mark and no
// verdict row, and the data area is drawn as before a profile was chosen.
TEST_F(ComplianceViewTest, NoneLooksAsBefore)
{
    AddToPlot(1);
    MyPlotFrame& plot = *m_viewer->m_plot1;
    const wxImage before = DataArea(plot);
    EXPECT_TRUE(plot.m_levelMarks.empty());
    EXPECT_TRUE(plot.m_spanMarks.empty());
    EXPECT_FALSE(m_viewer->m_verdictWord[0]->IsShown());
    EXPECT_FALSE(m_viewer->m_verdictText[0]->IsShown());

    Choose("ebu-r128");
    EXPECT_FALSE(plot.m_levelMarks.empty());
    EXPECT_FALSE(plot.m_spanMarks.empty());
    EXPECT_TRUE(m_viewer->m_verdictWord[0]->IsShown());
    EXPECT_FALSE(m_viewer->m_verdictWord[1]->IsShown()) << "plot 2 is hidden, and its row with it";
    const wxImage with = DataArea(plot);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(with.GetData()), with.GetWidth() * with.GetHeight() * 3),
              std::string(reinterpret_cast<const char*>(before.GetData()),
                          before.GetWidth() * before.GetHeight() * 3));

    Choose("none");
    EXPECT_TRUE(plot.m_levelMarks.empty());
    EXPECT_TRUE(plot.m_spanMarks.empty());
    EXPECT_FALSE(m_viewer->m_verdictWord[0]->IsShown());
    const wxImage after = DataArea(plot);
    ASSERT_EQ(after.GetSize(), before.GetSize());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.GetData()), after.GetWidth() * after.GetHeight() * 3),
              std::string(reinterpret_cast<const char*>(before.GetData()),
                          before.GetWidth() * before.GetHeight() * 3));
}

// Band and lines sit at stored levels on both scales; the +9 dB scale moves
// the labels and the read-out, as for the marker line, never the rows.
TEST_F(ComplianceViewTest, BandAndLinesAtStoredLevelsOnBothScales)
{
    AddToPlot(1);
    MyPlotFrame& plot = *m_viewer->m_plot1;
    struct Case
    {
        const char* key;
        float target, tolerance, ceiling;
    };
    const Case profiles[] = {{"ebu-r128", -23.0f, 0.5f, -1.0f}, {"atsc-a85", -24.0f, 2.0f, -2.0f}};
    for (const Case& p : profiles)
        for (const bool logScale : {false, true})
        {
            SCOPED_TRACE(testing::Message() << p.key << (logScale ? " log" : " linear"));
            wxGetApp().m_logScale = logScale;
            Choose(p.key);
            std::vector<int> rows[2];
            for (const bool offset9dB : {false, true})
            {
                plot.SetLevelScale(offset9dB);
                ASSERT_EQ(plot.m_yRange.m_log, logScale);
                ASSERT_EQ(plot.m_levelMarks.size(), 3u);
                const LevelMark& band = plot.m_levelMarks[0];
                EXPECT_FLOAT_EQ(band.from, p.target - p.tolerance);
                EXPECT_FLOAT_EQ(band.to, p.target + p.tolerance);
                ASSERT_NE(LineAt(plot, p.target), nullptr);
                ASSERT_NE(LineAt(plot, p.ceiling), nullptr);

                bool ok = false;
                const int top = plot.YToPixel(band.to, ok);
                const int bottom = plot.YToPixel(band.from, ok);
                const int target = plot.YToPixel(p.target, ok);
                const int ceiling = plot.YToPixel(p.ceiling, ok);
                EXPECT_LT(top, target);
                EXPECT_GT(bottom, target);
                EXPECT_LT(ceiling, top);
                rows[offset9dB] = {top, target, bottom, ceiling};

                // The read-out on the target's row names the level as the
                // axis labels do: 9 dB up on the +9 dB scale.
                const double shown = p.target + (offset9dB ? 9.0 : 0.0);
                const wxString info = plot.GetPointInfo(plot.m_plotW / 2, target);
                double read = 0.0;
                ASSERT_TRUE(info.BeforeFirst(' ').ToCDouble(&read)) << info;
                EXPECT_NEAR(read, shown, logScale ? 0.6 : 0.2) << info;
            }
            EXPECT_EQ(rows[0], rows[1]) << "the offset moves no row";
        }
    wxGetApp().m_logScale = false;
    plot.SetLevelScale(true);
}

// The band lies behind the curves as a filled strip: inside it the plot's
// background is tinted, just outside it is not.
TEST_F(ComplianceViewTest, BandIsDrawnWhereItMaps)
{
    AddToPlot(1);
    MyPlotFrame& plot = *m_viewer->m_plot1;
    Choose("ebu-r128");
    ASSERT_GT(plot.m_plotH, 100);
    // Zoomed far in before the data: no curve or time grid line at the probe.
    plot.ShowXRange(TimeIndex(9 * 3600), TimeIndex(9 * 3600 + 60));
    const wxImage image = DataArea(plot);
    bool ok = false;
    const int top = plot.YToPixel(-22.5f, ok) - plot.m_view->m_scrollY;
    const int bottom = plot.YToPixel(-23.5f, ok) - plot.m_view->m_scrollY;
    ASSERT_GT(bottom - top, 2);
    const int x = image.GetWidth() / 3;
    const wxColour background = plot.m_plotBg;
    const wxColour inside = Pixel(image, x, (top + bottom) / 2 + 1);
    EXPECT_NE(inside, background);
    EXPECT_GT(inside.Blue(), background.Blue()) << "the band's violet tint";
    EXPECT_EQ(Pixel(image, x, top - 2), background);
    EXPECT_EQ(Pixel(image, x, bottom + 2), background);
}

// Every run of PEAK points above the ceiling is one mark on the time axis,
// from the start of the second its first point holds to its last point.
TEST_F(ComplianceViewTest, OversAreMarkedWhereTheyAre)
{
    AddToPlot(1);
    MyPlotFrame& plot = *m_viewer->m_plot1;
    Choose("ebu-r128");
    ASSERT_EQ(plot.m_spanMarks.size(), 2u);
    EXPECT_EQ(plot.m_spanMarks[0].from, TimeIndex(FIRST_SECOND + OVER_RUN[0] - 1));
    EXPECT_EQ(plot.m_spanMarks[0].to, TimeIndex(FIRST_SECOND + OVER_RUN[2]));
    EXPECT_EQ(plot.m_spanMarks[1].from, TimeIndex(FIRST_SECOND + OVER_SINGLE - 1));
    EXPECT_EQ(plot.m_spanMarks[1].to, TimeIndex(FIRST_SECOND + OVER_SINGLE));
    const ComplianceFigures core = ComputeComplianceFigures(Files(1), 0, TIME_INDEX_DAY, Profile("ebu-r128"));
    EXPECT_EQ(core.overCount, 2) << "the same runs the verdict counts";
    EXPECT_DOUBLE_EQ(core.overSeconds, 4.0);

    // A whole day in view: each mark still shows, red along the bottom.
    plot.ResetZoom(true);
    const wxImage image = DataArea(plot);
    const int y = image.GetHeight() - plot.m_spanMarkHeight / 2 - 1;
    for (const SpanMark& mark : plot.m_spanMarks)
    {
        bool ok = false;
        const int x = plot.XToPixel(mark.from, ok) - plot.m_view->m_scrollX;
        ASSERT_TRUE(ok);
        EXPECT_EQ(Pixel(image, x, y), plot.m_spanMarkColour) << mark.from;
    }
    EXPECT_NE(Pixel(image, image.GetWidth() / 10, y), plot.m_spanMarkColour) << "none at 02:24";

    // The live profile shares the ceiling, and so the marks.
    Choose("ebu-r128-live");
    EXPECT_EQ(plot.m_spanMarks.size(), 2u);
    Choose("none");
    EXPECT_TRUE(plot.m_spanMarks.empty());
}

// The verdict follows the selected range, in words, in either LU mode.
TEST_F(ComplianceViewTest, VerdictOfTheSelectedRange)
{
    AddToPlot(1);
    struct Case
    {
        const char* key;
        int from, to; // seconds after 10:00:00
        const char* word;
        std::vector<const char*> because;
    };
    const Case cases[] = {
        {"ebu-r128", 0, 25, "pass", {"within -23.0 LUFS"}},
        {"ebu-r128", 0, 50, "out of tolerance", {"True peak -0.5 dBTP is above the ceiling of -1.0 dBTP: 1 over"}},
        {"ebu-r128", 70, 85, "out of tolerance", {"Integrated loudness -14.0 LUFS is 9.0 LU above the target"}},
        {"streaming-14", 70, 100, "out of tolerance", {"True peak", "1 over"}},
        {"streaming-14", 62, 85, "pass", {"within -14.0 LUFS"}},
        {"atsc-a85", 0, 119, "out of tolerance", {"Integrated loudness", "True peak -0.5 dBTP", "2 overs"}},
    };
    for (const bool lufs : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.key << " " << c.from << "-" << c.to << (lufs ? " LUFS" : " LU"));
            Choose(c.key, lufs);
            Select(1, FIRST_SECOND + c.from, FIRST_SECOND + c.to);
            EXPECT_EQ(m_viewer->m_verdictWord[0]->GetLabel(), c.word);
            const wxString text = m_viewer->m_verdictText[0]->GetLabel();
            EXPECT_TRUE(text.StartsWith(FindProfile(c.key)->name)) << text;
            for (const char* words : c.because)
                EXPECT_TRUE(text.Contains(words)) << text << "\nlacks: " << words;
            EXPECT_EQ(m_viewer->ShownVerdict(1).word, c.word);
        }

    // No range: nothing to judge.
    Select(1, 0, 0);
    EXPECT_EQ(m_viewer->m_verdictWord[0]->GetLabel(), "no verdict");
    EXPECT_TRUE(m_viewer->m_verdictText[0]->GetLabel().Contains("no time range")) << m_viewer->m_verdictText[0]->GetLabel();
    EXPECT_TRUE(m_errors.empty());
}

// Plot 2 has a verdict of its own, shown with plot 2; removing the file
// takes the marks and the verdict away.
TEST_F(ComplianceViewTest, EachPlotJudgesItsOwnRange)
{
    Choose("ebu-r128");
    AddToPlot(1);
    AddToPlot(2);
    EXPECT_TRUE(m_viewer->m_verdictWord[1]->IsShown());
    EXPECT_EQ(m_viewer->m_plot2->m_spanMarks.size(), 2u) << "marked as soon as the file is plotted";
    Select(1, FIRST_SECOND, FIRST_SECOND + 25);
    Select(2, FIRST_SECOND + 70, FIRST_SECOND + 85);
    EXPECT_EQ(m_viewer->ShownVerdict(1).word, "pass");
    EXPECT_EQ(m_viewer->ShownVerdict(2).word, "out of tolerance");

    m_viewer->m_plot2Files->SetSelection(0);
    m_viewer->RemoveFileFromPlot(2);
    EXPECT_FALSE(m_viewer->m_verdictWord[1]->IsShown());
    EXPECT_TRUE(m_viewer->m_plot2->m_spanMarks.empty());
    m_viewer->ClearPlots();
    EXPECT_TRUE(m_viewer->m_plot1->m_spanMarks.empty());
    EXPECT_EQ(m_viewer->ShownVerdict(1).word, "no verdict");
}

// The range's points as CSV, its figures and verdict as JSON, and the plot
// as a picture of the size it has on the screen.
TEST_F(ComplianceViewTest, ExportWritesTheThreeFiles)
{
    Choose("ebu-r128");
    AddToPlot(1);
    Select(1, FIRST_SECOND, FIRST_SECOND + 50);
    TempDir out;
    ASSERT_TRUE(m_viewer->ExportPlot(1, out.File("range"), MuraViewerDlg::ExportKind::All));
    EXPECT_TRUE(m_errors.empty());

    const std::string csv = ReadText(out.File("range.csv"));
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_EQ(header.rfind("time,", 0), 0u) << header;
    EXPECT_NE(header.find("PEAK"), std::string::npos) << header;
    EXPECT_NE(csv.find("\n10:00:01.000,"), std::string::npos) << "a row of the range";
    EXPECT_EQ(csv.find("\n10:00:59"), std::string::npos) << "nothing after the range";

    const std::string json = ReadText(out.File("range.json"));
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    EXPECT_NE(json.find("\"verdict\": \"out of tolerance\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"key\": \"ebu-r128\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"start\": \"10:00:00\""), std::string::npos) << json;

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage png;
    ASSERT_TRUE(png.LoadFile(out.File("range.png"), wxBITMAP_TYPE_PNG));
    EXPECT_EQ(png.GetSize(), m_viewer->m_plot1->GetClientSize());

    // Nothing selected: the whole day, here the whole file.
    Select(1, 0, 0);
    ASSERT_TRUE(m_viewer->ExportPlot(1, out.File("day.csv"), MuraViewerDlg::ExportKind::Json));
    EXPECT_FALSE(wxFileExists(out.File("day.csv")));
    const std::string day = ReadText(out.File("day.json"));
    EXPECT_NE(day.find("\"length\": \"24:00:00\""), std::string::npos) << day;
    EXPECT_NE(day.find("\"verdict\": \"out of tolerance\""), std::string::npos) << day;

    // A path that cannot be written: said in the error box.
    EXPECT_FALSE(m_viewer->ExportPlot(1, out.File("missing/dir/x"), MuraViewerDlg::ExportKind::Csv));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_TRUE(m_errors[0].StartsWith("Could not write")) << m_errors[0];
}

// The command offers a name after the client, the day and the range, in
// the user's documents; a cancelled dialog writes nothing.
TEST_F(ComplianceViewTest, ExportCommandOffersTheRangeAsName)
{
    AddToPlot(1);
    Select(1, FIRST_SECOND + 70, FIRST_SECOND + 85);
    wxString offered;
    int shown = 0;
    m_viewer->m_showModal = [&](wxDialog& dialog) {
        offered = dynamic_cast<wxFileDialog&>(dialog).GetFilename();
        ++shown;
        return wxID_CANCEL;
    };
    m_viewer->ExportCommand();
    EXPECT_EQ(shown, 1) << "one plot holds files: no question which";
    EXPECT_EQ(offered, "Studio1_2010-03-01_10-00-00_10-01-10_10-01-25");
    EXPECT_TRUE(m_errors.empty());
}

// The printed file block names the profile and the verdict under the files;
// without a profile the block is as it was.
TEST_F(ComplianceViewTest, PrintedPageHoldsProfileAndVerdict)
{
    AddToPlot(1);
    Select(1, FIRST_SECOND + 70, FIRST_SECOND + 85);
    auto render = [this](PrintOut& page) {
        wxBitmap bitmap(1240, 1754, 24);
        wxMemoryDC dc(bitmap);
        return page.DrawPage(dc, 4960, 7016);
    };
    {
        PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
        EXPECT_TRUE(page.ReadSource().verdicts[0].empty());
        ASSERT_TRUE(render(page));
        EXPECT_TRUE(page.m_verdictRows[0].empty());
    }
    Choose("ebu-r128");
    Select(1, FIRST_SECOND + 70, FIRST_SECOND + 85);
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
    ASSERT_TRUE(render(page));
    ASSERT_FALSE(page.m_verdictRows[0].empty());
    wxString printed;
    for (const PrintedText& row : page.m_verdictRows[0])
        printed += row.text;
    EXPECT_TRUE(printed.StartsWith("Profile: EBU R128; verdict: out of tolerance.")) << printed;
    EXPECT_TRUE(printed.Contains("Integrated loudness -14.0 LUFS is 9.0 LU above")) << printed;
    // Under the file's line, above the plot.
    ASSERT_FALSE(page.m_fileRows[0].empty());
    EXPECT_GT(page.m_verdictRows[0].front().pos.y, page.m_fileRows[0].back().pos.y);
    EXPECT_LT(page.m_verdictRows[0].back().pos.y, page.m_plotRect[0].y);
    EXPECT_EQ(page.m_verdictRows[0].front().pos.x, page.m_fileRows[0].front().pos.x);
    EXPECT_TRUE(m_errors.empty());
}

// The page is the value taken when the job starts: the range its verdict
// judges, with that range's figures, band and overs, whatever the window
// shows or does afterwards, and no file is read to draw it.
TEST_F(ComplianceViewTest, PrintedPageJudgesTheRangeItNames)
{
    AddToPlot(1);
    Choose("ebu-r128", true);
    auto render = [](PrintOut& page) {
        wxBitmap bitmap(1240, 1754, 24);
        wxMemoryDC dc(bitmap);
        return page.DrawPage(dc, 4960, 7016);
    };
    auto joined = [](const std::vector<PrintedText>& rows) {
        wxString text;
        for (const PrintedText& row : rows)
            text += row.text;
        return text;
    };

    // No range: the verdict says so, a sentence of its own, and no figures.
    Select(1, 0, 0);
    {
        PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");
        ASSERT_TRUE(render(page));
        EXPECT_TRUE(page.m_rangeRows[0].empty());
        EXPECT_EQ(joined(page.m_verdictRows[0]), "Profile: EBU R128; verdict: no verdict. No time range selected.");
    }

    // The second minute, with an over at 10:01:30, while the view shows
    // the first minute only.
    Select(1, FIRST_SECOND + 70, FIRST_SECOND + 100);
    m_viewer->Plot(1)->ShowXRange(TimeIndex(FIRST_SECOND), TimeIndex(FIRST_SECOND + 60));
    PrintOut page(m_viewer->MakePrintJob(), "Tessel Loudness Server");

    // The window goes on: another range, then the file goes away.
    Select(1, FIRST_SECOND, FIRST_SECOND + 25);
    ASSERT_TRUE(wxRemoveFile(m_logs.File(m_name)));

    ASSERT_TRUE(render(page)) << page.m_error;
    const wxString range = joined(page.m_rangeRows[0]);
    EXPECT_TRUE(range.StartsWith("Range: 10:01:10 to 10:01:40 (00:00:30); ")) << range;
    for (const char* figure : {"TP max -0.5 dbFS", "EBU-I -14.0 LUFS", "band -23.5 to -22.5 LUFS",
                               "true-peak overs: 1, 1.0 s."})
        EXPECT_TRUE(range.Contains(figure)) << range << "\nlacks: " << figure;
    const wxString verdict = joined(page.m_verdictRows[0]);
    EXPECT_TRUE(verdict.StartsWith("Profile: EBU R128; verdict: out of tolerance. Integrated loudness -14.0 LUFS"))
        << verdict;
    // Between the file's line and the plot, the verdict under its range.
    ASSERT_FALSE(page.m_rangeRows[0].empty());
    EXPECT_GT(page.m_rangeRows[0].front().pos.y, page.m_fileRows[0].back().pos.y);
    EXPECT_GT(page.m_verdictRows[0].front().pos.y, page.m_rangeRows[0].back().pos.y);
    EXPECT_LT(page.m_verdictRows[0].back().pos.y, page.m_plotRect[0].y);
    ASSERT_EQ(page.m_fileLines[0].size(), 1u);
    EXPECT_TRUE(page.m_fileLines[0][0].text.StartsWith("Studio1; ")) << page.m_fileLines[0][0].text;
    // A print still wants the file.
    EXPECT_FALSE(page.CheckFiles());
    EXPECT_EQ(m_errors, std::vector<wxString>{"Could not open file!\n" + m_logs.File(m_name)});
}
