#pragma once
// ldftool stats: the time-range figures of log files taken as one plot's file
// list, computed by the code the viewer uses.

#include "core/Compliance.h"
#include "core/CurveListData.h"
#include "core/RangeFigures.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern const char* const STATS_USAGE;

// args excludes the program name and the command. Returns an LdfToolStatus.
int RunStats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Shared with ldftool watch.
// "HH:MM:SS" as a time index; 24:00:00 only where allowed.
bool ParseTimeOfDay(const std::string& text, bool allowDayEnd, int& timeIndex);
// The files in the order of a plot's list (sorted by name, one entry per
// name), or an empty list after reporting files of another client or day.
std::vector<std::string> PlotOrder(const std::vector<std::string>& files, std::ostream& err);
// Prints the figures as stats does; items: the display items of the file
// added last.
void PrintFigures(RangeFigures figures, const std::vector<int>& items, bool json, std::ostream& out);
// The profile of a --profile argument, or null after naming the known ones.
const LoudnessProfile* ParseProfile(const std::string& name, std::ostream& err);
// Files loaded as one plot's list: in plot order, as the viewer loads them,
// with the average window off.
struct LoadedPlot
{
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<CurveListData>> data;
    PlotFiles files;
};
// Returns an LdfToolStatus after reporting files of another client or day or
// a file that fails.
int LoadPlot(const std::vector<std::string>& paths, LoadedPlot& plot, std::ostream& err);
