#pragma once
// The recording server's application object: its configuration store, the
// settings read from it, and the server window.

#include "config/KvtConfig.h"
#include "recorder/ServerSettings.h"

#include <wx/app.h>

class ServerApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    KvtConfig m_config;
    ServerSettings m_settings;
    // 0 or 1 from the first argument, -1 without one: the set for this run.
    int m_cmdLineSet = -1;
    // The stored file could not be read or holds a value the server refuses.
    bool m_keepFile = false;

private:
    wxDECLARE_DYNAMIC_CLASS(ServerApp);
};

wxDECLARE_APP(ServerApp);
