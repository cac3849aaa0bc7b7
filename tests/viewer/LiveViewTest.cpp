// The viewer following today's file while it is written: the timer's handler
// is driven by hand with a clock the test sets.

#include "TestFiles.h"
#include "ViewerFixture.h"
#include "app/MuraServerApp.h"
#include "core/CurveListData.h"
#include "core/RangeFigures.h"
#include "logfile/LogFixtures.h"
#include "plot/PlotData.h"
#include "viewer/AverageDisplay.h"
#include "viewer/MuraViewerDlg.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/TimePicker.h"
#include "viewer/TimeRange.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

const AvListItem* ItemOf(const AverageDisplay& display, int kind)
{
    for (size_t i = 0; i < display.GetItemCount(); ++i)
        if (display.GetItem(i).kind == kind)
            return &display.GetItem(i);
    return nullptr;
}

// Pixels near a colour in the title strip of the plot as it shows.
int TitlePixels(MyPlotFrame& frame, const wxColour& colour)
{
    const wxImage image = frame.RenderBitmap().ConvertToImage();
    int count = 0;
    for (int y = 0; y < std::min(frame.m_titleHeight, image.GetHeight()); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 30 && std::abs(image.GetGreen(x, y) - colour.Green()) < 30 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 30)
                ++count;
    return count;
}

class LiveViewTest : public ViewerFixture
{
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        wxGetApp().m_useFileselector = false;
        m_name = "Studio1_" + wxDateTime::Today().Format("%Y-%m-%d") + "_08-00-00.ldf";

        ASSERT_TRUE(m_writer.Open(m_logs.File(m_name), 2));
        m_writer.m_clientName = "Studio1";
        m_writer.m_startTime = wxDateTime::Today();
        m_writer.m_valuesPerType = 5;
        m_writer.m_logMode = 4;
        m_writer.m_typeCount = 2;
        m_writer.m_types[0] = 0;
        m_writer.m_types[1] = 4;
        ASSERT_TRUE(m_writer.WriteHeader());
        Write(60);

        m_viewer = new MuraViewerDlg(nullptr, wxID_ANY, "Loudness Viewer", wxDefaultPosition,
                                     wxSize(900, 600), wxCAPTION | wxRESIZE_BORDER);
        m_viewer->m_followTimer.Stop(); // rounds come from the test only
        m_viewer->m_logDir = m_logs.Path();
        m_viewer->m_showError = [this](const wxString& message) { m_errors.push_back(message); };
        m_viewer->InitDialog();
    }

    void Write(int count)
    {
        for (int i = 0; i < count; ++i, ++m_written)
        {
            wxString text;
            for (int v = 0; v < 10; ++v)
                text << (v ? ";" : "")
                     << wxString::Format("%.1f", -25.0 + 8.0 * std::sin(0.1 * (5 * m_written + v)));
            const int s = 28800 + m_written;
            ASSERT_TRUE(m_writer.WriteRecord(logtest::At(s / 3600, s / 60 % 60, s % 60), text));
        }
    }

    const CurveListData& Data() const
    {
        return *m_viewer->Model(1).File(0).data;
    }

    wxString m_name;
    DataLogFile m_writer;
    int m_written = 0;
};

} // namespace

TEST_F(LiveViewTest, APlottedFileGrowsWithItsCurvesRangeFiguresAndLiveMark)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    ASSERT_TRUE(m_errors.empty());
    ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
    EXPECT_EQ(Data().m_numPoints, 60);

    // A range from 08:00:10 to the newest record, and the file's pane shown.
    MyPlotFrame* frame = v.m_plot1;
    frame->m_rangeStart = 2 * (28800 + 10);
    frame->m_rangeEnd = Data().m_timeIndex[0][59];
    v.UpdateAverages(1);
    v.m_plot1Files->SetSelection(0);
    v.ShowFileInfo(1, v.PlottedPath(1, 0));
    EXPECT_NE(v.m_plotFileInfo->GetLabel().Find("08:00:59"), wxNOT_FOUND);

    Write(3000); // more than the arrays were made for
    v.FollowFiles(100000);
    const CurveListData& data = Data();
    EXPECT_EQ(data.m_numPoints, 3060);
    // The file list's pane of the same file follows too.
    EXPECT_NE(v.m_fileInfo->GetLabel().Find("Last at: 08:50:59"), wxNOT_FOUND) << v.m_fileInfo->GetLabel();
    for (int j = 0; j < 2; ++j)
    {
        const Curve* curve = data.m_channelCurves[j];
        ASSERT_NE(curve, nullptr);
        EXPECT_EQ(curve->m_count, 3060);
        EXPECT_EQ(curve->m_xValues, data.m_timeIndex[j].data());
        EXPECT_EQ(curve->m_yValues, data.m_levels[j].data());
    }
    // The range ended at the newest record, so it moved along; its figures
    // are those of the whole new range.
    EXPECT_EQ(frame->m_rangeEnd, data.m_timeIndex[0][3059]);
    const RangeFigures expected = UpdateAverages({&data}, frame->m_rangeStart, frame->m_rangeEnd,
                                                 wxGetApp().m_showAsLUFS);
    const AvListItem* times = ItemOf(*v.m_average1, RangeTimes);
    const AvListItem* loudness = ItemOf(*v.m_average1, ItuNoGate);
    ASSERT_TRUE(times && loudness);
    EXPECT_EQ(times->text[1], expected.rangeTimes[1]);
    for (int line = 0; line < 3; ++line)
        EXPECT_EQ(loudness->value[line], expected.ituNoGate[line]) << line;
    EXPECT_NE(v.m_plotFileInfo->GetLabel().Find("08:50:59"), wxNOT_FOUND) << v.m_plotFileInfo->GetLabel();
    EXPECT_TRUE(v.IsLive(1));
    EXPECT_EQ(frame->m_tagText, "LIVE");
    EXPECT_EQ(frame->m_title, "PLOT 1");
    const int liveRed = TitlePixels(*frame, wxColour(220, 0, 0));

    // Another range keeps its figures while the file grows.
    frame->m_rangeEnd = data.m_timeIndex[0][100];
    v.UpdateAverages(1);
    const wxString endBefore = ItemOf(*v.m_average1, RangeTimes)->text[1];
    Write(5);
    v.FollowFiles(105000);
    EXPECT_EQ(Data().m_numPoints, 3065);
    EXPECT_EQ(frame->m_rangeEnd, data.m_timeIndex[0][100]);
    EXPECT_EQ(ItemOf(*v.m_average1, RangeTimes)->text[1], endBefore);

    // Ten seconds without growth: no longer live; the tag says how long
    // ago the newest record came, and counts on.
    v.FollowFiles(116000);
    EXPECT_FALSE(v.IsLive(1));
    EXPECT_EQ(frame->m_tagText, "last record 0:11 ago");
    // The red tag was a box of red, beside the legend's own red.
    EXPECT_GT(liveRed, TitlePixels(*frame, wxColour(220, 0, 0)) + 100);
    EXPECT_GT(TitlePixels(*frame, wxColour(230, 150, 0)), 100) << "an amber tag";
    v.FollowFiles(105000 + 3725000);
    EXPECT_EQ(frame->m_tagText, "last record 1:02:05 ago");
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(LiveViewTest, NewFilesOfTodayJoinTheListAndAnUnreadableFileIsReportedOnce)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);

    // A reconnect writes a second file of today; the selection stays.
    const wxString second = "Studio1_" + wxDateTime::Today().Format("%Y-%m-%d") + "_09-00-00.ldf";
    ASSERT_TRUE(wxCopyFile(m_logs.File(m_name), m_logs.File(second)));
    v.m_fileList->SetSelection(0);
    v.FollowFiles(1000);
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetStringSelection(), m_name);

    // The followed file goes away: curves kept, said once in the pane, no box.
    ASSERT_TRUE(wxRenameFile(m_logs.File(m_name), m_logs.File("aside.bin")));
    v.FollowFiles(2000);
    EXPECT_NE(v.m_plotFileInfo->GetLabel().Find("cannot be read"), wxNOT_FOUND);
    v.m_plotFileInfo->SetLabel(wxString());
    v.FollowFiles(3000);
    EXPECT_EQ(v.m_plotFileInfo->GetLabel(), wxString());
    EXPECT_EQ(Data().m_numPoints, 60);
    EXPECT_TRUE(m_errors.empty());

    // Back, and replaced by a shorter file under the same name: read afresh.
    ASSERT_TRUE(wxRenameFile(m_logs.File("aside.bin"), m_logs.File(m_name)));
    {
        logtest::LogLayout layout;
        layout.start = wxDateTime::Today();
        layout.valuesPerType = 5;
        logtest::LogRecords records;
        for (int s = 0; s < 10; ++s)
            records.emplace_back(logtest::At(8, 0, s), "-20.0;-20.0;-20.0;-20.0;-20.0;-20.0;-20.0;-20.0;-20.0;-20.0");
        logtest::WriteLogFile(m_logs.File(m_name), layout, records);
    }
    v.FollowFiles(4000);
    ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
    EXPECT_EQ(Data().m_numPoints, 10);
    EXPECT_EQ(v.m_plot1->m_curves.GetCount(), 2u);
    EXPECT_TRUE(m_errors.empty());
}

// Follow mode: a view that shows the newest data moves along with it, one
// that the operator moved elsewhere stays where it is.
TEST_F(LiveViewTest, TheViewFollowsOnlyWhileTheNewestDataIsInIt)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
    MyPlotFrame* frame = v.m_plot1;
    const int first = Data().m_timeIndex[0][0];

    // 07:59 to about 08:01: the newest record is in view.
    frame->ShowXRange(first - 120, first + 240);
    unsigned from = 0, to = 0;
    frame->GetVisibleRange(from, to);
    const int newest = Data().m_timeIndex[0][std::size_t(Data().m_numPoints - 1)];
    ASSERT_LE(from, unsigned(newest));
    ASSERT_GE(to, unsigned(newest));
    const unsigned width = to - from;

    Write(600);
    v.FollowFiles(1000);
    const int grown = Data().m_timeIndex[0][std::size_t(Data().m_numPoints - 1)];
    frame->GetVisibleRange(from, to);
    EXPECT_LE(from, unsigned(grown));
    EXPECT_GE(to, unsigned(grown));
    EXPECT_NEAR(double(to - from), double(width), 4.0) << "the zoom is kept";

    // Scrolled back to the start of the file: the view stays.
    frame->ShowXRange(first - 120, first + 240);
    unsigned keptFrom = 0, keptTo = 0;
    frame->GetVisibleRange(keptFrom, keptTo);
    ASSERT_LT(keptTo, unsigned(grown));
    Write(600);
    v.FollowFiles(2000);
    frame->GetVisibleRange(from, to);
    EXPECT_EQ(from, keptFrom);
    EXPECT_EQ(to, keptTo);
}

// With a profile, an over written while the file is followed is marked at
// once, and the verdict of a range that ends at the newest record follows.
TEST_F(LiveViewTest, OversAndVerdictFollowTheFile)
{
    MuraViewerDlg& v = *m_viewer;
    wxGetApp().m_profile = "ebu-r128";
    v.ShowProfile();
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    MyPlotFrame* frame = v.m_plot1;
    EXPECT_TRUE(frame->m_spanMarks.empty()) << "the sine never reaches -1 dBTP";
    frame->m_rangeStart = 2 * 28800;
    frame->m_rangeEnd = Data().m_timeIndex[0][59];
    v.UpdateAverages(1);
    const wxString before = v.ShownVerdict(1).text;
    EXPECT_EQ(before.Find("True peak"), wxNOT_FOUND) << before;

    const int s = 28800 + m_written++;
    ASSERT_TRUE(m_writer.WriteRecord(logtest::At(s / 3600, s / 60 % 60, s % 60),
                                     "-0.5;-0.5;-0.5;-0.5;-0.5;-25.0;-25.0;-25.0;-25.0;-25.0"));
    Write(5);
    v.FollowFiles(1000);
    ASSERT_EQ(frame->m_spanMarks.size(), 1u);
    // The record holds the second before its time.
    EXPECT_EQ(frame->m_spanMarks[0].from, 2 * (s - 1));
    EXPECT_EQ(frame->m_spanMarks[0].to, 2 * s);
    EXPECT_EQ(v.ShownVerdict(1).word, "out of tolerance");
    EXPECT_NE(v.ShownVerdict(1).text.Find("True peak -0.5 dBTP is above the ceiling of -1.0 dBTP: 1 over"),
              wxNOT_FOUND)
        << v.ShownVerdict(1).text;
}

// Only a range that ends at the newest record when it is drawn follows the
// data, and its figures say so; an end drawn anywhere else holds, also once
// a record lands on it and the data goes past it.
TEST_F(LiveViewTest, OnlyARangeDrawnToTheNewestRecordFollows)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
    MyPlotFrame* frame = v.m_plot1;
    const auto newestIndex = [this] { return Data().m_timeIndex[0][std::size_t(Data().m_numPoints - 1)]; };

    // Ends in time indices after the newest record; a record every second.
    const struct
    {
        const char* name;
        int past;
        bool follows;
    } cases[] = {
        {"at the newest record", 0, true},
        {"on a record ten seconds on", 20, false},
        {"between two records to come", 21, false},
        {"before the newest record", -4, false},
    };
    long long now = 1000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int newest = newestIndex();
        frame->m_rangeStart = newest - 41;
        frame->m_rangeEnd = newest + c.past;
        v.UpdateAverages(1);
        // Ten records a round: the data reaches an end ten seconds on, then passes it.
        for (int round = 0; round < 3; ++round)
        {
            Write(10);
            v.FollowFiles(now += 1000);
        }
        ASSERT_EQ(newestIndex(), newest + 60);
        const int end = c.follows ? newest + 60 : newest + c.past;
        EXPECT_EQ(frame->m_rangeEnd, end);
        const RangeFigures expected =
            UpdateAverages({&Data()}, frame->m_rangeStart, end, wxGetApp().m_showAsLUFS);
        const AvListItem* times = ItemOf(*v.m_average1, RangeTimes);
        const AvListItem* loudness = ItemOf(*v.m_average1, ItuNoGate);
        ASSERT_TRUE(times && loudness);
        EXPECT_EQ(times->text[1], expected.rangeTimes[1]);
        EXPECT_EQ(times->label[1], c.follows ? "End (following):" : "End:");
        for (int line = 0; line < 3; ++line)
            EXPECT_EQ(loudness->value[line], expected.ituNoGate[line]) << line;
    }
    EXPECT_TRUE(m_errors.empty());
}

// The file name says the range when the dialog opens; the range follows on
// while it is open, and the files hold the range the name says.
TEST_F(LiveViewTest, ExportWritesTheRangeItsNameSays)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    MyPlotFrame* frame = v.m_plot1;
    frame->m_rangeStart = 2 * (28800 + 10) + 1;
    frame->m_rangeEnd = Data().m_timeIndex[0][59];
    v.UpdateAverages(1);
    const int end = frame->m_rangeEnd;

    TempDir out;
    wxString offered;
    v.m_showModal = [&](wxDialog& shown) {
        auto& dialog = dynamic_cast<wxFileDialog&>(shown);
        offered = dialog.GetFilename();
        // The follow timer runs while the operator picks a name.
        Write(30);
        v.FollowFiles(5000);
        // GTK's chooser takes the name in its own time.
        dialog.SetPath(out.File(offered));
        for (int i = 0; i < 2000 && dialog.GetPath().empty(); ++i)
        {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        return wxID_OK;
    };
    v.ExportCommand();
    ASSERT_GT(frame->m_rangeEnd, end) << "the range followed the data meanwhile";
    EXPECT_EQ(offered, m_name.BeforeLast('.') + "_08-00-10.5_08-00-59");

    const std::string json = ReadText(out.File(offered + ".json"));
    EXPECT_NE(json.find("\"start\": \"08:00:10.5\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"end\": \"08:00:59\""), std::string::npos) << json;
    const std::string csv = ReadText(out.File(offered + ".csv"));
    ASSERT_FALSE(csv.empty());
    const std::string last = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    EXPECT_EQ(last.substr(0, 12), "08:00:59.000") << last;
    EXPECT_TRUE(wxFileExists(out.File(offered + ".png")));
    EXPECT_TRUE(m_errors.empty());
}

// "End: now" in the time-range dialog selects the range from its start to the
// newest record, shows it, and lets it follow; with no record after the start
// no range is left selected, the viewer says why, and the view shows the
// pickers' range.
TEST_F(LiveViewTest, EndNowInTheTimeRangeDialogSelectsAFollowingRange)
{
    MuraViewerDlg& v = *m_viewer;
    ASSERT_EQ(v.FillFileList(wxDateTime::Today()), 1);
    v.m_fileList->SetSelection(0);
    v.AddFileToPlot(1);
    MyPlotFrame* frame = v.m_plot1;
    int start = 28800 + 5;
    v.m_showModal = [&](wxDialog& shown) {
        auto& dialog = dynamic_cast<TimeRange&>(shown);
        dialog.InitDialog();
        dialog.GetStartPicker()->SetSeconds(start);
        dialog.GetEndNowBox()->SetValue(true);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(dialog.FindWindow(wxID_OK));
        dialog.ProcessWindowEvent(ok);
        return wxID_OK;
    };
    v.ZoomToTimeRange();
    const int newest = Data().m_timeIndex[0][59];
    EXPECT_EQ(frame->m_rangeStart, 2 * start);
    EXPECT_EQ(frame->m_rangeEnd, newest);
    EXPECT_TRUE(v.RangeFollows(1));
    EXPECT_EQ(ItemOf(*v.m_average1, RangeTimes)->label[1], "End (following):");
    unsigned from = 0, to = 0;
    frame->GetVisibleRange(from, to);
    EXPECT_LE(from, unsigned(2 * start));
    EXPECT_GE(to, unsigned(newest));

    Write(20);
    v.FollowFiles(1000);
    EXPECT_EQ(frame->m_rangeEnd, Data().m_timeIndex[0][79]);
    EXPECT_EQ(ItemOf(*v.m_average1, RangeTimes)->text[1], "08:01:19");

    EXPECT_TRUE(m_errors.empty());

    // From after the newest record: no range is left from before, no
    // figures of it, and the viewer says why.
    start = 28800 + 600;
    v.ZoomToTimeRange();
    EXPECT_EQ(frame->m_rangeStart, frame->m_rangeEnd);
    EXPECT_FALSE(v.RangeFollows(1));
    EXPECT_EQ(ItemOf(*v.m_average1, RangeTimes)->text[0], "--:--:--");
    frame->GetVisibleRange(from, to);
    EXPECT_LE(from, unsigned(2 * start));
    EXPECT_GE(to, unsigned(2 * (start + 180)) - 4);
    EXPECT_EQ(m_errors, std::vector<wxString>{
                            "Plot 1: no record after 08:10:00; the newest is at 08:01:19. No range was selected."});
}
