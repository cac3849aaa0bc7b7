#pragma once
// What the programs know about where they run: their version, whether they
// run from the build tree or installed, and the default log directory that
// follows from it. The viewer, the recording server and ldfmeter share it, so
// that they meet in one log directory.

#include <wx/string.h>

// The release version, from the build's one version.
const char* ProgramVersion();

// The folder under the user's data directory that installed programs share.
extern const char* const SHARED_DATA_NAME;
// The file the build writes beside the programs it builds. An installed copy
// has none beside it.
extern const char* const BUILD_TREE_MARKER;

// Whether the program in `programDir` is an installed one: the build tree
// marks its program folder, an install copies only the programs.
bool IsInstalledProgramDir(const wxString& programDir);

// $XDG_DATA_HOME/<shared name>/logs; $XDG_DATA_HOME unset, empty or relative
// counts as ~/.local/share.
wxString SharedLogDir();

// The log directory when none is stored: the program's own folder in the build
// tree (the text of `exePath` up to its last separator), the shared folder
// when installed. An empty `exePath` (unknown) counts as installed.
wxString DefaultLogDir(const wxString& exePath);

// Creates `logDir` with its parents when it is the shared folder and missing.
// Any other folder was chosen by the operator and is left as it is. False
// only when the shared folder is missing and cannot be made.
bool PrepareLogDir(const wxString& logDir);
