#pragma once
// The application object: owns the configuration store and the live user
// settings that every window reads through wxGetApp().

#include "config/CommandLineSet.h"
#include "config/KvtConfig.h"

#include <wx/app.h>
#include <wx/colour.h>

#include <optional>

struct LoudnessProfile;

constexpr int TYPE_COLOUR_COUNT = 16;
extern const wxString SETTINGS_GROUP; // "Internal"

class MuraServerApp : public wxApp
{
public:
    MuraServerApp();

    void SetDefaults();
    void LoadSettings();
    // Writes the configuration to its file, unless that file could not be
    // read: defaults saved there would destroy whatever it holds.
    void SaveSettings();
    // The profile of m_profile; a key no profile has reads as "None".
    const LoudnessProfile& Profile() const;

    // Runs the viewer to its close and returns false, which ends the program.
    bool OnInit() override;
    int OnExit() override;

    // Set once the viewer has been closed; the toolkit reports any OnInit that
    // returns false as a failed start, so main() turns this into a success.
    static inline bool s_viewerClosed = false;

    KvtConfig m_config;
    int m_port;
    wxString m_ip;
    wxString m_logPath;
    int m_port2;
    wxString m_ip2;
    bool m_offset9dB;
    bool m_logScale;
    int m_rangeStart;
    int m_rangeEnd;
    bool m_showMarker;
    int m_markerPos;
    bool m_autoIP;
    bool m_autoIP2;
    bool m_showAsLUFS;
    // Key of the delivery profile the plots are judged against ("none").
    wxString m_profile;
    bool m_useFileselector;
    // Set while files given on the command line hold the file selector for
    // this run only: the stored mode, which the settings dialog offers.
    std::optional<bool> m_storedUseFileselector;
    bool m_autoRun;
    int m_activeSet;
    int m_cmdLineSet;
    wxColour m_typeColours[TYPE_COLOUR_COUNT];

private:
    wxDECLARE_DYNAMIC_CLASS(MuraServerApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(MuraServerApp);
