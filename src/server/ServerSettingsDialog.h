#pragma once
// The server window's settings dialog: the two address sets, the log
// directory and auto run, and the keys of the meters' connections, the alarms
// and the web view, each checked as `ldfserver --set` checks it. The caller
// fills it from the server's settings, shows it modally, and after OK applies
// it to the settings and their keys.

#include "recorder/ServerSettings.h"

#include <wx/dialog.h>

#include <functional>
#include <map>
#include <vector>

class wxChoice;
class wxRadioButton;
class wxTextCtrl;

class ServerSettingsDialog : public wxDialog
{
public:
    explicit ServerSettingsDialog(wxWindow* parent);

    // What a directory chosen in the chooser does to the dialog.
    void SetChosenLogPath(const wxString& path);
    // The keys of the pages "Meters", "Alarms" and "Web view", in order.
    static const std::vector<wxString>& EditedKeys();
    // The text control of one of them; null for another key.
    wxTextCtrl* KeyText(const wxString& key) const;
    // Whether every edited key's text is a value the server takes; false
    // and the first refusal otherwise.
    bool CheckKeys(wxString& error) const;

    wxString m_ip;
    wxString m_portText;
    int m_ipMode = 0; // 0 "Auto" (every address of the machine), 1 "Manual"
    wxString m_ip2;
    wxString m_port2Text;
    int m_ipMode2 = 0;
    // The set the "Active" buttons show: 0 the first, 1 the second.
    int m_activeSet = 0;
    wxString m_logPath;
    bool m_autoRun = false;
    // The edited keys' texts, as --get prints them.
    std::map<wxString, wxString> m_keys;
    // Where a refused key is said ("Error" box); tests collect it instead.
    std::function<void(const wxString&)> m_showError;

private:
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnLogPathClick(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnUpdateIP(wxUpdateUIEvent& event);
    void OnUpdateIP2(wxUpdateUIEvent& event);

    wxTextCtrl* m_logPathText = nullptr;
    wxChoice* m_ipModeChoice = nullptr;
    wxChoice* m_ipModeChoice2 = nullptr;
    wxRadioButton* m_activeButton = nullptr;
    wxRadioButton* m_activeButton2 = nullptr;
    std::map<wxString, wxTextCtrl*> m_keyTexts;

    wxDECLARE_EVENT_TABLE();
};

void FillServerSettingsDialog(ServerSettingsDialog& dialog, const ServerSettings& settings);

// After OK: copies the dialog's values into `settings` and writes "Port",
// "IP", "Port2", "IP2", "ActiveTCP/IPset", "AutoIP", "AutoIP2", "LogPath" and
// "AutoRun", in that order, then each edited key whose text changed. The
// active set is written only when the user changed it: the one shown may be
// the command line's, which is for one run. Returns the keys that changed
// among the edited ones.
std::vector<wxString> ApplyServerSettingsDialog(const ServerSettingsDialog& dialog, ServerSettings& settings,
                                                KvtConfig& config);
