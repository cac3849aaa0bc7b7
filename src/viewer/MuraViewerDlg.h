#pragma once
// The viewer window: the program's only window, shown modally by the
// application object. Chooses log files, lays them over two loudness plots,
// shows their figures and prints them.

#include "core/LevelCounter.h"
#include "core/PlotModel.h"
#include "viewer/PlotCompliance.h"
#include "viewer/PlotExporter.h"
#include "viewer/PlotFollower.h"
#include "viewer/PrintOut.h"
#include "viewer/ViewerIds.h"

#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/cmndata.h>
#include <wx/dialog.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

class AverageDisplay;
class DataLogFile;
class MyPlotFrame;
class tbxButton;
class wxBoxSizer;
class wxCalendarEvent;
class wxChoice;
class wxFlexGridSizer;
class wxListBox;
class wxStaticText;
class wxUpdateUIEvent;

class MuraViewerDlg : public wxDialog
{
public:
    MuraViewerDlg();
    MuraViewerDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                  const wxSize& size, long style);
    ~MuraViewerDlg() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    // Commands, also called by tests.
    int FillFileList(const wxDateTime& date);
    void OpenFiles();
    // The files chosen in the file dialog join the list; their directory
    // becomes the log directory.
    void AddChosenFiles(const wxArrayString& paths);
    void RemoveFile();
    void ClearFiles();
    void ClearPlots();
    void ShowFileInfo(int pane, const wxString& path);
    void AddFileToPlot(int plot);
    // Adds entry `entry` of the file list, selected or not.
    void AddFileToPlot(int plot, int entry);
    void RemoveFileFromPlot(int plot);
    void UpdateAverages(int plot);
    // One round of following the plotted files, at `nowMs` of a steady clock;
    // the timer calls it every second, tests call it by hand.
    void FollowFiles(long long nowMs);
    // Selects the range from start (a time index) to the plot's newest record
    // and lets its end follow the data; false when no record lies after start.
    bool FollowRangeFrom(int plot, int start);
    // Whether the plot's selected range moves along with the newest record.
    bool RangeFollows(int plot) const;
    // Whether a file of the plot grew in the last PlotModel::LIVE_MS.
    bool IsLive(int plot) const { return Model(plot).IsLive(); }
    void SyncPlot(MyPlotFrame* target, MyPlotFrame* source);
    void SelectTool(bool selection);
    void ZoomToTimeRange();
    void EditSettings();
    // Shows the column of the file-choice mode, hides the other.
    void ShowFileChoice(bool fileSelector);
    // Applies the profile setting: the plots' band, lines and overs, and the
    // verdict lines, shown only with a profile.
    void ShowProfile();
    // The verdict a plot shows now.
    const VerdictLine& ShownVerdict(int plot) const { return Compliance(plot).Line(); }

    using ExportKind = ::ExportKind;
    // The plot's selected range, or its whole day when nothing is selected:
    // the points as CSV, the figures with the verdict as JSON, the plot as a
    // PNG, at `path` with the extension of each kind. False when a file could
    // not be written; the error has been shown.
    bool ExportPlot(int plot, const wxString& path, ExportKind kind);
    // The range start..end (time indices; start >= end: the whole day).
    bool ExportPlot(int plot, const wxString& path, ExportKind kind, int start, int end);
    // The Export command: which plot, then the file dialog.
    void ExportCommand();
    void ExportCommand(int plot);

    // The path of an entry of the file list: the entry itself with the file
    // selector, else the log directory joined with it.
    wxString EntryPath(const wxString& entry) const;
    // The file entry `entry` of a plot's list was read from.
    wxString PlottedPath(int plot, unsigned entry) const;
    // The plot's files, range, figures and verdict; plot is 1 or 2.
    PlotModel& Model(int plot) { return m_models[plot == 2 ? 1 : 0]; }
    const PlotModel& Model(int plot) const { return m_models[plot == 2 ? 1 : 0]; }
    // The plot's file list, display and frame; plot is 1 or 2.
    wxListBox* PlotFiles(int plot) const;
    AverageDisplay* Average(int plot) const;
    MyPlotFrame* Plot(int plot) const;

    // Where the modal dialogs of the commands are shown; tests replace it to
    // answer a dialog without a modal loop.
    std::function<int(wxDialog&)> m_showModal;
    // Where error messages go ("Error" box with OK); tests collect them instead.
    std::function<void(const wxString&)> m_showError;
    // The directory the file dialog opens in.
    wxString OpenFilesStartDir() const;

    // What the printed page shows now, and a job that takes it when the
    // printout is made and shows errors where the window shows them.
    PrintSource PrintSourceNow() const;
    PrintJob MakePrintJob();

    wxFlexGridSizer* m_topRow = nullptr;
    wxBoxSizer* m_filesPanel = nullptr;
    tbxButton* m_openButton = nullptr;
    tbxButton* m_removeButton = nullptr;
    tbxButton* m_clearButton = nullptr;
    wxBoxSizer* m_datePanel = nullptr;
    // The generic calendar: the native one ignores the Monday-first style.
    wxGenericCalendarCtrl* m_calendar = nullptr;
    wxListBox* m_fileList = nullptr;
    tbxButton* m_addPlot1Button = nullptr;
    tbxButton* m_removePlot1Button = nullptr;
    wxListBox* m_plot1Files = nullptr;
    tbxButton* m_addPlot2Button = nullptr;
    tbxButton* m_removePlot2Button = nullptr;
    wxListBox* m_plot2Files = nullptr;
    wxStaticText* m_fileInfo = nullptr;
    wxStaticText* m_plotFileInfo = nullptr;
    wxFlexGridSizer* m_plotsGrid = nullptr;
    AverageDisplay* m_average1 = nullptr;
    MyPlotFrame* m_plot1 = nullptr;
    AverageDisplay* m_average2 = nullptr;
    MyPlotFrame* m_plot2 = nullptr;
    // The line under each plot: the verdict word and why.
    wxBoxSizer* m_verdictRow[2] = {};
    wxStaticText* m_verdictWord[2] = {};
    wxStaticText* m_verdictText[2] = {};
    tbxButton* m_sync2Button = nullptr;
    tbxButton* m_sync1Button = nullptr;
    tbxButton* m_previewButton = nullptr;
    tbxButton* m_printButton = nullptr;
    tbxButton* m_exportButton = nullptr;
    tbxButton* m_zoomRangeButton = nullptr;
    tbxButton* m_zoom1Button = nullptr;
    tbxButton* m_zoom2Button = nullptr;
    tbxButton* m_zoomToolButton = nullptr;
    tbxButton* m_selectToolButton = nullptr;
    wxChoice* m_averageWindow = nullptr;
    tbxButton* m_settingsButton = nullptr;
    tbxButton* m_closeButton = nullptr;
    wxString m_logDir;
    wxWindow* m_parent = nullptr;
    wxMutex m_loadLock{wxMUTEX_RECURSIVE};
    wxPrintDialogData m_printDialogData;
    wxPrintData m_printData;
    bool m_selectionTool = false;
    wxTimer m_followTimer;

private:
    void Init();
    void SetPlot2Shown(bool shown);
    void AddEntry(int plot, int entry);
    void LoadFile(int plot, const wxString& name, const wxString& path, DataLogFile& file);
    void ClearPlot(int plot);
    // After a file was read afresh under the same name.
    void ReloadEntry(int plot, unsigned entry);
    // The plot holds no file now: no range, no zoom, no tag, no pane of its file.
    void PlotEmptied(int plot);
    // The model's figures on the plot's display, and its verdict on them.
    void ShowFigures(int plot);
    // The views follow the plot's model.
    void WatchModel(int plot);
    // The list shows the model's files; the selection stays on its name.
    void ShowFileNames(int plot);
    // The display holds the items of the model's figures.
    void ShowFigureItems(int plot);
    // The curves of the model's file i in the plot.
    void AddCurves(int plot, std::size_t i);
    // Today's list takes in the files of new clients and reconnects.
    void RefreshDayList();
    void ShowVerdictRows();
    PlotFollower& Follower(int plot) { return m_followers[plot == 2 ? 1 : 0]; }
    const PlotFollower& Follower(int plot) const { return m_followers[plot == 2 ? 1 : 0]; }
    PlotCompliance& Compliance(int plot) { return m_compliance[plot == 2 ? 1 : 0]; }
    const PlotCompliance& Compliance(int plot) const { return m_compliance[plot == 2 ? 1 : 0]; }

    PlotModel m_models[2];
    PlotFollower m_followers[2];
    PlotCompliance m_compliance[2];
    wxString m_plotTitles[2];
    // Which plot's file the lower pane shows; 0: none.
    int m_plotPane = 0;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOpenFiles(wxCommandEvent& event);
    void OnRemoveFile(wxCommandEvent& event);
    void OnClearFiles(wxCommandEvent& event);
    void OnCalendarDoubleClick(wxCalendarEvent& event);
    void OnCalendarChanged(wxCalendarEvent& event);
    void OnFileSelected(wxCommandEvent& event);
    void OnFileDoubleClick(wxCommandEvent& event);
    void OnAddPlot1(wxCommandEvent& event);
    void OnAddPlot2(wxCommandEvent& event);
    void OnRemovePlot1(wxCommandEvent& event);
    void OnRemovePlot2(wxCommandEvent& event);
    void OnPlot1FileSelected(wxCommandEvent& event);
    void OnPlot2FileSelected(wxCommandEvent& event);
    void OnPlot1Range(wxCommandEvent& event);
    void OnPlot2Range(wxCommandEvent& event);
    void OnPlot1Scrolled(wxCommandEvent& event);
    void OnPlot2Scrolled(wxCommandEvent& event);
    void OnSync2(wxCommandEvent& event);
    void OnSync1(wxCommandEvent& event);
    void OnPreview(wxCommandEvent& event);
    void OnPrint(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);
    void OnExportPlot(wxCommandEvent& event);
    void OnZoomRange(wxCommandEvent& event);
    void OnZoom1(wxCommandEvent& event);
    void OnZoom2(wxCommandEvent& event);
    void OnZoomTool(wxCommandEvent& event);
    void OnSelectTool(wxCommandEvent& event);
    void OnAverageWindow(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnFollowTimer(wxTimerEvent& event);

    void OnUpdateFileSelected(wxUpdateUIEvent& event);
    void OnUpdateFileListNotEmpty(wxUpdateUIEvent& event);
    void OnUpdatePlot1Selected(wxUpdateUIEvent& event);
    void OnUpdatePlot2Selected(wxUpdateUIEvent& event);
    void OnUpdateBothLists(wxUpdateUIEvent& event);
    void OnUpdateEitherList(wxUpdateUIEvent& event);
    void OnUpdatePlot1List(wxUpdateUIEvent& event);
    void OnUpdatePlot2List(wxUpdateUIEvent& event);

    wxDECLARE_DYNAMIC_CLASS(MuraViewerDlg);
    wxDECLARE_EVENT_TABLE();
};

// The window's print and preview commands, on what it shows.
void PrintPlots(MuraViewerDlg& viewer);
void PreviewPlots(MuraViewerDlg& viewer);
