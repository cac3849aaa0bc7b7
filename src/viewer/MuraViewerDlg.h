#pragma once
// The viewer window: the program's only window, shown modally by the
// application object.

#include "viewer/ViewerIds.h"

#include <wx/dialog.h>

class MuraViewerDlg : public wxDialog
{
public:
    MuraViewerDlg();
    MuraViewerDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                  const wxSize& size, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    wxString m_logDir;
    wxWindow* m_parent = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(MuraViewerDlg);
    wxDECLARE_EVENT_TABLE();
};
