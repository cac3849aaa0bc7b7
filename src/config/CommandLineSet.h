#pragma once
// The address set that a program's first command-line argument selects for
// the run; the viewer and the recording server read it by the same rule.

#include <wx/string.h>

// The argument's leading decimal number as the C library reads it, if that
// is 0 or 1; otherwise -1.
int CommandLineSet(const wxString& argument);
