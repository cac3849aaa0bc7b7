/*
 * Tests BuildFileInfo, which reads a log file's header and first and last records into a summary
 * text, and DumpLine, which formats one record as a line. Each summary case writes a file with
 * WriteLogFile, then optionally cuts bytes off its end or patches the record count, and compares
 * the whole text. The summary joins sender, sample rate, step text, log mode and type names, and
 * adds first time, last time and duration only when the records hold them.
 */
#include "LogFixtures.h"
#include "TestFiles.h"
#include "logfile/FileInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace logtest;

using FileInfoTest = NoAssertTest;

// The summary head for a default LogLayout, shared by the cases that keep that layout.
const char* const EXAMPLE_HEAD = " Sender: MuraClient; Sample rate: 48000 Hz; Step ~1.0s; EBU 50%\n"
                                 " Log mode: Channel sum; ITU sum;  Log types: PEAK, LOUDNESS\n";

TEST_F(FileInfoTest, SummaryText)
{
    struct Case
    {
        std::string name;
        LogLayout layout;
        LogRecords records;
        std::size_t cut;
        std::string text;
        // A record count patched in after writing; 0 leaves the writer's.
        std::uint32_t count = 0;
    };
    // Builds a layout with the given mode, sender, step and type codes, keeping the other
    // defaults.
    auto layout = [](int mode, int sender, int step, std::vector<std::uint8_t> types) {
        LogLayout s;
        s.logMode = std::uint8_t(mode);
        s.sender = std::uint8_t(sender);
        s.step = std::uint8_t(step);
        s.types = std::move(types);
        return s;
    };
    const LogRecords day = {{At(8, 30, 0), "-12.3;-23.4"},
                            {At(12, 0, 0, 500), "-1.0;-2.0"},
                            {At(17, 45, 10, 250), "-3.0;-4.0"}};
    const LogRecords one = {{At(9, 0, 5), "12.5"}};
    // The duration is last minus first: 17:45:10 − 08:30:00 = 09:15:10. A last record that is not
    // whole gives no Last at or Duration. Step 7 has no step text, so the log mode follows on the
    // first line.
    const Case cases[] = {
        {"example", LogLayout(), day, 0,
         std::string(EXAMPLE_HEAD) + " First at: 08:30:00; Last at: 17:45:10; Duration: 09:15:10"},
        {"no records", LogLayout(), {}, 0, EXAMPLE_HEAD},
        // A count with no record behind it: no time that no record holds.
        {"count without records", LogLayout(), {}, 0, EXAMPLE_HEAD, 5},
        {"cut in the last record", LogLayout(), day, 3,
         std::string(EXAMPLE_HEAD) + " First at: 08:30:00; "},
        {"one record", layout(2, 0, 1, {3}), one, 0,
         " Sender: QR-LV; Sample rate: 48000 Hz; Step: 1.0s\n"
         " Log mode: Max channel IRT sum;  Log types: LOUDNESS\n"
         " First at: 09:00:05; Last at: 09:00:05; Duration: 00:00:00"},
        {"sender 3 step 0", layout(2, 3, 0, {0}), one, 0,
         " Sender: QR-LVM; Sample rate: 48000 Hz; Step: 0.4s\n"
         " Log mode: Max channel IRT sum;  Log types: PEAK\n"
         " First at: 09:00:05; Last at: 09:00:05; Duration: 00:00:00"},
        {"no step text", layout(4, 2, 7, {0, 4}), {}, 0,
         " Sender: MuraClient; Sample rate: 48000 Hz;  Log mode: Channel sum; ITU sum; "
         " Log types: PEAK, LOUDNESS\n"},
        // Both loudness types in one file are told apart.
        {"IRT and ITU loudness", layout(4, 2, 0, {0, 3, 4}), {}, 0,
         " Sender: MuraClient; Sample rate: 48000 Hz; Step ~1.0s; EBU 50%\n"
         " Log mode: Channel sum; ITU sum;  Log types: PEAK, LOUDNESS IRT, LOUDNESS ITU\n"},
        {"unknown codes", layout(9, 7, 7, {6}), {}, 0,
         " Sender: Unknown sender; Sample rate: 48000 Hz;  Log mode: Unknown mode; "
         " Log types: NA\n"},
        {"no types", layout(0, 0, 1, {}), one, 0,
         " Sender: QR-LV; Sample rate: 48000 Hz; Step: 1.0s\n"
         " Log mode: Left;  Log types:  First at: 09:00:05; Last at: 09:00:05; Duration: 00:00:00"},
    };

    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteLogFile(path, c.layout, c.records);
        if (c.cut || c.count)
        {
            std::vector<unsigned char> bytes = ReadBytes(path);
            bytes.resize(bytes.size() - c.cut);
            // Writes the patched count into the first four bytes, low byte first.
            for (int i = 0; c.count && i < 4; ++i)
                bytes[std::size_t(i)] = static_cast<unsigned char>(c.count >> (8 * i));
            WriteBytes(path, bytes);
        }
        wxString text;
        ASSERT_EQ(BuildFileInfo(path, text), LOG_OK);
        EXPECT_EQ(text.utf8_string(), c.text);
    }
}

// On failure BuildFileInfo returns the error code and leaves the caller's text as it was.
TEST_F(FileInfoTest, UnreadableFilesLeaveTheTextAlone)
{
    TempDir dir;
    wxString text = "kept";
    EXPECT_EQ(BuildFileInfo(dir.File("missing.ldf"), text), LOG_NOT_OPEN);
    const wxString foreign = dir.File("notes.txt");
    WriteBytes(foreign, Bytes().Raw("Not a log file, just some notes of a listener.\n").Get());
    EXPECT_EQ(BuildFileInfo(foreign, text), LOG_NOT_A_LOG_FILE);
    EXPECT_EQ(text, "kept");
}

// The index is zero-padded to five digits and printed in full when wider. The time shows
// milliseconds, and " #" is followed by the text length in characters: the trailing space counts
// toward 12, and "ä" counts as 1.
TEST(DumpLine, Format)
{
    EXPECT_EQ(DumpLine(7, At(8, 30, 5, 42), "-12.3;-23.4 "), "00007 - 08:30:05.042 -12.3;-23.4  #12");
    EXPECT_EQ(DumpLine(123456, At(23, 59, 59, 999), ""), "123456 - 23:59:59.999  #0");
    EXPECT_EQ(DumpLine(0, At(0, 0, 0), wxString::FromUTF8("ä")), wxString::FromUTF8("00000 - 00:00:00.000 ä #1"));
}

} // namespace
