#pragma once
// ldftool export: the points of files plotted together, as the viewer plots
// them, as CSV or JSON (with the range figures and, given a profile, the
// verdict).

#include <ostream>
#include <string>
#include <vector>

extern const char* const EXPORT_USAGE;

// args excludes the program name and the command. Returns an LdfToolStatus.
int RunExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
