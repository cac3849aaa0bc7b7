// Test runner for windows: the program's own application class is the
// toolkit's application object, so windows find their settings as in the
// viewer; OnInit is not run (it would show the viewer modally).
#include "app/MuraServerApp.h"

#include "FailOnAssert.h"

#include <gtest/gtest.h>
#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(MuraServerApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(FailOnAssert);
    if (!wxEntryStart(argc, argv))
        return 2;
    // The toolkit's GUI log collects errors into a message box shown at exit,
    // which nobody can close under Xvfb: log to stderr instead.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
