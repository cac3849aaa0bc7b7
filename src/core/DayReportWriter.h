#pragma once
// A day report written out: Markdown, CSV, JSON, or a self-contained HTML page
// with a picture of each client's day. GUI-free, so that ldftool report and
// the recording server's web view write the same text.

#include "core/DayReport.h"

#include <ostream>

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
