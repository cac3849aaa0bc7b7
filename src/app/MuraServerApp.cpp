/*
 * Holds the viewer's settings in a compressed configuration store and runs the viewer as a modal
 * dialog. OnInit reads the address set from the command line, loads the settings over the
 * defaults, sets up sockets and image handlers, and then shows the viewer until it closes. Files
 * named on the command line are shown after the dialog's own start-up. Settings are saved when the
 * viewer closes and again in OnExit. Neither save runs if the file was found unreadable at load.
 */
#include "app/MuraServerApp.h"

#include "app/GivenFiles.h"
#include "config/ProgramPaths.h"
#include "viewer/MuraViewerDlg.h"

#include <wx/imagjpeg.h>
#include <wx/imaggif.h>
#include <wx/imagpng.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/sckaddr.h>
#include <wx/socket.h>
#include <wx/stdpaths.h>
#include <wx/xpmhand.h>

namespace {

// The port is set on the address, but only the text of the any-address is returned.
wxString AnyAddressText(int port)
{
    wxIPV4address address;
    address.Service(static_cast<unsigned short>(port));
    address.AnyAddress();
    return address.IPAddress();
}

// The toolkit keeps handlers for the whole process; adding one twice only
// earns a debug message.
template <typename Handler>
void AddImageHandler(wxBitmapType type)
{
    if (!wxImage::FindHandler(type))
        wxImage::AddHandler(new Handler);
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(MuraServerApp, wxApp);

wxBEGIN_EVENT_TABLE(MuraServerApp, wxApp)
wxEND_EVENT_TABLE()

MuraServerApp::MuraServerApp()
{
    SetDefaults();
}

void MuraServerApp::SetDefaults()
{
    m_port = 50001;
    m_ip = AnyAddressText(m_port);
    m_logPath.clear();
    m_port2 = 50002;
    m_ip2 = AnyAddressText(m_port2);
    m_offset9dB = true;
    m_logScale = false;
    m_rangeStart = 0;
    m_rangeEnd = 180;
    m_showMarker = true;
    m_markerPos = -9;
    m_autoIP = true;
    m_autoIP2 = true;
    m_showAsLUFS = false;
    m_profile = "none";
    m_useFileselector = true;
    // Empty means no file-choice mode is being held back for the next save.
    m_storedUseFileselector.reset();
    m_autoRun = false;
    m_activeSet = 0;
    m_cmdLineSet = -1;
    for (int i = 0; i < TYPE_COLOUR_COUNT; ++i)
        m_typeColours[i].Set(DEFAULT_TYPE_COLOURS[i].red, DEFAULT_TYPE_COLOURS[i].green,
                             DEFAULT_TYPE_COLOURS[i].blue);
}

void MuraServerApp::LoadSettings()
{
    // A file that cannot be read is reported by the store; the viewer runs
    // on the defaults and leaves the file alone (see SaveSettings).
    if (!m_config.Load(wxString()) && m_config.GetLoadResult() == KvtConfig::Unreadable)
        wxLogWarning(_("The viewer runs with its default settings and does not write over the file."));

    const wxString& g = SETTINGS_GROUP;
    m_config.GetInt(g, "Port", m_port, true);
    m_config.GetString(g, "IP", m_ip, true);
    m_config.GetInt(g, "Port2", m_port2, true);
    m_config.GetString(g, "IP2", m_ip2, true);
    m_config.GetInt(g, "ActiveTCP/IPset", m_activeSet, true);
    // A set named on the command line overrides the stored ActiveTCP/IPset.
    if (m_cmdLineSet != -1)
        m_activeSet = m_cmdLineSet;

    // The log directory defaults to the program's own directory in the build
    // tree; installed, to the data folder it shares with the server and meter.
    m_logPath = DefaultLogDir(m_config.GetAppPath());
    m_config.GetString(g, "LogPath", m_logPath, true);
    PrepareLogDir(m_logPath);

    m_config.GetInt(g, "RangeStart", m_rangeStart, true);
    m_config.GetInt(g, "RangeEnd", m_rangeEnd, true);
    m_config.GetBool(g, "LogScale", m_logScale, true);
    m_config.GetBool(g, "ShowMarker", m_showMarker, true);
    m_config.GetBool(g, "Offset9dB", m_offset9dB, true);
    m_config.GetBool(g, "AutoIP", m_autoIP, true);
    m_config.GetBool(g, "AutoIP2", m_autoIP2, true);
    m_config.GetInt(g, "MarkerPos", m_markerPos, true);
    m_config.GetBool(g, "ShowAsLUFS", m_showAsLUFS, true);
    m_config.GetString(g, "Profile", m_profile, true);
    m_config.GetBool(g, "UseFileselector", m_useFileselector, true);
    // A freshly loaded file-choice mode has nothing held back behind it.
    m_storedUseFileselector.reset();
    m_config.GetBool(g, "AutoRun", m_autoRun, true);
}

bool MuraServerApp::OnInit()
{
    m_cmdLineSet = -1;
    // Must run before LoadSettings, which reads m_cmdLineSet; -1 means no set was named.
    if (argc > 1)
        m_cmdLineSet = CommandLineSet(argv[1]);

    // Both must be set before LoadSettings: the app path gives the default log directory.
    m_config.SetAppPath(wxStandardPaths::Get().GetExecutablePath());
    m_config.SetCompressed(true);
    LoadSettings();

    wxSocketBase::Initialize();

    AddImageHandler<wxXPMHandler>(wxBITMAP_TYPE_XPM);
    AddImageHandler<wxPNGHandler>(wxBITMAP_TYPE_PNG);
    AddImageHandler<wxJPEGHandler>(wxBITMAP_TYPE_JPEG);
    AddImageHandler<wxGIFHandler>(wxBITMAP_TYPE_GIF);

    const wxString title = _("Loudness Viewer");
    auto* viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, title, wxDefaultPosition, wxSize(400, 300),
                                     wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX |
                                         wxMAXIMIZE_BOX | wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
    // Set before the dialog runs, so its start-up lists the days of this directory.
    viewer->m_logDir = m_logPath;
    wxArrayString args = argv.GetArguments();
    if (!args.empty())
        args.RemoveAt(0);
    // After the dialog's own start-up, which fills the day list.
    if (const wxArrayString files = GivenFiles(args); !files.empty())
        viewer->CallAfter([viewer, files] { ShowGivenFiles(*viewer, files); });
    viewer->ShowModal();
    viewer->Destroy();

    SaveSettings();
    s_viewerClosed = true;
    // Returning false ends the program; s_viewerClosed marks this as a normal close, not a failed
    // start.
    return false;
}

void MuraServerApp::SaveSettings()
{
    if (m_config.GetLoadResult() != KvtConfig::Unreadable)
        m_config.Save(wxString());
}

int MuraServerApp::OnExit()
{
    SaveSettings();
    return wxApp::OnExit();
}
