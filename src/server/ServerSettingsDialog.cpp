/*
 * Builds a notebook: the first page binds the two address rows, the log directory and auto run to
 * public members through validators, and each further page lists one KeyPages entry's keys as text
 * fields bound into m_keys. FillServerSettingsDialog copies the settings into those members before
 * the dialog is shown. OnOK transfers the controls back and dry-runs every key on a scratch
 * config, keeping the dialog open on a refusal. ApplyServerSettingsDialog then writes the address
 * keys and each changed key into the real config.
 */
#include "server/ServerSettingsDialog.h"

#include "app/SettingsIds.h"
#include "app/SettingsRows.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <algorithm>

namespace
{

// The configuration group that the address and listener keys are written under.
const wxString GROUP = "Internal";

// One notebook page: its tab title, translated when the page is added, and the keys it shows in
// order.
struct KeyPage
{
    const char* title;
    std::vector<wxString> keys;
};

// The keys beyond the address rows, by page. The secret's and the password's
// hashes are not among them: --set-secret and --set-web-password store them.
const std::vector<KeyPage>& KeyPages()
{
    // Built on the first call. EditedKeys and CreateControls both walk it, so the order of the
    // pages is also the order of EditedKeys.
    static const std::vector<KeyPage> pages = {
        {"Meters",
         {"AllowedClients", "AllowClearSecret", "MeterCertificate", "MeterKey", "IdleTimeout", "IntroTimeout",
          "FlushInterval"}},
        {"Alarms",
         {"SilenceSeconds", "LoudSeconds", "LoudMarginLU", "OversPerMinute", "StaleSeconds", "DiskMinMB",
          "ClockSkewSeconds", "InputFaultsPerMinute", "Profile", "AlarmWebhook", "AlarmCommand"}},
        {"Web view",
         {"WebPort", "WebAddress", "WebAllowedClients", "WebCertificate", "WebKey", "MetricsPort"}},
    };
    return pages;
}

// A text that IsPortText accepts and that parses as a number becomes the port; anything else keeps
// the fallback. For example, "abc" with fallback 4000 gives 4000.
int PortFromText(const wxString& text, int fallback)
{
    long port = 0;
    return IsPortText(text) && text.ToLong(&port) ? int(port) : fallback;
}

} // namespace

wxBEGIN_EVENT_TABLE(ServerSettingsDialog, wxDialog)
    EVT_INIT_DIALOG(ServerSettingsDialog::OnInitDialog)
    EVT_UPDATE_UI(ID_SETTINGS_IP,          ServerSettingsDialog::OnUpdateIP)
    EVT_UPDATE_UI(ID_SETTINGS_IP2,         ServerSettingsDialog::OnUpdateIP2)
    EVT_BUTTON(ID_SETTINGS_LOGPATH_BUTTON, ServerSettingsDialog::OnLogPathClick)
    EVT_BUTTON(wxID_OK,                    ServerSettingsDialog::OnOK)
wxEND_EVENT_TABLE()

ServerSettingsDialog::ServerSettingsDialog(wxWindow* parent)
{
    m_showError = [this](const wxString& text) { wxMessageBox(text, _("Error"), wxOK | wxICON_ERROR, this); };
    // Every edited key gets an entry, empty until filled. This lets CheckKeys use m_keys.at for
    // every key, and the validators bind to map entries whose addresses stay put.
    for (const wxString& key : EditedKeys())
        m_keys[key];
    // Set before Create. The recursive flag lets Validate and the transfers reach the controls
    // nested in the notebook's panels.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS | wxWS_EX_VALIDATE_RECURSIVELY);
    Create(parent, ID_SETTINGS_DIALOG, _("Settings"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    CreateControls();
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

const std::vector<wxString>& ServerSettingsDialog::EditedKeys()
{
    static const std::vector<wxString> keys = [] {
        std::vector<wxString> all;
        for (const KeyPage& page : KeyPages())
            all.insert(all.end(), page.keys.begin(), page.keys.end());
        return all;
    }();
    return keys;
}

void ServerSettingsDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* pages = new wxNotebook(this, wxID_ANY);
    top->Add(pages, 1, wxEXPAND | wxALL, 5);

    auto* listening = new wxPanel(pages, wxID_ANY);
    auto* column = new wxBoxSizer(wxVERTICAL);
    listening->SetSizer(column);
    // The two rows differ in their ids, their members and the last argument. Each row's mode
    // choice and Active button are kept for the update handlers, OnInitDialog and OnOK.
    const AddressRow first = AddAddressRow(listening, column, {ID_SETTINGS_IP, ID_SETTINGS_IP_MODE,
                                                               ID_SETTINGS_PORT, ID_SETTINGS_ACTIVE},
                                           &m_ip, &m_ipMode, &m_portText, true);
    m_ipModeChoice = first.mode;
    m_activeButton = first.active;
    column->Add(new wxStaticLine(listening, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    const AddressRow second = AddAddressRow(listening, column, {ID_SETTINGS_IP2, ID_SETTINGS_IP_MODE2,
                                                                ID_SETTINGS_PORT2, ID_SETTINGS_ACTIVE2},
                                            &m_ip2, &m_ipMode2, &m_port2Text, false);
    m_ipModeChoice2 = second.mode;
    m_activeButton2 = second.active;
    column->Add(new wxStaticLine(listening, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    m_logPathText = AddLogPathRow(listening, column, &m_logPath);
    column->Add(new wxCheckBox(listening, ID_SETTINGS_AUTORUN, _("Auto run server after start"),
                               wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_autoRun)),
                0, wxALL, 10);
    pages->AddPage(listening, _("Listening"));

    for (const KeyPage& page : KeyPages())
    {
        auto* panel = new wxPanel(pages, wxID_ANY);
        // Two columns, a name and a field; only the field column grows with the dialog.
        auto* grid = new wxFlexGridSizer(2, wxSize(10, 4));
        grid->AddGrowableCol(1);
        for (const wxString& key : page.keys)
        {
            grid->Add(new wxStaticText(panel, wxID_STATIC, key + ":"), 0, wxALIGN_CENTER_VERTICAL);
            auto* text = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(280, -1), 0,
                                        wxTextValidator(wxFILTER_NONE, &m_keys[key]));
            text->SetName(key);
            m_keyTexts[key] = text;
            grid->Add(text, 1, wxEXPAND);
        }
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(grid, 1, wxEXPAND | wxALL, 10);
        auto* note = new wxStaticText(panel, wxID_STATIC,
                                      _("Each value is checked as ldfserver --set checks it; the server takes "
                                        "the new values when it starts listening again."));
        // Wrapped to a fixed width in device-independent pixels, so the note does not widen the
        // dialog.
        note->Wrap(FromDIP(420));
        box->Add(note, 0, wxALL, 10);
        panel->SetSizer(box);
        pages->AddPage(panel, wxGetTranslation(page.title));
    }

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
}

wxTextCtrl* ServerSettingsDialog::KeyText(const wxString& key) const
{
    const auto it = m_keyTexts.find(key);
    // Null for any key not on a page, since only CreateControls fills m_keyTexts.
    return it == m_keyTexts.end() ? nullptr : it->second;
}

bool ServerSettingsDialog::CheckKeys(wxString& error) const
{
    // A throwaway config: each key is tried as SetServerKey would store it, and nothing reaches
    // the real configuration here.
    KvtConfig scratch;
    for (const wxString& key : EditedKeys())
        if (!SetServerKey(scratch, key, m_keys.at(key), error))
            return false;
    return true;
}

void ServerSettingsDialog::SetChosenLogPath(const wxString& path)
{
    m_logPath = path;
    m_logPathText->ChangeValue(path);
}

void ServerSettingsDialog::OnInitDialog(wxInitDialogEvent& event)
{
    (m_activeSet == 1 ? m_activeButton2 : m_activeButton)->SetValue(true);
    // Skipped so that the default init handling still runs after the active set's button has been
    // chosen.
    event.Skip();
}

void ServerSettingsDialog::OnUpdateIP(wxUpdateUIEvent& event)
{
    // The address field is editable only when its mode is not the first entry, Auto.
    event.Enable(m_ipModeChoice->GetSelection() != 0);
}

void ServerSettingsDialog::OnUpdateIP2(wxUpdateUIEvent& event)
{
    event.Enable(m_ipModeChoice2->GetSelection() != 0);
}

void ServerSettingsDialog::OnLogPathClick(wxCommandEvent& /*event*/)
{
    wxString path = m_logPath;
    if (ChooseLogPath(this, path))
        SetChosenLogPath(path);
}

void ServerSettingsDialog::OnOK(wxCommandEvent& event)
{
    // Read before validation, so m_activeSet holds the choice even when a later check keeps the
    // dialog open.
    m_activeSet = m_activeButton->GetValue() ? 0 : 1;
    // If validation or transfer fails, the key check is skipped. Skip then hands over to the
    // toolkit, whose own check fails in the same way and keeps the dialog open.
    if (Validate() && TransferDataFromWindow())
    {
        wxString error;
        if (!CheckKeys(error))
        {
            // Returning without Skip keeps the dialog open with the user's entries, so the refused
            // key can be corrected.
            m_showError(error);
            return;
        }
    }
    event.Skip(); // the toolkit's own validation, the controls into the members, the end
}

void FillServerSettingsDialog(ServerSettingsDialog& dialog, const ServerSettings& s)
{
    dialog.m_ip = s.ip;
    dialog.m_portText = wxString::Format("%d", s.port);
    dialog.m_ipMode = s.autoIP ? 0 : 1;
    dialog.m_ip2 = s.ip2;
    dialog.m_port2Text = wxString::Format("%d", s.port2);
    dialog.m_ipMode2 = s.autoIP2 ? 0 : 1;
    dialog.m_activeSet = s.activeSet == 1 ? 1 : 0;
    dialog.m_logPath = s.logPath;
    dialog.m_autoRun = s.autoRun;
    // Only the keys the dialog edits are taken; any other key that ServerKeyTexts yields is
    // ignored.
    for (const auto& [key, text] : ServerKeyTexts(s))
        if (dialog.m_keys.count(key))
            dialog.m_keys[key] = text;
}

std::vector<wxString> ApplyServerSettingsDialog(const ServerSettingsDialog& dialog, ServerSettings& s,
                                                KvtConfig& config)
{
    // The set the dialog was filled with, normalised as FillServerSettingsDialog does it, so a
    // moved Active button can be told apart from the shown one.
    const int shownSet = s.activeSet == 1 ? 1 : 0;
    s.port = PortFromText(dialog.m_portText, s.port);
    s.ip = dialog.m_ip;
    s.port2 = PortFromText(dialog.m_port2Text, s.port2);
    s.ip2 = dialog.m_ip2;
    s.autoIP = dialog.m_ipMode == 0;
    s.autoIP2 = dialog.m_ipMode2 == 0;
    s.logPath = LogPathWithoutTrailingSeparator(dialog.m_logPath);
    s.autoRun = dialog.m_autoRun;

    config.SetInt(GROUP, "Port", s.port);
    config.SetString(GROUP, "IP", s.ip);
    config.SetInt(GROUP, "Port2", s.port2);
    config.SetString(GROUP, "IP2", s.ip2);
    if (dialog.m_activeSet != shownSet)
    {
        s.activeSet = dialog.m_activeSet;
        config.SetInt(GROUP, "ActiveTCP/IPset", s.activeSet);
    }
    config.SetBool(GROUP, "AutoIP", s.autoIP);
    config.SetBool(GROUP, "AutoIP2", s.autoIP2);
    config.SetString(GROUP, "LogPath", s.logPath);
    config.SetBool(GROUP, "AutoRun", s.autoRun);

    std::vector<wxString> changed;
    // The texts from before any key is written. Each is compared with the dialog's text, so
    // unchanged keys are not rewritten and do not appear in the result.
    const auto before = ServerKeyTexts(s);
    for (const auto& [key, was] : before)
    {
        const auto edited = dialog.m_keys.find(key);
        if (edited == dialog.m_keys.end() || edited->second == was)
            continue;
        wxString error;
        // Checked on OK already; a refusal here leaves the key as it was.
        if (SetServerKey(config, key, edited->second, error))
            changed.push_back(key);
    }
    if (!changed.empty())
        LoadServerSettings(config, s.logPath, s.activeSet, s);
    return changed;
}
