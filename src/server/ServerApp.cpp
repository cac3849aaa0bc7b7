#include "server/ServerApp.h"

#include "config/CommandLineSet.h"
#include "config/ProgramPaths.h"
#include "server/ServerFrame.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

wxIMPLEMENT_DYNAMIC_CLASS(ServerApp, wxApp);

bool ServerApp::OnInit()
{
    // The toolkit's own command-line parsing would refuse the set argument.
    m_cmdLineSet = argc > 1 ? CommandLineSet(argv[1]) : -1;

    const wxString exe = wxStandardPaths::Get().GetExecutablePath();
    m_config.SetAppPath(exe);
    m_config.SetCompressed(true);
    // The secret's hash answers a meter's challenge: for the server's user only.
    m_config.SetPrivate(true);
    m_config.Load(wxString());
    // The window says why it does not listen; the file stays as it is.
    wxString badValue;
    m_keepFile = m_config.GetLoadResult() == KvtConfig::Unreadable || !CheckServerSettings(m_config, badValue);
    LoadServerSettings(m_config, DefaultLogDir(exe), m_cmdLineSet, m_settings);

    auto* frame = new ServerFrame(nullptr, m_config, m_settings);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int ServerApp::OnExit()
{
    // Defaults saved over a file the window refused would destroy what it
    // holds.
    if (!m_keepFile)
        m_config.Save(wxString());
    return wxApp::OnExit();
}
