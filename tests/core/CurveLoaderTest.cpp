// Reading log files into curve data: both modes, the short-term level, the
// midnight cut, damaged headers, the diagnostic dump and the plot grouping.

#include "TestFiles.h"
#include "core/CurveFollower.h"
#include "core/CurveLoader.h"
#include "core/RangeFigures.h"
#include "core/Smoothing.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace logtest;

using CurveLoaderTest = NoAssertTest;

std::unique_ptr<CurveListData> Load(const wxString& path, const LoadOptions& options = {})
{
    DataLogFile file;
    EXPECT_TRUE(file.Open(path, 1));
    EXPECT_EQ(file.ReadHeader(), LOG_OK);
    std::unique_ptr<CurveListData> data = NewCurveListData(file);
    LoadCurves(*data, file, options);
    return data;
}

// n copies of a level, joined as the meters write them.
wxString Repeat(const char* level, int n)
{
    wxString text;
    for (int i = 0; i < n; ++i)
        text << (i ? ";" : "") << level;
    return text;
}

double PowerMeanDb(std::initializer_list<std::pair<int, double>> countAndLevel)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& [count, level] : countAndLevel)
    {
        sum += count * std::pow(10.0, level / 10.0);
        n += count;
    }
    return 10.0 * std::log10(sum / n);
}

TEST_F(CurveLoaderTest, RecordsFromTheNextMidnightOnAreNotPlotted)
{
    struct Case
    {
        RecordTime time;
        bool subValues;
        bool plotted;
    } cases[] = {
        {At(23, 59, 59, 700), false, true},  {At(23, 59, 59, 749), false, true},
        {At(23, 59, 59, 750), false, false}, {At(23, 59, 59, 800), false, false},
        {At(23, 59, 59, 700), true, true},   {At(23, 59, 59, 800), true, false},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.time.millisecond) + (c.subValues ? " sub-values" : ""));
        LogLayout layout;
        layout.valuesPerType = c.subValues ? 5 : 1;
        const int n = layout.valuesPerType;
        const wxString path = dir.File("midnight.ldf");
        WriteLogFile(path, layout,
                     {{At(12, 0, 0), Repeat("-1.0", n) + ";" + Repeat("-2.0", n)},
                      {c.time, Repeat("-3.0", n) + ";" + Repeat("-4.0", n)},
                      {At(23, 59, 59, 999), Repeat("-5.0", n) + ";" + Repeat("-6.0", n)}});
        const auto data = Load(path);
        const int ms = 86399000 + c.time.millisecond;
        if (c.plotted)
        {
            EXPECT_EQ(data->m_numPoints, 2);
            EXPECT_EQ(data->m_timeIndex[1][1], 172799);
            EXPECT_EQ(data->m_levels[0][1], -3.0f);
            EXPECT_EQ(data->m_lastTimeMs, 86399999);
        }
        else
        {
            EXPECT_EQ(data->m_numPoints, 1);
            EXPECT_EQ(data->m_lastTimeMs, ms);
        }
        EXPECT_EQ(data->m_subLevels.size(), c.subValues ? std::size_t(data->m_numPoints * n) : 0u);
    }
}

TEST_F(CurveLoaderTest, PlainModeReadsEachFieldFromItsStart)
{
    TempDir dir;
    const wxString path = dir.File("plain.ldf");
    LogLayout layout;
    layout.logMode = 2;
    layout.types = {0, 2, 4};
    // Damaged fields: text, empty, missing (a field past the end reads as
    // the first), and blanks around numbers.
    WriteLogFile(path, layout,
                 {{At(6, 0, 0, 250), "-12.5;-99.0;-23.0"},
                  {At(6, 0, 1, 499), "-1.5;abc;;"},
                  {At(6, 0, 2, 500), "-7.0"},
                  {At(6, 0, 3), " -3.0;-4.0 ; 5"}});
    const auto data = Load(path);

    ASSERT_EQ(data->m_numPoints, 4);
    EXPECT_EQ(data->m_subMode, -1);
    EXPECT_TRUE(data->m_subLevels.empty());
    EXPECT_EQ(data->m_firstTimeMs, 21600250);
    EXPECT_EQ(data->m_lastTimeMs, 21603000);
    const int types[] = {0, 2, 4, -1, -1, -1, -1, -1};
    for (int j = 0; j < MAX_LOG_TYPES; ++j)
        EXPECT_EQ(data->m_channelTypes[j], types[j]);

    const float levels[4][3] = {
        {-12.5f, -99.0f, -23.0f}, {-1.5f, 0.0f, 0.0f}, {-7.0f, -7.0f, -7.0f}, {-3.0f, -4.0f, 5.0f}};
    const int times[4] = {43201, 43203, 43205, 43206};
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_EQ(data->m_levels[j][i], levels[i][j]) << "point " << i << " channel " << j;
            EXPECT_EQ(data->m_timeIndex[j][i], times[i]) << "point " << i << " channel " << j;
        }
    }
}

TEST_F(CurveLoaderTest, ShortTermLevelOfTheSubValues)
{
    struct Case
    {
        const char* name;
        std::uint8_t step;
        int n;
        std::vector<const char*> loudness; // per record, n times
        std::vector<double> expected;      // the loudness point of each record
        int subMode;
    } cases[] = {
        {"5 values at 200 ms", 0, 5, {"-20.0", "-30.0"}, {-20.0, PowerMeanDb({{5, -20}, {5, -30}})}, 0},
        {"10 values at 100 ms", 3, 10, {"-20.0", "-30.0", "-30.0"},
         {-20.0, PowerMeanDb({{10, -20}, {10, -30}}), PowerMeanDb({{10, -20}, {20, -30}})}, 1},
        // 3n is beyond the window of 15: the whole window.
        {"10 values at 200 ms", 0, 10, {"-20.0", "-30.0"}, {-20.0, PowerMeanDb({{5, -20}, {10, -30}})}, 0},
        // 3n = 6: the newest entries, the last three seconds.
        {"2 values", 0, 2,
         {"-20.0", "-20.0", "-20.0", "-20.0", "-30.0", "-30.0", "-30.0", "-30.0"},
         {-20, -20, -20, -20, PowerMeanDb({{4, -20}, {2, -30}}), PowerMeanDb({{2, -20}, {4, -30}}),
          -30, -30},
         0},
        {"4 values at 100 ms", 3, 4, {"-20.0", "-20.0", "-20.0", "-30.0"},
         {-20, -20, -20, PowerMeanDb({{8, -20}, {4, -30}})}, 1},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogLayout layout;
        layout.step = c.step;
        layout.valuesPerType = std::uint8_t(c.n);
        layout.types = {0, 4};
        LogRecords records;
        for (std::size_t i = 0; i < c.loudness.size(); ++i)
            records.push_back({At(10, 0, int(i) + 1), Repeat("-9.0", c.n) + ";" + Repeat(c.loudness[i], c.n)});
        const wxString path = dir.File("sub.ldf");
        WriteLogFile(path, layout, records);
        const auto data = Load(path);

        EXPECT_EQ(data->m_subMode, c.subMode);
        ASSERT_EQ(data->m_numPoints, int(c.expected.size()));
        ASSERT_EQ(data->m_subLevels.size(), c.loudness.size() * c.n);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_NEAR(data->m_levels[1][i], c.expected[i], 1e-4) << "record " << i;
            EXPECT_EQ(data->m_levels[0][i], -9.0f);
            EXPECT_EQ(data->m_subLevels[i * c.n], float(std::atof(c.loudness[i])));
        }
    }
}

TEST_F(CurveLoaderTest, SubValueTimesAndOtherChannels)
{
    TempDir dir;
    const wxString path = dir.File("times.ldf");
    LogLayout layout;
    layout.valuesPerType = 5;
    layout.types = {0, 2, 4};
    WriteLogFile(path, layout,
                 {{At(0, 0, 0, 300), "-12.0;-3.5;-7.0;-20.0;-9.0;-300;-250;-201;-999;-1e3;" + Repeat("-23.0", 5)},
                  {At(10, 0, 1), Repeat("-1.0", 10) + ";" + Repeat("-24.0", 5)}});
    const auto data = Load(path);

    // Sub-values before midnight are stamped 1 ms; the first time is not.
    EXPECT_EQ(data->m_firstTimeMs, 300 - 800);
    EXPECT_EQ(data->m_lastTimeMs, 36001000);
    const std::vector<int> times = {1, 1, 1, 100, 300, 36000200, 36000400, 36000600, 36000800, 36001000};
    EXPECT_EQ(data->m_subTimes, times);
    // PEAK and QPPM take their largest value, at least -200.
    EXPECT_EQ(data->m_levels[0][0], -3.5f);
    EXPECT_EQ(data->m_levels[1][0], -200.0f);
    EXPECT_EQ(data->m_levels[0][1], -1.0f);
    EXPECT_EQ(data->m_timeIndex[2][0], 1);
}

TEST_F(CurveLoaderTest, ReportsProgressEvery256Records)
{
    TempDir dir;
    const wxString path = dir.File("long.ldf");
    LogRecords records;
    for (int i = 0; i < 600; ++i)
        records.push_back({At(i / 3600, i / 60 % 60, i % 60), "-1.0;-2.0"});
    WriteLogFile(path, LogLayout(), records);
    std::vector<std::pair<unsigned, unsigned>> calls;
    LoadOptions options;
    options.progress = [&](unsigned done, unsigned total) { calls.push_back({done, total}); };
    const auto data = Load(path, options);
    EXPECT_EQ(data->m_numPoints, 600);
    const std::vector<std::pair<unsigned, unsigned>> expected = {{256, 600}, {512, 600}};
    EXPECT_EQ(calls, expected);
}

// A header that announces billions of records must not size anything.
TEST_F(CurveLoaderTest, ArraysAreSizedByTheRecordsTheFileHolds)
{
    RawHeader h;
    h.count = 0xFFFFFFFFu;
    Bytes b = h.Build();
    b.Record(At(1, 0, 0), "-1.0;-2.0  ").Record(At(1, 0, 1), "-3.0;-4.0  ").Record(At(1, 0, 2), "-5.0;-6.0  ");
    TempDir dir;
    const wxString path = dir.File("damaged.ldf");
    WriteBytes(path, b.Get());

    const auto data = Load(path);
    EXPECT_EQ(data->m_numPoints, 3);
    // No more than records of the least size (11 bytes) could fit.
    EXPECT_LE(data->m_levels[0].size(), 66u / 11u);
    EXPECT_EQ(data->m_levels[1][2], -6.0f);

    // Made from the header's count instead, the loader still stops at the content.
    DataLogFile file;
    ASSERT_TRUE(file.Open(path, 1));
    ASSERT_EQ(file.ReadHeader(), LOG_OK);
    CurveListData byHeader(2, 10);
    LoadCurves(byHeader, file);
    EXPECT_EQ(byHeader.m_numPoints, 3);
}

// Crafted headers: eight loudness types of 255 values ask for 2040 sub-values
// a record, which short records do not hold, whatever the record size field
// says. What the loader and a follower keep must follow the records' own
// texts: at most a sub-value per byte of the file, and a follower makes room
// for the rest of the day at the pace the records set, not the header's.
TEST_F(CurveLoaderTest, MemoryIsBoundedByWhatTheRecordsHold)
{
    constexpr unsigned RECORDS = 2000;
    constexpr unsigned MORE = 500;
    constexpr std::size_t DAY_RECORDS = 172802; // the most a follower makes room for
    const struct
    {
        std::uint8_t recordSize;
        const char* text;
        std::size_t fields; // sub-values a record adds
    } cases[] = {
        {0, "", 1},
        {255, "", 1},
        {255, ";;;;;;;;", 9},
        {255, "-20.5;-21.5", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "record size " << int(c.recordSize) << ", text \"" << c.text << '"');
        RawHeader h;
        h.count = RECORDS + MORE;
        h.recordSize = c.recordSize;
        h.valuesPerType = 255;
        h.types.assign(8, 4);
        Bytes b = h.Build();
        for (unsigned i = 0; i < RECORDS + MORE; ++i)
        {
            if (i == RECORDS)
            {
                TempDir dir;
                const wxString path = dir.File("crafted.ldf");
                WriteBytes(path, b.Get());
                const auto data = Load(path);
                EXPECT_EQ(data->m_numPoints, int(RECORDS));
                EXPECT_EQ(data->m_subLevels.size(), RECORDS * c.fields);
                EXPECT_LE(data->m_subLevels.capacity(), b.Size());
                EXPECT_LE(data->m_subTimes.capacity(), b.Size());
            }
            b.Record(At(1, int(i / 60 % 60), int(i % 60)), c.text);
        }

        // Followed while it grows by MORE records.
        TempDir dir;
        const wxString path = dir.File("crafted.ldf");
        const std::vector<unsigned char>& all = b.Get();
        const std::size_t firstPart = all.size() - MORE * (11 + std::strlen(c.text));
        WriteBytes(path, std::vector<unsigned char>(all.begin(), all.begin() + std::ptrdiff_t(firstPart)));
        DataLogFile file;
        ASSERT_TRUE(file.Open(path, 1));
        ASSERT_EQ(file.ReadHeader(), LOG_OK);
        auto data = NewCurveListData(file);
        CurveFollower follower;
        follower.Load(*data, file, path, AverageWindowFor("Off", 4, 0));
        ASSERT_EQ(data->m_numPoints, int(RECORDS));
        WriteBytes(path, all);
        EXPECT_EQ(follower.Step(), FollowResult::Grew);
        EXPECT_EQ(data->m_numPoints, int(RECORDS + MORE));
        EXPECT_EQ(data->m_subLevels.size(), (RECORDS + MORE) * c.fields);
        EXPECT_LE(data->m_subLevels.capacity(), (RECORDS + DAY_RECORDS) * c.fields);
        EXPECT_LE(data->m_subTimes.capacity(), (RECORDS + DAY_RECORDS) * c.fields);
    }
}

// The same records under a header of their own values per type and under one
// of 255: the sub-values kept are the same, and so, within the growth of one
// block, is the room made for them. The file's bytes are no measure: a
// record's text is ten times the sub-values it holds.
TEST_F(CurveLoaderTest, SubValueRoomFollowsTheRecordsNotTheHeader)
{
    constexpr unsigned RECORDS = 5000;
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> types;
        int valuesPerType; // what the texts hold
    } cases[] = {
        {"loudness alone", {4}, 3},
        {"peak, quasi-peak and loudness", {0, 2, 4}, 3},
        {"loudness first", {4, 0}, 2},
    };
    for (const auto& c : cases)
    {
        const int fields = int(c.types.size()) * c.valuesPerType;
        const wxString text = Repeat("-20.123456789", fields);
        std::size_t kept[2] = {};
        std::size_t room[2] = {};
        for (int pass = 0; pass < 2; ++pass)
        {
            const int declared = pass == 0 ? c.valuesPerType : 255;
            SCOPED_TRACE(testing::Message() << c.what << ", " << declared << " values per type");
            RawHeader h;
            h.count = RECORDS;
            h.recordSize = std::uint8_t(11 + text.length());
            h.valuesPerType = std::uint8_t(declared);
            h.types = c.types;
            Bytes b = h.Build();
            for (unsigned i = 0; i < RECORDS; ++i)
                b.Record(At(1 + int(i / 3600), int(i / 60 % 60), int(i % 60)), text.utf8_string());
            TempDir dir;
            const wxString path = dir.File("Studio1_2010-03-01_01-00-00.ldf");
            WriteBytes(path, b.Get());
            const auto data = Load(path);
            ASSERT_EQ(data->m_numPoints, int(RECORDS));
            kept[pass] = data->m_subLevels.size();
            room[pass] = std::max(data->m_subLevels.capacity(), data->m_subTimes.capacity());
        }
        SCOPED_TRACE(c.what);
        // Under 255 values per type the loudness type's fields lie beyond the
        // text unless it comes first.
        EXPECT_EQ(kept[0], std::size_t(RECORDS) * c.valuesPerType);
        EXPECT_EQ(kept[1], c.types.front() == 4 ? std::size_t(RECORDS) * fields : 0u);
        for (int pass = 0; pass < 2; ++pass)
            EXPECT_LE(room[pass], kept[pass] + 1024u * fields) << "pass " << pass;
    }
}

// A foreign writer that leaves its texts unpadded: every record is read, the
// last one too, whatever the padded length says.
TEST_F(CurveLoaderTest, UnpaddedRecordsAreReadToTheEnd)
{
    RawHeader h;
    h.count = 20;
    Bytes b = h.Build();
    for (int i = 0; i < 19; ++i)
        b.Record(At(9, 0, i), "-6.0;-23.0");
    b.Record(At(9, 0, 19), "-0.5;-20.0");
    // Followed by a record cut in its text: not part of the file's records.
    b.Record(At(9, 0, 20), "", 40);
    TempDir dir;
    const wxString path = dir.File("foreign.ldf");
    WriteBytes(path, b.Get());

    const auto data = Load(path);
    ASSERT_EQ(data->m_numPoints, 20);
    EXPECT_EQ(data->m_levels[0][19], -0.5f);
    EXPECT_EQ(data->m_timeIndex[0][19], (9 * 3600 + 19) * 2);
    EXPECT_EQ(UpdateAverages({data.get()}, 0, 172800, true).tpMax, -0.5f);
}

// Log modes 0 to 3 plot one value per type: the first of each type's values.
TEST_F(CurveLoaderTest, PlainFilesTakeTheFirstValueOfEachType)
{
    TempDir dir;
    const wxString path = dir.File("plain2.ldf");
    for (std::uint8_t mode : {0, 1, 2, 3})
    {
        SCOPED_TRACE(int(mode));
        LogLayout layout;
        layout.logMode = mode;
        layout.valuesPerType = 2;
        layout.types = {0, 2, 4};
        WriteLogFile(path, layout, {{At(6, 0, 0), "-1.0;-2.0;-10.0;-11.0;-23.0;-24.0"}});
        const auto data = Load(path);
        ASSERT_EQ(data->m_numPoints, 1);
        EXPECT_EQ(data->m_subMode, -1);
        EXPECT_EQ(data->m_levels[0][0], -1.0f);
        EXPECT_EQ(data->m_levels[1][0], -10.0f);
        EXPECT_EQ(data->m_levels[2][0], -23.0f);
    }
}

// "nan", "inf" and numbers beyond the float range are no readings, and
// levels far beyond any meter's range still give finite figures, smoothed or
// not.
TEST_F(CurveLoaderTest, NoPointAndNoFigureIsEverNonFinite)
{
    const struct
    {
        const char* name;
        std::uint8_t valuesPerType;
        std::vector<const char*> texts; // repeated over 12 records
    } cases[] = {
        {"plain", 1, {"nan;inf", "1e39;-inf", "3e38;3e38", "-3e38;-3e38", "-1.0;-23.0"}},
        {"sub-values", 5,
         {"nan;nan;nan;nan;nan;inf;-inf;1e39;-1e39;nan", "1;2;3;4;5;3e38;3e38;3e38;3e38;3e38",
          "1;2;3;4;5;-3e38;-3e38;-3e38;-3e38;-3e38", "-1;-1;-1;-1;-1;-23;-23;-23;-23;-23"}},
    };
    constexpr int RECORDS = 12;
    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_06-00-00.ldf");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A padded writer would refuse the long texts; the reader must cope.
        RawHeader h;
        h.count = RECORDS;
        h.recordSize = 0;
        h.valuesPerType = c.valuesPerType;
        Bytes b = h.Build();
        for (int i = 0; i < RECORDS; ++i)
            b.Record(At(6, 0, i), c.texts[std::size_t(i) % c.texts.size()]);
        WriteBytes(path, b.Get());

        // "8" smooths log mode 4 over h = 4 points on each side.
        for (const char* window : {"Off", "8"})
        {
            SCOPED_TRACE(window);
            const auto data = Load(path);
            ASSERT_EQ(data->m_numPoints, RECORDS);
            SmoothLoudness(*data, AverageWindowFor(window, 4, 0));
            if (std::string(window) == "Off")
            {
                // The first record's loudness texts read as 0.
                EXPECT_EQ(data->m_levels[1][0], 0.0f);
            }
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < RECORDS; ++i)
                    EXPECT_TRUE(std::isfinite(data->m_levels[j][std::size_t(i)]))
                        << "channel " << j << " point " << i;
            for (float v : data->m_subLevels)
                EXPECT_TRUE(std::isfinite(v));

            for (const auto& [from, to] : {std::pair{0, 172800}, std::pair{43200, 43202}})
            {
                const RangeFigures f = UpdateAverages({data.get()}, from, to, true);
                for (float v : {f.tpMax, f.qppmMax, f.irt, f.ituNoGate[0], f.ituNoGate[1], f.ituNoGate[2]})
                    EXPECT_TRUE(std::isfinite(v)) << from << ".." << to;
            }
        }
    }
}

TEST_F(CurveLoaderTest, FilesWithoutChannelsOrRecords)
{
    TempDir dir;
    LogLayout layout;
    layout.types = {};
    const wxString none = dir.File("none.ldf");
    WriteLogFile(none, layout, {{At(8, 0, 0), ""}, {At(8, 0, 1), ""}});
    const auto data = Load(none);
    EXPECT_EQ(data->m_channelCount, 0);
    EXPECT_EQ(data->m_numPoints, 2);
    EXPECT_EQ(data->m_lastTimeMs, 28801000);
    for (int type : data->m_channelTypes)
        EXPECT_EQ(type, -1);
    EXPECT_EQ(AverageItemsFor(*data), std::vector<int>{FIGURE_RANGE_TIMES});

    // No records: the channels still have their types for the curves.
    const wxString empty = dir.File("empty.ldf");
    WriteLogFile(empty, LogLayout(), {});
    const auto nothing = Load(empty);
    EXPECT_EQ(nothing->m_numPoints, 0);
    EXPECT_EQ(nothing->m_channelTypes[0], 0);
    EXPECT_EQ(nothing->m_channelTypes[1], 4);
}

TEST(DumpFileName, StaysASingleNameInItsDirectory)
{
    const wxDateTime start(1, wxDateTime::Mar, 2010, 8, 30, 0);
    const struct
    {
        wxString client;
        wxString expected;
    } cases[] = {
        {"Studio1", "Studio1_2010-03-01_08-30-00.txt"},
        {"Stu dio:1", "Stu_dio-1_2010-03-01_08-30-00.txt"},
        {"../etc/passwd", "___etc_passwd_2010-03-01_08-30-00.txt"},
        {"..", "___2010-03-01_08-30-00.txt"},
        {".hidden", "_hidden_2010-03-01_08-30-00.txt"},
        {"a\\b", "a_b_2010-03-01_08-30-00.txt"},
        {wxString("x\ty\n") + wxUniChar(0x7F) + wxUniChar(0x85), "x_y____2010-03-01_08-30-00.txt"},
        {wxString::FromUTF8("Übertragung.1"), wxString::FromUTF8("Übertragung.1_2010-03-01_08-30-00.txt")},
        {"", "_2010-03-01_08-30-00.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DumpFileName(c.client, start), c.expected) << c.client.utf8_string();
    EXPECT_EQ(DumpFileName("Studio1", wxDateTime()), "Studio1_0000-00-00_00-00-00.txt");
}

TEST_F(CurveLoaderTest, DumpHoldsEveryRecordReadWithCrLf)
{
    TempDir dir;
    const wxString path = dir.File("dumped.ldf");
    LogLayout layout;
    layout.client = "../up";
    WriteLogFile(path, layout,
                 {{At(12, 0, 0), "-12.3;-23.4"},
                  {At(23, 59, 59, 800), "-1.5;-9.0"},
                  {At(23, 59, 59, 900), "-1.0;-2.0"}});
    const wxString out = dir.File("out");
    ASSERT_TRUE(wxMkdir(out));
    LoadOptions options;
    options.dump = true;
    options.dumpDir = out;
    Load(path, options);

    wxArrayString written;
    wxDir::GetAllFiles(dir.Path(), &written);
    ASSERT_EQ(written.size(), 2u);
    const wxString dump = out + "/___up_2010-03-01_08-30-00.txt";
    EXPECT_EQ(ReadText(dump), "00000 - 12:00:00.000 -12.3;-23.4 #11\r\n"
                              "00001 - 23:59:59.800 -1.5;-9.0   #11\r\n");
}

TEST(SameClientAndDay, KeepsOnlyFilesOfOneClientAndDay)
{
    wxArrayString plot;
    EXPECT_TRUE(SameClientAndDay("Other_2010-03-02_06-00-00.ldf", plot));
    plot.Add("Radio_2010-03-01_05-00-00.ldf");
    plot.Add("Studio_2010-03-01_06-00-00.ldf");
    const struct
    {
        const char* name;
        bool same;
    } cases[] = {
        {"Studio_2010-03-01_08-00-00.ldf", true},  {"Radio_2010-03-01_23-00-00.ldf", true},
        {"Studio_2010-03-02_06-00-00.ldf", false}, {"Other_2010-03-01_06-00-00.ldf", false},
        {"studio_2010-03-01_06-00-00.ldf", false}, {"Studio", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameClientAndDay(c.name, plot), c.same) << c.name;

    // Full paths from the file dialog, in a directory whose name has underscores.
    wxArrayString paths;
    paths.Add("/home/on_air/logs/Studio_2010-03-01_06-00-00.ldf");
    EXPECT_TRUE(SameClientAndDay("/home/on_air/logs/Studio_2010-03-01_08-00-00.ldf", paths));
    EXPECT_TRUE(SameClientAndDay("/srv/other/Studio_2010-03-01_08-00-00.ldf", paths));
    EXPECT_FALSE(SameClientAndDay("/home/on_air/logs/Studio_2010-03-02_06-00-00.ldf", paths));
    EXPECT_FALSE(SameClientAndDay("/home/on_air/logs/Radio_2010-03-01_06-00-00.ldf", paths));
}

} // namespace
