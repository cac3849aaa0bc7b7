/*
 * Provides main itself, so that --version and --help are answered on standard output before the
 * GUI toolkit starts. Every other run is passed to wxEntry.
 */
#include "app/MuraServerApp.h"

#include "config/ProgramPaths.h"

#include <cstring>
#include <iostream>

// Creates the application object without defining main, so that main below is the program's entry
// point.
wxIMPLEMENT_APP_NO_MAIN(MuraServerApp);

int main(int argc, char** argv)
{
    // Answered before the toolkit starts, so they need no display.
    for (int i = 1; i < argc; ++i)
    {
        // Every argument is scanned, and the first one that matches --version, --help or -h
        // decides the output.
        if (std::strcmp(argv[i], "--version") == 0)
        {
            std::cout << "ldfviewer " << ProgramVersion() << '\n';
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::cout << "usage: ldfviewer [0|1] [FILE...]\n"
                         "       ldfviewer --version\n"
                         "Shows loudness log files; the FILEs join the file list and the first\n"
                         "is plotted. 0 or 1 picks the address set for the run.\n";
            return 0;
        }
    }
    const int status = wxEntry(argc, argv);
    // The exit status is 0 while MuraServerApp::s_viewerClosed is set; otherwise it is whatever
    // wxEntry returned.
    return MuraServerApp::s_viewerClosed ? 0 : status;
}
