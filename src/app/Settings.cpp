/*
 * Converts between marker levels and their shown text, with or without the +9 dB offset, and
 * implements the viewer's settings dialog. Validators bind the dialog's controls to its members.
 * The caller sets those members after construction and reads them back after OK. The rows for the
 * server's address sets and auto run are built but kept hidden. OnInitDialog fills the lists that
 * depend on the caller's values before the validators copy the members into the controls. OK
 * stores which address set is active, then lets the default handling validate and transfer the
 * values.
 */
#include "app/Settings.h"

#include "app/SettingsRows.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int OFFSET_DB = 9;
// Levels run from -1 to -24, one list item each.
constexpr int MARKER_LEVELS = 24;
} // namespace

// Without the offset the items run from "-1 dB" to "-24 dB"; with it, from "8 dB" to "-15 dB". The
// item index is always the level's distance below -1.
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

// Inverse of MarkerLevelText. strtol reads the leading number, so "8 dB" with the offset gives -1.
// Text with no number reads as 0, which is -9 with the offset.
int MarkerLevelFromText(const wxString& text, bool offset9dB)
{
    const int shown = static_cast<int>(std::strtol(text.utf8_string().c_str(), nullptr, 10));
    return offset9dB ? shown - OFFSET_DB : shown;
}

wxIMPLEMENT_DYNAMIC_CLASS(Settings, wxDialog);

wxBEGIN_EVENT_TABLE(Settings, wxDialog)
    EVT_INIT_DIALOG(Settings::OnInitDialog)
    EVT_UPDATE_UI(ID_SETTINGS_IP,          Settings::OnUpdateIP)
    EVT_UPDATE_UI(ID_SETTINGS_IP2,         Settings::OnUpdateIP2)
    EVT_BUTTON(ID_SETTINGS_LOGPATH_BUTTON, Settings::OnLogPathClick)
    EVT_CHECKBOX(ID_SETTINGS_OFFSET9DB,    Settings::OnOffset9dBClick)
    EVT_BUTTON(wxID_OK,                    Settings::OnOK)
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

// Runs before any control exists, because the validators created later bind to these members.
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
    // Keeps the dialog's command events from travelling on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Filled on the default scale here; OnInitDialog fills it again on the scale the caller set.
    FillMarkerList();
    return true;
}

void Settings::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    wxWindow* control = nullptr;

    // The recording server's two address sets, one row each, built and kept
    // hidden: the server's own dialog shows them.
    const AddressRow first = AddAddressRow(this, top, {ID_SETTINGS_IP, ID_SETTINGS_IP_MODE, ID_SETTINGS_PORT,
                                                       ID_SETTINGS_ACTIVE},
                                           &m_ip, &m_ipMode, &m_portText, true);
    m_serverRows.push_back(first.sizer);
    m_ipModeChoice = first.mode;
    m_activeButton = first.active;
    // The separator lines are kept so ShowRows hides them together with the rows they divide.
    m_serverLines.push_back(new wxStaticLine(this, wxID_STATIC));
    top->Add(m_serverLines.back(), 0, wxEXPAND | wxALL, 5);
    const AddressRow second = AddAddressRow(this, top, {ID_SETTINGS_IP2, ID_SETTINGS_IP_MODE2, ID_SETTINGS_PORT2,
                                                        ID_SETTINGS_ACTIVE2},
                                            &m_ip2, &m_ipMode2, &m_port2Text, false);
    m_serverRows.push_back(second.sizer);
    m_ipModeChoice2 = second.mode;
    m_activeButton2 = second.active;
    m_serverLines.push_back(new wxStaticLine(this, wxID_STATIC));
    top->Add(m_serverLines.back(), 0, wxEXPAND | wxALL, 5);

    m_logPathText = AddLogPathRow(this, top, &m_logPath);

    auto* markerRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(markerRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    markerRow->Add(new wxCheckBox(this, ID_SETTINGS_SHOW_MARKER, _("Show horizontal marker"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxGenericValidator(&m_showMarker)),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Created empty; FillMarkerList gives it its items.
    m_markerChoice = new wxChoice(this, ID_SETTINGS_MARKER_LEVEL, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxGenericValidator(&m_markerText));
    markerRow->Add(m_markerChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    control = (new wxCheckBox(this, ID_SETTINGS_LOGSCALE, _("Logarithmic meter scale"),
                                              wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_logScale)));
    top->Add(control, 0, wxALL, 10);
    control = (new wxCheckBox(this, ID_SETTINGS_OFFSET9DB, _("+9 dB scale"), wxDefaultPosition,
                                              wxDefaultSize, 0, wxGenericValidator(&m_offset9dB)));
    top->Add(control, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    auto* lufsRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(lufsRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    lufsRow->Add(new wxStaticText(this, wxID_STATIC, _("EBU-I loudness display mode:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString units[] = {_("LU"), _("LUFS")};
    auto* lufsChoice = new wxChoice(this, ID_SETTINGS_LUFS_MODE, wxDefaultPosition, wxDefaultSize,
                                    WXSIZEOF(units), units, 0, wxGenericValidator(&m_lufsMode));
    lufsChoice->SetSelection(0);
    lufsRow->Add(lufsChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* profileRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(profileRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    profileRow->Add(new wxStaticText(this, wxID_STATIC, _("Loudness profile:")), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Empty until OnInitDialog, because the profile names are set by the caller.
    m_profileChoice = new wxChoice(this, ID_SETTINGS_PROFILE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                   wxGenericValidator(&m_profileName));
    profileRow->Add(m_profileChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const wxString fileModes[] = {_("Date selector"), _("File selector")};
    control = (new wxRadioBox(this, ID_SETTINGS_FILE_MODE, _("Files"), wxDefaultPosition,
                                              wxDefaultSize, WXSIZEOF(fileModes), fileModes, 1, wxRA_SPECIFY_ROWS,
                                              wxGenericValidator(&m_fileMode)));
    top->Add(control, 0, wxEXPAND | wxALL, 10);

    auto* autoRunRow = new wxBoxSizer(wxHORIZONTAL);
    // Kept with the server rows so that ShowRows hides auto run as well.
    m_serverRows.push_back(autoRunRow);
    top->Add(autoRunRow, 0, wxEXPAND | wxALL, 5);
    autoRunRow->Add(new wxCheckBox(this, ID_SETTINGS_AUTORUN, _("Auto run server after start"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxGenericValidator(&m_autoRun)),
                    0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);

    ShowRows();
}

// Hides every server row and separator line without destroying them, so their validators still
// hold the members.
void Settings::ShowRows()
{
    wxSizer* top = GetSizer();
    for (wxSizer* row : m_serverRows)
        top->Show(row, false);
    for (wxWindow* line : m_serverLines)
        top->Show(line, false);
}

void Settings::FillMarkerList()
{
    m_markerChoice->Set(MarkerLevelItems(m_offset9dB));
}

// The path goes into both the member and the field, so the validator's read back on OK finds the
// same path. ChangeValue sends no text event.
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
    // Listed by the caller after construction, like m_offset9dB.
    m_profileChoice->Set(m_profileNames);
    (m_activeSet == 1 ? m_activeButton2 : m_activeButton)->SetValue(true);
    // The default handling runs next and moves the members into the controls, which needs the
    // lists filled above.
    event.Skip();
}

void Settings::OnUpdateIP(wxUpdateUIEvent& event)
{
    // The address field can be edited only when the mode choice is not on its first entry.
    event.Enable(m_ipModeChoice->GetSelection() != 0);
}

void Settings::OnUpdateIP2(wxUpdateUIEvent& event)
{
    event.Enable(m_ipModeChoice2->GetSelection() != 0);
}

void Settings::OnOK(wxCommandEvent& event)
{
    // Read before Skip, because the active-set buttons have no validator of their own.
    m_activeSet = m_activeButton->GetValue() ? 0 : 1;
    event.Skip(); // validation, the controls into the members, the end
}

void Settings::OnLogPathClick(wxCommandEvent& /*event*/)
{
    wxString path = m_logPath;
    if (ChooseLogPath(this, path))
        SetChosenLogPath(path);
}

// Only the shown text changes. For example, index 0 reads "-1 dB" without the offset and "8 dB"
// with it, and both mean level -1.
void Settings::OnOffset9dBClick(wxCommandEvent& event)
{
    // Same index, new text: the stored level stays selected on the new scale.
    m_offset9dB = event.IsChecked();
    const int selection = m_markerChoice->GetSelection();
    FillMarkerList();
    if (selection != wxNOT_FOUND)
        m_markerChoice->SetSelection(selection);
}
