#pragma once
// Texts describing a log file, shared by the viewer and ldftool.

#include "logfile/DataLogFile.h"

#include <wx/string.h>

// The file-information summary (three lines, each beginning with a blank).
// Returns LOG_OK, LOG_NOT_OPEN when the file cannot be opened,
// LOG_NOT_A_REGULAR_FILE for a FIFO, device or directory, or
// LOG_NOT_A_LOG_FILE when its header cannot be read; `text` is set only on LOG_OK.
// A file without records shows no first/last time.
int BuildFileInfo(const wxString& path, wxString& text);

// One line of the diagnostic dump: "%05d - %02d:%02d:%02d.%03d %s #%d".
wxString DumpLine(int index, const RecordTime& time, const wxString& values);
