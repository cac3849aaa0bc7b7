#pragma once
// The group of the configuration file that holds the viewer's settings; the
// application writes it, the viewer's dialogs and tests read it.

#include <wx/string.h>

extern const wxString SETTINGS_GROUP; // "Internal"
