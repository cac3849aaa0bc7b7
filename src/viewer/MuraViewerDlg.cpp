#include "viewer/MuraViewerDlg.h"

#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(MuraViewerDlg, wxDialog);

wxBEGIN_EVENT_TABLE(MuraViewerDlg, wxDialog)
wxEND_EVENT_TABLE()

MuraViewerDlg::MuraViewerDlg() = default;

MuraViewerDlg::MuraViewerDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool MuraViewerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    m_parent = parent;
    return true;
}

void MuraViewerDlg::CreateControls()
{
}
