/*
 * Decides where the programs run from and where their logs go. A program folder without the build
 * tree's marker file counts as installed. Installed programs, and an unknown executable path, log
 * to the shared folder under the XDG data directory; build-tree programs log in their own folder.
 * PrepareLogDir creates only that shared folder.
 */
#include "config/ProgramPaths.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#if !defined(LDF_VERSION) || !defined(LDF_BUILD_TREE_MARKER)
#error "the build passes the version and the build tree's marker"
#endif

const char* const SHARED_DATA_NAME = "loudness-viewer";
const char* const BUILD_TREE_MARKER = LDF_BUILD_TREE_MARKER;

const char* ProgramVersion()
{
    return LDF_VERSION;
}

bool IsInstalledProgramDir(const wxString& programDir)
{
    // An empty folder cannot be checked for the marker, so it counts as installed.
    if (programDir.empty())
        return true;
    return !wxFileName::FileExists(programDir + wxFILE_SEP_PATH + BUILD_TREE_MARKER);
}

wxString SharedLogDir()
{
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || !wxIsAbsolutePath(base))
        base = wxGetHomeDir() + "/.local/share";
    // Strips trailing slashes but keeps a lone "/", so "/data//" yields
    // "/data/loudness-viewer/logs".
    while (base.length() > 1 && base.Last() == '/')
        base.RemoveLast();
    return base + '/' + SHARED_DATA_NAME + "/logs";
}

wxString DefaultLogDir(const wxString& exePath)
{
    const std::size_t last = exePath.find_last_of(wxFileName::GetPathSeparators());
    // A path with no separator gives an empty folder, which counts as installed.
    const wxString programDir = last == wxString::npos ? wxString() : exePath.substr(0, last);
    if (exePath.empty() || IsInstalledProgramDir(programDir))
        return SharedLogDir();
    return programDir;
}

bool PrepareLogDir(const wxString& logDir)
{
    if (logDir != SharedLogDir() || wxDirExists(logDir))
        return true;
    return wxFileName::Mkdir(logDir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
}
