#pragma once
// The application object: carries the viewer's settings, loads and saves
// them, and runs the viewer.

#include "config/CommandLineSet.h"
#include "viewer/AppSettings.h"

#include <wx/app.h>

class MuraServerApp : public wxApp, public AppSettings
{
public:
    MuraServerApp();

    void SetDefaults();
    void LoadSettings();
    // Writes the configuration to its file, unless that file could not be
    // read: defaults saved there would destroy whatever it holds.
    void SaveSettings();

    // Runs the viewer to its close and returns false, which ends the program.
    bool OnInit() override;
    int OnExit() override;

    // Set once the viewer has been closed; the toolkit reports any OnInit that
    // returns false as a failed start, so main() turns this into a success.
    static inline bool s_viewerClosed = false;

private:
    wxDECLARE_DYNAMIC_CLASS(MuraServerApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(MuraServerApp);
