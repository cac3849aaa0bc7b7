#include "LdfTool.h"

#include <wx/init.h>
#include <wx/log.h>

#include <iostream>

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk())
    {
        std::cerr << "ldftool: cannot initialise the toolkit\n";
        return 70;
    }
    // Errors are reported by the commands themselves, one line each.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunLdfTool(args, std::cout, std::cerr);
}
