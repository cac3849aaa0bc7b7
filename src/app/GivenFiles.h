#pragma once
// Log files named on the viewer's command line: the desktop opens .ldf files
// this way.

#include <wx/arrstr.h>

class MuraViewerDlg;

// The arguments (without the program name) that name existing files; the
// rest (the address set, anything else) is not a file to show.
wxArrayString GivenFiles(const wxArrayString& args);

// Shows the files for this run as the file selector shows chosen ones (full
// paths in the file list) and plots the first. Neither the file-choice mode
// nor the log directory is stored.
void ShowGivenFiles(MuraViewerDlg& viewer, const wxArrayString& files);
