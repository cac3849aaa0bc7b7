/*
 * Starts the toolkit, sends its warnings to standard error and runs the meter on the command-line
 * arguments and standard input, returning the meter's status, or 70 when the toolkit cannot start.
 */
#include "LdfMeter.h"

#include "config/ProgramPaths.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <iostream>

#include <unistd.h>

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk())
    {
        std::cerr << "ldfmeter: cannot initialise the toolkit\n";
        return 70;
    }
    // Errors are reported by the meter itself, one line each.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    std::vector<std::string> args(argv + 1, argv + argc);
    const wxString defaultLogDir = DefaultLogDir(wxStandardPaths::Get().GetExecutablePath());
    // A progress bar is asked for only when standard error is a terminal, so redirected error
    // output stays free of it.
    return RunLdfMeter(args, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                       defaultLogDir.utf8_string());
}
