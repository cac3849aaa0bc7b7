// ldfserver: the server window, or with --headless the recorder alone.

#include "config/ProgramPaths.h"
#include "server/HeadlessMain.h"
#include "server/ServerApp.h"

#include <wx/init.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

// Chooses between the window and a console run before the toolkit starts. --help and --version
// print and return wherever they stand, even beside --headless. The --headless flag or any
// key-editing option runs RunHeadless without a display. Otherwise wxEntry starts the ServerApp
// that the macro registers.
wxIMPLEMENT_APP_NO_MAIN(ServerApp);

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto headless = std::find(args.begin(), args.end(), "--headless");
    const bool noWindow = headless != args.end() ||
                          std::any_of(args.begin(), args.end(), [](const std::string& a) {
                              return a == "--set-secret" || a == "--clear-secret" || a == "--set" ||
                                     a == "--set-web-password" || a == "--clear-web-password" ||
                                     a == "--get" || a == "--list";
                          });
    if (std::find(args.begin(), args.end(), "--help") != args.end())
    {
        std::cout << SERVER_USAGE_TEXT;
        return SERVER_OK;
    }
    if (std::find(args.begin(), args.end(), "--version") != args.end())
    {
        std::cout << "ldfserver " << ProgramVersion() << '\n';
        return SERVER_OK;
    }
    if (noWindow)
    {
        // Only the first --headless is removed. Every other argument, options and their values
        // alike, goes to RunHeadless as given.
        if (headless != args.end())
            args.erase(headless);
        // No window, so no display: the toolkit gets a console application
        // object instead of ours.
        wxApp::SetInitializerFunction(nullptr);
        wxInitializer init(argc, argv);
        // A toolkit that cannot start is reported with the usage exit code.
        if (!init.IsOk())
            return SERVER_USAGE;
        const std::string exe = wxStandardPaths::Get().GetExecutablePath().utf8_string();
        return RunHeadless(args, exe, std::cin, std::cout, std::cerr);
    }
    return wxEntry(argc, argv);
}
