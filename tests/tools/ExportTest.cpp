// ldftool export: the plotted points on small files written with the
// project's writer, around midnight and with sub-values.

#include "LdfTool.h"
#include "MiniJson.h"
#include "StatsCommand.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "core/Compliance.h"
#include "core/CurveLoader.h"
#include "core/RangeExport.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{

using namespace logtest;

// Tests ldftool export end to end. Small log files are written with the project's writer into a
// temporary directory, the tool is run through RunTool, and its CSV or JSON output is parsed back
// and compared cell by cell or member by member. Helpers compute expected loudness as a power
// mean, split CSV into cells, and compare rows with NAN standing for an empty cell. The cases
// cover the time order of sub-values, the record cut at midnight, range bounds, JSON figures and
// verdicts, quoting of odd file names, IRT against ITU headings, failure statuses, and whether
// stats run on an exported range gives the exported figures.
ToolRun Export(std::vector<std::string> args)
{
    return RunTool("export", std::move(args));
}

double PowerMean(std::initializer_list<double> levels)
{
    // Each dB level becomes a power of 10^(l/10), the powers are averaged, and the mean goes back
    // to dB. For example, {-20, -30} gives 0.01 and 0.001, a mean of 0.0055, which is about -22.6
    // dB.
    double sum = 0;
    for (double l : levels)
        sum += std::pow(10.0, l / 10.0);
    return 10.0 * std::log10(sum / double(levels.size()));
}

std::vector<std::vector<std::string>> Cells(const std::string& csv)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line))
    {
        // Each row starts with one empty cell, and every comma opens a new one. So "a,,b" gives
        // {"a", "", "b"}. Quotes are not handled, so the test with a quoted name compares its
        // header as a plain string instead.
        std::vector<std::string> row(1);
        for (char c : line)
        {
            if (c == ',')
                row.emplace_back();
            else
                row.back() += c;
        }
        rows.push_back(row);
    }
    return rows;
}

// Expected rows: the time and the cells, NAN for an empty cell.
using Row = std::pair<std::string, std::vector<double>>;

void ExpectRows(const std::string& csv, const std::vector<std::string>& header, const std::vector<Row>& rows)
{
    const auto cells = Cells(csv);
    // One header line plus one line per expected row. The ASSERT stops the check before any row
    // past the end is indexed.
    ASSERT_EQ(cells.size(), rows.size() + 1) << csv;
    EXPECT_EQ(cells[0], header);
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        const auto& got = cells[r + 1];
        ASSERT_EQ(got.size(), rows[r].second.size() + 1) << csv;
        EXPECT_EQ(got[0], rows[r].first);
        for (std::size_t c = 0; c < rows[r].second.size(); ++c)
        {
            const double want = rows[r].second[c];
            // A comparison with NAN is always false, so an empty cell must be checked by isnan and
            // not by value.
            if (std::isnan(want))
                EXPECT_EQ(got[c + 1], "") << "column " << c + 1;
            else
                EXPECT_NEAR(std::strtod(got[c + 1].c_str(), nullptr), want, 1e-4) << "column " << c + 1;
        }
    }
}

const double E = NAN; // an empty cell

// Late: a plain file at 10:00 and a sub-value file into midnight, whose
// third record (23:59:59.800, time index 172800) is cut.
struct LateFiles
{
    std::string plain, sub;
};

LateFiles WriteLate(const TempDir& dir)
{
    LateFiles files{dir.File("Late_2010-03-01_10-00-00.ldf").utf8_string(),
                    dir.File("Late_2010-03-01_23-59-57.ldf").utf8_string()};
    LogLayout plain;
    plain.client = "Late";
    // The plain file writes one point per record and no sub-values.
    plain.logMode = 2;
    plain.step = 1;
    WriteLogFile(wxString::FromUTF8(files.plain), plain, {{At(10, 0, 0), "-6.0;-20.0"}});
    LogLayout sub;
    sub.client = "Late";
    // Each record holds five values per type. In WriteLate the first five are peaks and the last
    // five are momentary loudness.
    sub.valuesPerType = 5;
    WriteLogFile(wxString::FromUTF8(files.sub), sub,
                 {{At(23, 59, 58), "-9.0;-8.0;-7.0;-6.0;-5.0;-20.0;-20.0;-20.0;-20.0;-20.0"},
                  {At(23, 59, 59), "-4.0;-4.0;-4.0;-4.0;-4.0;-30.0;-30.0;-30.0;-30.0;-30.0"},
                  {At(23, 59, 59, 800), "-1.0;-1.0;-1.0;-1.0;-1.0;-10.0;-10.0;-10.0;-10.0;-10.0"}});
    return files;
}

// Files come in plot order, the 10:00 file before the 23:59:57 one. Only the sub-value file has a
// momentary column.
const std::vector<std::string> LATE_HEADER = {
    "time",
    "Late_2010-03-01_10-00-00 PEAK",
    "Late_2010-03-01_10-00-00 LOUDNESS ITU",
    "Late_2010-03-01_23-59-57 PEAK",
    "Late_2010-03-01_23-59-57 LOUDNESS ITU",
    "Late_2010-03-01_23-59-57 LOUDNESS momentary"};

} // namespace

TEST(LdfToolExport, CsvRowsByTimeUpToMidnight)
{
    TempDir dir;
    const LateFiles late = WriteLate(dir);
    // The mean of all ten momentary values of the first two records, which the ITU column reads at
    // 23:59:59.
    const double st2 = PowerMean({-20, -20, -20, -20, -20, -30, -30, -30, -30, -30});
    // Given in any order, the files come in the plot's order; sub-values at
    // their own times, points at their time index; nothing of the record
    // at midnight.
    const ToolRun r = Export({late.sub, late.plain});
    ASSERT_EQ(r.status, 0) << r.err;
    // Momentary sub-values fall 200 ms apart, ending at their record's time. For example, the
    // record at 23:59:58 puts -20 at 57.2 through 58.0, and the record's own point shares the 58.0
    // row.
    ExpectRows(r.out, LATE_HEADER,
               {{"10:00:00.000", {-6, -20, E, E, E}},
                {"23:59:57.200", {E, E, E, E, -20}},
                {"23:59:57.400", {E, E, E, E, -20}},
                {"23:59:57.600", {E, E, E, E, -20}},
                {"23:59:57.800", {E, E, E, E, -20}},
                {"23:59:58.000", {E, E, -5, -20, -20}},
                {"23:59:58.200", {E, E, E, E, -30}},
                {"23:59:58.400", {E, E, E, E, -30}},
                {"23:59:58.600", {E, E, E, E, -30}},
                {"23:59:58.800", {E, E, E, E, -30}},
                {"23:59:59.000", {E, E, -4, st2, -30}}});

    // Both ends of the range belong to it.
    const ToolRun part = Export({late.plain, late.sub, "--from", "23:59:58", "--to", "23:59:58", "--csv"});
    ASSERT_EQ(part.status, 0) << part.err;
    ExpectRows(part.out, LATE_HEADER, {{"23:59:58.000", {E, E, -5, -20, -20}}});
}

TEST(LdfToolExport, SubValuesBeforeMidnightAllReadTheFirstMillisecondInOneRow)
{
    TempDir dir;
    const wxString early = dir.File("Early_2010-03-01_00-00-00.ldf");
    LogLayout layout;
    layout.client = "Early";
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 0, 0, 0);
    layout.valuesPerType = 5;
    // One record at 00:00:00.300 whose five sub-values step back 200 ms: -0.5, -0.3, -0.1, +0.1
    // and +0.3 s. The three before midnight all read 00:00:00.001. The point itself goes to the
    // half-second index 00:00:00.500.
    WriteLogFile(early, layout, {{At(0, 0, 0, 300), "-10.0;-10.0;-10.0;-10.0;-10.0;-21.0;-22.0;-23.0;-24.0;-25.0"}});
    const ToolRun r = Export({early.utf8_string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // One row per time: of the three that share one, the last in file order.
    ExpectRows(r.out,
               {"time", "Early_2010-03-01_00-00-00 PEAK", "Early_2010-03-01_00-00-00 LOUDNESS ITU",
                "Early_2010-03-01_00-00-00 LOUDNESS momentary"},
               {{"00:00:00.001", {E, E, -23}},
                {"00:00:00.100", {E, E, -24}},
                {"00:00:00.300", {E, E, -25}},
                {"00:00:00.500", {-10, PowerMean({-21, -22, -23, -24, -25}), E}}});
}

TEST(LdfToolExport, JsonFiguresVerdictAndColumns)
{
    TempDir dir;
    const LateFiles late = WriteLate(dir);
    const ToolRun r = Export({late.plain, late.sub, "--json", "--profile", "ebu-r128"});
    ASSERT_EQ(r.status, 0) << r.err;
    const minijson::Value v = minijson::Parse(r.out);
    EXPECT_EQ(v["files"].items.size(), 2u);
    EXPECT_EQ(v["files"][1].text, "Late_2010-03-01_23-59-57.ldf");
    // With no range given, start and end span the whole day.
    EXPECT_EQ(v["start"].text, "00:00:00");
    EXPECT_EQ(v["end"].text, "24:00:00");
    // The largest peak among the kept records: -6, then -9 to -5, then -4. The cut record's -1 is
    // not counted.
    EXPECT_DOUBLE_EQ(v["tp_max"].number, -4.0);
    // Five momentary values of -20 and five of -30: -22.6 LUFS, inside the
    // band; the cut record's -10 counts nowhere.
    EXPECT_NEAR(v["integrated"].number, PowerMean({-20, -30}), 1e-4);
    EXPECT_DOUBLE_EQ(v["max_momentary"].number, -20.0);
    EXPECT_EQ(v["profile"]["key"].text, "ebu-r128");
    EXPECT_DOUBLE_EQ(v["profile"]["target"].number, -23.0);
    EXPECT_EQ(v["profile"]["max_short_term"].kind, minijson::Value::Null);
    EXPECT_EQ(v["overs"].number, 0);
    EXPECT_EQ(v["verdict"].text, "pass");
    EXPECT_TRUE(v["reasons"].items.empty());
    const auto& columns = v["columns"].items;
    ASSERT_EQ(columns.size(), 5u);
    for (std::size_t i = 0; i < columns.size(); ++i)
        EXPECT_EQ(columns[i]["heading"].text, LATE_HEADER[i + 1]);
    const auto& momentary = columns[4];
    ASSERT_EQ(momentary["times_ms"].items.size(), 10u);
    // 86397200 ms is 23:59:57.200, the first momentary sub-value, and 86399000 ms is 23:59:59.000,
    // the last.
    EXPECT_EQ(momentary["times_ms"][0].number, 86397200);
    EXPECT_EQ(momentary["times_ms"][9].number, 86399000);
    // The sixth level is the first value of the second record, -30.
    EXPECT_EQ(momentary["levels"][5].number, -30);

    // Without a profile: no verdict members at all.
    const minijson::Value plain = minijson::Parse(Export({late.sub, "--json"}).out);
    EXPECT_FALSE(plain.Has("verdict"));
    EXPECT_FALSE(plain.Has("profile"));
    EXPECT_TRUE(plain.Has("max_short_term"));
}

TEST(LdfToolExport, FigureJsonWithoutPointsAndNamesThatNeedEscaping)
{
    // The viewer's export: full paths from the file dialog, no points.
    TempDir dir;
    const LateFiles late = WriteLate(dir);
    DataLogFile file;
    ASSERT_TRUE(file.Open(wxString::FromUTF8(late.sub), 1));
    ASSERT_EQ(file.ReadHeader(), LOG_OK);
    auto data = NewCurveListData(file);
    LoadCurves(*data, file);
    wxArrayString names;
    names.Add("/logs/a \"quoted\", name\\x\t.ldf");
    std::ostringstream json, csv;
    // Time indices count half seconds, so 0 to 172800 is the whole day. NoProfile adds no verdict
    // members.
    WriteRangeJson({data.get()}, names, 0, 172800, {&NoProfile(), false}, json);
    const minijson::Value v = minijson::Parse(json.str());
    EXPECT_EQ(v["files"][0].text, "/logs/a \"quoted\", name\\x\t.ldf");
    EXPECT_FALSE(v.Has("columns"));
    EXPECT_FALSE(v.Has("verdict"));
    WriteRangeCsv({data.get()}, names, 0, 172800, csv);
    const std::string header = csv.str().substr(0, csv.str().find('\n'));
    // The heading drops the directory and ".ldf". Each heading cell is wrapped in quotes with its
    // quotes doubled, while the backslash and tab are left as they are.
    EXPECT_EQ(header, "time,\"a \"\"quoted\"\", name\\x\t PEAK\",\"a \"\"quoted\"\", name\\x\t LOUDNESS ITU\","
                      "\"a \"\"quoted\"\", name\\x\t LOUDNESS momentary\"");
}

// Records closer together than their sub-values reach back: the sub-values
// of one record fall between and onto those of the record before. Still one
// row per time, ascending; a time two records share holds the later one's.
TEST(LdfToolExport, CsvRowsAreInTimeOrderWhereRecordsOverlap)
{
    TempDir dir;
    const wxString path = dir.File("Over_2010-03-01_09-59-59.ldf");
    LogLayout layout;
    layout.client = "Over";
    layout.valuesPerType = 5;
    WriteLogFile(path, layout,
                 {{At(10, 0, 0), "-10.0;-10.0;-10.0;-10.0;-10.0;-21.0;-22.0;-23.0;-24.0;-25.0"},
                  {At(10, 0, 0, 500), "-9.0;-9.0;-9.0;-9.0;-9.0;-31.0;-32.0;-33.0;-34.0;-35.0"},
                  {At(10, 0, 0, 900), "-8.0;-8.0;-8.0;-8.0;-8.0;-41.0;-42.0;-43.0;-44.0;-45.0"}});
    const ToolRun r = Export({path.utf8_string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The ITU value at each point is the power mean of all momentary values up to that record.
    const double st1 = PowerMean({-21, -22, -23, -24, -25});
    const double st2 = PowerMean({-21, -22, -23, -24, -25, -31, -32, -33, -34, -35});
    const double st3 = PowerMean({-21, -22, -23, -24, -25, -31, -32, -33, -34, -35, -41, -42, -43, -44, -45});
    // The second record at 00.500 puts sub-values at 59.7, 59.9, 00.1, 00.3 and 00.5. The third
    // record at 00.900 covers 00.1 to 00.9, so it overwrites the second record's last three. Its
    // point at 00.900 lands on the half-second index 01.000.
    ExpectRows(r.out, {"time", "Over_2010-03-01_09-59-59 PEAK", "Over_2010-03-01_09-59-59 LOUDNESS ITU",
                       "Over_2010-03-01_09-59-59 LOUDNESS momentary"},
               {{"09:59:59.200", {E, E, -21}},
                {"09:59:59.400", {E, E, -22}},
                {"09:59:59.600", {E, E, -23}},
                {"09:59:59.700", {E, E, -31}},
                {"09:59:59.800", {E, E, -24}},
                {"09:59:59.900", {E, E, -32}},
                {"10:00:00.000", {-10, st1, -25}},
                {"10:00:00.100", {E, E, -41}},
                {"10:00:00.300", {E, E, -42}},
                {"10:00:00.500", {-9, st2, -43}},
                {"10:00:00.700", {E, E, -44}},
                {"10:00:00.900", {E, E, -45}},
                {"10:00:01.000", {-8, st3, E}}});
}

// Both loudness types are headed by the type they hold, IRT or ITU.
TEST(LdfToolExport, HeadingsTellIrtFromItuLoudness)
{
    TempDir dir;
    const wxString path = dir.File("Both_2010-03-01_08-00-00.ldf");
    LogLayout layout;
    layout.client = "Both";
    layout.logMode = 2;
    // Five types in one record, shown under the headings PEAK, RMS, QPPM, LOUDNESS IRT and
    // LOUDNESS ITU.
    layout.types = {0, 1, 2, 3, 4};
    WriteLogFile(path, layout, {{At(8, 0, 0), "-6.0;-12.0;-8.0;-24.0;-23.0"}});
    for (const char* format : {"--csv", "--json"})
    {
        SCOPED_TRACE(format);
        const ToolRun r = Export({path.utf8_string(), format});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> headings;
        if (std::string(format) == "--csv")
        {
            headings = Cells(r.out).at(0);
            // Drops the time cell so CSV and JSON give the same list.
            headings.erase(headings.begin());
        }
        else
        {
            const minijson::Value v = minijson::Parse(r.out);
            for (const minijson::Value& column : v["columns"].items)
                headings.push_back(column["heading"].text);
        }
        const std::vector<std::string> expected = {"Both_2010-03-01_08-00-00 PEAK", "Both_2010-03-01_08-00-00 RMS",
                                                   "Both_2010-03-01_08-00-00 QPPM",
                                                   "Both_2010-03-01_08-00-00 LOUDNESS IRT",
                                                   "Both_2010-03-01_08-00-00 LOUDNESS ITU"};
        EXPECT_EQ(headings, expected);
    }
}

TEST(LdfToolExport, Failures)
{
    TempDir dir;
    const LateFiles late = WriteLate(dir);
    const wxString other = dir.File("Other_2010-03-01_10-00-00.ldf");
    // Another client, so it cannot be combined with the Late files.
    WriteLogFile(other, LogLayout(), {});
    const wxString text = dir.File("Late_2010-03-01_11-00-00.ldf");
    // The name fits the Late client and day, but the bytes are not a log file.
    WriteBytes(text, {'n', 'o', 'p', 'e'});
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{late.sub, other.utf8_string()}, 64, "not the same client and day"},
        {{late.sub, text.utf8_string()}, 2, "not a loudness log file"},
        {{dir.File("Late_2010-03-01_12-00-00.ldf").utf8_string()}, 1, "cannot open file"},
        {{late.sub, "--json", "--profile", "loud"}, 64, "unknown profile 'loud'"},
        {{late.sub, "--profile", "ebu-r128"}, 64, "--profile needs --json"},
        {{late.sub, "--to", "25:00:00"}, 64, "invalid time"},
        {{late.sub, "--from", "12:00:00", "--to", "11:00:00"}, 64, "starts after it ends"},
        {{late.sub, "--xml"}, 64, "usage: ldftool export"},
        {{}, 64, "usage: ldftool export"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.err);
        const ToolRun r = Export(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Every failure writes nothing to standard output.
        EXPECT_EQ(r.out, "");
    }
}

namespace
{

// Studio1 from 10:00:01 to 10:00:20, five values per type every 200 ms, every
// value another: the figures change with each half second a range moves.
std::string WriteVaryingFile(const TempDir& dir)
{
    const wxString path = dir.File("Studio1_2010-03-01_10-00-00.ldf");
    LogLayout layout;
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 10, 0, 0);
    layout.valuesPerType = 5;
    layout.types = {0, 2, 4};
    LogRecords records;
    for (int r = 0; r < 20; ++r)
    {
        wxString text;
        for (int type = 0; type < 3; ++type)
            for (int k = 0; k < 5; ++k)
            {
                const int n = 5 * r + k;
                // n = 5r + k differs for every value, so no two values repeat. The third type
                // varies around -23 by up to 9, and the others around -6 by up to 6.
                const double level = type == 2 ? -23.0 + 9.0 * std::sin(0.37 * n) : -6.0 + 6.0 * std::sin(0.9 * n + type);
                // FromCDouble writes one decimal with a dot, whatever the locale.
                text << (type || k ? ";" : "") << wxString::FromCDouble(level, 1);
            }
        // Record r is stamped at 10:00:01 + r, so the 20 records run from 10:00:01 to 10:00:20.
        records.push_back({At(10, 0, 1 + r), text});
    }
    WriteLogFile(path, layout, records);
    return path.utf8_string();
}

} // namespace

// The range of an exported JSON, given to stats as it reads there, gives the
// exported figures: the times keep the half second the range holds.
TEST(LdfToolExport, StatsOnTheExportedRangeGivesTheExportedFigures)
{
    TempDir dir;
    const std::string path = WriteVaryingFile(dir);
    LoadedPlot plot;
    std::ostringstream loadErr;
    ASSERT_EQ(LoadPlot({path}, plot, loadErr), TOOL_OK) << loadErr.str();
    const LoudnessProfile* profile = FindProfile("ebu-r128");
    ASSERT_NE(profile, nullptr);
    // Time indices count half seconds, so 10:00:00 is 2 * 36000.
    const int s = 2 * 36000; // 10:00:00
    // Odd bounds such as s + 7 (10:00:03.5) test that the half second survives the round trip
    // through text.
    for (const auto& [start, end] : {std::pair{s + 7, s + 31}, std::pair{s + 9, s + 24}, std::pair{s + 4, s + 27},
                                     std::pair{s + 6, s + 30}})
    {
        SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end));
        std::ostringstream exported;
        wxArrayString names;
        names.Add(wxString::FromUTF8(path));
        WriteRangeJson(plot.files, names, start, end, {profile, false}, exported);
        const minijson::Value e = minijson::Parse(exported.str());
        const ToolRun r = RunTool("stats", {path, "--from", e["start"].text, "--to", e["end"].text, "--json",
                                            "--profile", "ebu-r128"});
        // Stats may exit with 3 as well as 0, so either is accepted before its JSON is read.
        ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;
        const minijson::Value st = minijson::Parse(r.out);
        // At least 15 members, so the comparison below cannot pass on an empty object.
        ASSERT_GE(st.members.size(), 15u) << r.out;
        // Every member stats writes must appear in the export with the same kind, the exact same
        // number and text, and the same number of items.
        for (const auto& [key, value] : st.members)
        {
            SCOPED_TRACE(key);
            ASSERT_TRUE(e.Has(key)) << exported.str();
            const minijson::Value& want = e[key];
            EXPECT_EQ(value.kind, want.kind);
            EXPECT_EQ(value.number, want.number);
            EXPECT_EQ(value.text, want.text);
            EXPECT_EQ(value.items.size(), want.items.size());
        }
        // And export itself takes the same times.
        const ToolRun again = Export({path, "--json", "--profile", "ebu-r128", "--from", e["start"].text, "--to",
                                      e["end"].text});
        ASSERT_EQ(again.status, 0) << again.err;
        const minijson::Value a = minijson::Parse(again.out);
        // Running export again on the start and end text it wrote gives back the same bounds,
        // length and integrated loudness.
        for (const char* key : {"start", "end", "length"})
            EXPECT_EQ(a[key].text, e[key].text) << key;
        EXPECT_EQ(a["integrated"].number, e["integrated"].number);
    }
}
