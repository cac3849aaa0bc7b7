#pragma once
// The viewer's settings dialog: log directory, marker, level scale,
// loudness unit, profile, the way files are chosen. It also holds the
// recording server's address rows and auto run, built and hidden, with their
// members (the server window has a dialog of its own). The caller fills the
// public members, shows it modally and reads them back after OK; validators
// carry them to and from the controls, hidden ones included.

#include "app/SettingsIds.h"
#include "app/SettingsRows.h"

#include <wx/arrstr.h>
#include <wx/dialog.h>

#include <vector>

class AppSettings;
class wxChoice;
class wxRadioButton;
class wxSizer;
class wxTextCtrl;

// The marker levels the dialog offers, -1 to -24 dB, as the user sees them:
// shifted by 9 dB on the +9 dB scale.
wxArrayString MarkerLevelItems(bool offset9dB);
// "%d dB" of a stored marker level as shown on the chosen scale.
wxString MarkerLevelText(int markerPos, bool offset9dB);
// The stored level of a shown marker text: its leading number (0 when there
// is none, as the C library reads it), 9 dB lower on the +9 dB scale.
int MarkerLevelFromText(const wxString& text, bool offset9dB);
class Settings : public wxDialog
{
public:
    Settings();
    // The marker list is filled for m_offset9dB as set before Create (false
    // by default) and again when the dialog is initialised, so the caller's
    // value counts.
    Settings(wxWindow* parent, wxWindowID id = ID_SETTINGS_DIALOG, const wxString& caption = _("Settings"),
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
             long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_SETTINGS_DIALOG, const wxString& caption = _("Settings"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls();

    // Refills the marker choice for m_offset9dB.
    void FillMarkerList();
    // What a directory chosen in the chooser does to the dialog.
    void SetChosenLogPath(const wxString& path);

    wxChoice* GetMarkerChoice() const { return m_markerChoice; }
    wxChoice* GetProfileChoice() const { return m_profileChoice; }
    wxTextCtrl* GetLogPathText() const { return m_logPathText; }

    wxString m_ip;
    wxString m_portText;
    wxString m_logPath;
    bool m_logScale = false;
    bool m_showMarker = true;
    wxString m_markerText;
    bool m_offset9dB = false;
    int m_ipMode = 0;
    // 0 "LU", 1 "LUFS".
    int m_lufsMode = 0;
    // 0 date selector, 1 file selector.
    int m_fileMode = 1;
    bool m_autoRun = false;
    wxString m_ip2;
    wxString m_port2Text;
    // 0 "Auto" (every address of the machine), 1 "Manual" (the address text).
    int m_ipMode2 = 0;
    // The set the "Active" buttons show: 0 the first, 1 the second.
    int m_activeSet = 0;
    // The viewer's delivery profiles by name, as the caller lists them before
    // the modal show, and the chosen one, by text: a name not listed selects
    // nothing and OK then gives an empty name.
    wxArrayString m_profileNames;
    wxString m_profileName;

private:
    void Init();

    void ShowRows();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnLogPathClick(wxCommandEvent& event);
    void OnOffset9dBClick(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnUpdateIP(wxUpdateUIEvent& event);
    void OnUpdateIP2(wxUpdateUIEvent& event);

    wxChoice* m_markerChoice = nullptr;
    wxChoice* m_profileChoice = nullptr;
    wxTextCtrl* m_logPathText = nullptr;
    wxChoice* m_ipModeChoice = nullptr;
    wxChoice* m_ipModeChoice2 = nullptr;
    wxRadioButton* m_activeButton = nullptr;
    wxRadioButton* m_activeButton2 = nullptr;
    // The server's rows, hidden.
    std::vector<wxSizer*> m_serverRows;
    std::vector<wxWindow*> m_serverLines;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(Settings);
    wxDECLARE_EVENT_TABLE();
};

// What the viewer must redo after the settings were applied.
struct SettingsResult
{
    // The file-choice mode changed: swap the file and date columns, empty the
    // file list and both plots.
    bool fileSelectorChanged = false;
};

// The viewer's use of the dialog, defined in the viewer.

// Fills the dialog from the application's settings before the modal show.
void FillSettingsDialog(Settings& dialog, const AppSettings& app);

// After OK: copies the dialog's values into the application's settings and
// writes the keys "LogPath", "LogScale", "ShowMarker", "MarkerPos",
// "Offset9dB", "ShowAsLUFS", "UseFileselector", "Profile", in that order. Applying them
// to the plots and the log directory of the viewer is the viewer's part.
SettingsResult ApplySettingsDialog(const Settings& dialog, AppSettings& app);
