#pragma once
// ldftool stats: the time-range figures of log files taken as one plot's file
// list, computed by the code the viewer uses.

#include <ostream>
#include <string>
#include <vector>

extern const char* const STATS_USAGE;

// args excludes the program name and the command. Returns an LdfToolStatus.
int RunStats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
