#pragma once
// Takes texts apart at one separator character and paths apart at the
// platform's path separators. Every call replaces the one kept result, so a
// reference from an earlier call shows the newest result.

#include <wx/string.h>

class StrHlp
{
public:
    StrHlp() = default;
    virtual ~StrHlp() = default;

    // Field `index` (0 = first) of `text`; an index past the last field gives
    // the first field.
    const wxString& GetField(int index, const wxString& text, wxChar separator);
    // The part after the last path separator (all of `path` when it has none).
    const wxString& GetFileName(const wxString& path);
    // The part up to and including the last path separator; empty when none.
    const wxString& GetPath(const wxString& path);

private:
    wxString m_result;
};
