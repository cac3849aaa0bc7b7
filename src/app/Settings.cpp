#include "app/Settings.h"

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
constexpr int MARKER_LEVELS = 24;
const wxColour LOG_PATH_BACKGROUND(255, 255, 221);

// The toolkit's numeric filter for typing, and a whole-value check on OK. A
// hidden field is none of the user's business: it is never refused.
class ServerTextValidator : public wxTextValidator
{
public:
    ServerTextValidator(wxString* value, bool (*check)(const wxString&), const wxString& message)
        : wxTextValidator(wxFILTER_NUMERIC, value), m_check(check), m_message(message)
    {
    }
    wxObject* Clone() const override { return new ServerTextValidator(*this); }
    bool Validate(wxWindow* parent) override
    {
        return !GetWindow()->IsShown() || wxTextValidator::Validate(parent);
    }
    wxString IsValid(const wxString& text) const override
    {
        const wxString filtered = wxTextValidator::IsValid(text);
        return !filtered.empty() || m_check(text) ? filtered : m_message;
    }

private:
    bool (*m_check)(const wxString&);
    wxString m_message;
};

bool IsNumberUpTo(const wxString& text, unsigned long low, unsigned long high)
{
    unsigned long value = 0;
    return !text.empty() && text.length() <= 5 && text.find_first_not_of("0123456789") == wxString::npos &&
           text.ToULong(&value) && value >= low && value <= high;
}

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

bool IsPortText(const wxString& text)
{
    return IsNumberUpTo(text, 1, 65535);
}

bool IsIPv4Text(const wxString& text)
{
    // No leading zeros: the system's address parser refuses them.
    const wxArrayString parts = wxSplit(text, '.', '\0');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const wxString& part) {
               return IsNumberUpTo(part, 0, 255) && (part.length() == 1 || part[0] != '0');
           });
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
                   const wxSize& size, long style, SettingsRows rows)
{
    Init();
    Create(parent, id, caption, pos, size, style, rows);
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
                      const wxSize& size, long style, SettingsRows rows)
{
    m_rows = rows;
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    FillMarkerList();
    return true;
}

void Settings::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // The recording server's two address sets, one row each.
    m_serverRows.push_back(AddServerRow(top, ID_SETTINGS_IP, ID_SETTINGS_IP_MODE, ID_SETTINGS_PORT,
                                        ID_SETTINGS_ACTIVE, &m_ip, &m_ipMode, &m_portText, &m_ipModeChoice,
                                        &m_activeButton));
    m_serverLines.push_back(new wxStaticLine(this, wxID_STATIC));
    top->Add(m_serverLines.back(), 0, wxEXPAND | wxALL, 5);
    m_serverRows.push_back(AddServerRow(top, ID_SETTINGS_IP2, ID_SETTINGS_IP_MODE2, ID_SETTINGS_PORT2,
                                        ID_SETTINGS_ACTIVE2, &m_ip2, &m_ipMode2, &m_port2Text, &m_ipModeChoice2,
                                        &m_activeButton2));
    m_serverLines.push_back(new wxStaticLine(this, wxID_STATIC));
    top->Add(m_serverLines.back(), 0, wxEXPAND | wxALL, 5);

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
    m_viewerRows.push_back(markerRow);
    top->Add(markerRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    markerRow->Add(new wxCheckBox(this, ID_SETTINGS_SHOW_MARKER, _("Show horizontal marker"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxGenericValidator(&m_showMarker)),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_markerChoice = new wxChoice(this, ID_SETTINGS_MARKER_LEVEL, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                  wxGenericValidator(&m_markerText));
    markerRow->Add(m_markerChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_viewerControls.push_back(new wxCheckBox(this, ID_SETTINGS_LOGSCALE, _("Logarithmic meter scale"),
                                              wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_logScale)));
    top->Add(m_viewerControls.back(), 0, wxALL, 10);
    m_viewerControls.push_back(new wxCheckBox(this, ID_SETTINGS_OFFSET9DB, _("+9 dB scale"), wxDefaultPosition,
                                              wxDefaultSize, 0, wxGenericValidator(&m_offset9dB)));
    top->Add(m_viewerControls.back(), 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    auto* lufsRow = new wxBoxSizer(wxHORIZONTAL);
    m_viewerRows.push_back(lufsRow);
    top->Add(lufsRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    lufsRow->Add(new wxStaticText(this, wxID_STATIC, _("EBU-I loudness display mode:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString units[] = {_("LU"), _("LUFS")};
    auto* lufsChoice = new wxChoice(this, ID_SETTINGS_LUFS_MODE, wxDefaultPosition, wxDefaultSize,
                                    WXSIZEOF(units), units, 0, wxGenericValidator(&m_lufsMode));
    lufsChoice->SetSelection(0);
    lufsRow->Add(lufsChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* profileRow = new wxBoxSizer(wxHORIZONTAL);
    m_viewerRows.push_back(profileRow);
    top->Add(profileRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    profileRow->Add(new wxStaticText(this, wxID_STATIC, _("Loudness profile:")), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_profileChoice = new wxChoice(this, ID_SETTINGS_PROFILE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                   wxGenericValidator(&m_profileName));
    profileRow->Add(m_profileChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const wxString fileModes[] = {_("Date selector"), _("File selector")};
    m_viewerControls.push_back(new wxRadioBox(this, ID_SETTINGS_FILE_MODE, _("Files"), wxDefaultPosition,
                                              wxDefaultSize, WXSIZEOF(fileModes), fileModes, 1, wxRA_SPECIFY_ROWS,
                                              wxGenericValidator(&m_fileMode)));
    top->Add(m_viewerControls.back(), 0, wxEXPAND | wxALL, 10);

    auto* autoRunRow = new wxBoxSizer(wxHORIZONTAL);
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

wxSizer* Settings::AddServerRow(wxSizer* top, int ipId, int modeId, int portId, int activeId, wxString* ip,
                                int* mode, wxString* port, wxChoice** modeChoice, wxRadioButton** active)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
    row->Add(new wxStaticText(this, wxID_STATIC, _("Server IP:")), 0, flags, 5);
    row->Add(new wxTextCtrl(this, ipId, wxString(), wxDefaultPosition, wxSize(130, -1), 0,
                            ServerTextValidator(ip, IsIPv4Text, _("The server IP is four numbers from 0 to 255 "
                                                                  "with points between, such as 192.168.1.20."))),
             0, flags, 5);
    const wxString modes[] = {_("Auto"), _("Manual")};
    *modeChoice = new wxChoice(this, modeId, wxDefaultPosition, wxDefaultSize, WXSIZEOF(modes), modes, 0,
                               wxGenericValidator(mode));
    row->Add(*modeChoice, 0, flags, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, _("TCP/IP port:")), 0, flags, 5);
    row->Add(new wxTextCtrl(this, portId, wxString(), wxDefaultPosition, wxSize(70, -1), 0,
                            ServerTextValidator(port, IsPortText, _("The TCP/IP port is a number from 1 to 65535."))),
             0, flags, 5);
    // The second set's button joins the first's group: they are siblings.
    *active = new wxRadioButton(this, activeId, _("Active"), wxDefaultPosition, wxDefaultSize,
                                m_serverRows.empty() ? wxRB_GROUP : 0);
    row->Add(*active, 0, flags, 5);
    return row;
}

void Settings::ShowRows()
{
    const bool server = m_rows == SettingsRows::Server;
    wxSizer* top = GetSizer();
    for (wxSizer* row : m_serverRows)
        top->Show(row, server);
    for (wxWindow* line : m_serverLines)
        top->Show(line, server);
    for (wxSizer* row : m_viewerRows)
        top->Show(row, !server);
    for (wxWindow* control : m_viewerControls)
        top->Show(control, !server);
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
    // Listed by the caller after construction, like m_offset9dB.
    m_profileChoice->Set(m_profileNames);
    (m_activeSet == 1 ? m_activeButton2 : m_activeButton)->SetValue(true);
    event.Skip();
}

void Settings::OnUpdateIP(wxUpdateUIEvent& event)
{
    event.Enable(m_ipModeChoice->GetSelection() != 0);
}

void Settings::OnUpdateIP2(wxUpdateUIEvent& event)
{
    event.Enable(m_ipModeChoice2->GetSelection() != 0);
}

void Settings::OnOK(wxCommandEvent& event)
{
    m_activeSet = m_activeButton->GetValue() ? 0 : 1;
    event.Skip(); // validation, the controls into the members, the end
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
