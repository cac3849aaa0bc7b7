/*
 * Tests DataLogFile against a binary log layout made of a header followed by fixed-size records,
 * each holding a time and a value text. Files come either from the WriteLogFile fixture or from
 * byte images built by hand with RawHeader and Bytes. The reading tests call Open(path, 1) and
 * then ReadHeader before any record read, because record size and count come from the header.
 * Open(path, 2) writes a file, and WriteRecord only works after WriteHeader. The tests also cover
 * the record-width rule, empty, cut and damaged files, seek positioning, the code-name tables, the
 * step texts and locale independence.
 */
#include "LogFixtures.h"
#include "TestFiles.h"
#include "logfile/DataLogFile.h"
#include "logfile/StrHlp.h"
#include "logfile/ValueText.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace logtest;

using DataLogFileTest = NoAssertTest;

// Converts to std::string so that expectations compare UTF-8 bytes and failure messages print
// readable text.
std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// Checks each time field with its own expectation, so a failure names the field that differs.
void ExpectTime(const RecordTime& t, int h, int m, int s, int ms)
{
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, m);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.millisecond, ms);
}

// The layout written by WriteLogFile must match a hand-built header byte for byte, and must then
// read back both sequentially and by seeking.
TEST_F(DataLogFileTest, WrittenFileHasTheStoredLayoutAndReadsBack)
{
    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    LogLayout layout;
    layout.client = wxString::FromUTF8("Stüdio Ä1");
    layout.start = wxDateTime(28, wxDateTime::Dec, 2010, 23, 4, 59);
    layout.sampleRate = 44100;
    layout.logMode = 4;
    layout.sender = 3;
    layout.step = 1;
    WriteLogFile(path, layout,
                 {{At(8, 30, 0, 0), "-12.3;-23.4"},
                  {At(8, 30, 1, 999), "-1.0;-2.5"},
                  {At(23, 59, 59, 500), ""}});

    RawHeader raw;
    raw.count = 3;
    raw.client = "Stüdio Ä1";
    raw.year = 2010;
    // The stored month is zero-based like wxDateTime::Month, so December is 11.
    raw.month = 11;
    raw.day = 28;
    raw.hour = 23;
    raw.minute = 4;
    raw.second = 59;
    raw.sampleRate = 44100;
    raw.sender = 3;
    raw.step = 1;
    const std::vector<unsigned char> header = raw.Build().Get();
    const std::vector<unsigned char> bytes = ReadBytes(path);
    // Each record takes 22 bytes here: an 11-character text plus 11 more bytes, matching the size
    // + 11 per record checked in the width test.
    ASSERT_EQ(bytes.size(), header.size() + 3 * 22);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + header.size()), header);
    // The writer pads the 9-character text with two spaces to the record size of 11.
    const std::vector<unsigned char> second = Bytes().Record(At(8, 30, 1, 999), "-1.0;-2.5  ").Get();
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + header.size() + 22,
                                         bytes.begin() + header.size() + 44),
              second);

    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_EQ(f.m_recordCount, 3);
    // Default types {0, 4} with one value each give 5 + 1 + 5 = 11 characters, as in
    // "-23.4;-23.4".
    EXPECT_EQ(f.m_recordSize, 11);
    EXPECT_EQ(f.m_headerSize, header.size());
    EXPECT_EQ(Utf8(f.m_clientName), "Stüdio Ä1");
    ASSERT_TRUE(f.m_startTime.IsValid());
    EXPECT_EQ(f.m_startTime, layout.start);
    EXPECT_EQ(f.m_sampleRate, 44100);
    EXPECT_EQ(f.m_valuesPerType, 1);
    EXPECT_EQ(f.m_logMode, 4);
    EXPECT_EQ(f.m_sender, 3);
    EXPECT_EQ(f.m_step, 1);
    // These type codes come from LogLayout's defaults, because this test never sets layout.types.
    ASSERT_EQ(f.m_typeCount, 2);
    EXPECT_EQ(f.m_types[0], 0);
    EXPECT_EQ(f.m_types[1], 4);
    EXPECT_TRUE(f.IsComplete());
    EXPECT_EQ(f.RecordCountBound(), 3u);

    // Loading reads the padded texts; the seeking reads trim them.
    RecordTime t;
    wxString values;
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    ExpectTime(t, 8, 30, 0, 0);
    EXPECT_EQ(values, "-12.3;-23.4");
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    ExpectTime(t, 8, 30, 1, 999);
    EXPECT_EQ(values, "-1.0;-2.5  ");
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    ExpectTime(t, 23, 59, 59, 500);
    // An empty text is stored as spaces, so the sequential read returns 11 blanks.
    EXPECT_EQ(values, wxString(' ', 11));

    wxDateTime when;
    const wxDateTime before = wxDateTime::Today();
    // SeekRecord places the record's time of day on the current date, so the date is bracketed by
    // two Today() calls in case the run crosses midnight.
    ASSERT_EQ(f.SeekRecord(1, when, values, false), LOG_OK);
    const wxDateTime after = wxDateTime::Today();
    EXPECT_EQ(values, "-1.0;-2.5");
    ASSERT_TRUE(when.IsValid());
    EXPECT_TRUE(when.GetDateOnly() == before || when.GetDateOnly() == after);
    EXPECT_EQ(when.GetHour(), 8);
    EXPECT_EQ(when.GetMinute(), 30);
    EXPECT_EQ(when.GetSecond(), 1);
    EXPECT_EQ(when.GetMillisecond(), 999);
    // After a seek with restore=false the position stays after record 1, so the next read returns
    // the third record, whose text trims to empty.
    ASSERT_EQ(f.ReadRecord(when, values), LOG_OK);
    EXPECT_EQ(values, "");
}

// WriteRecord needs WriteHeader first, because the record size is only known once the header has
// fixed it.
TEST_F(DataLogFileTest, WriterRefusesTextLongerThanTheRecordAndNeedsItsHeader)
{
    TempDir dir;
    const wxString path = dir.File("a.ldf");
    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 2));
    // No header has been written yet, so there is no record size and the write is refused.
    EXPECT_FALSE(f.WriteRecord(At(1, 2, 3), "-1.0"));
    f.m_typeCount = 1;
    f.m_valuesPerType = 1;
    f.m_types[0] = 0;
    ASSERT_TRUE(f.WriteHeader());
    // A single type-0 value gives a width of 5.
    EXPECT_EQ(f.m_recordSize, 5);
    EXPECT_TRUE(f.WriteRecord(At(1, 2, 3), "-23.4"));
    // Six characters exceed the 5-character record, so the write fails and the count stays at 1.
    EXPECT_FALSE(f.WriteRecord(At(1, 2, 4), "-23.45"));
    EXPECT_EQ(f.m_recordCount, 1);

    ASSERT_TRUE(f.Open(path, 1)); // switching closes the writer
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_EQ(f.m_recordCount, 1);
    // Reading back shows that closing the writer stored the final count of 1, so the file is
    // complete.
    EXPECT_TRUE(f.IsComplete());
}

// The start time is truncated to whole seconds, so it can be up to a second earlier than `before`;
// the upper bound allows for a slow Open.
TEST_F(DataLogFileTest, OpenForWritingStampsTheStartTimeInWholeSeconds)
{
    TempDir dir;
    DataLogFile f;
    const wxDateTime before = wxDateTime::Now();
    ASSERT_TRUE(f.Open(dir.File("a.ldf"), 2));
    ASSERT_TRUE(f.m_startTime.IsValid());
    EXPECT_EQ(f.m_startTime.GetMillisecond(), 0);
    EXPECT_LE((f.m_startTime - before).GetSeconds().GetValue(), 2);
    EXPECT_GE((f.m_startTime - before).GetSeconds().GetValue(), -1);
}

// The writer's width rule; the reader relies on it to find record k.
TEST_F(DataLogFileTest, RecordSizeFollowsTheWidthRule)
{
    // Each case gives the type codes, the values per type and the record size that RecordSizeFor
    // is expected to return.
    struct Case
    {
        std::vector<std::uint8_t> types;
        int valuesPerType;
        int size;
        bool fits = true; // whether full-width values fill the record exactly
    };
    // The widths are 4 for type 3 and 5 for every other type, joined by ';'. For example, {3, 4}
    // with 5 values gives 5·4 + 5·5 + 9 separators = 54. Eight types of 10 values give 80·5 + 79 =
    // 479, which the 8-bit size wraps to 223.
    const Case cases[] = {
        {{0, 4}, 1, 11},
        {{3}, 1, 4},
        {{4}, 10, 59},
        {{0, 1, 2, 3, 4}, 1, 28},
        {{3, 4}, 5, 54},
        {{}, 1, 255},
        {{0, 4, 0, 4, 0, 4, 0, 4}, 10, 223, false}, // 479, kept modulo 256
        {{0}, 0, 255, false},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.types.size() << " types, " << c.valuesPerType
                                        << " values each");
        EXPECT_EQ(int(DataLogFile::RecordSizeFor(int(c.types.size()), c.types.data(),
                                                 c.valuesPerType)),
                  c.size);
        if (c.fits)
        {
            // A text of full-width values fills the record exactly.
            wxString text;
            // Builds the full-width text: "12.5" for type 3 and "-23.4" otherwise, separated by
            // ';'.
            for (auto type : c.types)
                for (int k = 0; k < c.valuesPerType; ++k)
                    text << (text.empty() ? "" : ";") << (type == 3 ? "12.5" : "-23.4");
            // With no types the record size is 255, so a 255-character filler stands in for the
            // values.
            if (c.types.empty())
                text = wxString('x', 255);
            ASSERT_EQ(text.length(), std::size_t(c.size));

            LogLayout layout;
            layout.types = c.types;
            layout.valuesPerType = std::uint8_t(c.valuesPerType);
            // Names each file by its size so the cases write separate files.
            const wxString path = dir.File(wxString::Format("w%d.ldf", c.size));
            WriteLogFile(path, layout, {{At(0, 0, 0), text}, {At(0, 0, 1), text}});

            DataLogFile f;
            ASSERT_TRUE(f.Open(path, 1));
            ASSERT_EQ(f.ReadHeader(), LOG_OK);
            EXPECT_EQ(f.m_recordSize, c.size);
            // Every record holds 11 bytes besides its text, so two records add 2·(size + 11) after
            // the header.
            EXPECT_EQ(ReadBytes(path).size(), f.m_headerSize + 2u * (c.size + 11));
            wxDateTime when;
            wxString values;
            // Seeking to record 1 only lands on the second record if the reader computes offsets
            // with the same width rule the writer used.
            ASSERT_EQ(f.SeekRecord(1, when, values, false), LOG_OK);
            EXPECT_EQ(values, text);
            EXPECT_EQ(when.GetSecond(), 1);
        }
    }
}

// A file whose header declares no records: seeks are out of range and sequential reads report
// LOG_NO_RECORDS instead of empty records.
TEST_F(DataLogFileTest, FileWithoutRecords)
{
    TempDir dir;
    const wxString path = dir.File("empty.ldf");
    WriteLogFile(path, LogLayout(), {});

    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_EQ(f.m_recordCount, 0);
    wxDateTime when;
    wxString values;
    RecordTime t;
    EXPECT_EQ(f.SeekRecord(0, when, values, true), LOG_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(f.ReadRecordTime(t, values), LOG_NO_RECORDS);
    EXPECT_EQ(f.ReadRecord(when, values), LOG_NO_RECORDS);
    EXPECT_TRUE(f.IsComplete());
    EXPECT_EQ(f.RecordCountBound(), 0u);
    EXPECT_FALSE(f.HoldsRecord(0));
}

// A file cut short inside its last record still reads its header. The header's count stays 3, but
// the file is no longer complete.
TEST_F(DataLogFileTest, FileCutInItsLastRecord)
{
    TempDir dir;
    const wxString path = dir.File("cut.ldf");
    WriteLogFile(path, LogLayout(),
                 {{At(8, 0, 0), "-1.0;-2.0"}, {At(8, 0, 1), "-3.0;-4.0"}, {At(8, 0, 2), "-5.0;-6.0"}});
    std::vector<unsigned char> bytes = ReadBytes(path);
    // Removing 5 bytes cuts into the third record's 11-character text.
    bytes.resize(bytes.size() - 5);
    WriteBytes(path, bytes);

    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_EQ(f.m_recordCount, 3);
    EXPECT_FALSE(f.IsComplete());
    // Three records of the least size would fit: the bound cannot tell; the
    // block read says which records are whole.
    EXPECT_EQ(f.RecordCountBound(), 3u);
    EXPECT_TRUE(f.HoldsRecord(2));
    {
        std::string buffer;
        std::vector<RawRecord> raw;
        // The block read reports, for each record, whether all of its bytes are present.
        ASSERT_EQ(f.ReadRecordsRaw(3, buffer, raw), LOG_OK);
        ASSERT_EQ(raw.size(), 3u);
        EXPECT_TRUE(raw[0].complete);
        EXPECT_TRUE(raw[1].complete);
        EXPECT_FALSE(raw[2].complete);
    }

    wxDateTime when;
    wxString values;
    ASSERT_EQ(f.SeekRecord(0, when, values, true), LOG_OK);
    EXPECT_EQ(values, "-1.0;-2.0");
    ASSERT_EQ(f.SeekRecord(1, when, values, true), LOG_OK);
    EXPECT_EQ(values, "-3.0;-4.0");
    // The cut record keeps its time; its text is not there.
    ASSERT_EQ(f.SeekRecord(2, when, values, true), LOG_OK);
    EXPECT_EQ(when.GetSecond(), 2);
    EXPECT_EQ(values, "");

    // A file longer than its count promises is not complete either.
    bytes.resize(bytes.size() + 6, ' ');
    bytes.push_back(0);
    WriteBytes(path, bytes);
    // Open closes the previous file and ReadHeader recomputes completeness from the new size.
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_FALSE(f.IsComplete());
}

// With restore=true the seek leaves the sequential position untouched; with false it stays after
// the record that was read.
TEST_F(DataLogFileTest, SeekRecordRestoresThePositionOnlyWhenAsked)
{
    TempDir dir;
    const wxString path = dir.File("seek.ldf");
    WriteLogFile(path, LogLayout(),
                 {{At(8, 0, 0), "-1.0"}, {At(8, 0, 1), "-2.0"}, {At(8, 0, 2), "-3.0"}});
    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);

    wxDateTime when;
    wxString values;
    RecordTime t;
    ASSERT_EQ(f.SeekRecord(2, when, values, true), LOG_OK);
    EXPECT_EQ(values, "-3.0");
    // The restoring seek left the position at the first record, so the sequential read returns
    // second 0.
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    EXPECT_EQ(t.second, 0);
    ASSERT_EQ(f.SeekRecord(0, when, values, false), LOG_OK);
    // The non-restoring seek to record 0 moved the position past it, so the next read returns
    // record 1.
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    EXPECT_EQ(t.second, 1);
    // Index 3 equals the count of 3, which is one past the last record.
    EXPECT_EQ(f.SeekRecord(3, when, values, false), LOG_INDEX_OUT_OF_RANGE);
}

// A default-constructed object and a failed Open both leave nothing readable, and every query
// returns its empty or not-open result.
TEST_F(DataLogFileTest, NothingIsReadWithoutAnOpenFile)
{
    DataLogFile f;
    RecordTime t;
    wxDateTime when;
    wxString values;
    EXPECT_EQ(f.ReadHeader(), LOG_NOT_OPEN);
    EXPECT_EQ(f.ReadRecordTime(t, values), LOG_NOT_OPEN);
    EXPECT_EQ(f.ReadRecord(when, values), LOG_NOT_OPEN);
    EXPECT_FALSE(f.IsComplete());
    EXPECT_EQ(f.RecordCountBound(), 0u);
    EXPECT_FALSE(f.HoldsRecord(0));
    EXPECT_FALSE(f.m_startTime.IsValid());

    TempDir dir;
    EXPECT_FALSE(f.Open(dir.File("missing.ldf"), 1));
    EXPECT_EQ(f.ReadHeader(), LOG_NOT_OPEN);
    // Mode 0 must not create the file as a side effect of failing.
    EXPECT_FALSE(f.Open(dir.File("missing.ldf"), 0));
    EXPECT_FALSE(wxFileExists(dir.File("missing.ldf")));
    // Writing into a directory that does not exist fails in Open.
    EXPECT_FALSE(f.Open(dir.File("no/such/dir.ldf"), 2));
}

// The three name tables share one code index; every code above the known ones falls back to its
// table's unknown name.
TEST(LogCodeNames, TablesAndUnknownCodes)
{
    struct Case
    {
        std::uint8_t code;
        const char* mode;
        const char* sender;
        const char* type;
    };
    const Case cases[] = {
        {0, "Left", "QR-LV", "PEAK"},
        {1, "Right", "QR-SV", "RMS"},
        {2, "Max channel IRT sum", "MuraClient", "QPPM"},
        {3, "Max channel ITU sum", "QR-LVM", "LOUDNESS"},
        {4, "Channel sum; ITU sum", "Unknown sender", "LOUDNESS"},
        {5, "Unknown mode", "Unknown sender", "NA"},
        {6, "Unknown mode", "Unknown sender", "NA"},
        {7, "Unknown mode", "Unknown sender", "NA"},
        {9, "Unknown mode", "Unknown sender", "NA"},
        {255, "Unknown mode", "Unknown sender", "NA"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(LogModeName(c.code), c.mode);
        EXPECT_EQ(SenderName(c.code), c.sender);
        EXPECT_EQ(LogTypeName(c.code), c.type);
    }
}

// In the plain modes the step code s reads as (s + 1) / 2 seconds, so 4 gives 2.5 s and 255 gives
// 128.0 s; sender 3 with step 0 gives 0.4 s instead. Modes 4 and 9 share the approximate wording,
// where the step picks a variant and 7 picks none.
TEST(LogStepTexts, BothWordings)
{
    struct Case
    {
        std::uint8_t mode, sender, step;
        const char* info;
        const char* print;
    };
    const Case cases[] = {
        {2, 0, 1, "Step: 1.0s\n", "Step: 1.0s"},
        {2, 3, 0, "Step: 0.4s\n", "Step: 0.4s"},
        {2, 3, 1, "Step: 1.0s\n", "Step: 1.0s"},
        {0, 0, 0, "Step: 0.5s\n", "Step: 0.5s"},
        {3, 2, 4, "Step: 2.5s\n", "Step: 2.5s"},
        {1, 0, 255, "Step: 128.0s\n", "Step: 128.0s"},
        {4, 3, 0, "Step ~1.0s; EBU 50%\n", "Step ~1.0s; RMS 0.4s, EBU-M 50%"},
        {4, 0, 1, "Step ~1.0s; RMS 3.0s\n", "Step ~1.0s; RMS 3.0s, EBU-S"},
        {4, 0, 2, "Step ~1.0s; RMS 10.0s\n", "Step ~1.0s; RMS 10.0s"},
        {4, 0, 3, "Step ~1.0s; EBU 75%\n", "Step ~1.0s; RMS 0.4s, EBU-M 75%"},
        {4, 0, 7, "", ""},
        {9, 0, 1, "Step ~1.0s; RMS 3.0s\n", "Step ~1.0s; RMS 3.0s, EBU-S"},
        {9, 0, 7, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " sender " << int(c.sender)
                                        << " step " << int(c.step));
        EXPECT_EQ(StepInfoText(c.mode, c.sender, c.step), c.info);
        EXPECT_EQ(StepPrintText(c.mode, c.sender, c.step), c.print);
    }
}

// Foreign and damaged headers: rejected or bounded, never trusted.
TEST_F(DataLogFileTest, DamagedHeaders)
{
    struct Case
    {
        std::string name;
        std::vector<unsigned char> bytes;
        int result;
        // The number of whole records actually present after the header.
        unsigned stored = 0;
        bool startValid = true;
    };
    // Two records whose texts are padded to the default 11-character size.
    const Bytes twoRecords = Bytes().Record(At(1, 0, 0), "-1.0;-2.0  ").Record(At(1, 0, 1), "-3.0;-4.0  ");
    // Builds a default header with a single field changed by `change`.
    auto header = [](auto change) {
        RawHeader h;
        change(h);
        return h.Build().Get();
    };
    // Appends the two records after a header image.
    auto withRecords = [&](std::vector<unsigned char> b) {
        b.insert(b.end(), twoRecords.Get().begin(), twoRecords.Get().end());
        return b;
    };

    std::vector<Case> cases = {
        {"valid", header([](RawHeader&) {}), LOG_OK},
        {"empty file", {}, LOG_NOT_A_LOG_FILE},
        {"foreign text",
         Bytes().Raw("This is a plain text file and not a log file at all.\n").Get(),
         LOG_NOT_A_LOG_FILE},
        {"marker in other case",
         header([](RawHeader& h) { h.marker = "1946fccc-9659-4fc6-8db9-81bfc94d730c"; }),
         LOG_NOT_A_LOG_FILE},
        {"marker cut short", header([](RawHeader& h) { h.marker.pop_back(); }), LOG_NOT_A_LOG_FILE},
        {"nine types", header([](RawHeader& h) { h.types.assign(9, 0); }), LOG_NOT_A_LOG_FILE},
        {"huge marker length", header([](RawHeader& h) { h.markerLength = 0xFFFFFFF0u; }),
         LOG_NOT_A_LOG_FILE},
        {"huge client length", header([](RawHeader& h) { h.clientLength = 0xFFFFFFF0u; }),
         LOG_NOT_A_LOG_FILE},
        {"client length past the end", header([](RawHeader& h) { h.clientLength = 200; }),
         LOG_NOT_A_LOG_FILE},
        {"huge reserved length", header([](RawHeader& h) { h.reservedLength = 0x7FFFFFFFu; }),
         LOG_NOT_A_LOG_FILE},
        {"count beyond the signed range",
         withRecords(header([](RawHeader& h) { h.count = 0xFFFFFFFFu; })), LOG_OK, 2},
        {"count larger than the content",
         withRecords(header([](RawHeader& h) { h.count = 5; })), LOG_OK, 2},
        {"month 12", header([](RawHeader& h) { h.month = 12; }), LOG_OK, 0, false},
        {"day 0", header([](RawHeader& h) { h.day = 0; }), LOG_OK, 0, false},
        {"30 February", header([](RawHeader& h) { h.month = 1; h.day = 30; }), LOG_OK, 0, false},
        {"hour 24", header([](RawHeader& h) { h.hour = 24; }), LOG_OK, 0, false},
        {"year 0", header([](RawHeader& h) { h.year = 0; }), LOG_OK, 0, false},
        {"huge year", header([](RawHeader& h) { h.year = 0xFFFFFFFFu; }), LOG_OK, 0, false},
    };
    const std::vector<unsigned char> whole = header([](RawHeader&) {});
    // Every prefix shorter than the whole header must be rejected, not read as a short header.
    for (std::size_t cut : {1u, 3u, 4u, 5u, 20u, 45u, 50u, 60u, 66u, 70u, 74u, 76u, 78u})
    {
        // A cut that is not shorter than the header would not truncate it.
        ASSERT_LT(cut, whole.size());
        cases.push_back({"cut after " + std::to_string(cut) + " bytes",
                         std::vector<unsigned char>(whole.begin(), whole.begin() + cut),
                         LOG_NOT_A_LOG_FILE});
    }
    cases.push_back({"cut in the reserved length",
                     std::vector<unsigned char>(whole.begin(), whole.end() - 1),
                     LOG_NOT_A_LOG_FILE});

    TempDir dir;
    const wxString path = dir.File("damaged.ldf");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        DataLogFile f;
        // Open succeeds for any existing file; rejection happens in ReadHeader.
        ASSERT_TRUE(f.Open(path, 1));
        ASSERT_EQ(f.ReadHeader(), c.result);
        if (c.result != LOG_OK)
        {
            // Nobody may loop over or size anything by a rejected header.
            EXPECT_EQ(f.m_recordCount, 0);
            EXPECT_EQ(f.m_headerSize, 0u);
            EXPECT_EQ(f.RecordCountBound(), 0u);
            continue;
        }
        EXPECT_EQ(f.m_startTime.IsValid(), c.startValid);
        EXPECT_GE(f.m_recordCount, 0);
        // The bound covers the whole records and no more than the least-size
        // records the bytes after the header could hold.
        const unsigned bound = f.RecordCountBound();
        EXPECT_GE(bound, c.stored);
        // 11 bytes is the per-record overhead with an empty text, so no record can take less
        // space.
        EXPECT_LE(bound, (c.bytes.size() - f.m_headerSize) / 11);
        {
            // A second reader checks through block reads that exactly the first `stored` records
            // are whole.
            DataLogFile blocks;
            ASSERT_TRUE(blocks.Open(path, 1));
            ASSERT_EQ(blocks.ReadHeader(), LOG_OK);
            std::string buffer;
            std::vector<RawRecord> raw;
            blocks.ReadRecordsRaw(bound, buffer, raw);
            const auto whole = std::find_if(raw.begin(), raw.end(),
                                            [](const RawRecord& r) { return !r.complete; });
            EXPECT_EQ(unsigned(whole - raw.begin()), c.stored);
        }

        // Reads past the stored records give empty records.
        RecordTime t;
        wxString values;
        // Reads three records past the stored ones, but only when the header's count allows any
        // reads at all.
        for (unsigned i = 0; f.m_recordCount > 0 && i < c.stored + 3; ++i)
        {
            ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
            if (i < c.stored)
            {
                ExpectTime(t, 1, 0, i, 0);
                EXPECT_EQ(values.length(), 11u);
            }
            else
            {
                ExpectTime(t, 0, 0, 0, 0);
                EXPECT_EQ(values, "");
            }
        }
        if (c.name == "count beyond the signed range")
        {
            // A stored count of 0xFFFFFFFF is clamped to the largest signed 32-bit value.
            EXPECT_EQ(f.m_recordCount, INT32_MAX);
            EXPECT_FALSE(f.IsComplete());
            wxDateTime when;
            // The index is above the clamped count, so it is out of range.
            EXPECT_EQ(f.SeekRecord(0xFFFFFFF0u, when, values, true), LOG_INDEX_OUT_OF_RANGE);
            // The index is within the clamped count but past the data, so the seek succeeds with
            // an empty text.
            EXPECT_EQ(f.SeekRecord(1000000, when, values, true), LOG_OK);
            EXPECT_EQ(values, "");
        }
    }
}

// Records that break the fixed layout are still read one after another.
TEST_F(DataLogFileTest, DamagedRecords)
{
    // The header claims 5 records but only 4 follow, and some of them break the fixed size.
    RawHeader h;
    h.count = 5;
    Bytes b = h.Build();
    const std::size_t headerSize = b.Size();
    // The last record's text length is set to 0xFFFFFFFF, past the end of the file.
    b.Record(At(8, 0, 0), "-1.0")               // shorter than the record size
        .Record(At(8, 0, 1), "-12.3;-23.4;-5.5") // longer
        .Record(At(30, 70, 0, 5000), "-1.0;-2.0  ")
        .Record(At(8, 0, 3, 1), "-1.0;-2.0  ", 0xFFFFFFFFu);
    TempDir dir;
    const wxString path = dir.File("records.ldf");
    WriteBytes(path, b.Get());

    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    ASSERT_EQ(f.m_headerSize, headerSize);
    RecordTime t;
    wxString values;
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    EXPECT_EQ(values, "-1.0");
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    ExpectTime(t, 8, 0, 1, 0);
    EXPECT_EQ(values, "-12.3;-23.4;-5.5");
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    // Sequential reads return out-of-range time fields as stored, without checking them.
    ExpectTime(t, 30, 70, 0, 5000);
    EXPECT_EQ(values, "-1.0;-2.0  ");
    // A text length past the end: the time as read, no text.
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    ExpectTime(t, 8, 0, 3, 1);
    EXPECT_EQ(values, "");
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    // The fifth record lies past the data and reads as a zero time.
    ExpectTime(t, 0, 0, 0, 0);

    // A time of day that does not exist leaves the time unset.
    wxDateTime when = wxDateTime::Now();
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    // Skips the first two records: 11 + 4 = 15 bytes for the 4-character text and 11 + 16 = 27 for
    // the 16-character one.
    f.m_in->SeekI(headerSize + 15 + 27);
    ASSERT_EQ(f.ReadRecord(when, values), LOG_OK);
    EXPECT_FALSE(when.IsValid());
    EXPECT_EQ(values, "-1.0;-2.0");
}

// Value texts always use a point, whatever the user's locale says.
TEST_F(DataLogFileTest, ValuesReadTheSameUnderADecimalCommaLocale)
{
    TempDir dir;
    const wxString path = dir.File("locale.ldf");
    WriteLogFile(path, LogLayout(), {{At(12, 0, 0), "-12.5;-23.4"}});

    // Resets the C locale on every exit from the test, including FAIL.
    struct RestoreC
    {
        ~RestoreC() { std::setlocale(LC_ALL, "C"); }
    } restore;
    // Fails rather than skips when the locale is missing, so the check cannot silently not run.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        FAIL() << "locale de_DE.UTF-8 is missing: enable it in /etc/locale.gen and run locale-gen";

    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    wxDateTime when;
    wxString values;
    ASSERT_EQ(f.SeekRecord(0, when, values, false), LOG_OK);
    StrHlp split;
    // Field 1 is the second value, "-23.4".
    const std::string field = split.GetField(1, values, ';').utf8_string();
    EXPECT_DOUBLE_EQ(ParseValue(field), -23.4);
    // ParseValue accepts leading blanks and an exponent, and still reads the point as the decimal
    // separator.
    EXPECT_DOUBLE_EQ(ParseValue(" 1.5e1"), 15.0);
    EXPECT_EQ(StepInfoText(2, 0, 1), "Step: 1.0s\n");
}

} // namespace
