#include "logfile/StrHlp.h"

#include <wx/filename.h>

const wxString& StrHlp::GetField(int index, const wxString& text, wxChar separator)
{
    // An index past the last field finds too few separators and so falls back
    // to the whole text, whose first field is the result; callers rely on it.
    std::size_t start = 0;
    if (index > 0)
    {
        std::size_t pos = wxString::npos;
        int found = 0;
        for (std::size_t at = text.find(separator); at != wxString::npos;
             at = text.find(separator, at + 1))
        {
            if (++found == index)
            {
                pos = at;
                break;
            }
        }
        if (pos != wxString::npos)
            start = pos + 1;
    }
    const std::size_t end = text.find(separator, start);
    m_result.assign(text, start, end == wxString::npos ? wxString::npos : end - start);
    return m_result;
}

const wxString& StrHlp::GetFileName(const wxString& path)
{
    const std::size_t last = path.find_last_of(wxFileName::GetPathSeparators());
    m_result = last == wxString::npos ? path : path.substr(last + 1);
    return m_result;
}

const wxString& StrHlp::GetPath(const wxString& path)
{
    const std::size_t last = path.find_last_of(wxFileName::GetPathSeparators());
    m_result = last == wxString::npos ? wxString() : path.substr(0, last + 1);
    return m_result;
}
