// The viewer window driven through its commands, on log files written with
// the project's own writer into a temporary log directory.

#include "TestFiles.h"
#include "ViewerFixture.h"
#include "app/MuraServerApp.h"
#include "app/Settings.h"
#include "core/CurveListData.h"
#include "logfile/FileInfo.h"
#include "logfile/LogFixtures.h"
#include "plot/PlotView.h"
#include "recorder/RecorderFixtures.h"
#include "viewer/AverageDisplay.h"
#include "viewer/MuraViewerDlg.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/PrintOut.h"
#include "viewer/TimeRange.h"
#include "widgets/tbxButton.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Formats today as the date part of the log file names, e.g. "Studio_" + Today() +
// "_10-00-00.ldf", which day mode lists on start.
wxString Today()
{
    return wxDateTime::Today().Format("%Y-%m-%d");
}

// A plain log file (log mode 2, one value per type) with a record a second.
void WritePlainFile(const wxString& path, const std::vector<std::uint8_t>& types, int from = 3600,
                    int count = 60)
{
    // Log mode 2 with sender 0 and a one-second step; each entry of types becomes one field in
    // every record.
    logtest::LogLayout layout;
    layout.client = "Client";
    layout.logMode = 2;
    layout.sender = 0;
    layout.step = 1;
    layout.types = types;
    wxString text;
    for (std::size_t j = 0; j < types.size(); ++j)
        text += (j ? ";" : "") + wxString(types[j] == 3 ? "-23" : "-12.5");
    logtest::LogRecords records;
    // One record per second from `from`, split into hours, minutes and seconds; the defaults give
    // 01:00:00 to 01:00:59.
    for (int s = from; s < from + count; ++s)
        records.emplace_back(logtest::At(s / 3600, s / 60 % 60, s % 60), text);
    logtest::WriteLogFile(path, layout, records);
}

class ViewerTest : public ViewerFixture
{
protected:
    // The viewer as the application builds it, in day mode or with the file selector.
    MuraViewerDlg& Open(bool fileSelector)
    {
        MuraServerApp& app = wxGetApp();
        // Set before the window is built and initialised, so the window starts in the chosen mode.
        app.m_useFileselector = fileSelector;
        m_viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, "Loudness Viewer", wxDefaultPosition,
                                     wxSize(400, 300),
                                     wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX |
                                         wxMAXIMIZE_BOX | wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
        // The log directory is the fixture's temporary folder.
        m_viewer->m_logDir = app.m_logPath;
        // Errors are collected in m_errors instead of being shown in a box, so tests can count and
        // compare them.
        m_viewer->m_showError = [this](const wxString& message) { m_errors.push_back(message); };
        // InitDialog fills the day list in day mode.
        m_viewer->InitDialog();
        return *m_viewer;
    }

    // Selects `name` in the file list and adds it to a plot.
    void Add(const wxString& name, int plot)
    {
        // wxListBox::FindString ignores case by default, so an upper-cased name finds the same
        // entry. ASSERT_NE returns from Add only.
        const int index = m_viewer->m_fileList->FindString(name);
        ASSERT_NE(index, wxNOT_FOUND) << name;
        m_viewer->m_fileList->SetSelection(index);
        m_viewer->AddFileToPlot(plot);
    }

    // A list event as the toolkit sends it for entry `index`.
    void Send(wxListBox* list, wxEventType type, int index)
    {
        wxCommandEvent event(type, list->GetId());
        event.SetEventObject(list);
        event.SetInt(index);
        event.SetString(list->GetString(static_cast<unsigned>(index)));
        // Sent through the list's own handler, with the index and the entry's text filled in as
        // the toolkit fills them.
        list->GetEventHandler()->ProcessEvent(event);
    }

    bool Enabled(wxWindow* w)
    {
        // Enable states come from update-UI handlers, so these are run over the whole window
        // before one state is read.
        m_viewer->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return w->IsEnabled();
    }

    wxString Key(const char* key)
    {
        // "missing" is the default, so a key that was never written can be told apart from an
        // empty value.
        wxString value = "missing";
        wxGetApp().m_config.GetString(SETTINGS_GROUP, key, value, false);
        return value;
    }

    // The kinds of the average display's items in order, for comparing against the expected lists.
    std::vector<int> Kinds(const AverageDisplay& display)
    {
        std::vector<int> kinds;
        for (size_t i = 0; i < display.GetItemCount(); ++i)
            kinds.push_back(display.GetItem(i).kind);
        return kinds;
    }

};

} // namespace

TEST_F(ViewerTest, DayModeStartsOnTodaysFiles)
{
    const wxString today = Today();
    // Two files carry today's date and one an old date; only today's two are expected in the list,
    // with the Radio file first.
    WritePlainFile(m_logs.File("Studio_" + today + "_10-00-00.ldf"), {0, 3});
    WritePlainFile(m_logs.File("Radio_" + today + "_06-00-00.ldf"), {0});
    WritePlainFile(m_logs.File("Radio_2001-01-01_06-00-00.ldf"), {0});

    MuraViewerDlg& v = Open(false);
    EXPECT_TRUE(v.GetTitle().EndsWith("v1.7")) << v.GetTitle();
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetString(0), "Radio_" + today + "_06-00-00.ldf");
    EXPECT_EQ(v.m_fileList->GetSelection(), 0);
    // The first entry is selected and its information is in the pane.
    EXPECT_TRUE(v.m_fileInfo->GetLabel().StartsWith(" Sender: QR-LV;")) << v.m_fileInfo->GetLabel();
    // Day mode shows the date panel in place of the files panel, and plot 2 and its averages stay
    // hidden while plot 2 holds no files.
    EXPECT_FALSE(v.m_topRow->IsShown(v.m_filesPanel));
    EXPECT_TRUE(v.m_topRow->IsShown(v.m_datePanel));
    EXPECT_FALSE(v.m_plot2->IsShown());
    EXPECT_FALSE(v.m_average2->IsShown());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ViewerTest, BottomRowFollowsThePlotLists)
{
    WritePlainFile(m_logs.File("Studio_" + Today() + "_10-00-00.ldf"), {0, 3});
    MuraViewerDlg& v = Open(false);
    // With nothing plotted, every button here that works on the plots is expected disabled;
    // settings and close are enabled.
    for (tbxButton* b : {v.m_sync2Button, v.m_sync1Button, v.m_previewButton, v.m_printButton,
                         v.m_zoomRangeButton, v.m_zoom1Button, v.m_zoom2Button, v.m_zoomToolButton,
                         v.m_selectToolButton})
        EXPECT_FALSE(Enabled(b)) << b->GetToolTipText();
    EXPECT_TRUE(Enabled(v.m_settingsButton));
    EXPECT_TRUE(Enabled(v.m_closeButton));

    Add("Studio_" + Today() + "_10-00-00.ldf", 1);
    EXPECT_TRUE(Enabled(v.m_previewButton));
    EXPECT_TRUE(Enabled(v.m_zoom1Button));
    // One file in plot 1: zoom 2 and both sync buttons still stay disabled while plot 2 is empty.
    EXPECT_FALSE(Enabled(v.m_zoom2Button));
    EXPECT_FALSE(Enabled(v.m_sync1Button));
    EXPECT_FALSE(Enabled(v.m_sync2Button));
}

TEST_F(ViewerTest, FileListsOfADay)
{
    WritePlainFile(m_logs.File("Studio1_2010-03-01_08-30-00.ldf"), {0});
    WritePlainFile(m_logs.File("Studio1_2010-03-02_00-00-00.ldf"), {0});
    WritePlainFile(m_logs.File("old_2010-03-01.ldf"), {0});
    MuraViewerDlg& v = Open(false);

    // March 1 finds the file with its start time and the one with only a date in its name, but not
    // the March 2 file at midnight; FillFileList returns how many it listed.
    EXPECT_EQ(v.FillFileList(wxDateTime(1, wxDateTime::Mar, 2010)), 2);
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetString(0), "Studio1_2010-03-01_08-30-00.ldf");
    EXPECT_EQ(v.m_fileList->GetString(1), "old_2010-03-01.ldf");
    EXPECT_FALSE(v.m_fileInfo->GetLabel().empty());

    // A day without files empties both the list and the information pane.
    EXPECT_EQ(v.FillFileList(wxDateTime(5, wxDateTime::Mar, 2010)), 0);
    EXPECT_TRUE(v.m_fileList->IsEmpty());
    EXPECT_TRUE(v.m_fileInfo->GetLabel().empty());

    // A log path that names a file stands for its directory.
    v.m_logDir = m_logs.File("Studio1_2010-03-01_08-30-00.ldf");
    EXPECT_EQ(v.FillFileList(wxDateTime(2, wxDateTime::Mar, 2010)), 1);
    EXPECT_EQ(v.m_logDir, m_logs.Path());

    v.m_logDir.clear();
    // An empty directory is reported through m_showError; the call returns 0 and leaves the list
    // from the last fill.
    EXPECT_EQ(v.FillFileList(wxDateTime(2, wxDateTime::Mar, 2010)), 0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "No path specified!\nPlease open settings and select path");
    EXPECT_EQ(v.m_fileList->GetCount(), 1u) << "the list stays as it was";
}

TEST_F(ViewerTest, FileDialogStartsAboveTheLogDirectory)
{
    MuraViewerDlg& v = Open(true);
    v.m_logDir = "/logs/Studio";
    // The file dialog is expected to open one level above the log directory.
    EXPECT_EQ(v.OpenFilesStartDir(), "/logs");
    wxString shown;
    // The stub reads the directory the dialog was given and cancels, so no real dialog is shown.
    v.m_showModal = [&shown](wxDialog& dialog) {
        shown = dynamic_cast<wxFileDialog&>(dialog).GetDirectory();
        return wxID_CANCEL;
    };
    v.OpenFiles();
    EXPECT_EQ(shown, "/logs");
    EXPECT_EQ(v.m_logDir, "/logs/Studio") << "a cancelled dialog changes nothing";
}

TEST_F(ViewerTest, SettingsCommandSwitchesModeAndStoresTheKeys)
{
    const wxString name = "Studio_" + Today() + "_10-00-00.ldf";
    WritePlainFile(m_logs.File(name), {0, 3});
    MuraViewerDlg& v = Open(false);
    Add(name, 1);
    Add(name, 2);
    ASSERT_TRUE(v.m_plot2->IsShown());

    // Confirmed unchanged: the plots stay.
    v.m_showModal = [](wxDialog&) { return wxID_OK; };
    // OK with nothing changed still writes every key listed below.
    v.EditSettings();
    EXPECT_EQ(v.m_plot1Files->GetCount(), 1u);
    EXPECT_TRUE(v.m_plot2->IsShown());
    for (const char* key : {"LogPath", "LogScale", "ShowMarker", "MarkerPos", "Offset9dB", "ShowAsLUFS",
                            "UseFileselector"})
        EXPECT_NE(Key(key), "missing") << key;
    // The expected values are the defaults the fixture set.
    EXPECT_EQ(Key("MarkerPos"), "-9");
    EXPECT_EQ(Key("UseFileselector"), "0");

    // Switched to the file selector: lists and plots are emptied, plot 2 hidden.
    v.m_showModal = [](wxDialog& dialog) {
        auto& settings = dynamic_cast<Settings&>(dialog);
        // The stub picks file-selector mode and the LUFS display.
        settings.m_fileMode = 1;
        settings.m_lufsMode = 1;
        return wxID_OK;
    };
    v.EditSettings();
    EXPECT_TRUE(wxGetApp().m_useFileselector);
    EXPECT_EQ(Key("UseFileselector"), "1");
    EXPECT_EQ(Key("ShowAsLUFS"), "1");
    // Switching mode empties the file list and both plot lists, clears plot 1's curves, hides plot
    // 2, swaps the panels and makes the averages read in LUFS.
    EXPECT_TRUE(v.m_fileList->IsEmpty());
    EXPECT_TRUE(v.m_plot1Files->IsEmpty());
    EXPECT_TRUE(v.m_plot2Files->IsEmpty());
    EXPECT_TRUE(v.m_plot1->m_curves.IsEmpty());
    EXPECT_FALSE(v.m_plot2->IsShown());
    EXPECT_TRUE(v.m_topRow->IsShown(v.m_filesPanel));
    EXPECT_FALSE(v.m_topRow->IsShown(v.m_datePanel));
    EXPECT_TRUE(v.m_average1->m_showAsLUFS);
}

TEST_F(ViewerTest, ZoomToTimeRangeOnPlotOne)
{
    const wxString name = "Studio_" + Today() + "_10-00-00.ldf";
    WritePlainFile(m_logs.File(name), {0, 3});
    MuraViewerDlg& v = Open(false);
    Add(name, 1);
    // The modal stub sets the range dialog to 3600..7200 and answers OK.
    v.m_showModal = [](wxDialog& dialog) {
        auto& range = dynamic_cast<TimeRange&>(dialog);
        range.m_start = 3600;
        range.m_end = 7200;
        return wxID_OK;
    };
    v.ZoomToTimeRange();
    unsigned from = 0, to = 0;
    v.m_plot1->GetVisibleRange(from, to);
    // The expected visible range is about twice the chosen seconds, 7200 to 14400, within 200 at
    // each end. Plot 2 must not move, and the range is kept in the application and the
    // configuration.
    EXPECT_NEAR(from, 7200, 200);
    EXPECT_NEAR(to, 14400, 200);
    v.m_plot2->GetVisibleRange(from, to);
    EXPECT_EQ(from, 0u) << "plot 2 is left alone";
    EXPECT_EQ(Key("RangeStart"), "3600");
    EXPECT_EQ(Key("RangeEnd"), "7200");
    EXPECT_EQ(wxGetApp().m_rangeStart, 3600);
}

TEST_F(ViewerTest, SelectionToolPutsBothPlotsInRangeMode)
{
    MuraViewerDlg& v = Open(true);
    // The zoom tool is on at start. Choosing the selection tool swaps the toggled buttons and puts
    // both plots in range mode; turning it off takes plot 1 out again.
    EXPECT_TRUE(v.m_zoomToolButton->m_toggled);
    EXPECT_FALSE(v.m_selectToolButton->m_toggled);
    v.SelectTool(true);
    EXPECT_FALSE(v.m_zoomToolButton->m_toggled);
    EXPECT_TRUE(v.m_selectToolButton->m_toggled);
    EXPECT_TRUE(v.m_plot1->m_rangeMode);
    EXPECT_TRUE(v.m_plot2->m_rangeMode);
    v.SelectTool(false);
    EXPECT_FALSE(v.m_plot1->m_rangeMode);
}

TEST_F(ViewerTest, AddingFilesGroupsByClientAndDay)
{
    const wxString a = "Studio_2010-03-01_06-00-00.ldf";
    const wxString b = "Studio_2010-03-01_08-00-00.ldf";
    const wxString otherDay = "Studio_2010-03-02_06-00-00.ldf";
    const wxString otherClient = "Other_2010-03-01_06-00-00.ldf";
    // Types {0, 2, 4} give three curves per file and four average items, the last one the range
    // times.
    for (const wxString& n : {a, b, otherDay, otherClient})
        WritePlainFile(m_logs.File(n), {0, 2, 4});
    MuraViewerDlg& v = Open(false);
    for (const wxString& n : {a, b, otherDay, otherClient})
        v.m_fileList->Append(n);

    Add(a, 1);
    EXPECT_EQ(Kinds(*v.m_average1), (std::vector<int>{TpMax, QppmMax, ItuNoGate, RangeTimes}));
    EXPECT_EQ(v.m_plot1->m_curves.GetCount(), 3u);
    // The same entry is found again, and the plot list is unchanged.
    Add(a.Upper(), 1);
    EXPECT_EQ(v.m_plot1Files->GetCount(), 1u) << "the same name is plotted once";
    // b has the same client and day as a, so it joins the plot: two files, six curves.
    Add(b, 1);
    EXPECT_EQ(v.m_plot1Files->GetCount(), 2u);
    EXPECT_EQ(v.m_plot1->m_curves.GetCount(), 6u);
    // A file of another day or another client replaces the plot's contents: one file, three
    // curves.
    for (const wxString& other : {otherDay, otherClient})
    {
        Add(other, 1);
        EXPECT_EQ(v.m_plot1Files->GetCount(), 1u) << other;
        EXPECT_EQ(v.m_plot1Files->GetString(0), other);
        EXPECT_EQ(v.m_plot1->m_curves.GetCount(), 3u) << other;
    }
    EXPECT_TRUE(m_errors.empty());
}

// What the recording server writes, the day list finds and the plot shows:
// two connections of one meter on one day, laid over each other.
TEST_F(ViewerTest, DayListAndPlotTakeWhatTheServerWrote)
{
    // The recording server writes through a fake host into the log directory. Each connection is
    // its own meter session, fed an introduction, 20 one-second records and the closing line.
    rectest::FakeHost host(m_logs.Path());
    for (int connection = 0; connection < 2; ++connection)
    {
        MeterSession session(host, "127.0.0.1:7");
        std::string bytes = FormatIntroduction(rectest::StudioIntro("Studio1", "2010-03-01"));
        // Connection 0 records from 09:00:00 and connection 1 from 10:00:00, so the two sessions
        // write files named by those start times.
        for (int s = 0; s < 20; ++s)
            bytes += FormatRecord(rectest::Time(9 + connection, 0, s), rectest::Values(s));
        session.Feed(bytes + BYE_LINE);
        ASSERT_EQ(session.RecordsWritten(), 20u);
    }
    MuraViewerDlg& v = Open(false);
    EXPECT_EQ(v.FillFileList(wxDateTime(1, wxDateTime::Mar, 2010)), 2);
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetString(0), "Studio1_2010-03-01_09-00-00.ldf");
    EXPECT_EQ(v.m_fileList->GetString(1), "Studio1_2010-03-01_10-00-00.ldf");

    Add(v.m_fileList->GetString(0), 1);
    Add(v.m_fileList->GetString(1), 1);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(v.m_plot1Files->GetCount(), 2u);
    // Both files share client and day, so they lie in plot 1 together, two curves each.
    EXPECT_EQ(v.m_plot1->m_curves.GetCount(), 4u);
    EXPECT_EQ(Kinds(*v.m_average1), (std::vector<int>{TpMax, ItuNoGate, RangeTimes}));
}

TEST_F(ViewerTest, RemovingTheLastFileOfPlotTwoHidesIt)
{
    const wxString name = "Studio_" + Today() + "_10-00-00.ldf";
    WritePlainFile(m_logs.File(name), {0, 3});
    MuraViewerDlg& v = Open(false);
    Add(name, 2);
    EXPECT_TRUE(v.m_plot2->IsShown());
    EXPECT_TRUE(v.m_average2->IsShown());
    v.m_plot2Files->SetSelection(0);
    // Removing plot 2's only file hides the plot and its averages again.
    v.RemoveFileFromPlot(2);
    EXPECT_TRUE(v.m_plot2Files->IsEmpty());
    EXPECT_TRUE(v.m_plot2->m_curves.IsEmpty());
    EXPECT_FALSE(v.m_plot2->IsShown());
    EXPECT_FALSE(v.m_average2->IsShown());
}

TEST_F(ViewerTest, UnreadableFilesAreReported)
{
    // 80 bytes of 'x' make a file that can be found but not read. It is the first entry at start,
    // yet no box appears, because its error goes to the pane.
    WriteBytes(m_logs.File("Broken_" + Today() + "_10-00-00.ldf"), std::vector<unsigned char>(80, 'x'));
    MuraViewerDlg& v = Open(false);
    EXPECT_TRUE(m_errors.empty()) << "the first entry's information is in its pane";
    // Listed but not on disk: the add fails to open it and leaves the plot empty.
    v.m_fileList->Append("Missing_" + Today() + "_10-00-00.ldf");
    Add("Missing_" + Today() + "_10-00-00.ldf", 1);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Could not open file!");
    EXPECT_TRUE(v.m_plot1Files->IsEmpty());
}

namespace {

// Holds the Shift key down through the X server, where wxGetKeyState reads it.
class ShiftHeld
{
public:
    // wxGetKeyState reads the keyboard state the X server holds, so Shift is pressed through the
    // simulator; the destructor releases it again.
    explicit ShiftHeld(bool down) : m_down(down)
    {
        if (m_down)
            m_input.KeyDown(WXK_SHIFT);
    }
    ~ShiftHeld()
    {
        if (m_down)
            m_input.KeyUp(WXK_SHIFT);
    }

private:
    wxUIActionSimulator m_input;
    bool m_down;
};

} // namespace

TEST_F(ViewerTest, DoubleClickAddsTheClickedEntry)
{
    const wxString selected = "Studio_" + Today() + "_06-00-00.ldf";
    const wxString clicked = "Studio_" + Today() + "_08-00-00.ldf";
    for (const wxString& n : {selected, clicked})
        WritePlainFile(m_logs.File(n), {0, 3});
    MuraViewerDlg& v = Open(false);
    ASSERT_EQ(v.m_fileList->GetString(0), selected);

    // GTK moves no selection on a Shift+click: the double-click names an
    // entry that need not be the selected one.
    for (const bool shift : {false, true})
    {
        SCOPED_TRACE(shift ? "Shift" : "plain");
        // Each round starts with empty plots and entry 0 selected, so only the double-click on
        // entry 1 can add a file.
        v.ClearPlots();
        v.m_fileList->SetSelection(0);
        {
            // Scoped so that Shift is released before the checks, and also when the ASSERT below
            // ends the test.
            ShiftHeld held(shift);
            ASSERT_EQ(wxGetKeyState(WXK_SHIFT), shift);
            Send(v.m_fileList, wxEVT_LISTBOX_DCLICK, 1);
        }
        // With Shift the entry goes to plot 2, otherwise to plot 1; the name added is the clicked
        // entry's, not the selected one's.
        wxListBox* target = v.PlotFiles(shift ? 2 : 1);
        ASSERT_EQ(target->GetCount(), 1u);
        EXPECT_EQ(target->GetString(0), clicked);
        EXPECT_TRUE(v.PlotFiles(shift ? 1 : 2)->IsEmpty());
        EXPECT_EQ(v.m_plot2->IsShown(), shift);
    }
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ViewerTest, ChosenFilesSetTheLogPathFromTheirDirectory)
{
    // The dialog's "Recent" view has no directory of its own.
    TempDir other;
    // The two files lie in different directories; the directory of the first becomes the log path.
    const wxString first = m_logs.File("Studio_2010-03-01_08-30-00.ldf");
    const wxString second = other.File("Radio_2010-03-01_06-00-00.ldf");
    WritePlainFile(first, {0});
    WritePlainFile(second, {0});
    MuraViewerDlg& v = Open(true);
    // Both paths are cleared, so only the chosen files can set them.
    v.m_logDir.clear();
    wxGetApp().m_logPath.clear();

    wxArrayString paths;
    paths.Add(first);
    paths.Add(second);
    v.AddChosenFiles(paths);
    // The path is set in the window, in the application and in the LogPath key. In this mode the
    // list holds full paths, and the first is selected.
    EXPECT_EQ(v.m_logDir, m_logs.Path());
    EXPECT_EQ(wxGetApp().m_logPath, m_logs.Path());
    EXPECT_EQ(Key("LogPath"), m_logs.Path());
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetString(1), second);
    EXPECT_EQ(v.m_fileList->GetSelection(), 0);
    EXPECT_FALSE(v.m_fileInfo->GetLabel().empty());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ViewerTest, PlottedFilesStayTheirFilesWhenTheLogPathChanges)
{
    const wxString name = "Studio_" + Today() + "_10-00-00.ldf";
    const wxString plotted = m_logs.File(name);
    WritePlainFile(plotted, {0, 3});
    wxString plottedInfo;
    ASSERT_EQ(BuildFileInfo(plotted, plottedInfo), LOG_OK);
    MuraViewerDlg& v = Open(false);
    Add(name, 1);

    struct Case
    {
        const char* what;
        bool sameName; // the new directory has a different file of the plotted name
    };
    for (const Case& c : {Case{"name missing there", false}, Case{"another file of the name there", true}})
    {
        SCOPED_TRACE(c.what);
        m_errors.clear();
        TempDir moved;
        const wxString there = "Radio_" + Today() + "_07-00-00.ldf";
        // The new directory holds a Radio file. In the second case it also holds a Studio file of
        // the plotted name, from 02:00:00 and of type 2, whose information differs from the
        // plotted file's.
        WritePlainFile(moved.File(there), {2});
        if (c.sameName)
            WritePlainFile(moved.File(name), {2}, 7200);
        // The settings stub changes the log path only.
        v.m_showModal = [&moved](wxDialog& dialog) {
            dynamic_cast<Settings&>(dialog).m_logPath = moved.Path();
            return wxID_OK;
        };
        v.EditSettings();
        EXPECT_EQ(v.m_logDir, moved.Path());

        // The day list shows the new directory.
        ASSERT_FALSE(v.m_fileList->IsEmpty());
        EXPECT_EQ(v.m_fileList->GetString(0), there);
        // The day list now lists the new directory.
        EXPECT_EQ(v.m_fileList->GetCount(), c.sameName ? 2u : 1u);

        // The plotted entry still reads the file it was plotted from.
        ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
        // The entry keeps the full path it was plotted from, so its pane and the print job's
        // sources still name the old file.
        EXPECT_EQ(v.PlottedPath(1, 0), plotted);
        v.m_plot1Files->SetSelection(0);
        Send(v.m_plot1Files, wxEVT_LISTBOX, 0);
        EXPECT_EQ(v.m_plotFileInfo->GetLabel(), plottedInfo);
        PrintOut page(v.MakePrintJob(), "Tessel Loudness Server");
        EXPECT_TRUE(page.CheckFiles());
        // The print job's first plot holds exactly the one old path.
        EXPECT_EQ(page.ReadSource().files[0], std::vector<wxString>{plotted});
        EXPECT_TRUE(m_errors.empty());
    }
}

TEST_F(ViewerTest, FailedAddLeavesTheDisplayAsThePlotHolds)
{
    const wxString good = "Studio_" + Today() + "_10-00-00.ldf";
    const wxString otherBroken = "Other_" + Today() + "_10-00-00.ldf";
    const wxString otherMissing = "Radio_" + Today() + "_10-00-00.ldf";
    const wxString sameMissing = "Studio_" + Today() + "_11-00-00.ldf";
    WritePlainFile(m_logs.File(good), {0, 3});
    WriteBytes(m_logs.File(otherBroken), std::vector<unsigned char>(80, 'x'));
    MuraViewerDlg& v = Open(false);
    for (const wxString& n : {otherMissing, sameMissing})
        v.m_fileList->Append(n);

    struct Case
    {
        int plot;
        wxString failing;
        const char* message;
        bool emptied; // another client or day: the plot was emptied first
    };
    // The broken file fails on read and the missing one on open. In the first four rows the
    // failing file is of another client, so the plot was emptied before the failing read; the last
    // row is the same client and day and keeps the good file and its averages.
    const Case cases[] = {
        {1, otherMissing, "Could not open file!", true},
        {1, otherBroken, "Could not read from file!", true},
        {2, otherMissing, "Could not open file!", true},
        {2, otherBroken, "Could not read from file!", true},
        {2, sameMissing, "Could not open file!", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "plot " << c.plot << ", " << c.failing);
        v.ClearPlots();
        Add(good, c.plot);
        ASSERT_EQ(v.PlotFiles(c.plot)->GetCount(), 1u);
        // The item count before the failure, for comparing with the plot that is kept.
        const size_t items = v.Average(c.plot)->GetItemCount();
        ASSERT_GT(items, 0u);
        m_errors.clear();

        Add(c.failing, c.plot);
        EXPECT_EQ(m_errors, std::vector<wxString>{c.message});
        EXPECT_EQ(v.PlotFiles(c.plot)->GetCount(), c.emptied ? 0u : 1u);
        EXPECT_EQ(v.Plot(c.plot)->m_curves.IsEmpty(), c.emptied);
        EXPECT_EQ(v.Average(c.plot)->GetItemCount(), c.emptied ? 0u : items);
        // Plot 2 and its averages are expected shown exactly when its list holds a file.
        EXPECT_EQ(v.m_plot2->IsShown(), !v.m_plot2Files->IsEmpty());
        EXPECT_EQ(v.m_average2->IsShown(), !v.m_plot2Files->IsEmpty());
    }

    // A failed first add to plot 2 leaves it hidden.
    v.ClearPlots();
    Add(otherMissing, 2);
    EXPECT_FALSE(v.m_plot2->IsShown());
    EXPECT_FALSE(v.m_average2->IsShown());
}

namespace {

// The values of one colour a display shows whole: blobs of that colour (the
// glyphs of one value joined), none touching the edge where it would be cut.
struct Blobs
{
    // whole counts blobs clear of the bottom and right edges; cut counts those reaching either.
    int whole = 0;
    int cut = 0;
};

// Finds each blob of pixels near the colour, joining pixels up to 4 apart across and 3 apart down.
// It uses an explicit stack in place of recursion. A blob whose bounding box reaches the last row
// or the last column counts as cut.
Blobs CountBlobs(const wxImage& image, const wxColour& colour)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    auto near = [&](int x, int y) {
        // A pixel is near when each channel differs by less than 60: (240, 30, 10) is near pure
        // red, with differences of 15, 30 and 10.
        return std::abs(image.GetRed(x, y) - colour.Red()) < 60 &&
               std::abs(image.GetGreen(x, y) - colour.Green()) < 60 &&
               std::abs(image.GetBlue(x, y) - colour.Blue()) < 60;
    };
    // One mark per pixel, row after row, set when the pixel joins a blob, so it is never counted
    // twice.
    std::vector<int> mark(static_cast<std::size_t>(w * h), 0);
    Blobs blobs;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0)
        {
            if (!near(x0, y0) || mark[std::size_t(y0 * w + x0)])
                continue;
            // Pixels up to 4 apart across and 3 apart down are one value.
            std::vector<wxPoint> stack{{x0, y0}};
            mark[std::size_t(y0 * w + x0)] = 1;
            wxRect box(x0, y0, 1, 1);
            while (!stack.empty())
            {
                const wxPoint p = stack.back();
                stack.pop_back();
                // The box grows to take in every pixel of the blob.
                box.Union(wxRect(p, wxSize(1, 1)));
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                    {
                        const int x = p.x + dx, y = p.y + dy;
                        if (x < 0 || y < 0 || x >= w || y >= h || mark[std::size_t(y * w + x)] || !near(x, y))
                            continue;
                        mark[std::size_t(y * w + x)] = 1;
                        stack.push_back({x, y});
                    }
            }
            // Only the bottom and right edges are checked.
            if (box.GetBottom() >= h - 1 || box.GetRight() >= w - 1)
                ++blobs.cut;
            else
                ++blobs.whole;
        }
    return blobs;
}

} // namespace

// Every figure shows whole with a profile and both plots, from a small screen
// to a large one: TP, QPPM, three ITU lines, IRT, and Start, End, Length.
TEST_F(ViewerTest, EveryFigureShowsAtEveryWindowSize)
{
    const wxString name = "Studio_" + Today() + "_10-00-00.ldf";
    WritePlainFile(m_logs.File(name), {0, 2, 3, 4});
    wxGetApp().m_profile = "ebu-r128";
    MuraViewerDlg& v = Open(false);
    v.ShowProfile();
    Add(name, 1);
    Add(name, 2);
    ASSERT_TRUE(m_errors.empty());
    // Shown, so layout gives the displays real client sizes.
    v.Show();

    struct Colour
    {
        const char* what;
        wxColour colour;
        int values;
    };
    // The expected whole counts per colour: one each for TP and QPPM, three ITU lines plus IRT in
    // cyan, and Start, End and Length in green.
    const Colour colours[] = {{"TP", {255, 0, 0}, 1},
                              {"QPPM", {255, 255, 0}, 1},
                              {"ITU and IRT", {0, 255, 255}, 4},
                              {"range times", {0, 192, 0}, 3}};
    // The window on screens of 1024x700 (the viewer takes nine tenths), at
    // 1024x700 itself, at the default 1400x900 and on a full HD screen.
    for (const wxSize size : {wxSize(921, 630), wxSize(1024, 700), wxSize(1400, 900), wxSize(1920, 1080)})
    {
        v.SetSize(size);
        // Repeated layout passes with yields let the sizers settle at the new size before drawing.
        for (int i = 0; i < 5; ++i)
        {
            v.Layout();
            wxYield();
        }
        for (int plot = 1; plot <= 2; ++plot)
        {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << ", plot " << plot);
            AverageDisplay* display = v.Average(plot);
            const wxSize client = display->GetClientSize();
            ASSERT_GT(client.y, 0);
            // A 24-bit bitmap, so colours compare without alpha; the display draws itself into a
            // memory DC over its client area.
            wxBitmap bitmap(client, 24);
            {
                wxMemoryDC dc(bitmap);
                display->Draw(dc, wxRect(client));
            }
            const wxImage image = bitmap.ConvertToImage();
            for (const Colour& c : colours)
            {
                const Blobs blobs = CountBlobs(image, c.colour);
                EXPECT_EQ(blobs.whole, c.values) << c.what;
                EXPECT_EQ(blobs.cut, 0) << c.what;
            }
        }
    }
}

// A plot whose files are all replaced starts as a fresh plot; one that
// keeps its files keeps its zoom and range.
TEST_F(ViewerTest, ReplacedFilesStartAFreshPlot)
{
    const wxString a = "Studio_2010-03-01_06-00-00.ldf";
    const wxString b = "Studio_2010-03-01_08-00-00.ldf";
    const wxString other = "Other_2010-03-01_06-00-00.ldf";
    const wxString missing = "Radio_2010-03-01_06-00-00.ldf";
    for (const wxString& n : {a, b, other})
        WritePlainFile(m_logs.File(n), {0, 3});
    MuraViewerDlg& v = Open(false);
    v.Show();
    for (const wxString& n : {a, b, other, missing})
        v.m_fileList->Append(n);
    MyPlotFrame* frame = v.m_plot1;

    // Zooms plot 1 to 7200..7500 and selects a range inside it, so a reset shows in zoom, scroll
    // and range. An ASSERT here returns only from the lambda.
    auto zoomAndSelect = [&] {
        frame->ShowXRange(7200, 7500);
        frame->m_rangeStart = 7250;
        frame->m_rangeEnd = 7300;
        ASSERT_GT(frame->m_view->m_zoomX, 1.0);
        ASSERT_GT(frame->m_view->m_scrollX, 0);
    };
    Add(a, 1);
    zoomAndSelect();
    const double zoom = frame->m_view->m_zoomX;
    const int scroll = frame->m_view->m_scrollX;

    // Another file of the same client and day joins: all kept.
    Add(b, 1);
    EXPECT_EQ(frame->m_view->m_zoomX, zoom);
    EXPECT_EQ(frame->m_view->m_scrollX, scroll);
    EXPECT_EQ(frame->m_rangeStart, 7250);
    EXPECT_EQ(frame->m_rangeEnd, 7300);

    struct Case
    {
        const char* what;
        wxString name;
        unsigned files;
    };
    for (const Case& c : {Case{"replaced", other, 1u}, Case{"replaced by a file that fails", missing, 0u}})
    {
        SCOPED_TRACE(c.what);
        v.ClearPlots();
        Add(a, 1);
        zoomAndSelect();
        // Replacing with another client's file, or with a file that fails, is expected to give
        // zoom 1, scroll 0, no range and the whole x range visible, reaching at least 172800 less
        // 400.
        Add(c.name, 1);
        EXPECT_EQ(v.m_plot1Files->GetCount(), c.files);
        EXPECT_EQ(frame->m_view->m_zoomX, 1.0);
        EXPECT_EQ(frame->m_view->m_scrollX, 0);
        EXPECT_EQ(frame->m_rangeStart, 0);
        EXPECT_EQ(frame->m_rangeEnd, 0);
        unsigned from = 1, to = 0;
        frame->GetVisibleRange(from, to);
        EXPECT_EQ(from, 0u);
        EXPECT_GE(to, 172800u - 400u);
    }
    // The range band of the failed add is gone from the empty plot: the
    // data area holds no pixel of the band's colour.
    auto bandPixels = [frame] {
        // Draws only the data area, over the view's virtual size, and counts pixels exactly of the
        // range colour.
        wxBitmap bitmap(frame->m_view->GetVirtualSize(), 24);
        {
            wxMemoryDC dc(bitmap);
            frame->m_view->PrepareDC(dc);
            frame->m_view->DrawData(dc);
        }
        const wxImage image = bitmap.ConvertToImage();
        const wxColour band = frame->m_rangeColour;
        int count = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                count += wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == band;
        return count;
    };
    EXPECT_EQ(bandPixels(), 0);
    // As a check of the probe: a range drawn on it shows.
    frame->m_rangeStart = 0;
    frame->m_rangeEnd = 86400;
    EXPECT_GT(bandPixels(), 100);
}

// The panes show the file they name, or why they cannot; an unreadable file
// in the day list is said in the pane, a box comes only when it is plotted.
TEST_F(ViewerTest, PanesShowTheirFileOrWhyNot)
{
    const wxString good = "Studio_" + Today() + "_10-00-00.ldf";
    const wxString broken = "Broken_" + Today() + "_10-00-00.ldf";
    const wxString other = "Other_" + Today() + "_10-00-00.ldf";
    WritePlainFile(m_logs.File(good), {0, 3});
    WritePlainFile(m_logs.File(other), {2}, 7200);
    WriteBytes(m_logs.File(broken), std::vector<unsigned char>(80, 'x'));
    MuraViewerDlg& v = Open(false);
    // "Broken" sorts before "Other" and "Studio", so the broken file is first and is selected at
    // start.
    ASSERT_EQ(v.m_fileList->GetString(0), broken);
    wxString goodInfo, otherInfo;
    ASSERT_EQ(BuildFileInfo(m_logs.File(good), goodInfo), LOG_OK);
    ASSERT_EQ(BuildFileInfo(m_logs.File(other), otherInfo), LOG_OK);
    ASSERT_NE(goodInfo, otherInfo);

    // The first entry at start and a click on it: the pane says why, no box.
    EXPECT_TRUE(m_errors.empty());
    EXPECT_NE(v.m_fileInfo->GetLabel().Find(broken + ": the file cannot be read"), wxNOT_FOUND)
        << v.m_fileInfo->GetLabel();
    // Each selection must replace the pane text, and neither failure may bring up a box.
    Send(v.m_fileList, wxEVT_LISTBOX, v.m_fileList->FindString(good));
    EXPECT_EQ(v.m_fileInfo->GetLabel(), goodInfo);
    Send(v.m_fileList, wxEVT_LISTBOX, v.m_fileList->FindString(broken));
    EXPECT_NE(v.m_fileInfo->GetLabel().Find(broken), wxNOT_FOUND) << "not the previous file's text";
    v.m_fileList->Append("Gone_" + Today() + "_10-00-00.ldf");
    // An entry with no file behind it says the file cannot be opened.
    Send(v.m_fileList, wxEVT_LISTBOX, int(v.m_fileList->GetCount()) - 1);
    EXPECT_NE(v.m_fileInfo->GetLabel().Find("Gone_" + Today() + "_10-00-00.ldf: the file cannot be opened"),
              wxNOT_FOUND)
        << v.m_fileInfo->GetLabel();
    EXPECT_TRUE(m_errors.empty());

    // A double-click on it asks to plot it: now the box.
    v.m_fileList->SetSelection(v.m_fileList->FindString(broken));
    Send(v.m_fileList, wxEVT_LISTBOX_DCLICK, v.m_fileList->FindString(broken));
    EXPECT_EQ(m_errors, std::vector<wxString>{"Could not read from file!"});
    m_errors.clear();

    // The plot's pane shows its file; when the plot's files are replaced it
    // no longer shows the old one.
    Add(good, 1);
    v.m_plot1Files->SetSelection(0);
    Send(v.m_plot1Files, wxEVT_LISTBOX, 0);
    EXPECT_EQ(v.m_plotFileInfo->GetLabel(), goodInfo);
    // Another client replaces the plot's files, and the plot pane stays empty until an entry is
    // selected again.
    Add(other, 1);
    ASSERT_EQ(v.m_plot1Files->GetCount(), 1u);
    EXPECT_EQ(v.m_plotFileInfo->GetLabel(), wxString());
    v.m_plot1Files->SetSelection(0);
    Send(v.m_plot1Files, wxEVT_LISTBOX, 0);
    EXPECT_EQ(v.m_plotFileInfo->GetLabel(), otherInfo);
    EXPECT_TRUE(m_errors.empty());
}

// Picking files again in file-selector mode lists each once, and the list
// says what it holds in either mode.
TEST_F(ViewerTest, ChosenFilesAreListedOnce)
{
    const wxString first = m_logs.File("Studio_2010-03-01_08-30-00.ldf");
    const wxString second = m_logs.File("Radio_2010-03-01_06-00-00.ldf");
    WritePlainFile(first, {0});
    WritePlainFile(second, {0});
    MuraViewerDlg& v = Open(true);
    // In file-selector mode the list's tooltip differs from the day mode one.
    EXPECT_NE(v.m_fileList->GetToolTipText(), "Files for current date");

    wxArrayString paths;
    paths.Add(first);
    v.AddChosenFiles(paths);
    paths.Add(second);
    v.AddChosenFiles(paths);
    // From "Recent", the same file named another way.
    wxArrayString again;
    // The "/./" spelling names the second file again; it is not listed twice, but it becomes the
    // selected entry.
    again.Add(m_logs.Path() + "/./" + wxFileName(second).GetFullName());
    v.AddChosenFiles(again);
    ASSERT_EQ(v.m_fileList->GetCount(), 2u);
    EXPECT_EQ(v.m_fileList->GetString(0), first);
    EXPECT_EQ(v.m_fileList->GetString(1), second);
    EXPECT_EQ(v.m_fileList->GetSelection(), 1) << "the file picked is the one selected";
    EXPECT_TRUE(m_errors.empty());

    // ShowFileChoice(false) gives the list day mode's tooltip, and true takes it away again.
    v.ShowFileChoice(false);
    EXPECT_EQ(v.m_fileList->GetToolTipText(), "Files for current date");
    v.ShowFileChoice(true);
    EXPECT_NE(v.m_fileList->GetToolTipText(), "Files for current date");
}
