#include "app/Settings.h"

#include "app/MuraServerApp.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <cstdlib>

namespace {

constexpr int OFFSET_DB = 9;
constexpr int MARKER_LEVELS = 24;
const wxColour LOG_PATH_BACKGROUND(255, 255, 221);

} // namespace

wxArrayString MarkerLevelItems(bool offset9dB)
{
    wxArrayString items;
    for (int level = -1; level >= -MARKER_LEVELS; --level)
        items.Add(MarkerLevelText(level, offset9dB));
    return items;
}

wxString MarkerLevelText(int markerPos, bool offset9dB)
{
    return wxString::Format("%d dB", offset9dB ? markerPos + OFFSET_DB : markerPos);
}

int MarkerLevelFromText(const wxString& text, bool offset9dB)
{
    const int shown = static_cast<int>(std::strtol(text.utf8_string().c_str(), nullptr, 10));
    return offset9dB ? shown - OFFSET_DB : shown;
}

wxString LogPathWithoutTrailingSeparator(const wxString& path)
{
    if (path.length() > 1 && wxFileName::GetPathSeparators().Find(path.Last()) != wxNOT_FOUND)
        return path.Left(path.length() - 1);
    return path;
}

wxIMPLEMENT_DYNAMIC_CLASS(Settings, wxDialog);

wxBEGIN_EVENT_TABLE(Settings, wxDialog)
    EVT_INIT_DIALOG(Settings::OnInitDialog)
    EVT_BUTTON(ID_SETTINGS_LOGPATH_BUTTON, Settings::OnLogPathClick)
    EVT_CHECKBOX(ID_SETTINGS_OFFSET9DB, Settings::OnOffset9dBClick)
wxEND_EVENT_TABLE()

Settings::Settings()
{
    Init();
}

Settings::Settings(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

void Settings::Init()
{
    m_ip = "127.0.0.1";
    m_portText = "50001";
    m_logPath.clear();
    m_showMarker = true;
    m_markerText = "0 db";
    m_offset9dB = false;
    m_ipMode = 0;
    m_lufsMode = 0;
    m_ip2 = "127.0.0.1";
    m_port2Text = "50002";
    m_ipMode2 = 0;
    m_activeSet = 0;
}

bool Settings::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                      const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    m_offset9dB = wxGetApp().m_offset9dB;
    FillMarkerList();
    return true;
}

void Settings::CreateControls()
{
    // The recording server's address rows and its auto-run row are not built:
    // they were always hidden and nothing they held was ever stored.
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* pathRow = new wxFlexGridSizer(1, 3, 0, 0);
    pathRow->AddGrowableCol(1);
    top->Add(pathRow, 0, wxEXPAND | wxALL, 5);
    pathRow->Add(new wxStaticText(this, wxID_STATIC, _("Log path:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_logPathText = new wxTextCtrl(this, ID_SETTINGS_LOGPATH, wxString(), wxDefaultPosition, wxSize(250, -1),
                                   wxTE_READONLY, wxGenericValidator(&m_logPath));
    m_logPathText->SetBackgroundColour(LOG_PATH_BACKGROUND);
    pathRow->Add(m_logPathText, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    pathRow->Add(new wxButton(this, ID_SETTINGS_LOGPATH_BUTTON, "...", wxDefaultPosition, wxDefaultSize,
                              wxBU_EXACTFIT),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* markerRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(markerRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    markerRow->Add(new wxCheckBox(this, ID_SETTINGS_SHOW_MARKER, _("Show horizontal marker"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxGenericValidator(&m_showMarker)),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_markerChoice = new wxChoice(this, ID_SETTINGS_MARKER_LEVEL, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxGenericValidator(&m_markerText));
    markerRow->Add(m_markerChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxCheckBox(this, ID_SETTINGS_LOGSCALE, _("Logarithmic meter scale"), wxDefaultPosition,
                            wxDefaultSize, 0, wxGenericValidator(&m_logScale)),
             0, wxALL, 10);
    top->Add(new wxCheckBox(this, ID_SETTINGS_OFFSET9DB, _("+9 dB scale"), wxDefaultPosition, wxDefaultSize, 0,
                            wxGenericValidator(&m_offset9dB)),
             0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    auto* lufsRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(lufsRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    lufsRow->Add(new wxStaticText(this, wxID_STATIC, _("EBU-I loudness display mode:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString units[] = {_("LU"), _("LUFS")};
    auto* lufsChoice = new wxChoice(this, ID_SETTINGS_LUFS_MODE, wxDefaultPosition, wxDefaultSize,
                                    WXSIZEOF(units), units, 0, wxGenericValidator(&m_lufsMode));
    lufsChoice->SetSelection(0);
    lufsRow->Add(lufsChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const wxString fileModes[] = {_("Date selector"), _("File selector")};
    top->Add(new wxRadioBox(this, ID_SETTINGS_FILE_MODE, _("Files"), wxDefaultPosition, wxDefaultSize,
                            WXSIZEOF(fileModes), fileModes, 1, wxRA_SPECIFY_ROWS,
                            wxGenericValidator(&m_fileMode)),
             0, wxEXPAND | wxALL, 10);

    top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
}

void Settings::FillMarkerList()
{
    m_markerChoice->Set(MarkerLevelItems(m_offset9dB));
}

void Settings::SetChosenLogPath(const wxString& path)
{
    m_logPath = path;
    m_logPathText->ChangeValue(path);
}

void Settings::OnInitDialog(wxInitDialogEvent& event)
{
    // The caller may have set m_offset9dB after construction: the items must
    // be on that scale before the marker text is looked up among them.
    FillMarkerList();
    event.Skip();
}

void Settings::OnLogPathClick(wxCommandEvent& /*event*/)
{
    wxDirDialog chooser(this, _("Select log path"), m_logPath);
    if (chooser.ShowModal() == wxID_OK)
        SetChosenLogPath(chooser.GetPath());
}

void Settings::OnOffset9dBClick(wxCommandEvent& event)
{
    // Same index, new text: the stored level stays selected on the new scale.
    m_offset9dB = event.IsChecked();
    const int selection = m_markerChoice->GetSelection();
    FillMarkerList();
    if (selection != wxNOT_FOUND)
        m_markerChoice->SetSelection(selection);
}

void FillSettingsDialog(Settings& dialog, const MuraServerApp& app)
{
    dialog.m_portText = wxString::Format("%d", app.m_port);
    dialog.m_logPath = app.m_logPath;
    dialog.m_logScale = app.m_logScale;
    dialog.m_showMarker = app.m_showMarker;
    dialog.m_offset9dB = app.m_offset9dB;
    dialog.m_lufsMode = app.m_showAsLUFS ? 1 : 0;
    dialog.m_fileMode = app.m_useFileselector ? 1 : 0;
    dialog.m_markerText = MarkerLevelText(app.m_markerPos, app.m_offset9dB);
}

SettingsResult ApplySettingsDialog(const Settings& dialog, MuraServerApp& app)
{
    SettingsResult result;
    const bool useFileselector = dialog.m_fileMode != 0;
    result.fileSelectorChanged = useFileselector != app.m_useFileselector;
    app.m_useFileselector = useFileselector;
    app.m_showAsLUFS = dialog.m_lufsMode == 1;
    app.m_logScale = dialog.m_logScale;
    app.m_showMarker = dialog.m_showMarker;
    app.m_offset9dB = dialog.m_offset9dB;
    app.m_markerPos = MarkerLevelFromText(dialog.m_markerText, app.m_offset9dB);
    app.m_logPath = LogPathWithoutTrailingSeparator(dialog.m_logPath);

    KvtConfig& config = app.m_config;
    config.SetString(SETTINGS_GROUP, "LogPath", app.m_logPath);
    config.SetBool(SETTINGS_GROUP, "LogScale", app.m_logScale);
    config.SetBool(SETTINGS_GROUP, "ShowMarker", app.m_showMarker);
    config.SetInt(SETTINGS_GROUP, "MarkerPos", app.m_markerPos);
    config.SetBool(SETTINGS_GROUP, "Offset9dB", app.m_offset9dB);
    config.SetBool(SETTINGS_GROUP, "ShowAsLUFS", app.m_showAsLUFS);
    config.SetBool(SETTINGS_GROUP, "UseFileselector", app.m_useFileselector);
    return result;
}
