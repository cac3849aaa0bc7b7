// Test runner for the GUI-free core: the toolkit's base library only.
#include "FailOnAssert.h"

#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(FailOnAssert);
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 2;
    return RUN_ALL_TESTS();
}
