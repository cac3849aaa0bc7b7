// The viewer's colour table, and nothing else, colours a type wherever the
// recording side draws it: the day view's curves and the overview's bars (as
// the viewer and the server window), the report in its paper variant.

#include "TestFiles.h"
#include "core/DayReportWriter.h"
#include "core/TypeColours.h"
#include "logfile/LogFixtures.h"
#include "tools/MiniJson.h"
#include "web/LogDays.h"
#include "web/WebOverview.h"
#include "web/WebServer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

const wxDateTime DAY(1, wxDateTime::Mar, 2010, 9, 0, 0);

std::string Screen(int type)
{
    return HexColour(DEFAULT_TYPE_COLOURS[type]);
}

} // namespace

TEST(TypeColours, TheWebViewAndTheReportTakeTheTable)
{
    TempDir logs;
    logtest::LogLayout layout;
    layout.types = {0, 2, 4};
    logtest::WriteLogFile(logs.File("Studio1_2010-03-01_08-30-00.ldf"), layout,
                          {{logtest::At(8, 30, 0), "-10.0;-12.0;-23.0"}, {logtest::At(8, 30, 1), "-11.0;-13.0;-24.0"}});
    LogDays days(logs.Path(), [] { return DAY; });

    {
        std::lock_guard lock(days.Mutex());
        const LoadedDay* day = days.Day("Studio1", DAY.GetDateOnly());
        ASSERT_NE(day, nullptr);
        const minijson::Value curves = minijson::Parse(CurvesJson(*day, 0, 86400000, 100))["curves"];
        ASSERT_EQ(curves.items.size(), 3u);
        for (std::size_t i = 0; i < layout.types.size(); ++i)
            EXPECT_EQ(curves[i]["colour"].text, Screen(layout.types[i])) << curves[i]["name"].text;
    }

    ClientStatus live;
    live.name = "Live";
    live.levels = {{0, -6.0f}, {2, -9.0f}, {3, -20.0f}, {4, -23.0f}};
    WebOverview overview(days, nullptr, [] { return DAY; }, [] { return std::vector<ActiveAlarm>(); });
    const minijson::Value clients = minijson::Parse(overview.Json({live}))["clients"];
    const minijson::Value& levels = clients[0]["levels"];
    ASSERT_EQ(levels.items.size(), live.levels.size());
    for (std::size_t i = 0; i < live.levels.size(); ++i)
        EXPECT_EQ(levels[i]["colour"].text, Screen(live.levels[i].type)) << levels[i]["type"].text;

    DayReportOptions options;
    options.pictureColumns = REPORT_PICTURE_COLUMNS;
    DayReport report;
    wxString error;
    ASSERT_EQ(BuildDayReport(logs.Path(), DAY, options, report, error), REPORT_OK) << error;
    std::ostringstream page;
    WriteDayReport(report, ReportFormat::Html, page);
    // Red stays red on white; the ITU loudness's cyan is too light there.
    EXPECT_NE(page.str().find("svg .peak { stroke: #ff0000;"), std::string::npos);
    EXPECT_NE(page.str().find("svg .loudness { stroke: #008080;"), std::string::npos);
}
