// ldftool run in-process: the same commands and exit statuses as on the shell.

#include "LdfTool.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "logfile/DataLogFile.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/dir.h>

#include <wx/filename.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

using logtest::ToolRun;

// Passes the whole argument list, command first, to logtest::RunTool; every test here judges a run
// by the status, out and err of the returned ToolRun.
ToolRun Tool(const std::vector<std::string>& args)
{
    return logtest::RunTool(args);
}

// The example file of the information pane: MuraClient, 48 kHz, mode 4, step 0,
// PEAK and LOUDNESS, 08:30:00 to 17:45:10 (the fixture's defaults).
wxString WriteExample(const TempDir& dir)
{
    using logtest::At;
    const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    // The first and last records set the info lines' First at and Last at, and the middle one's
    // 250 ms shows that dump prints milliseconds.
    logtest::WriteLogFile(path, logtest::LogLayout{},
                          {{At(8, 30, 0), "-12.3;-23.4"}, {At(12, 0, 0, 250), "-1.5;-9.0"},
                           {At(17, 45, 10), "-20.0;-30.1"}});
    return path;
}

wxArrayString Files(const wxString& dir)
{
    wxArrayString files;
    // Takes only the .ldf files directly in dir, not in subdirectories; sorting keeps the order
    // the same on each run, so the files can be compared pairwise with another directory.
    wxDir::GetAllFiles(dir, &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    return files;
}

} // namespace

TEST(LdfTool, InfoPrintsTheSummaryLines)
{
    TempDir dir;
    const ToolRun r = Tool({"info", WriteExample(dir).utf8_string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Duration is last minus first: 17:45:10 - 08:30:00 = 09:15:10; the midday record changes
    // neither bound.
    EXPECT_EQ(r.out, " Sender: MuraClient; Sample rate: 48000 Hz; Step ~1.0s; EBU 50%\n"
                     " Log mode: Channel sum; ITU sum;  Log types: PEAK, LOUDNESS\n"
                     " First at: 08:30:00; Last at: 17:45:10; Duration: 09:15:10\n");
}

TEST(LdfTool, DumpPrintsOneLinePerRecord)
{
    TempDir dir;
    const ToolRun r = Tool({"dump", WriteExample(dir).utf8_string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Record size 11: shorter texts keep their padding and its length.
    EXPECT_EQ(r.out, "00000 - 08:30:00.000 -12.3;-23.4 #11\n"
                     "00001 - 12:00:00.250 -1.5;-9.0   #11\n"
                     "00002 - 17:45:10.000 -20.0;-30.1 #11\n");

    // Unpadded texts of a foreign writer, a count above the content and a
    // record cut short: every whole record, up to the cut one.
    logtest::RawHeader h;
    // The header claims nine records although only five follow, so dump must go by the bytes
    // present rather than by the count.
    h.count = 9;
    logtest::Bytes b = h.Build();
    for (int i = 0; i < 4; ++i)
        b.Record(logtest::At(9, 0, i), "-1.0;-2.0");
    // This fifth record is the cut one; the expected output ends at 00003, so dump leaves it out
    // instead of printing part of it.
    b.Record(logtest::At(9, 0, 4), "-1.0", 20);
    const wxString foreign = dir.File("foreign.ldf");
    WriteBytes(foreign, b.Get());
    const ToolRun cut = Tool({"dump", foreign.utf8_string()});
    EXPECT_EQ(cut.status, 0) << cut.err;
    // Each #9 is the length of the unpadded text -1.0;-2.0, where the padded records above showed
    // 11.
    EXPECT_EQ(cut.out, "00000 - 09:00:00.000 -1.0;-2.0 #9\n"
                       "00001 - 09:00:01.000 -1.0;-2.0 #9\n"
                       "00002 - 09:00:02.000 -1.0;-2.0 #9\n"
                       "00003 - 09:00:03.000 -1.0;-2.0 #9\n");
}

TEST(LdfTool, FailuresGiveOneLineAndTheirStatus)
{
    TempDir dir;
    // Sixty-four bytes of 'x': the file opens, so it fails with status 2 as no log file instead of
    // status 1 as unreadable.
    WriteBytes(dir.File("foreign.ldf"), std::vector<unsigned char>(64, 'x'));
    const std::string missing = dir.File("missing.ldf").utf8_string();
    const std::string foreign = dir.File("foreign.ldf").utf8_string();
    // Status 1 is for a file that cannot be opened, 2 for one that is not a log file, and 64 for a
    // bad command line or option; err must contain errPart, either the path or the message.
    const struct { std::vector<std::string> args; int status; std::string errPart; } cases[] = {
        {{"info", missing}, 1, missing},
        {{"dump", missing}, 1, missing},
        {{"info", foreign}, 2, "not a loudness log file"},
        {{"dump", foreign}, 2, foreign},
        {{}, 64, "usage"},
        {{"frobnicate"}, 64, "unknown command"},
        {{"info"}, 64, "usage"},
        {{"generate"}, 64, "usage"},
        {{"generate", dir.Path().utf8_string(), "--date", "2010-13-45"}, 64, "invalid date"},
        {{"generate", dir.Path().utf8_string(), "--seed", "x"}, 64, "invalid seed"},
    };
    for (const auto& c : cases)
    {
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // Usage errors may print several lines of usage text, so only the other failures are held
        // to exactly one stderr line.
        if (c.status != 64)
        {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    for (const char* command : {"info", "dump", "generate"})
    {
        // --help is no error: each command exits 0 and prints its usage on stdout.
        const ToolRun r = Tool({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: ldftool "), std::string::npos);
    }
}

TEST(LdfTool, GenerateWritesADeterministicDemoDay)
{
    TempDir a, b;
    const ToolRun r = Tool({"generate", a.Path().utf8_string(), "--date", "2010-03-01", "--seed", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Writes the same date and seed into a second directory; the byte comparison below then shows
    // that the output depends on nothing else.
    ASSERT_EQ(Tool({"generate", b.Path().utf8_string(), "--date", "2010-03-01", "--seed", "7"}).status, 0);

    const wxArrayString files = Files(a.Path());
    ASSERT_EQ(files.size(), 3u);
    std::set<wxString> clients;
    int subValueFiles = 0;
    for (const wxString& path : files)
    {
        const wxString name = wxFileName(path).GetFullName();
        EXPECT_TRUE(name.Matches("*_2010-03-01_\?\?-\?\?-\?\?.ldf")) << name;
        EXPECT_EQ(ReadBytes(path), ReadBytes(b.File(name))) << "seed 7 twice differs: " << name;

        DataLogFile file;
        ASSERT_TRUE(file.Open(path, 1));
        ASSERT_EQ(file.ReadHeader(), 0) << name;
        EXPECT_TRUE(file.IsComplete()) << name;
        EXPECT_GT(file.m_recordCount, 3600) << name;
        EXPECT_TRUE(name.StartsWith(file.m_clientName + "_2010-03-01_")) << name;
        EXPECT_EQ(file.m_startTime.Format("%Y-%m-%d"), "2010-03-01");
        clients.insert(file.m_clientName);

        wxDateTime when;
        wxString values;
        // Reading the last record, index m_recordCount - 1, must succeed, which checks that the
        // file holds as many records as its header counts.
        ASSERT_EQ(file.SeekRecord(file.m_recordCount - 1, when, values, false), 0);
        EXPECT_LE(when.GetHour(), 23);
        // Two layouts are allowed: mode 4 with ten values for each of three types, so a record
        // holds 3 x 10 = 30 values, and mode 2 with one value per type, so 3.
        if (file.m_logMode == 4)
        {
            ++subValueFiles;
            EXPECT_EQ(file.m_step, 3);
            EXPECT_EQ(file.m_valuesPerType, 10);
            ASSERT_EQ(file.m_typeCount, 3);
            EXPECT_EQ(file.m_types[0], 0);
            EXPECT_EQ(file.m_types[1], 2);
            EXPECT_EQ(file.m_types[2], 4);
            EXPECT_EQ(wxSplit(values, ';').size(), 30u);
        }
        else
        {
            EXPECT_EQ(file.m_logMode, 2);
            EXPECT_EQ(file.m_valuesPerType, 1);
            ASSERT_EQ(file.m_typeCount, 3);
            EXPECT_EQ(file.m_types[0], 0);
            EXPECT_EQ(file.m_types[1], 1);
            EXPECT_EQ(file.m_types[2], 3);
            EXPECT_EQ(wxSplit(values, ';').size(), 3u);
        }
    }
    // Three files from at least two clients, with exactly two of them in mode 4.
    EXPECT_GE(clients.size(), 2u);
    EXPECT_EQ(subValueFiles, 2) << "the sub-value client reconnects once";
}

// A FIFO nobody writes, a directory and a device under a log file's name:
// every command refuses them at once instead of blocking in open() or read().
TEST(LdfTool, OnlyRegularFilesAreRead)
{
    TempDir dir;
    const std::string fifo = dir.File("Studio1_2010-03-01_08-30-00.ldf").utf8_string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.File("Studio2_2010-03-01_08-30-00.ldf").utf8_string();
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(folder)));
    // Each of the three paths is run with each of five commands, fifteen runs, and each must fail
    // at once with the exact one-line message and print nothing on stdout.
    for (const std::string& path : {fifo, folder, std::string("/dev/null")})
    {
        for (const char* command : {"info", "dump", "stats", "export", "watch"})
        {
            SCOPED_TRACE(std::string(command) + " " + path);
            const ToolRun r = Tool({command, path});
            EXPECT_EQ(r.status, TOOL_NOT_A_LOG_FILE);
            EXPECT_EQ(r.err, "ldftool: " + path + ": not a regular file\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // Beside a readable file of the day, the FIFO is left out and named.
    logtest::WriteLogFile(dir.File("Studio3_2010-03-01_09-00-00.ldf"), logtest::LogLayout{},
                          {{logtest::At(9, 0, 0), "-12.3;-23.4"}});
    // The directory under a log file's name adds no line: err is exactly the FIFO's line, while
    // the readable Studio3 file still gets its day row and the status is TOOL_NOT_A_LOG_FILE.
    const ToolRun report = Tool({"report", dir.Path().utf8_string(), "--date", "2010-03-01"});
    EXPECT_EQ(report.status, TOOL_NOT_A_LOG_FILE);
    EXPECT_EQ(report.err, "ldftool: " + fifo + ": not a regular file, left out of the report\n");
    EXPECT_NE(report.out.find("| Studio3 | day |"), std::string::npos) << report.out;
}
