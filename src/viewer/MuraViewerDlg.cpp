/*
 * Main window of the loudness file viewer. It lists log files, either found by date in the log
 * directory or chosen with a file dialog, and loads them into two plots. Each plot is backed by a
 * PlotModel whose observers, set in WatchModel, push file lists, figures, ranges and overs into
 * the list boxes, the AverageDisplay and the verdict row. A one-second timer follows growing files
 * under the same mutex as loading. Range changes, settings and loads all end in UpdateAverages,
 * which sets the judging before the range so that the figures are computed with the current unit
 * and profile. Printing and export take a snapshot of the models and frames at the moment of the
 * command.
 */
#include "viewer/MuraViewerDlg.h"

#include "app/Settings.h"
#include "config/ProgramPaths.h"
#include "core/CurveFollower.h"
#include "core/CurveListData.h"
#include "core/CurveLoader.h"
#include "core/RangeFigures.h"
#include "core/Smoothing.h"
#include "ldfresources_data.h"
#include "logfile/DataLogFile.h"
#include "logfile/FileInfo.h"
#include "logfile/StrHlp.h"
#include "plot/PlotAxes.h"
#include "plot/PlotView.h"
#include "viewer/AppSettings.h"
#include "viewer/AverageDisplay.h"
#include "viewer/LoudnessScale.h"
#include "viewer/MyPlotFrame.h"
#include "viewer/PrintOut.h"
#include "viewer/TimeRange.h"
#include "widgets/tbxButton.h"

#include <wx/busyinfo.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/time.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>
#include <utility>

// Dynamic class creation needs the default constructor, after which Create builds the window.
wxIMPLEMENT_DYNAMIC_CLASS(MuraViewerDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(MuraViewerDlg, wxDialog)
    EVT_INIT_DIALOG(                        MuraViewerDlg::OnInitDialog)
    EVT_TBXBUTTON(ID_OPEN_FILES,            MuraViewerDlg::OnOpenFiles)
    EVT_UPDATE_UI(ID_REMOVE_FILE,           MuraViewerDlg::OnUpdateFileSelected)
    EVT_TBXBUTTON(ID_REMOVE_FILE,           MuraViewerDlg::OnRemoveFile)
    EVT_UPDATE_UI(ID_CLEAR_FILES,           MuraViewerDlg::OnUpdateFileListNotEmpty)
    EVT_TBXBUTTON(ID_CLEAR_FILES,           MuraViewerDlg::OnClearFiles)
    EVT_CALENDAR(ID_CALENDAR,               MuraViewerDlg::OnCalendarDoubleClick)
    EVT_CALENDAR_SEL_CHANGED(ID_CALENDAR,   MuraViewerDlg::OnCalendarChanged)
    EVT_LISTBOX(ID_FILE_LIST,               MuraViewerDlg::OnFileSelected)
    EVT_LISTBOX_DCLICK(ID_FILE_LIST,        MuraViewerDlg::OnFileDoubleClick)
    EVT_UPDATE_UI(ID_ADD_PLOT1,             MuraViewerDlg::OnUpdateFileSelected)
    EVT_TBXBUTTON(ID_ADD_PLOT1,             MuraViewerDlg::OnAddPlot1)
    EVT_UPDATE_UI(ID_REMOVE_PLOT1,          MuraViewerDlg::OnUpdatePlot1Selected)
    EVT_TBXBUTTON(ID_REMOVE_PLOT1,          MuraViewerDlg::OnRemovePlot1)
    EVT_LISTBOX(ID_PLOT1_FILES,             MuraViewerDlg::OnPlot1FileSelected)
    EVT_UPDATE_UI(ID_ADD_PLOT2,             MuraViewerDlg::OnUpdateFileSelected)
    EVT_TBXBUTTON(ID_ADD_PLOT2,             MuraViewerDlg::OnAddPlot2)
    EVT_UPDATE_UI(ID_REMOVE_PLOT2,          MuraViewerDlg::OnUpdatePlot2Selected)
    EVT_TBXBUTTON(ID_REMOVE_PLOT2,          MuraViewerDlg::OnRemovePlot2)
    EVT_LISTBOX(ID_PLOT2_FILES,             MuraViewerDlg::OnPlot2FileSelected)
    EVT_PLOT_RANGE_SELECTED(ID_PLOT1,       MuraViewerDlg::OnPlot1Range)
    EVT_PLOT_SCROLLED(ID_PLOT1,             MuraViewerDlg::OnPlot1Scrolled)
    EVT_PLOT_RANGE_SELECTED(ID_PLOT2,       MuraViewerDlg::OnPlot2Range)
    EVT_PLOT_SCROLLED(ID_PLOT2,             MuraViewerDlg::OnPlot2Scrolled)
    EVT_UPDATE_UI(ID_SYNC2,                 MuraViewerDlg::OnUpdateBothLists)
    EVT_TBXBUTTON(ID_SYNC2,                 MuraViewerDlg::OnSync2)
    EVT_UPDATE_UI(ID_SYNC1,                 MuraViewerDlg::OnUpdateBothLists)
    EVT_TBXBUTTON(ID_SYNC1,                 MuraViewerDlg::OnSync1)
    EVT_UPDATE_UI(ID_PREVIEW,               MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_PREVIEW,               MuraViewerDlg::OnPreview)
    EVT_UPDATE_UI(ID_PRINT,                 MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_PRINT,                 MuraViewerDlg::OnPrint)
    EVT_UPDATE_UI(ID_EXPORT,                MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_EXPORT,                MuraViewerDlg::OnExport)
    EVT_MENU(ID_EXPORT_PLOT1,               MuraViewerDlg::OnExportPlot)
    EVT_MENU(ID_EXPORT_PLOT2,               MuraViewerDlg::OnExportPlot)
    EVT_UPDATE_UI(ID_ZOOM_RANGE,            MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_ZOOM_RANGE,            MuraViewerDlg::OnZoomRange)
    EVT_UPDATE_UI(ID_ZOOM1,                 MuraViewerDlg::OnUpdatePlot1List)
    EVT_TBXBUTTON(ID_ZOOM1,                 MuraViewerDlg::OnZoom1)
    EVT_UPDATE_UI(ID_ZOOM2,                 MuraViewerDlg::OnUpdatePlot2List)
    EVT_TBXBUTTON(ID_ZOOM2,                 MuraViewerDlg::OnZoom2)
    EVT_UPDATE_UI(ID_ZOOM_TOOL,             MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_ZOOM_TOOL,             MuraViewerDlg::OnZoomTool)
    EVT_UPDATE_UI(ID_SELECT_TOOL,           MuraViewerDlg::OnUpdateEitherList)
    EVT_TBXBUTTON(ID_SELECT_TOOL,           MuraViewerDlg::OnSelectTool)
    EVT_CHOICE(ID_AVERAGE_WINDOW,           MuraViewerDlg::OnAverageWindow)
    EVT_TBXBUTTON(ID_SETTINGS,              MuraViewerDlg::OnSettings)
    EVT_TBXBUTTON(wxID_CANCEL,              MuraViewerDlg::OnClose)
    EVT_TIMER(ID_FOLLOW_TIMER,              MuraViewerDlg::OnFollowTimer)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

const wxColour WINDOW_BG(64, 64, 96);
const wxColour LABEL_TEXT(255, 255, 220);
const wxColour PANE_BG(32, 32, 48);

// Wide enough for "QPPM max" and "-23.0 LUFS" in the display's fonts.
constexpr int AVERAGE_WIDTH = 110;

// Yields to the user interface at most this often while a file loads.
constexpr long LOAD_YIELD_MS = 50;
// How often plotted files are followed.
constexpr int FOLLOW_INTERVAL_MS = 1000;

// A PNG image strip kept in memory, given by its bytes and byte count, as SetImagesFromPNG takes
// it.
struct Strip
{
    const std::uint8_t* data;
    std::size_t size;
};

// Buttons without a label keep the default label colours; only the disabled colour is always set.
tbxButton* MakeButton(wxWindow* parent, wxWindowID id, const Strip& strip, const wxString& label,
                      const wxString& tooltip, bool toggle = false)
{
    auto* button = new tbxButton(parent, id);
    button->m_autoRepeat = false;
    button->m_hover = true;
    button->m_showFocus = false;
    button->m_toggle = toggle;
    button->m_toggled = false;
    button->SetImagesFromPNG(strip.data, static_cast<int>(strip.size), 6);
    button->m_labelDisabledColour.Set(128, 128, 128);
    if (!label.empty())
    {
        button->m_labelColour = LABEL_TEXT;
        button->m_labelPressedColour.Set(255, 255, 255);
        button->m_labelHoverColour.Set(255, 255, 255);
        button->SetLabel(label);
    }
    if (!tooltip.empty())
        button->SetToolTip(tooltip);
    return button;
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_STATIC, text);
    label->SetForegroundColour(LABEL_TEXT);
    return label;
}

// Uses the curve handles that AddCurves stored per channel; filesChanging calls it while the
// leaving file's data still exists.
void RemoveCurves(MyPlotFrame* frame, const CurveListData& data)
{
    for (int c = 0; c < data.m_channelCount; ++c)
        frame->RemoveCurve(data.m_channelCurves[c]);
}

// A stored index outside the choice leaves the current selection, which is the index 0 set at
// creation.
void SetChoiceIndex(wxChoice* choice, int index)
{
    if (index >= 0 && static_cast<unsigned>(index) < choice->GetCount())
        choice->SetSelection(index);
}

} // namespace

MuraViewerDlg::MuraViewerDlg()
{
    Init();
}

// Init runs before Create so that the timer owner and the modal and error callbacks exist before
// any control does.
MuraViewerDlg::MuraViewerDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

MuraViewerDlg::~MuraViewerDlg()
{
    // Stopped here so that no follow tick reaches a dialog that is being destroyed.
    m_followTimer.Stop();
}

void MuraViewerDlg::Init()
{
    m_followTimer.SetOwner(this, ID_FOLLOW_TIMER);
    // Every modal dialog and error message of the window goes through these two function objects,
    // so they can be replaced without changing the callers.
    m_showModal = [](wxDialog& dialog) { return dialog.ShowModal(); };
    m_showError = [this](const wxString& message) {
        wxMessageBox(message, _("Error"), wxOK | wxCENTRE, this);
    };
}

bool MuraViewerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    // Command events stop at this dialog instead of rising to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    // The sizers give the least size; a day of curves wants the room of the screen.
    const wxRect screen = wxGetClientDisplayRect();
    wxSize initial = GetMinSize();
    // IncTo only raises the size: on a 1920×1080 work area this asks for min(1400, 1728) ×
    // min(900, 972) = 1400×900, but never less than the sizer minimum.
    initial.IncTo(wxSize(std::min(1400, screen.width * 9 / 10), std::min(900, screen.height * 9 / 10)));
    SetSize(initial);
    Centre(wxBOTH);

    for (int plot = 1; plot <= 2; ++plot)
        WatchModel(plot);
    m_plot1->m_title = "PLOT 1";
    m_plot2->m_title = "PLOT 2";
    // A copy of each plot's title, kept apart from the frames.
    m_plotTitles[0] = m_plot1->m_title;
    m_plotTitles[1] = m_plot2->m_title;
    m_followTimer.Start(FOLLOW_INTERVAL_MS);
    m_plot1->Refresh();
    m_plot2->Refresh();

    const AppSettings& app = TheSettings();
    for (MyPlotFrame* plot : {m_plot1, m_plot2})
    {
        plot->m_refLine = app.m_showMarker;
        plot->m_refLevel = static_cast<float>(app.m_markerPos);
        plot->Refresh();
        // m_offset9dB is set directly here; EditSettings goes through SetLevelScale instead.
        plot->m_offset9dB = app.m_offset9dB;
    }

    m_parent = parent;
    // Plot 2 stays hidden until a file is added to it.
    SetPlot2Shown(false);
    ShowProfile();

    m_printDialogData.GetPrintData().SetOrientation(wxLANDSCAPE);
    m_printDialogData.GetPrintData().SetPaperId(wxPAPER_A4);
    // Landscape A4 is the default; m_printData keeps a copy of the dialog data's print data.
    m_printData = m_printDialogData.GetPrintData();

    int average = 0;
    // The average window index saved by OnAverageWindow; if the key is missing, average keeps its
    // 0, which is "Off".
    TheSettings().m_config.GetInt(SETTINGS_GROUP, "IrtAverage", average, true);
    SetChoiceIndex(m_averageWindow, average);

    return true;
}

void MuraViewerDlg::WatchModel(int plot)
{
    // Plot numbers 1 and 2 map to array index 0 and 1; any other number is treated as plot 1.
    const int i = plot == 2 ? 1 : 0;
    PlotModel& model = Model(plot);
    m_followers[i].Attach(&model, Plot(plot));
    m_compliance[i].Attach(&model, Plot(plot), m_verdictRow[i], m_verdictWord[i], m_verdictText[i]);
    PlotModel::Observers& on = model.observers;
    // Curves have to go before the model drops the file, because they are found through the file's
    // channel handles.
    on.filesChanging = [this, plot](const PlotModelFile* leaving) { RemoveCurves(Plot(plot), *leaving->data); };
    on.filesChanged = [this, plot] {
        ShowFileNames(plot);
        // The list names come first, then the display items, which depend on the kinds the new
        // file set shows.
        ShowFigureItems(plot);
    };
    on.dataGrew = [this, plot](std::size_t file) { Follower(plot).Repoint(file); };
    on.rangeChanged = [this, plot] {
        MyPlotFrame* frame = Plot(plot);
        // The model owns the range; the frame only draws the copy it gets here.
        frame->m_rangeStart = Model(plot).RangeStart();
        frame->m_rangeEnd = Model(plot).RangeEnd();
        frame->Refresh();
    };
    on.figuresChanged = [this, plot] { ShowFigures(plot); };
    on.tagChanged = [this, plot] { Follower(plot).ShowLiveTag(); };
    on.oversChanged = [this, plot] { Compliance(plot).ShowOvers(); };
    on.unreadable = [this, plot](std::size_t file) {
        // m_plotPane records that this plot now owns the plot info pane, so that PlotEmptied can
        // later clear the text.
        m_plotFileInfo->SetLabel(Model(plot).File(file).name + ": " +
                                 _("cannot be read now; the plot keeps what was read."));
        m_plotPane = plot;
    };
}

void MuraViewerDlg::ShowFileNames(int plot)
{
    wxListBox* list = PlotFiles(plot);
    const PlotModel& model = Model(plot);
    const wxString selected = list->GetStringSelection();
    wxArrayString names;
    for (std::size_t i = 0; i < model.Count(); ++i)
        names.Add(model.File(i).name);
    // The list is reset only when the names differ, since Set drops the selection; the old
    // selection is then restored by its text.
    if (names == list->GetStrings())
        return;
    list->Set(names);
    if (!selected.empty())
        list->SetStringSelection(selected);
}

void MuraViewerDlg::ShowFigureItems(int plot)
{
    AverageDisplay* display = Average(plot);
    const std::vector<int>& kinds = Model(plot).ShownKinds();
    std::vector<int> shown;
    for (std::size_t n = 0; n < display->GetItemCount(); ++n)
        shown.push_back(display->GetItem(n).kind);
    // The items are rebuilt only when the kinds change, because ClearItems discards every value
    // and label shown.
    if (shown == kinds)
        return;
    display->ClearItems();
    for (int kind : kinds)
        display->AddItem(kind);
}

void MuraViewerDlg::AddCurves(int plot, std::size_t i)
{
    MyPlotFrame* frame = Plot(plot);
    CurveListData* data = Model(plot).File(i).data.get();
    for (int c = 0; c < data->m_channelCount; ++c)
    {
        const int type = data->m_channelTypes[c];
        const wxColour colour = TypeColour(TheSettings(), type);
        // Each channel's curve handle is stored in the file's data for RemoveCurves, and the
        // colour comes from the channel's log type and the settings.
        data->m_channelCurves[c] = frame->AddCurve(data->m_numPoints, data->m_timeIndex[c].data(),
                                                   data->m_levels[c].data(),
                                                   LogTypeName(static_cast<std::uint8_t>(type)), colour,
                                                   1, TIME_INDEX_DAY, c);
    }
}

void MuraViewerDlg::CreateControls()
{
    const AppSettings& app = TheSettings();
    SetBackgroundColour(WINDOW_BG);

    auto* windowSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(windowSizer);
    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER);
    panel->SetBackgroundColour(WINDOW_BG);
    windowSizer->Add(panel, 1, wxEXPAND | wxALL, 5);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(rows);

    const Strip face{res::viewer_face_png, res::viewer_face_png_size};
    const Strip add{res::viewer_add_png, res::viewer_add_png_size};
    const Strip remove{res::viewer_remove_png, res::viewer_remove_png_size};

    // Row 1: file choice, file list, the two plot lists.
    m_topRow = new wxFlexGridSizer(1, 4, 0, 0);
    m_topRow->AddGrowableCol(2);
    m_topRow->AddGrowableCol(3);
    rows->Add(m_topRow, 0, wxEXPAND | wxALL, 3);

    m_filesPanel = new wxBoxSizer(wxVERTICAL);
    // Only one of the files panel and the date panel is visible at a time; ShowFileChoice switches
    // between them.
    m_topRow->Add(m_filesPanel, 0, wxALIGN_TOP | wxALL, 3);
    m_filesPanel->Add(MakeLabel(panel, _("Files:")), 0, wxALIGN_LEFT | wxBOTTOM, 3);
    m_openButton = MakeButton(panel, ID_OPEN_FILES, face, _("Open..."), wxString());
    m_filesPanel->Add(m_openButton, 0, wxALIGN_LEFT | wxBOTTOM, 3);
    m_removeButton = MakeButton(panel, ID_REMOVE_FILE, face, _("Remove"), wxString());
    // Remove and Clear start disabled; their update-UI handlers enable them once the list has a
    // selection or any entries.
    m_removeButton->Enable(false);
    m_filesPanel->Add(m_removeButton, 0, wxALIGN_LEFT | wxBOTTOM, 3);
    m_clearButton = MakeButton(panel, ID_CLEAR_FILES, face, _("Clear"), wxString());
    m_clearButton->Enable(false);
    m_filesPanel->Add(m_clearButton, 0, wxALIGN_LEFT | wxBOTTOM, 3);

    m_datePanel = new wxBoxSizer(wxVERTICAL);
    m_topRow->Add(m_datePanel, 0, wxALIGN_TOP | wxALL, 3);
    m_datePanel->Add(MakeLabel(panel, _("Date:")), 0, wxALIGN_LEFT | wxBOTTOM, 3);
    m_calendar = new wxGenericCalendarCtrl(panel, ID_CALENDAR, wxDateTime::Today(), wxDefaultPosition,
                                    wxDefaultSize, long(wxCAL_MONDAY_FIRST) | wxSUNKEN_BORDER);
    m_datePanel->Add(m_calendar, 0, wxALIGN_LEFT);

    auto* listColumn = new wxBoxSizer(wxVERTICAL);
    m_topRow->Add(listColumn, 1, wxEXPAND | wxALL, 3);
    listColumn->Add(MakeLabel(panel, _("Clients:")), 0, wxALIGN_LEFT | wxBOTTOM, 3);
    m_fileList = new wxListBox(panel, ID_FILE_LIST, wxDefaultPosition, wxSize(250, 151), 0, nullptr,
                               wxLB_SINGLE);
    m_fileList->SetToolTip(_("Files for current date"));
    listColumn->Add(m_fileList, 1, wxEXPAND);

    auto* plotColumn = new wxBoxSizer(wxVERTICAL);
    m_topRow->Add(plotColumn, 1, wxEXPAND | wxALL, 3);
    // Builds one plot's header of add button, label and remove button above its list, and stores
    // the created controls through the references passed in.
    auto addPlotRow = [&](tbxButton*& addButton, wxWindowID addId, const wxString& addTip,
                          const wxString& label, tbxButton*& removeButton, wxWindowID removeId,
                          const wxString& removeTip, wxListBox*& list, wxWindowID listId,
                          const wxString& listTip) {
        auto* grid = new wxFlexGridSizer(1, 3, 0, 0);
        grid->AddGrowableCol(1);
        addButton = MakeButton(panel, addId, add, wxString(), addTip);
        grid->Add(addButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
        grid->Add(MakeLabel(panel, label), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 3);
        removeButton = MakeButton(panel, removeId, remove, wxString(), removeTip);
        grid->Add(removeButton, 0, wxALIGN_CENTER_VERTICAL);
        plotColumn->Add(grid, 0, wxEXPAND | wxBOTTOM, 2);
        list = new wxListBox(panel, listId, wxDefaultPosition, wxSize(250, -1), 0, nullptr,
                             wxLB_SINGLE);
        list->SetToolTip(listTip);
        plotColumn->Add(list, 1, wxEXPAND | wxBOTTOM, 3);
    };
    addPlotRow(m_addPlot1Button, ID_ADD_PLOT1, _("Add file to plot 1"), _("Plot 1:"),
               m_removePlot1Button, ID_REMOVE_PLOT1, _("Remove selection from plot 1"), m_plot1Files,
               ID_PLOT1_FILES, _("Files plot 1"));
    addPlotRow(m_addPlot2Button, ID_ADD_PLOT2, _("Add file to plot 2"), _("Plot 2:"),
               m_removePlot2Button, ID_REMOVE_PLOT2, _("Remove selection from plot 2"), m_plot2Files,
               ID_PLOT2_FILES, _("Files plot 2"));

    // Row 2: the information panes.
    auto* infoRow = new wxBoxSizer(wxHORIZONTAL);
    rows->Add(infoRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 3);
    auto makePane = [&](wxWindowID id, const wxString& tip, const wxColour& text) {
        // wxST_NO_AUTORESIZE keeps a long file description from resizing the pane and the window
        // with it.
        auto* pane = new wxStaticText(panel, id, wxString(), wxDefaultPosition, wxSize(370, 65),
                                      wxSUNKEN_BORDER | wxST_NO_AUTORESIZE);
        pane->SetToolTip(tip);
        pane->SetForegroundColour(text);
        pane->SetBackgroundColour(PANE_BG);
        infoRow->Add(pane, 1, wxEXPAND | wxALL, 3);
        return pane;
    };
    m_fileInfo = makePane(ID_FILEINFO, _("File info"), wxColour(255, 255, 200));
    m_plotFileInfo = makePane(wxID_STATIC, _("File in plot info"), wxColour(200, 255, 200));

    // Row 3: the plots and their figures.
    // A verdict row under each plot row; hidden without a profile.
    m_plotsGrid = new wxFlexGridSizer(4, 2, 0, 0);
    m_plotsGrid->AddGrowableRow(0);
    m_plotsGrid->AddGrowableRow(2);
    m_plotsGrid->AddGrowableCol(1);
    rows->Add(m_plotsGrid, 2, wxEXPAND | wxALL, 3);
    auto makeAverage = [&](wxWindowID id) {
        auto* display = new AverageDisplay(panel, id, wxDefaultPosition, wxSize(AVERAGE_WIDTH, 150),
                                           wxArrayString(), wxSTATIC_BORDER);
        display->SetToolTip(_("Average value in time range"));
        display->SetBackgroundColour(*wxBLACK);
        // Starts disabled and with the LUFS setting copied; the unit applies to ItuNoGate items
        // added later.
        display->Enable(false);
        display->m_showAsLUFS = app.m_showAsLUFS;
        m_plotsGrid->Add(display, 0, wxEXPAND | wxALL, 3);
        return display;
    };
    auto makePlot = [&](wxWindowID id) {
        auto* plot = new MyPlotFrame(panel, id, wxDefaultPosition, wxSize(320, 150), wxSIMPLE_BORDER);
        plot->SetForegroundColour(wxColour(255, 255, 220));
        plot->SetBackgroundColour(PANE_BG);
        m_plotsGrid->Add(plot, 1, wxEXPAND | wxALL, 3);
        return plot;
    };
    auto makeVerdictRow = [&](int index) {
        // The empty first cell puts the verdict row under the plot column, not under the average
        // display.
        m_plotsGrid->Add(0, 0);
        m_verdictRow[index] = new wxBoxSizer(wxHORIZONTAL);
        m_plotsGrid->Add(m_verdictRow[index], 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 3);
        m_verdictWord[index] = new wxStaticText(panel, wxID_STATIC, wxString());
        m_verdictWord[index]->SetFont(m_verdictWord[index]->GetFont().Bold());
        m_verdictRow[index]->Add(m_verdictWord[index], 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
        // A fixed least width: a long reason must not widen the window.
        m_verdictText[index] = new wxStaticText(panel, wxID_STATIC, wxString(), wxDefaultPosition,
                                                wxSize(100, -1), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
        m_verdictText[index]->SetForegroundColour(LABEL_TEXT);
        m_verdictText[index]->SetMinSize(wxSize(100, -1));
        m_verdictRow[index]->Add(m_verdictText[index], 1, wxALIGN_CENTER_VERTICAL);
    };
    // The order of these calls is what places each control in the grid cells described above.
    m_average1 = makeAverage(ID_AVERAGE1);
    m_plot1 = makePlot(ID_PLOT1);
    makeVerdictRow(0);
    m_average2 = makeAverage(ID_AVERAGE2);
    m_plot2 = makePlot(ID_PLOT2);
    makeVerdictRow(1);

    // Row 4: commands.
    auto* commandRow = new wxFlexGridSizer(1, 3, 0, 0);
    // The growing first column pushes Settings and Close to the right edge.
    commandRow->AddGrowableCol(0);
    rows->Add(commandRow, 0, wxEXPAND | wxALL, 3);
    auto* tools = new wxBoxSizer(wxHORIZONTAL);
    commandRow->Add(tools, 0, wxALIGN_CENTER_VERTICAL);
    auto addTool = [&](tbxButton*& button, wxWindowID id, const Strip& strip, const wxString& tip,
                       bool toggle = false) {
        button = MakeButton(panel, id, strip, wxString(), tip, toggle);
        tools->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    };
    addTool(m_sync2Button, ID_SYNC2, {res::viewer_sync21_png, res::viewer_sync21_png_size},
            _("Synchronize plot2 with plot1"));
    addTool(m_sync1Button, ID_SYNC1, {res::viewer_sync12_png, res::viewer_sync12_png_size},
            _("Synchronize plot1 with plot2"));
    tools->AddSpacer(5);
    addTool(m_previewButton, ID_PREVIEW, {res::viewer_preview_png, res::viewer_preview_png_size},
            _("Print preview"));
    addTool(m_printButton, ID_PRINT, {res::viewer_print_png, res::viewer_print_png_size}, _("Print"));
    m_exportButton = MakeButton(panel, ID_EXPORT, face, _("Export..."),
                                _("The selected range of a plot, or its whole day: points (CSV), figures "
                                  "and verdict (JSON), picture (PNG)"));
    tools->Add(m_exportButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
    tools->AddSpacer(5);
    addTool(m_zoomRangeButton, ID_ZOOM_RANGE,
            {res::viewer_zoomrange_png, res::viewer_zoomrange_png_size}, _("Zoom to time range"));
    addTool(m_zoom1Button, ID_ZOOM1, {res::viewer_zoom1_png, res::viewer_zoom1_png_size},
            _("Zoom 100% plot 1"));
    addTool(m_zoom2Button, ID_ZOOM2, {res::viewer_zoom2_png, res::viewer_zoom2_png_size},
            _("Zoom 100% plot 2"));
    tools->AddSpacer(5);
    addTool(m_zoomToolButton, ID_ZOOM_TOOL, {res::viewer_zoomtool_png, res::viewer_zoomtool_png_size},
            _("Zoom tool"), true);
    addTool(m_selectToolButton, ID_SELECT_TOOL,
            {res::viewer_selecttool_png, res::viewer_selecttool_png_size}, _("Selection tool"), true);
    tools->AddSpacer(10);
    tools->Add(MakeLabel(panel, _("Loudness plot average window size:")), 0,
               wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
    // The chosen text goes to AverageWindowFor when a file is loaded or reloaded; index 0, "Off",
    // is the default.
    const wxString windows[] = {"Off", "8", "15", "30", "60", "90", "120", "150", "180", "210", "240"};
    m_averageWindow = new wxChoice(panel, ID_AVERAGE_WINDOW, wxDefaultPosition, wxDefaultSize,
                                   WXSIZEOF(windows), windows);
    m_averageWindow->SetSelection(0);
    tools->Add(m_averageWindow, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
    tools->Add(MakeLabel(panel, _("Sec.")), 0, wxALIGN_CENTER_VERTICAL);

    m_settingsButton = MakeButton(panel, ID_SETTINGS, face, _("Settings..."), wxString());
    commandRow->Add(m_settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 3);
    m_closeButton = MakeButton(panel, wxID_CANCEL, face, _("Close"), wxString());
    commandRow->Add(m_closeButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 3);

    // The tool buttons and both plots' range mode start from m_selectionTool, just as SelectTool
    // later keeps them in step.
    m_zoomToolButton->m_toggled = !m_selectionTool;
    m_selectToolButton->m_toggled = m_selectionTool;
    m_plot1->m_rangeMode = m_selectionTool;
    m_plot2->m_rangeMode = m_selectionTool;
    ShowFileChoice(app.m_useFileselector);
    SetTitle(wxString(_("Tessel Loudness File Viewer ")) + "v" + ProgramVersion());
}

// ---------------------------------------------------------------------------
// Helpers

wxListBox* MuraViewerDlg::PlotFiles(int plot) const
{
    // Any plot number other than 2 means plot 1, here and in Average and Plot.
    return plot == 2 ? m_plot2Files : m_plot1Files;
}

AverageDisplay* MuraViewerDlg::Average(int plot) const
{
    return plot == 2 ? m_average2 : m_average1;
}

MyPlotFrame* MuraViewerDlg::Plot(int plot) const
{
    return plot == 2 ? m_plot2 : m_plot1;
}

wxString MuraViewerDlg::EntryPath(const wxString& entry) const
{
    // With the file selector, list entries are full paths; otherwise they are bare names in
    // m_logDir.
    if (TheSettings().m_useFileselector)
        return entry;
    return m_logDir + wxFILE_SEP_PATH + entry;
}

wxString MuraViewerDlg::PlottedPath(int plot, unsigned entry) const
{
    const PlotModel& model = Model(plot);
    // An entry outside the model gives an empty path.
    return entry < model.Count() ? model.File(entry).path : wxString();
}

void MuraViewerDlg::ShowFileChoice(bool fileSelector)
{
    // The third argument shows or hides the panel's child items as well.
    m_topRow->Show(m_filesPanel, fileSelector, true);
    m_topRow->Show(m_datePanel, !fileSelector, true);
    m_fileList->SetToolTip(fileSelector ? _("Files chosen with Open...") : _("Files for current date"));
    m_topRow->Layout();
    if (GetSizer())
        GetSizer()->Layout();
}

void MuraViewerDlg::SetPlot2Shown(bool shown)
{
    // Freeze and Thaw hide the intermediate layouts; verdict rows are updated after plot 2's
    // visibility because they depend on it.
    Freeze();
    m_plotsGrid->Show(m_plot2, shown);
    m_plotsGrid->Show(m_average2, shown);
    ShowVerdictRows();
    m_plotsGrid->Layout();
    Thaw();
}

// ---------------------------------------------------------------------------
// Finding files

int MuraViewerDlg::FillFileList(const wxDateTime& date)
{
    // Without a log directory the error is shown, the list stays as it was and 0 files are
    // reported.
    if (m_logDir.empty())
    {
        m_showError(_("No path specified!\nPlease open settings and select path"));
        return 0;
    }
    // A log path that names a file stands for its directory.
    if (m_logDir.Contains(".ldf"))
        m_logDir = wxFileName(m_logDir).GetPath(wxPATH_GET_VOLUME);

    // Matches any .ldf file whose name contains the date as yyyy-mm-dd.
    const wxString pattern = wxString::Format("*%s*.ldf", date.Format("%Y-%m-%d"));
    wxArrayString found;
    if (wxDir::Exists(m_logDir))
    {
        wxDir dir(m_logDir);
        wxString name;
        // If the directory cannot be opened, the loop never starts and the list is emptied.
        for (bool more = dir.IsOpened() && dir.GetFirst(&name, pattern, wxDIR_FILES); more;
             more = dir.GetNext(&name))
            found.Add(name);
    }
    // Directory order means nothing to the operator; names sort by client and time.
    found.Sort();

    m_fileList->Clear();
    m_fileInfo->SetLabel(wxString());
    StrHlp helper;
    for (const wxString& name : found)
        m_fileList->Append(helper.GetFileName(name));
    if (!found.empty())
    {
        // The first file is selected and described at once, so the info pane never refers to the
        // old list.
        m_fileList->SetSelection(0);
        ShowFileInfo(0, EntryPath(m_fileList->GetString(0)));
    }
    return static_cast<int>(found.size());
}

wxString MuraViewerDlg::OpenFilesStartDir() const
{
    // The log directory taken as a file path: its parent, unless it ends in a separator.
    return wxFileName(m_logDir).GetPath(wxPATH_GET_VOLUME);
}

void MuraViewerDlg::OpenFiles()
{
    wxFileDialog dialog(this, _("Select protocol file"), OpenFilesStartDir(), wxString(),
                        _("Loudness protocol files (*.ldf)|*.ldf"),
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    if (m_showModal(dialog) != wxID_OK)
        return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    AddChosenFiles(paths);
}

void MuraViewerDlg::AddChosenFiles(const wxArrayString& paths)
{
    // Not the dialog's directory: its "Recent" view has none.
    if (!paths.empty())
    {
        AppSettings& app = TheSettings();
        // The directory of the first chosen file becomes the log path, both in the settings and in
        // the saved config.
        app.m_logPath = wxFileName(paths[0]).GetPath(wxPATH_GET_VOLUME);
        m_logDir = app.m_logPath;
        app.m_config.SetString(SETTINGS_GROUP, "LogPath", app.m_logPath);
    }
    m_fileInfo->SetLabel(wxString());

    // A file picked again (the dialog's "Recent" offers the same ones) is
    // the entry it already has.
    int first = wxNOT_FOUND;
    for (const wxString& path : paths)
    {
        int at = wxNOT_FOUND;
        // Entries are compared as file names, not as strings, so differently written paths to one
        // file count as the same entry.
        for (unsigned i = 0; i < m_fileList->GetCount() && at == wxNOT_FOUND; ++i)
            if (wxFileName(m_fileList->GetString(i)).SameAs(wxFileName(path)))
                at = static_cast<int>(i);
        if (at == wxNOT_FOUND)
            at = m_fileList->Append(path);
        // The first chosen file is selected and described even when it was already listed.
        if (first == wxNOT_FOUND)
            first = at;
    }
    if (first != wxNOT_FOUND)
    {
        m_fileList->SetSelection(first);
        ShowFileInfo(0, EntryPath(m_fileList->GetString(static_cast<unsigned>(first))));
    }
}

void MuraViewerDlg::RemoveFile()
{
    const int selection = m_fileList->GetSelection();
    if (selection == wxNOT_FOUND)
        return;
    // Plots are not touched; only the list entry and the info pane go.
    m_fileList->Delete(static_cast<unsigned>(selection));
    m_fileInfo->SetLabel(wxString());
}

void MuraViewerDlg::ClearFiles()
{
    m_fileList->Clear();
    m_fileInfo->SetLabel(wxString());
}

void MuraViewerDlg::ClearPlot(int plot)
{
    // Model(plot).Clear fires filesChanging and filesChanged through the observers, which remove
    // the curves and empty the list.
    Model(plot).Clear();
    PlotEmptied(plot);
}

void MuraViewerDlg::PlotEmptied(int plot)
{
    // The next files start on a fresh plot: a zoom and range chosen on the
    // old ones would leave the new data out of view and the range empty.
    MyPlotFrame* frame = Plot(plot);
    frame->m_rangeStart = frame->m_rangeEnd = 0;
    frame->ResetZoom(false);
    frame->Refresh();
    // The plot info pane is cleared only when it describes this plot.
    if (m_plotPane == plot)
    {
        m_plotFileInfo->SetLabel(wxString());
        m_plotPane = 0;
    }
}

void MuraViewerDlg::ClearPlots()
{
    ClearPlot(1);
    ClearPlot(2);
    m_plot1->Refresh();
    m_plot2->Refresh();
    m_plotFileInfo->SetLabel(wxString());
    m_fileInfo->SetLabel(wxString());
    // Both models are empty now, so plot 2 is hidden along with its verdict row.
    SetPlot2Shown(false);
}

// ---------------------------------------------------------------------------
// File information

void MuraViewerDlg::ShowFileInfo(int pane, const wxString& path)
{
    // A box here would swallow the second click of a double-click: the pane
    // says why it shows nothing of the file.
    wxString text;
    // The result of BuildFileInfo decides the text: LOG_NOT_OPEN and every other failure replace
    // the pane text with a reason.
    const wxString name = wxFileName(path).GetFullName();
    switch (BuildFileInfo(path, text))
    {
    case LOG_OK:
        break;
    case LOG_NOT_OPEN:
        text = " " + name + ": " + _("the file cannot be opened.");
        break;
    default:
        text = " " + name + ": " + _("the file cannot be read (no loudness log, or damaged).");
        break;
    }
    (pane == 0 ? m_fileInfo : m_plotFileInfo)->SetLabel(text);
    // Pane 1 or 2 is the plot info pane; its plot number is kept so that PlotEmptied clears only
    // its own text.
    if (pane != 0)
        m_plotPane = pane;
}

// ---------------------------------------------------------------------------
// Loading files into the plots

void MuraViewerDlg::AddFileToPlot(int plot)
{
    AddFileToPlot(plot, m_fileList->GetSelection());
}

void MuraViewerDlg::AddFileToPlot(int plot, int entry)
{
    // Plot 2 is shown before the load.
    if (plot == 2 && !m_plot2->IsShown())
        SetPlot2Shown(true);
    AddEntry(plot, entry);
    // However the add ended, plot 2 shows exactly while it holds a file.
    if (plot == 2 && m_plot2Files->IsEmpty())
        SetPlot2Shown(false);
}

void MuraViewerDlg::AddEntry(int plot, int entry)
{
    // Shares m_loadLock with FollowFiles, so a follow pass and a load do not run together.
    wxMutexLocker lock(m_loadLock);
    if (entry < 0 || static_cast<unsigned>(entry) >= m_fileList->GetCount())
        return;
    const wxString name = m_fileList->GetString(static_cast<unsigned>(entry));
    // A file that is already in the plot is not loaded a second time.
    if (Model(plot).Find(name) >= 0)
        return;

    // A file from another client or another day replaces the plot's contents instead of joining
    // them.
    if (!SameClientAndDay(name, PlotFiles(plot)->GetStrings()))
    {
        // The figures go with the files, even when the new file then fails.
        ClearPlot(plot);
    }

    const wxString path = EntryPath(name);
    DataLogFile file;
    // A failed open or header read shows an error; a plot cleared above stays empty.
    if (!file.Open(path, 1))
    {
        m_showError(_("Could not open file!"));
        return;
    }
    if (file.ReadHeader() != LOG_OK)
    {
        m_showError(_("Could not read from file!"));
        return;
    }
    LoadFile(plot, name, path, file);
}

void MuraViewerDlg::LoadFile(int plot, const wxString& name, const wxString& path, DataLogFile& file)
{
    std::size_t index = 0;
    {
        wxBusyCursor busy;
        wxWindowDisabler disabler;
        wxBusyInfo info(_("Please wait, scanning file..."), this);
        wxStopWatch sinceYield;
        LoadOptions options;
        // Holding Space while the load starts sets options.dump.
        options.dump = wxGetKeyState(WXK_SPACE);
        options.progress = [&sinceYield](unsigned, unsigned) {
            // Repaint only: input stays blocked, and no command can re-enter the loader.
            if (sinceYield.Time() >= LOAD_YIELD_MS)
            {
                // Only UI events are handled during the yield, and at most once every
                // LOAD_YIELD_MS.
                wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
                sinceYield.Start();
            }
        };
        const wxString windowText = m_averageWindow->GetStringSelection();
        const AverageWindow window = AverageWindowFor(windowText, file.m_logMode, file.m_step);
        index = Model(plot).Load(name, path, file, window, options);
    }
    AddCurves(plot, index);
    UpdateAverages(plot);
}

void MuraViewerDlg::RemoveFileFromPlot(int plot)
{
    wxListBox* list = PlotFiles(plot);
    MyPlotFrame* frame = Plot(plot);
    const int i = list->GetSelection();
    if (i == wxNOT_FOUND)
        return;
    // The selection is dropped before the model removes the file, because the filesChanged
    // observer rewrites the list and would restore the old selection by its text.
    list->SetSelection(wxNOT_FOUND);
    Model(plot).Remove(static_cast<std::size_t>(i));
    frame->Refresh();

    if (plot == 2 && list->IsEmpty())
        SetPlot2Shown(false);
    // Emptying the plot also resets its range and zoom, ready for fresh files.
    if (list->IsEmpty())
        PlotEmptied(plot);
    m_plotFileInfo->SetLabel(wxString());
    m_plotPane = 0;
    // The selection moves to the next entry, or to the previous one when the last was removed:
    // removing index 2 of 3 selects index 1.
    if (static_cast<unsigned>(i) < list->GetCount())
        list->SetSelection(i);
    else if (i - 1 >= 0)
        list->SetSelection(i - 1);
    // The update-UI handler of the remove buttons enables them again whenever the list has a
    // selection.
    if (plot == 1 && list->IsEmpty())
        m_removePlot1Button->Enable(false);
    (plot == 1 ? m_removePlot1Button : m_removePlot2Button)->Refresh();
    UpdateAverages(plot);
}

void MuraViewerDlg::UpdateAverages(int plot)
{
    const AppSettings& app = TheSettings();
    const MyPlotFrame* frame = Plot(plot);
    // Judging comes before the range, so that figures and verdict are computed with the current
    // unit and profile.
    Model(plot).SetJudging(app.m_showAsLUFS, app.Profile());
    Model(plot).SetRange(frame->m_rangeStart, frame->m_rangeEnd);
}

void MuraViewerDlg::ShowFigures(int plot)
{
    AverageDisplay* display = Average(plot);
    // Each line is either text or a number; SetValue shows NO_VALUE as "---".
    for (const FigureLine& line : DisplayLines(Model(plot).Figures()))
    {
        if (line.isText)
            display->SetText(line.kind, line.text, line.line);
        else
            display->SetValue(line.kind, line.value, line.line);
    }
    display->SetLineLabel(RangeTimes, RangeFollows(plot) ? _("End (following):") : _("End:"), 1);
    display->Refresh();
    Compliance(plot).ShowVerdict();
}

bool MuraViewerDlg::RangeFollows(int plot) const
{
    return Model(plot).RangeFollows();
}

bool MuraViewerDlg::FollowRangeFrom(int plot, int start)
{
    const AppSettings& app = TheSettings();
    Model(plot).SetJudging(app.m_showAsLUFS, app.Profile());
    // Returns whether the model could start a following range from start, which ZoomToTimeRange
    // uses to pick the range end.
    return Model(plot).FollowFrom(start);
}

void MuraViewerDlg::ShowVerdictRows()
{
    const bool profile = !IsNoProfile(TheSettings().Profile());
    for (int i = 0; i < 2; ++i)
    {
        // Plot 2's row goes with plot 2.
        const bool shown = profile && (i == 0 || m_plotsGrid->IsShown(m_plot2));
        m_plotsGrid->Show(m_verdictRow[i], shown);
    }
}

void MuraViewerDlg::ShowProfile()
{
    const AppSettings& app = TheSettings();
    for (int plot = 1; plot <= 2; ++plot)
    {
        // The model's judging and the plot's profile marks are brought to the current settings for
        // both plots, even an empty one.
        Model(plot).SetJudging(app.m_showAsLUFS, app.Profile());
        Compliance(plot).ShowProfile(app.Profile(), app.m_showAsLUFS);
    }
    ShowVerdictRows();
    m_plotsGrid->Layout();
    if (GetSizer())
        GetSizer()->Layout();
}

// ---------------------------------------------------------------------------
// Export

bool MuraViewerDlg::ExportPlot(int plot, const wxString& path, ExportKind kind)
{
    const MyPlotFrame* frame = Plot(plot);
    // Exports the range the frame currently shows.
    return ExportPlot(plot, path, kind, frame->m_rangeStart, frame->m_rangeEnd);
}

bool MuraViewerDlg::ExportPlot(int plot, const wxString& path, ExportKind kind, int start, int end)
{
    const PlotModel& model = Model(plot);
    PlotExport what;
    what.files = model.Files();
    for (std::size_t i = 0; i < model.Count(); ++i)
        what.names.Add(wxFileName(model.File(i).name).GetFullName());
    what.start = start;
    what.end = end;
    what.profile = &TheSettings().Profile();
    // The bitmap is drawn with the exported range put into the frame, and the frame's own range is
    // restored right after.
    if (kind == ExportKind::All || kind == ExportKind::Png)
    {
        // The band of the range exported, though a following range has grown since.
        MyPlotFrame* frame = Plot(plot);
        const int rangeStart = std::exchange(frame->m_rangeStart, start);
        const int rangeEnd = std::exchange(frame->m_rangeEnd, end);
        what.picture = frame->RenderBitmap();
        frame->m_rangeStart = rangeStart;
        frame->m_rangeEnd = rangeEnd;
    }
    return PlotExporter(m_showError).Write(what, path, kind);
}

void MuraViewerDlg::ExportCommand()
{
    // Both plots with files: a menu lets the user choose, and its items arrive at OnExportPlot. A
    // single plot with files is exported directly; with none, nothing happens.
    const bool one = !m_plot1Files->IsEmpty();
    const bool two = !m_plot2Files->IsEmpty();
    if (one && two)
    {
        wxMenu menu;
        menu.Append(ID_EXPORT_PLOT1, _("Plot 1"));
        menu.Append(ID_EXPORT_PLOT2, _("Plot 2"));
        // The menu opens under the bottom-left corner of the Export button, converted from screen
        // to dialog coordinates.
        PopupMenu(&menu, ScreenToClient(m_exportButton->ClientToScreen(wxPoint(0, m_exportButton->GetSize().y))));
        return;
    }
    if (one || two)
        ExportCommand(one ? 1 : 2);
}

void MuraViewerDlg::ExportCommand(int plot)
{
    const PlotModel& model = Model(plot);
    if (model.Empty())
        return;
    const MyPlotFrame* frame = Plot(plot);
    // The range the name says: a following range grows while the dialog is open.
    const int start = frame->m_rangeStart;
    const int end = frame->m_rangeEnd;
    wxFileDialog dialog(this, _("Export plot"), wxStandardPaths::Get().GetDocumentsDir(),
                        PlotExporter::SuggestedName(model.File(0).name, start, end), PlotExporter::Filters(),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // A cancelled dialog or an empty path exports nothing; the chosen filter decides the export
    // kind.
    if (m_showModal(dialog) != wxID_OK || dialog.GetPath().empty())
        return;
    ExportPlot(plot, dialog.GetPath(), PlotExporter::KindOfFilter(dialog.GetFilterIndex()), start, end);
}

// ---------------------------------------------------------------------------
// Plot commands

void MuraViewerDlg::SyncPlot(MyPlotFrame* target, MyPlotFrame* source)
{
    // Nothing is synchronised until both plots have a view.
    if (!target->m_view || !source->m_view)
        return;
    for (auto [to, from] : {std::pair<scrlBase*, scrlBase*>{target->m_view, source->m_view},
                            {target->m_axisX, source->m_axisX},
                            {target->m_axisY, source->m_axisY}})
    {
        if (!to || !from)
            continue;
        // Scroll and zoom are copied for the view and for each axis that exists on both plots.
        to->m_scrollX = from->m_scrollX;
        to->m_scrollY = from->m_scrollY;
        to->m_zoomX = from->m_zoomX;
        to->m_zoomY = from->m_zoomY;
    }
    if (target->m_axisX)
        target->m_axisX->UpdateVirtualSize(-1, -1, false);
    if (target->m_axisY)
        target->m_axisY->UpdateVirtualSize(-1, -1, false);
    // The virtual sizes are recomputed from the copied zoom; then the plot area and the scroll
    // bars follow.
    target->m_view->SetVirtualSizeAndNotify(-1, -1, false);
    target->UpdatePlotArea();
    target->UpdateScrollBars();
    target->Refresh();
}

void MuraViewerDlg::SelectTool(bool selection)
{
    m_selectionTool = selection;
    for (auto [button, on] : {std::pair{m_zoomToolButton, !selection}, {m_selectToolButton, selection}})
    {
        // Only a button whose state changes is redrawn.
        if (button->m_toggled != on)
        {
            button->m_toggled = on;
            button->Refresh();
        }
    }
    m_plot1->m_rangeMode = selection;
    m_plot2->m_rangeMode = selection;
}

void MuraViewerDlg::ZoomToTimeRange()
{
    TimeRange dialog(this, ID_TIMERANGE_DIALOG, _("Select time range"), wxDefaultPosition,
                     wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    FillTimeRangeDialog(dialog, TheSettings(), !m_plot1Files->IsEmpty(), !m_plot2Files->IsEmpty());
    if (m_showModal(dialog) != wxID_OK)
        return;
    const int plot = ApplyTimeRangeDialog(dialog, TheSettings());
    // The dialog works in seconds; time indices are half seconds, so the values are doubled.
    const int from = 2 * dialog.m_start;
    for (int p = 1; p <= 2; ++p)
    {
        // ApplyTimeRangeDialog's result picks the plots: 0 is plot 1, 1 is plot 2, 2 is both. Any
        // other value changes neither.
        if (plot != p - 1 && plot != 2)
            continue;
        int to = 2 * dialog.m_end;
        // From the start up to now, at least the dialog's shortest range.
        if (dialog.m_endNow && FollowRangeFrom(p, from))
            to = std::max(Plot(p)->m_rangeEnd, from + 2 * MIN_RANGE_DURATION);
        else if (dialog.m_endNow && !Model(p).Empty())
        {
            // The old range answers another question: it goes, and the
            // operator learns why none came.
            Plot(p)->m_rangeStart = Plot(p)->m_rangeEnd = 0;
            // UpdateAverages hands the cleared range to the model, so that the figures are cleared
            // too; the plot still zooms to the asked span.
            UpdateAverages(p);
            m_showError(wxString::Format(_("Plot %d: no record after %s; the newest is at %s. No range was selected."),
                                         p, RangeTimeText(from), RangeTimeText(Model(p).NewestTimeIndex())));
        }
        Plot(p)->ShowXRange(from, to);
    }
}

void MuraViewerDlg::EditSettings()
{
    Settings dialog(this, ID_SETTINGS_DIALOG, _("Settings"), wxDefaultPosition, wxSize(400, 300),
                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    AppSettings& app = TheSettings();
    FillSettingsDialog(dialog, app);
    if (m_showModal(dialog) != wxID_OK)
        return;
    const wxString oldLogDir = m_logDir;
    const SettingsResult result = ApplySettingsDialog(dialog, app);

    // Switching the file-choice mode changes what a list entry means, so the list and both plots
    // are emptied.
    if (result.fileSelectorChanged)
    {
        ShowFileChoice(app.m_useFileselector);
        m_fileList->Clear();
        ClearPlots();
        Refresh();
    }
    for (MyPlotFrame* plot : {m_plot1, m_plot2})
    {
        plot->m_refLine = app.m_showMarker;
        plot->m_refLevel = static_cast<float>(app.m_markerPos);
        // SetLevelScale applies the ±9 dB offset to a plot that already exists.
        plot->SetLevelScale(app.m_offset9dB);
        plot->Refresh();
    }
    ShowProfile();
    // The unit beside the integrated loudness follows the setting at once.
    m_average1->SetShowAsLUFS(app.m_showAsLUFS);
    m_average2->SetShowAsLUFS(app.m_showAsLUFS);
    UpdateAverages(1);
    // Plot 2's figures are recomputed only while it holds files.
    if (!m_plot2Files->IsEmpty())
        UpdateAverages(2);
    // The old directory was kept above, so the change can be detected below.
    m_logDir = app.m_logPath;
    // Bare names listed from the old directory would name files of the new one.
    if (!app.m_useFileselector && m_logDir != oldLogDir)
        FillFileList(m_calendar->GetDate());
}

// ---------------------------------------------------------------------------
// Event handlers

void MuraViewerDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // Skip lets the base dialog do its own initialisation; in date mode today's files are listed
    // at once.
    event.Skip();
    if (!TheSettings().m_useFileselector)
        FillFileList(m_calendar->GetDate());
}

void MuraViewerDlg::OnOpenFiles(wxCommandEvent&)
{
    OpenFiles();
}

void MuraViewerDlg::OnRemoveFile(wxCommandEvent&)
{
    RemoveFile();
}

void MuraViewerDlg::OnClearFiles(wxCommandEvent&)
{
    ClearFiles();
}

void MuraViewerDlg::OnCalendarDoubleClick(wxCalendarEvent&)
{
    // A calendar double-click adds the file already selected in the list to plot 1.
    if (m_fileList->GetSelection() != wxNOT_FOUND)
        AddFileToPlot(1);
}

void MuraViewerDlg::OnCalendarChanged(wxCalendarEvent& event)
{
    FillFileList(event.GetDate());
}

void MuraViewerDlg::OnFileSelected(wxCommandEvent& event)
{
    if (event.GetSelection() != wxNOT_FOUND)
        ShowFileInfo(0, EntryPath(event.GetString()));
}

void MuraViewerDlg::OnFileDoubleClick(wxCommandEvent& event)
{
    // The clicked entry: a Shift+click does not move the selection to it.
    AddFileToPlot(wxGetKeyState(WXK_SHIFT) ? 2 : 1, event.GetInt());
}

void MuraViewerDlg::OnAddPlot1(wxCommandEvent&)
{
    AddFileToPlot(1);
}

void MuraViewerDlg::OnAddPlot2(wxCommandEvent&)
{
    AddFileToPlot(2);
}

void MuraViewerDlg::OnRemovePlot1(wxCommandEvent&)
{
    RemoveFileFromPlot(1);
}

void MuraViewerDlg::OnRemovePlot2(wxCommandEvent&)
{
    RemoveFileFromPlot(2);
}

void MuraViewerDlg::OnPlot1FileSelected(wxCommandEvent& event)
{
    // Only one plot list holds a selection at a time, so the plot info pane describes a single
    // file.
    if (m_plot2Files->GetSelection() != wxNOT_FOUND)
        m_plot2Files->SetSelection(wxNOT_FOUND);
    if (event.GetSelection() != wxNOT_FOUND)
        ShowFileInfo(1, PlottedPath(1, static_cast<unsigned>(event.GetSelection())));
}

void MuraViewerDlg::OnPlot2FileSelected(wxCommandEvent& event)
{
    if (m_plot1Files->GetSelection() != wxNOT_FOUND)
        m_plot1Files->SetSelection(wxNOT_FOUND);
    if (event.GetSelection() != wxNOT_FOUND)
        ShowFileInfo(2, PlottedPath(2, static_cast<unsigned>(event.GetSelection())));
}

void MuraViewerDlg::OnPlot1Range(wxCommandEvent&)
{
    UpdateAverages(1);
}

void MuraViewerDlg::OnPlot2Range(wxCommandEvent&)
{
    UpdateAverages(2);
}

void MuraViewerDlg::OnPlot1Scrolled(wxCommandEvent&)
{
    // The zoom step factor is ten times the view's horizontal zoom, or 0 while there is no view.
    m_plot1->m_zoomStepFactor = m_plot1->m_view ? static_cast<float>(10.0 * m_plot1->m_view->m_zoomX) : 0.0f;
}

void MuraViewerDlg::OnPlot2Scrolled(wxCommandEvent&)
{
    m_plot2->m_zoomStepFactor = m_plot2->m_view ? static_cast<float>(10.0 * m_plot2->m_view->m_zoomX) : 0.0f;
}

void MuraViewerDlg::OnSync2(wxCommandEvent&)
{
    SyncPlot(m_plot2, m_plot1);
}

void MuraViewerDlg::OnSync1(wxCommandEvent&)
{
    SyncPlot(m_plot1, m_plot2);
}

void MuraViewerDlg::OnPreview(wxCommandEvent&)
{
    PreviewPlots(*this);
}

void MuraViewerDlg::OnPrint(wxCommandEvent&)
{
    PrintPlots(*this);
}

void MuraViewerDlg::OnExport(wxCommandEvent&)
{
    ExportCommand();
}

void MuraViewerDlg::OnExportPlot(wxCommandEvent& event)
{
    ExportCommand(event.GetId() == ID_EXPORT_PLOT2 ? 2 : 1);
}

void MuraViewerDlg::OnZoomRange(wxCommandEvent&)
{
    ZoomToTimeRange();
}

void MuraViewerDlg::OnZoom1(wxCommandEvent&)
{
    m_plot1->ResetZoom(true);
}

void MuraViewerDlg::OnZoom2(wxCommandEvent&)
{
    m_plot2->ResetZoom(true);
}

void MuraViewerDlg::OnZoomTool(wxCommandEvent&)
{
    SelectTool(false);
}

void MuraViewerDlg::OnSelectTool(wxCommandEvent&)
{
    SelectTool(true);
}

void MuraViewerDlg::OnAverageWindow(wxCommandEvent& event)
{
    // Only the saved index changes here; the window applies to files that are loaded or reloaded
    // later, as LoadFile and ReloadEntry read the choice.
    TheSettings().m_config.SetInt(SETTINGS_GROUP, "IrtAverage", m_averageWindow->GetSelection());
    event.Skip();
}

void MuraViewerDlg::OnSettings(wxCommandEvent&)
{
    EditSettings();
}

void MuraViewerDlg::OnClose(wxCommandEvent&)
{
    // The dialog ends with -1 as its modal result.
    EndModal(-1);
}

// The update-UI handlers below enable a button as long as their list condition holds, checked
// whenever the UI updates.
void MuraViewerDlg::OnUpdateFileSelected(wxUpdateUIEvent& event)
{
    event.Enable(m_fileList->GetSelection() != wxNOT_FOUND);
}

void MuraViewerDlg::OnUpdateFileListNotEmpty(wxUpdateUIEvent& event)
{
    event.Enable(!m_fileList->IsEmpty());
}

void MuraViewerDlg::OnUpdatePlot1Selected(wxUpdateUIEvent& event)
{
    event.Enable(m_plot1Files->GetSelection() != wxNOT_FOUND);
}

void MuraViewerDlg::OnUpdatePlot2Selected(wxUpdateUIEvent& event)
{
    event.Enable(m_plot2Files->GetSelection() != wxNOT_FOUND);
}

void MuraViewerDlg::OnUpdateBothLists(wxUpdateUIEvent& event)
{
    event.Enable(!m_plot1Files->IsEmpty() && !m_plot2Files->IsEmpty());
}

void MuraViewerDlg::OnUpdateEitherList(wxUpdateUIEvent& event)
{
    event.Enable(!m_plot1Files->IsEmpty() || !m_plot2Files->IsEmpty());
}

void MuraViewerDlg::OnUpdatePlot1List(wxUpdateUIEvent& event)
{
    event.Enable(!m_plot1Files->IsEmpty());
}

void MuraViewerDlg::OnUpdatePlot2List(wxUpdateUIEvent& event)
{
    event.Enable(!m_plot2Files->IsEmpty());
}

// ---------------------------------------------------------------------------
// Following files while they are written

void MuraViewerDlg::OnFollowTimer(wxTimerEvent&)
{
    // The current local time in milliseconds is what the followers compare file changes against.
    FollowFiles(wxGetLocalTimeMillis().GetValue());
}

void MuraViewerDlg::ReloadEntry(int plot, unsigned i)
{
    bool read = false;
    {
        wxBusyCursor busy;
        wxWindowDisabler disabler;
        wxBusyInfo info(_("Please wait, scanning file..."), this);
        // Reload reads the averaging window from the current choice text, as LoadFile does.
        read = Model(plot).Reload(i, m_averageWindow->GetStringSelection());
    }
    // Curves are drawn again only when the reload read the file; otherwise the plot keeps what it
    // had.
    if (!read)
        return;
    AddCurves(plot, i);
    UpdateAverages(plot);
}

void MuraViewerDlg::RefreshDayList()
{
    // The list is refreshed only in date mode, with today's date chosen and the calendar showing.
    if (m_logDir.empty() || !m_calendar || !m_calendar->IsShown() ||
        !m_calendar->GetDate().IsSameDate(wxDateTime::Today()))
        return;
    // The refresh is skipped while the number of files equals the number of entries; only the
    // count is compared.
    if (DayFiles(m_logDir, wxDateTime::Today()).size() == m_fileList->GetCount())
        return;
    // A new client or a reconnect: the list grows, the selection stays.
    const wxString selected = m_fileList->GetStringSelection();
    const wxString info = m_fileInfo->GetLabel();
    FillFileList(wxDateTime::Today());
    // The old info text comes back only if the old selection is still in the list.
    if (!selected.empty() && m_fileList->SetStringSelection(selected))
        m_fileInfo->SetLabel(info);
}

void MuraViewerDlg::FollowFiles(long long nowMs)
{
    // Shares the lock with AddEntry, so a tick does not reload files while a load is running.
    wxMutexLocker lock(m_loadLock);
    RefreshDayList();
    bool anyGrew = false;
    for (int plot = 1; plot <= 2; ++plot)
    {
        const AppSettings& app = TheSettings();
        // The judging is set before the follower recomputes figures for grown files.
        Model(plot).SetJudging(app.m_showAsLUFS, app.Profile());
        if (!Follower(plot).Follow(nowMs, [this, plot](std::size_t entry) { ReloadEntry(plot, unsigned(entry)); }))
            continue;
        anyGrew = true;
        const wxListBox* list = PlotFiles(plot);
        const int selected = list->GetSelection();
        // A file that is unreadable right now keeps the text from its last readable state.
        if (selected != wxNOT_FOUND && !Model(plot).File(unsigned(selected)).unreadable)
            ShowFileInfo(plot, PlottedPath(plot, unsigned(selected)));
    }
    // The file list's pane follows as well, quietly: a file it cannot read at
    // this moment keeps its last text.
    if (anyGrew && m_fileList->GetSelection() != wxNOT_FOUND)
    {
        wxString text;
        // The pane is updated only when the file reads and the text has changed.
        if (BuildFileInfo(EntryPath(m_fileList->GetStringSelection()), text) == LOG_OK &&
            text != m_fileInfo->GetLabel())
            m_fileInfo->SetLabel(text);
    }
}

// ---------------------------------------------------------------------------
// Printing

PrintSource MuraViewerDlg::PrintSourceNow() const
{
    PrintSource source;
    const AppSettings& settings = TheSettings();
    source.takenAt = wxDateTime::Now();
    for (int n = 0; n < 2; ++n)
    {
        // Plot 2 is printed while it holds files.
        const int plot = n + 1;
        // An empty plot 2 is skipped and its slots in the source keep their defaults.
        if (plot == 2 && Model(2).Empty())
            continue;
        source.plots[n] = PrintedPlotOf(*Plot(plot));
        // The visible time span of each plot is what the printed axis will cover.
        Plot(plot)->GetVisibleRange(source.visibleFrom[n], source.visibleTo[n]);
        for (std::size_t i = 0; i < Model(plot).Count(); ++i)
            source.files[n].push_back(Model(plot).File(i).path);
        source.verdicts[n] = VerdictPrintText(ShownVerdict(plot), settings.Profile());
        source.ranges[n] = PrintedRangeOf(Model(plot));
    }
    for (int type = 0; type < TYPE_COLOUR_COUNT; ++type)
        source.typeColours[type] = settings.m_typeColours[type];
    // ReadPrintedFiles works on the finished snapshot.
    ReadPrintedFiles(source);
    return source;
}

PrintJob MuraViewerDlg::MakePrintJob()
{
    // The window's error sink as it is when an error comes: tests replace it.
    return PrintJob{[this] { return PrintSourceNow(); },
                    [this](const wxString& message) {
                        if (m_showError)
                            m_showError(message);
                    }};
}

void PrintPlots(MuraViewerDlg& viewer)
{
    // The print dialog data stays in the viewer, so the choices of one print carry over to the
    // next.
    PrintPlots(&viewer, viewer.m_printDialogData, viewer.MakePrintJob());
}

void PreviewPlots(MuraViewerDlg& viewer)
{
    PreviewPlots(&viewer, viewer.m_printDialogData, viewer.MakePrintJob());
}
