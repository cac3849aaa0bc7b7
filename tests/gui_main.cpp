// Test runner for windows: the program's own application class is the
// toolkit's application object, so windows find their settings as in the
// viewer; OnInit is not run (it would show the viewer modally).
#include "app/MuraServerApp.h"

#include <gtest/gtest.h>

wxIMPLEMENT_APP_NO_MAIN(MuraServerApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
        return 2;
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
