// One client's conversation without the network: any split of the bytes
// gives the same files, every bad input ends with a reason, and the files
// roll at midnight and never replace another.

#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "LdfTool.h"
#include "core/DayReport.h"
#include "logfile/ClientLog.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace rectest;

// Lists the .ldf files directly in the directory, sorted by name, so that tests can compare them
// with an ordered list of expected names.
wxArrayString LogFiles(const TempDir& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir.Path(), &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    return files;
}

// An introduction, then `records` records one second apart from 08:30:00, with record i carrying
// Values(i). There is no BYE line, so each caller decides how the conversation ends.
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
    // Every single cut from 0 to the full length, both ends included, so an empty first or last
    // Feed is tried as well. After these comes one split with a cut between every two bytes. For n
    // bytes that is n + 2 splits in all.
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
                // Each piece runs from the previous cut up to this one. The Feed after the loop
                // passes whatever follows the last cut, which is empty when that cut is at the
                // end.
                session.Feed(std::string_view(bytes).substr(from, cut - from));
                from = cut;
            }
            session.Feed(std::string_view(bytes).substr(from));
            out = session.TakeOutput();
            EXPECT_TRUE(session.Finished());
            EXPECT_EQ(session.RecordsWritten(), 3u);
        }
        // For LDF/1 the OK is the only answer, even after the BYE line: no acknowledgements are
        // sent and there is no reply to BYE.
        EXPECT_EQ(out, "OK LDF/1\n");
        EXPECT_EQ(host.m_left, 1);
        const wxArrayString files = LogFiles(dir);
        ASSERT_EQ(files.size(), 1u);
        // The name is built from the client, the day and the time of the first record, 08:30:00.
        EXPECT_EQ(wxFileName(files[0]).GetFullName(), "Studio1_2010-03-01_08-30-00.ldf");
        const ReadBack back = ReadLog(files[0]);
        ASSERT_EQ(back.header, LOG_OK);
        EXPECT_TRUE(back.complete);
        EXPECT_EQ(back.client, "Studio1");
        EXPECT_EQ(back.start, wxDateTime(1, wxDateTime::Mar, 2010, 8, 30, 0));
        ASSERT_EQ(back.records.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            // The second of each record's time must come back as it was sent, so no split may
            // lose, repeat or reorder a record.
            EXPECT_EQ(back.records[i].first.second, i);
            EXPECT_EQ(back.records[i].second, Values(i));
        }
    }
}

TEST(MeterSession, BadInputEndsTheSessionWithAReason)
{
    const std::string intro = FormatIntroduction(StudioIntro());
    const std::string good = FormatRecord(Time(9, 0, 0), Values(0));
    // The 1025-byte case works out as follows. The introduction is padded with spaces to
    // intro.size() - 1 + (1024 - intro.size()) + 1 = 1024 bytes and passes. The good record is
    // written, and then 1024 digits plus the newline make 1025 bytes and fail. Ten values of six
    // characters with nine semicolons give the 69 bytes of the length case. The control-bytes line
    // is built with its length, 19, so that the embedded NUL stays in the string.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string reason;
        // How many records reach a file before the bad line ends the session.
        unsigned written;
    } cases[] = {
        {"record before the introduction", good, "introduce yourself first", 0},
        {"over-long line", intro + std::string(2000, '1'), "line longer than 1024 bytes", 0},
        // 1024 bytes with the end of line are allowed, 1025 are not.
        {"line of 1025 bytes",
         intro.substr(0, intro.size() - 1) + std::string(1024 - intro.size(), ' ') + "\n" + good +
             std::string(1024, '1') + "\n",
         "line longer than 1024 bytes", 1},
        {"value text longer than the record size", intro + "09:00:00.000 -1.000;-2.000;-3.000;-4.000;-5.000;"
                                                           "-1.000;-2.000;-3.000;-4.000;-5.000\n",
         "value text of 69 bytes is longer than the record size of 59", 0},
        // Too long as well: the count is what is wrong.
        {"too many values", intro + "09:00:00.000 -10.0;-10.0;-10.0;-10.0;-10.0;-10.0;-10.0;-10.0;-10.0;-10.0;-10.0\n",
         "11 values in the record, expected 10", 0},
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
        // Only the name Taken is refused; every other case introduces Studio1 and gets past the
        // host.
        host.m_refuse = "Taken";
        MeterSession session(host, "127.0.0.1:2");
        // Each case's whole input is fed at once. The 10:00:00 record fed after it would show up
        // in RecordsWritten if it were read.
        session.Feed(c.bytes);
        // Nothing after the refusal is read.
        session.Feed(FormatRecord(Time(10, 0, 0), Values(2)));
        EXPECT_TRUE(session.Finished());
        const std::string out = session.TakeOutput();
        // The output must hold an ERR line with the reason and end in a newline. Anything before
        // it, such as an OK, is not checked.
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
        // Each file that was made holds exactly the records counted as written. When no file
        // exists, the loop checks nothing.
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
    // The first two records fill the 15th's file. 00:00:00.900 is earlier than 23:59:59.900, so it
    // starts the 16th's file. That file then takes 00:00:01.900 and 13:00:00, three records in
    // all. The drop from 13:00:00 to 00:00:00 opens the 17th's file with one record.
    bytes += FormatRecord(Time(23, 59, 59, 0), Values(1));
    bytes += FormatRecord(Time(23, 59, 59, 900), Values(2));
    bytes += FormatRecord(Time(0, 0, 0, 900), Values(3));
    bytes += FormatRecord(Time(0, 0, 1, 900), Values(4));
    // Then 13 h on, and midnight again: the day after that.
    bytes += FormatRecord(Time(13, 0, 0), Values(5));
    bytes += FormatRecord(Time(0, 0, 0), Values(6));
    session.Feed(bytes);
    // The session ends without a BYE line, yet each file must still read back as complete.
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
    // The header gives midnight, the second of the first record, although that record is at
    // 00:00:00.900.
    EXPECT_EQ(ReadLog(files[1]).start, wxDateTime(16, wxDateTime::Jun, 2011, 0, 0, 0));
    EXPECT_EQ(ReadLog(files[2]).records[0].second, Values(6));
}

TEST(MeterSession, DisconnectInTheMiddleOfALineKeepsTheRecordsBefore)
{
    TempDir dir;
    FakeHost host(dir.Path());
    MeterSession session(host, "127.0.0.1:4");
    // Two whole records and then a line cut off before its newline. The partial line is not
    // written, and the last log line tells of it.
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

// A taken name (a file, a directory, a link to nowhere) is never replaced
// nor refused: the file gets the first free number after its time, and the
// viewer's day lists keep it with the client's other files of the day.
TEST(ClientLog, NeverReplacesAFileAndAlwaysFindsAName)
{
    // A directory or a dangling link takes a name just as a file does. In the second case the
    // plain name and _2 are files and _3 is a directory, so the new file becomes _4.
    const struct
    {
        const char* name;
        RecordTime first;
        std::vector<const char*> files, dirs, links;
        const char* expected;
    } cases[] = {
        {"a file", Time(8, 30, 0, 500), {"Studio1_2010-03-01_08-30-00.ldf"}, {}, {}, "Studio1_2010-03-01_08-30-00_2.ldf"},
        {"the numbered ones too", Time(8, 30, 0), {"Studio1_2010-03-01_08-30-00.ldf", "Studio1_2010-03-01_08-30-00_2.ldf"},
         {"Studio1_2010-03-01_08-30-00_3.ldf"}, {}, "Studio1_2010-03-01_08-30-00_4.ldf"},
        {"in the last second of the day", Time(23, 59, 59, 999), {"Studio1_2010-03-01_23-59-59.ldf"}, {}, {},
         "Studio1_2010-03-01_23-59-59_2.ldf"},
        {"a link to nowhere", Time(8, 30, 0), {}, {}, {"Studio1_2010-03-01_08-30-00.ldf"}, "Studio1_2010-03-01_08-30-00_2.ldf"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* name : c.files)
            WriteBytes(dir.File(name), {'k', 'e', 'e', 'p'});
        for (const char* name : c.dirs)
            ASSERT_TRUE(wxMkdir(dir.File(name)));
        for (const char* name : c.links)
            ASSERT_EQ(symlink(dir.File("nowhere").utf8_string().c_str(), dir.File(name).utf8_string().c_str()), 0);
        {
            // The log has its own scope, so it is destroyed before any file is read back.
            ClientLog log(dir.Path(), StudioIntro(), wxDateTime(1, wxDateTime::Mar, 2010));
            std::string error;
            ASSERT_TRUE(log.Write({c.first, Values(0)}, error)) << error;
            EXPECT_EQ(log.FileName(), c.expected);
        }
        for (const char* name : c.files)
            EXPECT_EQ(ReadBytes(dir.File(name)), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
        const ReadBack back = ReadLog(dir.File(c.expected));
        ASSERT_EQ(back.records.size(), 1u);
        // The millisecond, such as 500 in the first case, is kept in the record, while the name
        // and the header use only the second.
        EXPECT_EQ(back.records[0].first.millisecond, c.first.millisecond);
        // The header tells the first record's second, as the name does.
        EXPECT_EQ(back.start, wxDateTime(1, wxDateTime::Mar, 2010, c.first.hour, c.first.minute, c.first.second));

        const std::vector<wxArrayString> groups = DayFileGroups(dir.Path(), wxDateTime(1, wxDateTime::Mar, 2010));
        ASSERT_EQ(groups.size(), 1u);
        // The day's single group holds the taken files, the links and the new file, but not
        // directories that are named like log files.
        EXPECT_EQ(groups[0].size(), c.files.size() + c.links.size() + 1);
        EXPECT_NE(groups[0].Index(c.expected), wxNOT_FOUND);
    }
}

// A meter that reconnects more than 60 times within a minute, just before
// midnight: every connection that is told OK keeps its records.
TEST(MeterSession, EveryReconnectGetsAFile)
{
    TempDir dir;
    FakeHost host(dir.Path());
    // Even i put a record at 23:59:58 and odd i at 23:59:59. That makes 33 connections share one
    // second and 32 the other, so all but the first of each need a numbered name.
    constexpr int CONNECTIONS = 65;
    for (int i = 0; i < CONNECTIONS; ++i)
    {
        SCOPED_TRACE(i);
        MeterSession session(host, "127.0.0.1:7");
        session.Feed(FormatIntroduction(StudioIntro()) + FormatRecord(Time(23, 59, 58 + i % 2, i), Values(i)) +
                     BYE_LINE);
        EXPECT_EQ(session.TakeOutput(), "OK LDF/1\n");
        EXPECT_EQ(session.RecordsWritten(), 1u);
    }
    const wxArrayString files = LogFiles(dir);
    ASSERT_EQ(files.size(), std::size_t(CONNECTIONS));
    EXPECT_TRUE(std::none_of(host.m_log.begin(), host.m_log.end(),
                             [](const std::string& l) { return l.find("refused") != std::string::npos; }));
    const std::vector<wxArrayString> groups = DayFileGroups(dir.Path(), wxDateTime(1, wxDateTime::Mar, 2010));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), std::size_t(CONNECTIONS));
    // No file lands in the next day's list, even though every record is a second or two before
    // midnight.
    EXPECT_TRUE(DayFileGroups(dir.Path(), wxDateTime(2, wxDateTime::Mar, 2010)).empty());
    for (const wxString& file : files)
        EXPECT_EQ(ReadLog(file).records.size(), 1u);
}

// The open file taken from under the recorder: the next record goes into a
// new file in the log directory when there is one, else the client is
// refused. Nothing goes into a file nobody can find, and the log says so.
TEST(MeterSession, ALogFileThatGoesIsNoticed)
{
    const struct
    {
        const char* name;
        std::function<void(const wxString& dir, const wxString& file)> change;
        // Whether the session goes on writing after the change or is refused.
        bool continues;
    } cases[] = {
        {"file removed", [](const wxString&, const wxString& file) { ASSERT_TRUE(wxRemoveFile(file)); }, true},
        {"file replaced",
         [](const wxString& dir, const wxString& file) {
             WriteBytes(dir + "/other", {'n', 'e', 'w'});
             ASSERT_TRUE(wxRenameFile(dir + "/other", file));
         },
         true},
        {"directory made again",
         [](const wxString& dir, const wxString&) {
             ASSERT_TRUE(wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE));
             ASSERT_TRUE(wxMkdir(dir));
         },
         true},
        {"directory removed",
         [](const wxString& dir, const wxString&) { ASSERT_TRUE(wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE)); },
         false},
        {"directory renamed",
         [](const wxString& dir, const wxString&) { ASSERT_TRUE(wxRenameFile(dir, dir + ".old")); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir top;
        const wxString dir = top.File("logs");
        ASSERT_TRUE(wxMkdir(dir));
        FakeHost host(dir);
        MeterSession session(host, "127.0.0.1:8");
        // Two records, at 08:30:00 and 08:30:01, go into the first file before anything is
        // changed.
        session.Feed(Conversation(2));
        ASSERT_EQ(session.RecordsWritten(), 2u);
        const wxString first = session.FileName();
        c.change(dir, dir + "/" + first);
        // The record at 08:31:00 is the first write after the change, and it is the one that must
        // notice it.
        session.Feed(FormatRecord(Time(8, 31, 0), Values(7)));
        const std::string out = session.TakeOutput();
        const std::string gone = first.utf8_string() + " has gone from the log directory after 2 records";
        if (c.continues)
        {
            EXPECT_EQ(out, "OK LDF/1\n");
            EXPECT_FALSE(session.Finished());
            EXPECT_EQ(session.RecordsWritten(), 3u);
            // The new file is named by this record's time, so it differs from the first file's
            // 08-30-00 name.
            EXPECT_EQ(session.FileName(), "Studio1_2010-03-01_08-31-00.ldf");
            const ReadBack back = ReadLog(dir + "/" + session.FileName());
            ASSERT_EQ(back.records.size(), 1u);
            EXPECT_EQ(back.records[0].second, Values(7));
            EXPECT_TRUE(std::any_of(host.m_log.begin(), host.m_log.end(),
                                    [&](const std::string& l) { return l == "Studio1: " + gone + "; the next records go into a new file"; }));
            EXPECT_EQ(host.m_log.back(), "Studio1: writing Studio1_2010-03-01_08-31-00.ldf");
        }
        else
        {
            // The earlier OK stays in the output, followed by the ERR that names the lost file and
            // the missing directory.
            EXPECT_EQ(out, "OK LDF/1\nERR " + gone + "; the log directory " + dir.utf8_string() + " does not exist\n");
            EXPECT_TRUE(session.Finished());
            EXPECT_EQ(session.RecordsWritten(), 2u);
            EXPECT_TRUE(std::any_of(host.m_log.begin(), host.m_log.end(), [&](const std::string& l) {
                return l.find("refused Studio1 (127.0.0.1:8): " + gone) == 0;
            }));
        }
        // Only the renamed case leaves an .old directory, and the first file moved along with it
        // keeps its two records.
        if (wxDirExists(dir + ".old"))
        {
            EXPECT_EQ(ReadLog(dir + ".old/" + first).records.size(), 2u);
        }
        // The replacement's bytes are left untouched: nothing was written into the file that now
        // has the old name.
        if (std::string(c.name) == "file replaced")
        {
            EXPECT_EQ(ReadBytes(dir + "/" + first), (std::vector<unsigned char>{'n', 'e', 'w'}));
        }
    }
}

// A log directory no meter can record into: refused before OK, with the
// reason, never at the first record.
TEST(MeterSession, NoOkWithoutAWritableLogDirectory)
{
    TempDir top;
    // A plain file where a directory is expected. The plain/sub case below uses it as a path
    // component, which the system rejects with ENOTDIR.
    WriteBytes(top.File("plain"), {'x'});
    ASSERT_TRUE(wxMkdir(top.File("locked")));
    // Mode 0500 gives the owner read and search but no write.
    ASSERT_EQ(chmod(top.File("locked").utf8_string().c_str(), 0500), 0);
    const struct
    {
        wxString dir;
        std::string reason;
        // Whether the case must fail for root too; root may write into the locked directory.
        bool asRoot;
    } cases[] = {
        {top.File("plain"), "the log directory " + top.File("plain").utf8_string() + " is not a directory", true},
        {top.File("missing"), "the log directory " + top.File("missing").utf8_string() + " does not exist", true},
        {top.File("plain/sub"), "the log directory " + top.File("plain/sub").utf8_string() + ": Not a directory", true},
        {top.File("locked"), "cannot write into the log directory " + top.File("locked").utf8_string() +
                                 ": Permission denied", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dir.utf8_string());
        if (!c.asRoot && geteuid() == 0)
        {
            // Root writes into a read-only directory, and so may the recorder.
            std::string error;
            EXPECT_TRUE(CheckLogDir(c.dir, error)) << error;
            continue;
        }
        std::string error;
        EXPECT_FALSE(CheckLogDir(c.dir, error));
        EXPECT_EQ(error, c.reason);

        // With this directory as the host's log directory, the introduction alone must bring the
        // ERR and never an OK.
        FakeHost host(c.dir);
        MeterSession session(host, "127.0.0.1:9");
        session.Feed(FormatIntroduction(StudioIntro()));
        EXPECT_EQ(session.TakeOutput(), "ERR " + c.reason + "\n");
        EXPECT_TRUE(session.Finished());
        ASSERT_FALSE(host.m_log.empty());
        // A refusal before OK is logged with the peer address only, without a client name.
        EXPECT_EQ(host.m_log.back(), "refused 127.0.0.1:9: " + c.reason);
    }
    chmod(top.File("locked").utf8_string().c_str(), 0700);
}

// Collects what the toolkit would log: the recording core logs nothing itself.
class CollectLog : public wxLog
{
public:
    // Every message sent to the active log target, in order.
    std::vector<wxString> m_lines;

protected:
    // The level is ignored, so any message at all counts.
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { m_lines.push_back(text); }
};

// Reasons name the error of the call that failed, not what errno held
// before (a socket's EAGAIN) or after; the toolkit logs nothing of its own.
TEST(ClientLog, ReasonsNameTheFailingCallsError)
{
    CollectLog collect;
    // SetActiveTarget returns the previous target. Restore puts it back when the test ends,
    // including when an ASSERT leaves early.
    wxLog* const before = wxLog::SetActiveTarget(&collect);
    struct Restore
    {
        wxLog* log;
        ~Restore() { wxLog::SetActiveTarget(log); }
    } restore{before};

    // A file-size limit cuts the second record short, as a full disk does:
    // its write goes in part and sets no error, the next one fails.
    {
        TempDir dir;
        ClientLog log(dir.Path(), StudioIntro(), wxDateTime(1, wxDateTime::Mar, 2010));
        std::string error;
        ASSERT_TRUE(log.Write({Time(9, 0, 0), Values(0)}, error)) << error;
        // The size after the header and the first record.
        const auto size = wxFileName(dir.File(log.FileName())).GetSize().GetValue();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // The limit is set (11 + RecordSize()) / 2 bytes past the current size.
        small.rlim_cur = rlim_t(size + (11 + StudioIntro().RecordSize()) / 2);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool failed = false;
        // At most four more records are tried; the loop stops at the first Write that fails.
        for (int i = 1; i < 5 && !failed; ++i)
        {
            // errno is set to EAGAIN before each Write. A reason taken from a leftover errno would
            // then name EAGAIN rather than EFBIG.
            errno = EAGAIN;
            failed = !log.Write({Time(9, 0, i), Values(i)}, error);
        }
        // The old limit and handler are restored before the checks, so nothing later runs under
        // the small limit.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
        EXPECT_TRUE(failed);
        EXPECT_EQ(error, "cannot write " + log.FileName().utf8_string() + ": " + SystemErrorText(EFBIG));
        // Only the first record counts as written; the one cut short does not.
        EXPECT_EQ(log.RecordsWritten(), 1u);
    }
    // A device that is always full.
    {
        DataLogFile full;
        // /dev/full opens normally but fails every write with ENOSPC, so WriteHeader must fail and
        // LastError must keep that code.
        ASSERT_TRUE(full.Open("/dev/full", 2));
        full.m_typeCount = 1;
        full.m_valuesPerType = 1;
        EXPECT_FALSE(full.WriteHeader());
        EXPECT_EQ(full.LastError(), ENOSPC);
    }
    // The streamed m_lines[0] is only evaluated when the check fails, which means at least one
    // line exists.
    EXPECT_TRUE(collect.m_lines.empty()) << collect.m_lines[0].utf8_string();
}

} // namespace

// What the server writes, ldftool reads: two connections of one client and
// day give the figures of the whole programme.
TEST(MeterSession, LdftoolStatsReadsWhatTheServerWrote)
{
    TempDir dir;
    FakeHost host(dir.Path());
    // Ten values per record: five copies of `peak`, then five of `loudness`, joined by semicolons
    // with none before the first.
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
        // Connection 0 writes seconds 0 to 29 with peak -6.0, and connection 1 writes seconds 30
        // to 59 with peak -3.5, all at loudness -23.0.
        for (int s = 0; s < 30; ++s)
            bytes += record(connection * 30 + s, connection ? "-3.5" : "-6.0", "-23.0");
        session.Feed(bytes + BYE_LINE);
        ASSERT_EQ(session.RecordsWritten(), 30u);
    }
    const wxArrayString files = LogFiles(dir);
    ASSERT_EQ(files.size(), 2u);

    std::ostringstream out, err;
    // Both files are passed. The -3.5 maximum exists only in the second file, and an lra of 0
    // follows from every loudness being -23.
    const int status = RunLdfTool({"stats", files[0].utf8_string(), files[1].utf8_string(), "--json"}, out, err);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("\"tp_max\": -3.5"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"ungated\": -23"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"integrated\": -23"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"lra\": 0"), std::string::npos) << out.str();
}
