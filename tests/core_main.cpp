// Test runner for the GUI-free core: the toolkit's base library only.
#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>
#include <wx/init.h>

namespace {

// A toolkit assertion would open a modal dialog and hang the run under Xvfb:
// make it a test failure instead.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(FailOnAssert);
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
