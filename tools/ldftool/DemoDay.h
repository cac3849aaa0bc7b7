#pragma once
// Writes a realistic day of loudness log files for demonstrations and tests.

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

struct DemoDayOptions
{
    wxDateTime date;        // the day the files belong to
    unsigned seed = 1;      // same seed, same files
};

// Writes the files into `dir` (which must exist) and appends their paths to
// `written`. Returns false with `error` naming the file that failed.
bool GenerateDemoDay(const wxString& dir, const DemoDayOptions& options, wxArrayString& written,
                     wxString& error);
