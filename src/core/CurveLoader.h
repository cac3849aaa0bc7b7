#pragma once
// Reading a log file into the curve data of a plot, and the rule which files
// may share a plot.

#include "core/CurveListData.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <functional>

struct LoadOptions
{
    // Write the diagnostic dump of every record read (the viewer asks for it
    // while the space bar is held down).
    bool dump = false;
    // Where the dump goes; empty for the current directory.
    wxString dumpDir;
    // Called after every LOAD_PROGRESS_RECORDS records with the records read
    // so far and the records to read; the caller decides whether the moment
    // has come to let its windows repaint.
    std::function<void(unsigned done, unsigned total)> progress;
};

class CurveReader;

constexpr unsigned LOAD_PROGRESS_RECORDS = 256;

// Reads every record of `file`, whose header was read, into `data`, made for
// it by NewCurveListData. Stops before the first record at or after the next
// midnight. `reader`, when given, is left where the load stopped, so that a
// follower can read on.
void LoadCurves(CurveListData& data, DataLogFile& file, const LoadOptions& options = {},
                CurveReader* reader = nullptr);

// Name of the diagnostic dump of a file: client, start date and start time,
// with every character that cannot stand in a single file name made "_", so
// that the dump stays in its directory whatever the client is called.
wxString DumpFileName(const wxString& clientName, const wxDateTime& startTime);

// Whether the log file `name` may join a plot holding `entries`: the plot is
// empty, or one entry names the same client and day (the first two "_"
// fields).
bool SameClientAndDay(const wxString& name, const wxArrayString& entries);
