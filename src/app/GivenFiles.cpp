#include "app/GivenFiles.h"

#include "app/MuraServerApp.h"
#include "viewer/MuraViewerDlg.h"

#include <wx/filename.h>
#include <wx/listbox.h>

wxArrayString GivenFiles(const wxArrayString& args)
{
    wxArrayString files;
    for (const wxString& a : args)
        if (wxFileName::FileExists(a))
            files.Add(wxFileName(a).GetAbsolutePath());
    return files;
}

void ShowGivenFiles(MuraViewerDlg& viewer, const wxArrayString& files)
{
    if (files.empty())
        return;
    // The day list names files relative to the log directory; these may lie
    // anywhere, so the file selector's list of full paths holds them.
    MuraServerApp& app = wxGetApp();
    if (!app.m_storedUseFileselector)
        app.m_storedUseFileselector = app.m_useFileselector;
    app.m_useFileselector = true;
    viewer.ShowFileChoice(true);
    viewer.ClearFiles();
    for (const wxString& path : files)
        viewer.m_fileList->Append(path);
    viewer.m_fileList->SetSelection(0);
    viewer.ShowFileInfo(0, files[0]);
    viewer.AddFileToPlot(1, 0);
}
