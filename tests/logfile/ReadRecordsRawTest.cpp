// The block reader must deliver exactly what one ReadRecordTime call per
// record delivers, on well-formed and on damaged files alike.

#include "LogFixtures.h"
#include "TestFiles.h"
#include "logfile/DataLogFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace logtest;

using ReadRecordsRawTest = NoAssertTest;

// One record as the single reader gives it; the values are held as UTF-8 so they compare directly
// with the text of a RawRecord.
struct Expected
{
    RecordTime time;
    std::string values;
};

// The reference result: opens for reading, reads the header, then makes `count` calls to
// ReadRecordTime. It expects LOG_OK from each call, including those past the last record, and
// keeps whatever each call left in `t` and `values`.
std::vector<Expected> ReadOneByOne(const wxString& path, unsigned count)
{
    DataLogFile f;
    EXPECT_TRUE(f.Open(path, 1));
    EXPECT_EQ(f.ReadHeader(), LOG_OK);
    std::vector<Expected> all;
    RecordTime t;
    wxString values;
    for (unsigned i = 0; i < count; ++i)
    {
        EXPECT_EQ(f.ReadRecordTime(t, values), LOG_OK);
        all.push_back({t, values.utf8_string()});
    }
    return all;
}

TEST_F(ReadRecordsRawTest, SameRecordsAsSingleReads)
{
    TempDir dir;
    std::vector<wxString> files;

    files.push_back(dir.File("written.ldf"));
    LogRecords records;
    for (int i = 0; i < 40; ++i)
        records.push_back({At(8, 0, i, i * 7), wxString::Format("-%d.5;-2%d.0", i % 10, i % 10)});
    WriteLogFile(files.back(), LogLayout(), records);

    // Text lengths that break the fixed layout, and one past the end.
    RawHeader h;
    // The header claims nine records where only five follow, so reads run past the content.
    h.count = 9;
    Bytes damaged = h.Build();
    // One text shorter and one longer than the usual 11 characters, a time of 30:70 with 5000 ms,
    // a record of the usual shape, and a last record whose length field claims 0xFFFFFFFF bytes.
    damaged.Record(At(8, 0, 0), "-1.0")
        .Record(At(8, 0, 1), "-12.3;-23.4;-5.5")
        .Record(At(30, 70, 0, 5000), "-1.0;-2.0  ")
        .Record(At(8, 0, 2), "-3.0;-4.0  ")
        .Record(At(8, 0, 3, 1), "-1.0;-2.0  ", 0xFFFFFFFFu);
    files.push_back(dir.File("damaged.ldf"));
    WriteBytes(files.back(), damaged.Get());

    // Cut inside the last text, inside its time, and after its first byte.
    Bytes two = h.Build();
    const std::size_t header = two.Size();
    two.Record(At(9, 0, 0), "-1.0;-2.0  ").Record(At(9, 0, 1), "-3.0;-4.0  ");
    // Each record here takes 22 bytes: 3 time bytes, a 4-byte millisecond, a 4-byte length and 11
    // text bytes. So header + 22 + 18 stops after 7 of the second text's bytes, + 6 inside its
    // time fields, and + 1 after its hour byte.
    for (std::size_t keep : {header + 22 + 18, header + 22 + 6, header + 22 + 1})
    {
        std::vector<unsigned char> bytes = two.Get();
        bytes.resize(keep);
        files.push_back(dir.File(wxString::Format("cut%zu.ldf", keep)));
        WriteBytes(files.back(), bytes);
    }

    for (const wxString& path : files)
    {
        // Past the end as well: the loader's count may exceed the content.
        const std::vector<Expected> expected = ReadOneByOne(path, 45);
        for (unsigned chunk : {1u, 2u, 3u, 7u, 45u, 100u})
        {
            SCOPED_TRACE(path.utf8_string() + " chunk " + std::to_string(chunk));
            DataLogFile f;
            ASSERT_TRUE(f.Open(path, 1));
            ASSERT_EQ(f.ReadHeader(), LOG_OK);
            std::string buffer;
            std::vector<RawRecord> raw;
            std::vector<Expected> got;
            for (unsigned done = 0; done < 45;)
            {
                // Chunks that don't divide 45 leave a short last call: with 7 it is six calls of 7
                // and one of 3, and 100 is cut to 45.
                const unsigned n = std::min(chunk, 45 - done);
                ASSERT_EQ(f.ReadRecordsRaw(n, buffer, raw), LOG_OK);
                // Each call is expected to leave only its own n records in `raw`, not to append
                // them to the previous ones.
                ASSERT_EQ(raw.size(), n);
                for (const RawRecord& r : raw)
                    got.push_back({r.time, std::string(r.values)});
                done += n;
            }
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
            {
                SCOPED_TRACE("record " + std::to_string(i));
                EXPECT_EQ(got[i].time.hour, expected[i].time.hour);
                EXPECT_EQ(got[i].time.minute, expected[i].time.minute);
                EXPECT_EQ(got[i].time.second, expected[i].time.second);
                EXPECT_EQ(got[i].time.millisecond, expected[i].time.millisecond);
                EXPECT_EQ(got[i].values, expected[i].values);
            }
        }
    }
}

TEST_F(ReadRecordsRawTest, LeavesTheStreamWhereSingleReadsGoOn)
{
    TempDir dir;
    const wxString path = dir.File("mixed.ldf");
    WriteLogFile(path, LogLayout(),
                 {{At(1, 0, 0), "-1.0;-2.0"}, {At(2, 0, 0), "-3.0;-4.0"}, {At(3, 0, 0), "-5.0;-6.0"}});
    DataLogFile f;
    ASSERT_TRUE(f.Open(path, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    std::string buffer;
    std::vector<RawRecord> raw;
    ASSERT_EQ(f.ReadRecordsRaw(2, buffer, raw), LOG_OK);
    ASSERT_EQ(raw.size(), 2u);
    // The written text comes back with two trailing spaces, from the raw read and the single read
    // alike.
    EXPECT_EQ(raw[1].values, "-3.0;-4.0  ");
    RecordTime t;
    wxString values;
    ASSERT_EQ(f.ReadRecordTime(t, values), LOG_OK);
    EXPECT_EQ(t.hour, 3);
    EXPECT_EQ(values, "-5.0;-6.0  ");
}

TEST_F(ReadRecordsRawTest, ResultsOfTheSingleRead)
{
    TempDir dir;
    const wxString empty = dir.File("empty.ldf");
    WriteLogFile(empty, LogLayout(), {});
    std::string buffer;
    std::vector<RawRecord> raw;

    DataLogFile f;
    // Before Open the call reports LOG_NOT_OPEN; after a header with no records it reports
    // LOG_NO_RECORDS and leaves `raw` empty.
    EXPECT_EQ(f.ReadRecordsRaw(3, buffer, raw), LOG_NOT_OPEN);
    ASSERT_TRUE(f.Open(empty, 1));
    ASSERT_EQ(f.ReadHeader(), LOG_OK);
    EXPECT_EQ(f.ReadRecordsRaw(3, buffer, raw), LOG_NO_RECORDS);
    EXPECT_TRUE(raw.empty());
}

} // namespace
