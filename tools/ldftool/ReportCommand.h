#pragma once
// ldftool report: a day of a log directory, one row per client (and per hour),
// as Markdown, CSV, JSON or a self-contained HTML page with a picture of each
// client's day.

#include "core/DayReport.h"

#include <ostream>
#include <string>
#include <vector>

extern const char* const REPORT_USAGE;

// args excludes the program name and the command. Returns an LdfToolStatus:
// TOOL_OUT_OF_TOLERANCE when a client's day fails the profile, else
// TOOL_NOT_A_LOG_FILE when a file of the day was left out.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

enum class ReportFormat
{
    Markdown,
    Csv,
    Json,
    Html
};

// Pixel columns of the HTML picture: one per two minutes of the day.
constexpr int REPORT_PICTURE_COLUMNS = 720;

void WriteDayReport(const DayReport& report, ReportFormat format, std::ostream& out);
