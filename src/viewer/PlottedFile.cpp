/*
 * Builds the list entries that own a plot's curve data, and reads back the entries and their data
 * that a wxListBox keeps as client objects.
 */
#include "viewer/PlottedFile.h"

#include "core/CurveFollower.h"
#include "core/CurveListData.h"

#include <wx/listbox.h>

#include <utility>

PlottedFile::PlottedFile(std::unique_ptr<CurveListData> data, const wxString& path)
    : m_data(std::move(data)),
      m_path(path)
{
}

// Defined here, where CurveFollower is a complete type, so the unique_ptr members can be
// destroyed.
PlottedFile::~PlottedFile() = default;

PlottedFile* EntryOf(const wxListBox* list, unsigned i)
{
    return static_cast<PlottedFile*>(list->GetClientObject(i));
}

PlotFiles FilesOf(const wxListBox* list)
{
    PlotFiles files;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        files.push_back(EntryOf(list, i)->m_data.get());
    return files;
}
