// One client's conversation without the network: any split of the bytes
// gives the same files, every bad input ends with a reason, and the files
// roll at midnight and never replace another.

#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "LdfTool.h"
#include "recorder/ClientLog.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <algorithm>
#include <sstream>

namespace
{

using namespace rectest;

wxArrayString LogFiles(const TempDir& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir.Path(), &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    return files;
}

std::string Conversation(int records)
{
    std::string bytes = FormatIntroduction(StudioIntro());
    for (int i = 0; i < records; ++i)
        bytes += FormatRecord(Time(8, 30, i), Values(i));
    return bytes;
}

TEST(MeterSession, AnySplitOfTheBytesGivesTheSameFile)
{
    const std::string bytes = Conversation(3) + BYE_LINE;
    std::vector<std::vector<std::size_t>> splits;
    for (std::size_t at = 0; at <= bytes.size(); ++at)
        splits.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < bytes.size(); ++at)
        everyByte.push_back(at);
    splits.push_back(everyByte);

    for (const auto& cuts : splits)
    {
        SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "byte by byte");
        TempDir dir;
        FakeHost host(dir.Path());
        std::string out;
        {
            MeterSession session(host, "127.0.0.1:1");
            std::size_t from = 0;
            for (std::size_t cut : cuts)
            {
                session.Feed(std::string_view(bytes).substr(from, cut - from));
                from = cut;
            }
            session.Feed(std::string_view(bytes).substr(from));
            out = session.TakeOutput();
            EXPECT_TRUE(session.Finished());
            EXPECT_EQ(session.RecordsWritten(), 3u);
        }
        EXPECT_EQ(out, "OK LDF/1\n");
        EXPECT_EQ(host.m_left, 1);
        const wxArrayString files = LogFiles(dir);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(wxFileName(files[0]).GetFullName(), "Studio1_2010-03-01_08-30-00.ldf");
        const ReadBack back = ReadLog(files[0]);
        ASSERT_EQ(back.header, LOG_OK);
        EXPECT_TRUE(back.complete);
        EXPECT_EQ(back.client, "Studio1");
        EXPECT_EQ(back.start, wxDateTime(1, wxDateTime::Mar, 2010, 8, 30, 0));
        ASSERT_EQ(back.records.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(back.records[i].first.second, i);
            EXPECT_EQ(back.records[i].second, Values(i));
        }
    }
}

TEST(MeterSession, BadInputEndsTheSessionWithAReason)
{
    const std::string intro = FormatIntroduction(StudioIntro());
    const std::string good = FormatRecord(Time(9, 0, 0), Values(0));
    const struct
    {
        const char* name;
        std::string bytes;
        std::string reason;
        unsigned written;
    } cases[] = {
        {"record before the introduction", good, "introduce yourself first", 0},
        {"over-long line", intro + std::string(2000, '1'), "line longer than 1024 bytes", 0},
        // 1024 bytes with the end of line are allowed, 1025 are not.
        {"line of 1025 bytes",
         intro.substr(0, intro.size() - 1) + std::string(1024 - intro.size(), ' ') + "\n" + good +
             std::string(1024, '1') + "\n",
         "line longer than 1024 bytes", 1},
        {"value text longer than the record size", intro + "09:00:00.000 " + std::string(60, '1') + "\n",
         "longer than the record size", 0},
        {"too few values", intro + "09:00:00.000 -1.0;-2.0\n", "2 values in the record, expected 10", 0},
        {"not a number", intro + "09:00:00.000 -1.0;-2.0;x;-4.0;-5.0;-1.0;-2.0;-3.0;-4.0;-5.0\n",
         "value 3 is not a number", 0},
        {"time runs backwards", intro + good + FormatRecord(Time(8, 59, 59, 999), Values(1)),
         "time runs backwards: 08:59:59.999 after 09:00:00.000", 1},
        {"non-ASCII bytes", intro + "09:00:00.000 -1.0\xc3\xa4\n", "only printable ASCII", 0},
        {"control bytes", intro + std::string("09:00:00.000 -1.0\0;", 19) + "\n", "only printable ASCII", 0},
        {"refused by the host", FormatIntroduction(StudioIntro("Taken")), "refused by the host", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeHost host(dir.Path());
        host.m_refuse = "Taken";
        MeterSession session(host, "127.0.0.1:2");
        session.Feed(c.bytes);
        // Nothing after the refusal is read.
        session.Feed(FormatRecord(Time(10, 0, 0), Values(2)));
        EXPECT_TRUE(session.Finished());
        const std::string out = session.TakeOutput();
        EXPECT_NE(out.find("ERR "), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(session.RecordsWritten(), c.written);
        // The refusal is logged with the peer's address.
        ASSERT_FALSE(host.m_log.empty());
        const bool logged = std::any_of(host.m_log.begin(), host.m_log.end(), [&](const std::string& l) {
            return l.find("refused") != std::string::npos && l.find("127.0.0.1:2") != std::string::npos &&
                   l.find(c.reason) != std::string::npos;
        });
        EXPECT_TRUE(logged);
        for (const wxString& file : LogFiles(dir))
            EXPECT_EQ(ReadLog(file).records.size(), c.written);
    }
}

TEST(MeterSession, MidnightStartsTheNextDaysFile)
{
    TempDir dir;
    FakeHost host(dir.Path());
    // No date from the client: the server's.
    Introduction intro = StudioIntro("Studio1", "");
    MeterSession session(host, "127.0.0.1:3");
    std::string bytes = FormatIntroduction(intro);
    bytes += FormatRecord(Time(23, 59, 59, 0), Values(1));
    bytes += FormatRecord(Time(23, 59, 59, 900), Values(2));
    bytes += FormatRecord(Time(0, 0, 0, 900), Values(3));
    bytes += FormatRecord(Time(0, 0, 1, 900), Values(4));
    // Then 13 h on, and midnight again: the day after that.
    bytes += FormatRecord(Time(13, 0, 0), Values(5));
    bytes += FormatRecord(Time(0, 0, 0), Values(6));
    session.Feed(bytes);
    session.PeerClosed();
    EXPECT_EQ(session.TakeOutput(), "OK LDF/1\n");

    const wxArrayString files = LogFiles(dir);
    ASSERT_EQ(files.size(), 3u);
    const char* const names[] = {"Studio1_2011-06-15_23-59-59.ldf", "Studio1_2011-06-16_00-00-00.ldf",
                                 "Studio1_2011-06-17_00-00-00.ldf"};
    const std::size_t counts[] = {2, 3, 1};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(wxFileName(files[i]).GetFullName(), names[i]);
        const ReadBack back = ReadLog(files[i]);
        EXPECT_TRUE(back.complete);
        EXPECT_EQ(back.records.size(), counts[i]);
    }
    EXPECT_EQ(ReadLog(files[1]).start, wxDateTime(16, wxDateTime::Jun, 2011, 0, 0, 0));
    EXPECT_EQ(ReadLog(files[2]).records[0].second, Values(6));
}

TEST(MeterSession, DisconnectInTheMiddleOfALineKeepsTheRecordsBefore)
{
    TempDir dir;
    FakeHost host(dir.Path());
    MeterSession session(host, "127.0.0.1:4");
    session.Feed(Conversation(2) + "08:31:00.000 -1.0;-2");
    session.PeerClosed();
    EXPECT_TRUE(session.Finished());
    EXPECT_EQ(session.RecordsWritten(), 2u);
    EXPECT_EQ(host.m_left, 1);
    EXPECT_NE(host.m_log.back().find("disconnected in the middle of a line after 2 records"), std::string::npos)
        << host.m_log.back();
    const wxArrayString files = LogFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadLog(files[0]).records.size(), 2u);
}

TEST(ClientLog, NeverReplacesAFile)
{
    TempDir dir;
    const wxString taken = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    WriteBytes(taken, {'k', 'e', 'e', 'p'});
    ClientLog log(dir.Path(), StudioIntro(), wxDateTime(1, wxDateTime::Mar, 2010));
    std::string error;
    MeterRecord record{Time(8, 30, 0, 500), Values(0)};
    ASSERT_TRUE(log.Write(record, error)) << error;
    EXPECT_EQ(log.FileName(), "Studio1_2010-03-01_08-30-01.ldf");
    log.Close();
    EXPECT_EQ(ReadBytes(taken), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    const ReadBack back = ReadLog(dir.File("Studio1_2010-03-01_08-30-01.ldf"));
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].first.millisecond, 500);
}

TEST(ClientLog, UnwritableDirectoryIsAReason)
{
    // A file where the directory should be: refused even for root.
    TempDir dir;
    const wxString notADirectory = dir.File("plain");
    WriteBytes(notADirectory, {'x'});
    ClientLog log(notADirectory, StudioIntro(), wxDateTime(1, wxDateTime::Mar, 2010));
    std::string error;
    EXPECT_FALSE(log.Write({Time(8, 0, 0), Values(0)}, error));
    EXPECT_NE(error.find("cannot create " + notADirectory.utf8_string() + "/Studio1_2010-03-01_08-00-00.ldf"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_EQ(log.RecordsWritten(), 0u);
}

} // namespace

// What the server writes, ldftool reads: two connections of one client and
// day give the figures of the whole programme.
TEST(MeterSession, LdftoolStatsReadsWhatTheServerWrote)
{
    TempDir dir;
    FakeHost host(dir.Path());
    auto record = [](int second, const char* peak, const char* loudness) {
        std::string values;
        for (int k = 0; k < 5; ++k)
            values += std::string(k ? ";" : "") + peak;
        for (int k = 0; k < 5; ++k)
            values += std::string(";") + loudness;
        return FormatRecord(Time(10, 0, second), values);
    };
    for (int connection = 0; connection < 2; ++connection)
    {
        MeterSession session(host, "127.0.0.1:5");
        std::string bytes = FormatIntroduction(StudioIntro());
        for (int s = 0; s < 30; ++s)
            bytes += record(connection * 30 + s, connection ? "-3.5" : "-6.0", "-23.0");
        session.Feed(bytes + BYE_LINE);
        ASSERT_EQ(session.RecordsWritten(), 30u);
    }
    const wxArrayString files = LogFiles(dir);
    ASSERT_EQ(files.size(), 2u);

    std::ostringstream out, err;
    const int status = RunLdfTool({"stats", files[0].utf8_string(), files[1].utf8_string(), "--json"}, out, err);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("\"tp_max\": -3.5"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"ungated\": -23"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"integrated\": -23"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"lra\": 0"), std::string::npos) << out.str();
}
