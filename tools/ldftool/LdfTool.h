#pragma once
// ldftool: inspect and generate loudness log files from the command line,
// with the same core code the viewer uses.

#include <ostream>
#include <string>
#include <vector>

// Exit statuses.
enum LdfToolStatus
{
    TOOL_OK = 0,
    TOOL_CANNOT_OPEN = 1,
    TOOL_NOT_A_LOG_FILE = 2,
    // The range fails the chosen profile (stats, report).
    TOOL_OUT_OF_TOLERANCE = 3,
    TOOL_USAGE = 64
};

// Reports why a log file cannot be read (a reader result: LOG_NOT_OPEN,
// LOG_NOT_A_REGULAR_FILE, LOG_NOT_A_LOG_FILE) as one line on stderr and
// returns the exit status.
int ReportOpenFailure(int result, const std::string& file, std::ostream& err);

// Runs one command; args excludes the program name.
int RunLdfTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
