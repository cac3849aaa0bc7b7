/*
 * Builds the server's About box: the program name and version as a title, a short description, and
 * a three-column grid with each library's name, version and licence taken from LibraryCredits. The
 * dialog lays itself out with sizers, fits its content and closes with a single OK button.
 */
#include "server/AboutDialog.h"

#include "config/ProgramPaths.h"

#include <asio/version.hpp>
#include <expat.h>
#include <sodium/core.h>
#include <sodium/version.h>

#include <wx/button.h>
#include <wx/platinfo.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/zstream.h>

std::vector<LibraryCredit> LibraryCredits()
{
    const wxPlatformInfo& platform = wxPlatformInfo::Get();
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    // The zlib the toolkit runs with, so that no zlib header is needed.
    const wxVersionInfo zlib = wxGetZlibVersionInfo();
    return {
        {"wxWidgets", wxString::Format("%d.%d.%d", wx.GetMajor(), wx.GetMinor(), wx.GetMicro()),
         _("wxWindows Library Licence")},
        {"Asio", wxString::Format("%d.%d.%d", ASIO_VERSION / 100000, ASIO_VERSION / 100 % 1000, ASIO_VERSION % 100),
         _("Boost Software Licence 1.0")},
        {"libsodium", wxString::FromAscii(sodium_version_string()), _("ISC licence")},
        {"zlib", wxString::Format("%d.%d.%d", zlib.GetMajor(), zlib.GetMinor(), zlib.GetMicro()), _("zlib licence")},
        {"expat", wxString::Format("%d.%d.%d", XML_MAJOR_VERSION, XML_MINOR_VERSION, XML_MICRO_VERSION),
         _("MIT licence")},
        {"GTK", wxString::Format("%d.%d.%d", platform.GetToolkitMajorVersion(), platform.GetToolkitMinorVersion(),
                                 platform.GetToolkitMicroVersion()),
         _("LGPL 2.1 or later")},
    };
}

AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("About ldfserver"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(this, wxID_STATIC, wxString("ldfserver ") + ProgramVersion());
    title->SetFont(title->GetFont().Bold().Scaled(1.5f));
    top->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    top->Add(new wxStaticText(this, wxID_STATIC,
                              _("The loudness recorder: takes the readings of up to eight meters\n"
                                "over TCP and writes them into the daily loudness log files.")),
             0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    top->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(new wxStaticText(this, wxID_STATIC, _("Built on:")), 0, wxALL, 10);

    // Three columns with a 4-pixel row gap and a 16-pixel column gap. The three Adds per library
    // fill one row.
    auto* grid = new wxFlexGridSizer(3, 4, 16);
    for (const LibraryCredit& library : LibraryCredits())
    {
        grid->Add(new wxStaticText(this, wxID_STATIC, library.name));
        grid->Add(new wxStaticText(this, wxID_STATIC, library.version));
        grid->Add(new wxStaticText(this, wxID_STATIC, library.licence));
    }
    top->Add(grid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 20);

    top->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
    // Sizes the dialog to fit its content before it is centred.
    SetSizerAndFit(top);
    Centre();
}
