#pragma once
// The server's About window: name, version, what it is, and the libraries it
// is built on with their licences.

#include <wx/dialog.h>

#include <vector>

struct LibraryCredit
{
    wxString name;
    wxString version; // empty when the build cannot tell
    wxString licence;
};

// The libraries the program uses, with the versions it was built with or
// runs on.
std::vector<LibraryCredit> LibraryCredits();

class AboutDialog : public wxDialog
{
public:
    explicit AboutDialog(wxWindow* parent);
};
