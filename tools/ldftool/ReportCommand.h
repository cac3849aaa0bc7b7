#pragma once
// ldftool report: a day of a log directory, one row per client (and per hour),
// as Markdown, CSV, JSON or a self-contained HTML page with a picture of each
// client's day.

#include "core/DayReportWriter.h"

#include <ostream>
#include <string>
#include <vector>

extern const char* const REPORT_USAGE;

// args excludes the program name and the command. Returns an LdfToolStatus:
// TOOL_OUT_OF_TOLERANCE when a client's day fails the profile, else
// TOOL_NOT_A_LOG_FILE when a file of the day was left out.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
