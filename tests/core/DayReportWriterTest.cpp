// The day report's writer on a report made by hand: what each format does
// with a name that is markup in it, with figures that have no value, and
// with a file that was left out. No directory, no window.

#include "core/DayReportWriter.h"
#include "tools/MiniJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace
{

DayReport HandMadeReport()
{
    DayReport report;
    report.dir = "/logs";
    report.date = wxDateTime(14, wxDateTime::Dec, 2026);
    report.profile = FindProfile("ebu-r128");
    ClientDay client;
    client.client = "A|b,\"<c>";
    client.files.Add("A|b,\"<c>_2026-12-14_08-00-00.ldf");
    client.firstMs = 8 * 3600000;
    client.lastMs = 9 * 3600000 - 1000;
    client.day.start = 0;
    client.day.end = 3600;
    client.day.figures.rangeTimes[0] = "08:00:00";
    client.day.figures.rangeTimes[1] = "08:59:59";
    client.day.figures.tpMax = -1.5f;
    // No QPPM, no loudness: a file with the true-peak curve alone.
    report.clients.push_back(client);
    report.skipped.push_back({"Other_2026-12-14_07-00-00.ldf", "not a loudness log file"});
    return report;
}

std::string Written(ReportFormat format)
{
    std::ostringstream out;
    WriteDayReport(HandMadeReport(), format, out);
    return out.str();
}

// The line of `text` that starts with `start`; empty when none does.
std::string LineStarting(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            return line;
    return std::string();
}

} // namespace

TEST(DayReportWriter, EachFormatKeepsANameThatIsItsMarkupAsText)
{
    const std::string json = Written(ReportFormat::Json);
    const minijson::Value root = minijson::Parse(json);
    const minijson::Value& client = root["clients"][0];
    EXPECT_EQ(client["client"].text, "A|b,\"<c>");
    EXPECT_EQ(client["day"]["tp_max"].number, -1.5);
    for (const char* missing : {"qppm_max", "integrated", "lra"})
        EXPECT_TRUE(client["day"][missing].kind == minijson::Value::Null) << missing;
    EXPECT_EQ(root["skipped"][0]["problem"].text, "not a loudness log file");

    // Markdown: the row has as many cells as the header.
    const std::string md = Written(ReportFormat::Markdown);
    auto cells = [](const std::string& row) {
        int bars = 0;
        for (std::size_t i = 0; i < row.size(); ++i)
            bars += row[i] == '|' && (i == 0 || row[i - 1] != '\\');
        return bars;
    };
    const std::string header = LineStarting(md, "| Client");
    const std::string row = LineStarting(md, "| A");
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(row.empty()) << md;
    EXPECT_EQ(cells(row), cells(header)) << row;

    // CSV: one quoted cell, quotes doubled; no value is an empty cell.
    const std::string csv = Written(ReportFormat::Csv);
    const std::string line = LineStarting(csv, "\"A|b,\"\"<c>\",day,");
    ASSERT_FALSE(line.empty()) << csv;
    EXPECT_NE(line.find(",-1.5,,"), std::string::npos) << line;
    EXPECT_FALSE(LineStarting(csv, "Other,skipped,").empty()) << csv;

    // HTML: escaped, never raw markup.
    const std::string html = Written(ReportFormat::Html);
    EXPECT_EQ(html.find("<c>"), std::string::npos);
    EXPECT_NE(html.find("A|b,&quot;&lt;c&gt;"), std::string::npos);
    EXPECT_NE(html.find("not a loudness log file"), std::string::npos);
}
