// ldftool watch driven round by round: each round the test writes records,
// the command prints the figures of the day so far, which must be what stats
// prints for the file as it is then.

#include "LdfTool.h"
#include "TestFiles.h"
#include "WatchCommand.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace
{

using namespace logtest;

// Runs the stats command in-process on the given file and options with "--json" appended, and
// returns what it printed; a status other than TOOL_OK is recorded as a test failure with the
// error text, and the output is returned all the same.
std::string StatsJson(const std::vector<std::string>& args)
{
    std::vector<std::string> full{"stats"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--json");
    std::ostringstream out, err;
    EXPECT_EQ(RunLdfTool(full, out, err), TOOL_OK) << err.str();
    return out.str();
}

// Each line keeps its newline, and a last line without one gets one, so the list compares directly
// with a list of StatsJson results.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// Each test gets a fresh file whose header is written in SetUp, so Write can append records to it
// while watch reads the same path.
class WatchTest : public NoAssertTest
{
protected:
    void SetUp() override
    {
        NoAssertTest::SetUp();
        m_path = m_dir.File("Studio1_2010-03-01_08-30-00.ldf");
        // Five values for each of the three types, so each record carries the 15 values Write
        // produces.
        m_layout.valuesPerType = 5;
        m_layout.types = {0, 2, 4};
        ASSERT_TRUE(m_file.Open(m_path, 2));
        m_file.m_clientName = m_layout.client;
        m_file.m_startTime = m_layout.start;
        m_file.m_valuesPerType = m_layout.valuesPerType;
        m_file.m_logMode = m_layout.logMode;
        // The type count must match the three entries copied from the layout below.
        m_file.m_typeCount = 3;
        for (int i = 0; i < 3; ++i)
            m_file.m_types[i] = m_layout.types[std::size_t(i)];
        ASSERT_TRUE(m_file.WriteHeader());
    }

    // Appends count records, one second apart, continuing from m_written so later calls extend the
    // same day. Seconds start at 30600, which is 08:30:00; for example m_written 65 gives s =
    // 30665, that is 8 h, 31 min, 5 s, so 08:31:05.
    void Write(int count)
    {
        for (int i = 0; i < count; ++i, ++m_written)
        {
            wxString text;
            for (int v = 0; v < 15; ++v)
                text << (v ? ";" : "")
                     << wxString::Format("%.1f", -28.0 + 9.0 * std::sin(0.07 * (5 * m_written + v)));
            const int s = 30600 + m_written;
            ASSERT_TRUE(m_file.WriteRecord(At(s / 3600, s / 60 % 60, s % 60), text));
        }
    }

    TempDir m_dir;
    wxString m_path;
    LogLayout m_layout;
    DataLogFile m_file;
    int m_written = 0;
};

// The second pass reuses the fixture's file, so it starts with all of the first pass's records
// plus 10 more.
TEST_F(WatchTest, EveryRoundPrintsWhatStatsPrintsForTheFileAsItIsThen)
{
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--from", "08:31:00"}})
    {
        SCOPED_TRACE(extra.empty() ? "whole day" : "from 08:31:00");
        Write(10);
        std::vector<std::string> args{m_path.utf8_string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> expected{StatsJson(args)};

        int rounds = 0;
        WatchControl control;
        // Runs between two prints: it appends 1, 8, 15 and so on records, then takes what stats
        // says of the file at that moment as the next expected line.
        control.wait = [&] {
            Write(1 + rounds * 7);
            expected.push_back(StatsJson(args));
            ++rounds;
        };
        // After the twelfth wait the watch stops, so its output must hold 13 lines: the first
        // print and one for each round.
        control.stop = [&] { return rounds == 12; };

        std::vector<std::string> watchArgs = args;
        watchArgs.push_back("--json");
        std::ostringstream out, err;
        // ASSERT rather than EXPECT, so that a failed run is not followed by a comparison of its
        // output.
        ASSERT_EQ(RunWatch(watchArgs, out, err, control), TOOL_OK) << err.str();
        EXPECT_EQ(Lines(out.str()), expected);
        EXPECT_EQ(err.str(), "");
    }
}

// Without --from or --to the line opens with the whole day as its range, and after 45 records the
// last line must carry an EBU-I figure rather than dashes.
TEST_F(WatchTest, TextModePrintsOneLinePerRound)
{
    Write(30);
    int rounds = 0;
    WatchControl control;
    control.wait = [&] {
        Write(5);
        ++rounds;
    };
    control.stop = [&] { return rounds == 3; };
    std::ostringstream out, err;
    ASSERT_EQ(RunWatch({m_path.utf8_string()}, out, err, control), TOOL_OK);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 17), "00:00:00-24:00:00");
    EXPECT_NE(lines[3].find("EBU-I "), std::string::npos);
    EXPECT_EQ(lines[3].find("---"), std::string::npos) << lines[3];
}

TEST(WatchArgs, BadArgumentsAreRefusedAsStatsRefusesThem)
{
    // Each case must be refused as a usage error with a message; the message streamed on failure
    // is the argument count, which tells the cases apart.
    const std::vector<std::vector<std::string>> bad{
        {}, {"--json"}, {"x.ldf", "--from"}, {"x.ldf", "--from", "25:00:00"}, {"x.ldf", "--to", "10:00:00"}};
    for (const auto& args : bad)
    {
        std::ostringstream out, err;
        std::vector<std::string> full{"watch"};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(RunLdfTool(full, out, err), TOOL_USAGE) << full.size();
        EXPECT_FALSE(err.str().empty());
    }
    // A file that cannot be opened gets its own status, not TOOL_USAGE.
    std::ostringstream out, err;
    EXPECT_EQ(RunLdfTool({"watch", "/nonexistent/Studio1_2010-03-01_08-30-00.ldf"}, out, err),
              TOOL_CANNOT_OPEN);
}

} // namespace

namespace
{

// The fixture's records, written whole into a file of its own.
void WriteRecords(const wxString& path, int count)
{
    // Uses the same values and times as the fixture's Write starting from record 0, so
    // WriteRecords(path, n) gives the first n records of that sequence, written as a new file
    // rather than appended.
    LogLayout layout;
    layout.valuesPerType = 5;
    layout.types = {0, 2, 4};
    LogRecords records;
    for (int i = 0; i < count; ++i)
    {
        wxString text;
        for (int v = 0; v < 15; ++v)
            text << (v ? ";" : "") << wxString::Format("%.1f", -28.0 + 9.0 * std::sin(0.07 * (5 * i + v)));
        const int s = 30600 + i;
        records.push_back({At(s / 3600, s / 60 % 60, s % 60), text});
    }
    WriteLogFile(path, layout, records);
}

} // namespace

// A followed file that is emptied, cut inside its header or replaced by a
// directory cannot be read now: said once, the figures read so far kept and
// marked stale, and followed again once it can be read.
TEST(WatchUnreadable, SaysSoOnceAndGoesOnWhenTheFileCanBeReadAgain)
{
    const struct
    {
        const char* name;
        std::function<void(const wxString&)> spoil;
    } cases[] = {
        {"emptied", [](const wxString& path) { WriteBytes(path, {}); }},
        {"cut inside the header",
         [](const wxString& path) {
             std::vector<unsigned char> bytes = ReadBytes(path);
             // Keeps only the first 30 bytes.
             bytes.resize(30);
             WriteBytes(path, bytes);
         }},
        {"replaced by a directory",
         [](const wxString& path) {
             ASSERT_TRUE(wxRemoveFile(path));
             ASSERT_TRUE(wxFileName::Mkdir(path));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
        WriteRecords(path, 20);
        const std::vector<std::string> args{path.utf8_string()};
        const std::string before = StatsJson(args);

        // Rounds: 20 records; spoiled; still spoiled; 30 records; spoiled; 40 records.
        std::vector<std::string> expected{before, before, before};
        // Counts waits: round 1 spoils the file, round 2 leaves it spoiled, round 3 restores it
        // with 30 records, round 4 spoils it again and round 5 restores it with 40. With the first
        // print, that makes six lines of output.
        int round = 0;
        std::string after30, after40;
        WatchControl control;
        control.wait = [&] {
            ++round;
            if (round == 1 || round == 4)
            {
                c.spoil(path);
            }
            else if (round == 3 || round == 5)
            {
                // A directory left by the third case must go before a file can be written at the
                // same path.
                if (wxDirExists(path))
                    ASSERT_TRUE(wxFileName::Rmdir(path));
                WriteRecords(path, round == 3 ? 30 : 40);
                (round == 3 ? after30 : after40) = StatsJson(args);
            }
        };
        control.stop = [&] { return round == 5; };
        std::ostringstream out, err;
        ASSERT_EQ(RunWatch({path.utf8_string(), "--json"}, out, err, control), TOOL_OK) << err.str();
        // The message comes once for each stretch in which the file cannot be read: there are two
        // stretches, and round 2 repeats nothing.
        const std::string once = "ldftool: " + path.utf8_string() + ": cannot be read now; keeping what was read\n";
        EXPECT_EQ(err.str(), once + once);
        // The rounds that could not read the file mark the kept figures stale.
        const auto stale = [&path](const std::string& json) {
            // Cuts the closing "}\n" and appends the two fields, so this relies on each stats line
            // ending in exactly those two characters.
            return json.substr(0, json.size() - 2) + ", \"stale\": true, \"unreadable\": [\"" +
                   path.utf8_string() + "\"]}\n";
        };
        expected[1] = stale(before);
        expected[2] = stale(before);
        expected.insert(expected.end(), {after30, stale(after30), after40});
        EXPECT_EQ(Lines(out.str()), expected);
        // The restored files must give other figures, or kept figures could not be told apart from
        // figures read again.
        EXPECT_NE(after30, before);
        EXPECT_NE(after40, after30);
    }
}
