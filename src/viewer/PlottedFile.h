#pragma once
// An entry of a plot's file list: the curve data and where it came from.

#include "core/RangeFigures.h"

#include <wx/clntdata.h>
#include <wx/string.h>

#include <memory>

class CurveFollower;
class CurveListData;
class wxListBox;

// What a plot's file list keeps with each entry: the curve data, and the file
// it was read from, which stays that file when the log directory changes.
class PlottedFile : public wxClientData
{
public:
    PlottedFile(std::unique_ptr<CurveListData> data, const wxString& path);
    ~PlottedFile() override;

    std::unique_ptr<CurveListData> m_data;
    wxString m_path;
    // Reads what the recording server adds to the file.
    std::unique_ptr<CurveFollower> m_follower;
    // When the file last grew (ms of the follow clock); 0: not since loaded.
    long long m_grewAtMs = 0;
    bool m_unreadable = false;
};

PlottedFile* EntryOf(const wxListBox* list, unsigned i);
// The curve data of every entry, in list order.
PlotFiles FilesOf(const wxListBox* list);
