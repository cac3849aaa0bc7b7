#pragma once
// Pieces of the two programs' settings dialogs: the address-set row, the
// log-directory row and the checks of what is typed into them. The viewer's
// dialog keeps the address rows hidden; the server's shows them.

#include <wx/string.h>

class wxChoice;
class wxRadioButton;
class wxSizer;
class wxTextCtrl;
class wxWindow;

// The log directory as stored: without a trailing path separator, except for
// the root itself, which would otherwise become the empty path.
wxString LogPathWithoutTrailingSeparator(const wxString& path);
// A port a server can listen on: 1 to 65535, digits only.
bool IsPortText(const wxString& text);
// A dotted IPv4 address: four numbers from 0 to 255.
bool IsIPv4Text(const wxString& text);

// The ids and values of one address set's row: "Server IP:" with its text and
// Auto/Manual choice, "TCP/IP port:", and the "Active" button.
struct AddressRowIds
{
    int ip, mode, port, active;
};
struct AddressRow
{
    wxSizer* sizer = nullptr;
    wxChoice* mode = nullptr;
    wxRadioButton* active = nullptr;
};
// Adds the row to `top`. The first row's "Active" button starts the group
// the next one joins. The texts are checked on OK while the row is shown.
AddressRow AddAddressRow(wxWindow* parent, wxSizer* top, const AddressRowIds& ids, wxString* ip, int* mode,
                         wxString* port, bool firstOfGroup);

// "Log path:", the read-only path and its "..." button
// (ID_SETTINGS_LOGPATH, ID_SETTINGS_LOGPATH_BUTTON).
wxTextCtrl* AddLogPathRow(wxWindow* parent, wxSizer* top, wxString* path);
// The directory dialog of the "..." button; false when cancelled.
bool ChooseLogPath(wxWindow* parent, wxString& path);
