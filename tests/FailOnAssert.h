#pragma once
// A toolkit assertion would open a modal dialog (and hang a run under Xvfb)
// or be lost on stderr: both test programs make it a test failure instead.

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

inline void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}
