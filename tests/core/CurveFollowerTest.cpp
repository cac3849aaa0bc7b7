// Following a log file while it is written: after every step the followed
// data must be exactly what a fresh load of the file as it is now gives.

#include "TestFiles.h"
#include "core/CurveFollower.h"
#include "core/CurveLoader.h"
#include "core/Smoothing.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>
#include <wx/file.h>
#include <wx/filefn.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace logtest;

using CurveFollowerTest = NoAssertTest;

// Writes a log file one record at a time, as the recording server does.
class GrowingLog
{
public:
    GrowingLog(const wxString& path, const LogLayout& layout) : m_layout(layout)
    {
        // Writes the header for the layout; a failure is reported here, and the writes that follow
        // go through this same file object.
        EXPECT_TRUE(StartLogFile(m_file, path, layout));
    }

    // Record k: one per second from `first`, levels that wander so that
    // smoothing and the short-term level have something to do.
    void Write(const RecordTime& time, int k)
    {
        // All values of one record, joined by ';': valuesPerType values for each channel type in
        // turn. With types {0, 4} and 5 values per type, that is 10 fields.
        wxString text;
        for (std::size_t t = 0; t < m_layout.types.size(); ++t)
            for (int v = 0; v < m_layout.valuesPerType; ++v)
            {
                // Levels stay between -47 and -23, and differ by record, value and channel, so
                // that no two channels match.
                const double level = -35.0 + 12.0 * std::sin(0.37 * k + 0.11 * v + t);
                // IRT values have room for 4 characters.
                text << (text.empty() ? "" : ";")
                     << wxString::Format(m_layout.types[t] == 3 ? "%.0f" : "%.1f", level);
            }
        // ASSERT ends only this Write call; it prints the text that could not be written.
        ASSERT_TRUE(m_file.WriteRecord(time, text)) << text.utf8_string();
    }

private:
    // A copy of the layout, so that Write knows the channel types and how many values each record
    // carries.
    LogLayout m_layout;
    DataLogFile m_file;
};

// Turns a second of the day into a record time: 30600 is 08:30:00, the start in the test file
// names, and 86395 is 23:59:55.
RecordTime Second(int s, int ms = 0)
{
    return At(s / 3600, s / 60 % 60, s % 60, ms);
}

// The reference every check compares against: a separate open, header read, full load and
// smoothing of the file as it stands on disk.
std::unique_ptr<CurveListData> FreshLoad(const wxString& path, const wxString& window)
{
    DataLogFile file;
    EXPECT_TRUE(file.Open(path, 1));
    EXPECT_EQ(file.ReadHeader(), LOG_OK);
    auto data = NewCurveListData(file);
    LoadCurves(*data, file);
    // The same window conversion as in StartFollowing, so that the fresh load and the follower
    // smooth alike.
    SmoothLoudness(*data, AverageWindowFor(window, file.m_logMode, file.m_step));
    return data;
}

// The follower's own start: the same first read as the viewer's.
std::unique_ptr<CurveListData> StartFollowing(CurveFollower& follower, const wxString& path,
                                              const wxString& window)
{
    // The same open and header steps as FreshLoad, so the only difference left is Load against
    // LoadCurves and SmoothLoudness.
    DataLogFile file;
    EXPECT_TRUE(file.Open(path, 1));
    EXPECT_EQ(file.ReadHeader(), LOG_OK);
    auto data = NewCurveListData(file);
    // The follower is given the path as well; later steps read the file at that path again, which
    // is why the tests can rename or replace it.
    follower.Load(*data, file, path, AverageWindowFor(window, file.m_logMode, file.m_step));
    // Step writes into this same object, and the tests read it after each step.
    return data;
}

// Values are compared by bit pattern, so a NaN level equals itself where == would fail. bit_cast
// to uint32_t only compiles for 4-byte types, here float and int.
template <typename T>
bool SameBits(const T* a, const T* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return false;
    return true;
}

void ExpectSameAsFresh(const CurveListData& followed, const wxString& path, const wxString& window)
{
    const auto fresh = FreshLoad(path, window);
    // The point count must match exactly before any arrays are walked, since n below is taken from
    // the fresh load.
    ASSERT_EQ(followed.m_numPoints, fresh->m_numPoints);
    EXPECT_EQ(followed.m_firstTimeMs, fresh->m_firstTimeMs);
    EXPECT_EQ(followed.m_lastTimeMs, fresh->m_lastTimeMs);
    EXPECT_EQ(followed.m_subMode, fresh->m_subMode);
    const auto n = std::size_t(fresh->m_numPoints);
    for (int j = 0; j < fresh->m_channelCount; ++j)
    {
        EXPECT_EQ(followed.m_channelTypes[j], fresh->m_channelTypes[j]);
        // The followed arrays may be longer than the point count; only the first n entries count.
        ASSERT_GE(followed.m_levels[j].size(), n);
        EXPECT_TRUE(SameBits(followed.m_levels[j].data(), fresh->m_levels[j].data(), n))
            << "levels of channel " << j << " after " << n << " points";
        EXPECT_TRUE(SameBits(followed.m_timeIndex[j].data(), fresh->m_timeIndex[j].data(), n));
    }
    // Sub-value times are compared by value, and sub-value levels bit by bit below.
    EXPECT_EQ(followed.m_subTimes, fresh->m_subTimes);
    ASSERT_EQ(followed.m_subLevels.size(), fresh->m_subLevels.size());
    EXPECT_TRUE(SameBits(followed.m_subLevels.data(), fresh->m_subLevels.data(),
                         fresh->m_subLevels.size()));
}

// One layout to follow: values per record, the layout step, the channel types, and the smoothing
// window text handed to AverageWindowFor.
struct FollowCase
{
    const char* name;
    std::uint8_t valuesPerType;
    std::uint8_t step;
    std::vector<std::uint8_t> types;
    const char* window;
};

TEST_F(CurveFollowerTest, FollowedDataEqualsAFreshLoadAfterEveryFewRecords)
{
    const FollowCase cases[] = {
        {"plain", 1, 0, {0, 2, 4}, "Off"},
        {"plain smoothed", 1, 0, {0, 3, 4}, "8"},
        {"sub-values", 5, 0, {0, 4}, "Off"},
        {"sub-values smoothed", 5, 0, {0, 4}, "15"},
        {"sub-values 100 ms, two loudness channels", 10, 3, {4, 0, 4}, "8"},
    };
    for (const FollowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The name carries the start 08:30:00, which matches Second(30600) of the first record.
        const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
        LogLayout layout;
        layout.valuesPerType = c.valuesPerType;
        layout.step = c.step;
        layout.types = c.types;
        GrowingLog log(path, layout);
        // Three records are on disk before following starts, so Load has something to read.
        for (int k = 0; k < 3; ++k)
            log.Write(Second(30600 + k), k);

        CurveFollower follower;
        const auto data = StartFollowing(follower, path, c.window);
        ExpectSameAsFresh(*data, path, c.window);

        // Steps of 1, 2, 3 ... new records, and a step with nothing new.
        int k = 3;
        for (int batch = 1; batch <= 12; ++batch)
        {
            // batch % 7 writes 1 to 6 records for batches 1 to 6, none for batch 7, then 1 to 5;
            // the empty batch must give Unchanged.
            for (int i = 0; i < batch % 7; ++i, ++k)
                log.Write(Second(30600 + k), k);
            const FollowResult r = follower.Step();
            EXPECT_EQ(r, batch % 7 ? FollowResult::Grew : FollowResult::Unchanged);
            ExpectSameAsFresh(*data, path, c.window);
        }
        // 3 + 21 + 15 = 39 records written, and all of them followed.
        EXPECT_EQ(data->m_numPoints, k);
    }
}

TEST_F(CurveFollowerTest, SmallStepsCatchUpAndTheArraysTheCurvesUseAreReportedWhenTheyMove)
{
    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    LogLayout layout;
    layout.valuesPerType = 5;
    GrowingLog log(path, layout);
    log.Write(Second(30600), 0);
    CurveFollower follower;
    const auto data = StartFollowing(follower, path, "8");
    // This clears the move reported for the first load, so the loop below checks only the moves
    // made by steps.
    follower.TakeMoved();

    int k = 1;
    for (int round = 0; round < 40; ++round)
    {
        // More than one step's worth: the follower takes at most 25 at a time.
        for (int i = 0; i < 60; ++i, ++k)
            log.Write(Second(30600 + k), k);
        // Pointers are taken before the steps; a different pointer afterwards means the array was
        // reallocated, and the curves that use it must be told.
        const float* levels = data->m_levels[1].data();
        const int* times = data->m_timeIndex[0].data();
        // With a limit of 25, 60 new records take three Grew steps (25, 25 and 10) before a step
        // finds nothing and ends the loop.
        while (follower.Step(25) == FollowResult::Grew)
        {
            const bool moved = levels != data->m_levels[1].data() || times != data->m_timeIndex[0].data();
            // It is asked after every step, so it must report exactly whether this step moved an
            // array.
            EXPECT_EQ(follower.TakeMoved(), moved);
            levels = data->m_levels[1].data();
            times = data->m_timeIndex[0].data();
        }
        ExpectSameAsFresh(*data, path, "8");
    }
    // One first record plus 40 rounds of 60 gives 2401 points.
    EXPECT_EQ(data->m_numPoints, k);
}

// A record that is only partly on disk is taken when the rest arrives, also
// when the count at offset 0 already announces it.
TEST_F(CurveFollowerTest, ARecordCutInTheMiddleIsTakenOnceItIsWhole)
{
    // Both orders matter: the follower must not trust a count at offset 0 that is ahead of the
    // records actually on disk.
    for (const bool countFirst : {false, true})
    {
        SCOPED_TRACE(countFirst ? "count written first" : "count written after");
        TempDir dir;
        const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
        LogLayout layout;
        layout.valuesPerType = 5;
        {
            // The writer is closed at the end of this scope, before the test writes bytes by hand.
            GrowingLog log(path, layout);
            for (int k = 0; k < 4; ++k)
                log.Write(Second(30600 + k), k);
        }
        CurveFollower follower;
        const auto data = StartFollowing(follower, path, "8");

        // Ten values; the last, -29.0, is what the final check looks for among the sub-values.
        const std::string text = "-20.0;-21.0;-22.0;-23.0;-24.0;-25.0;-26.0;-27.0;-28.0;-29.0";
        Bytes record;
        // The text is padded with spaces to 59 characters before it is built into record bytes.
        record.Record(Second(30604), text + std::string(59 - text.size(), ' '), 59);
        const auto& bytes = record.Get();
        // Only the first 20 bytes are written at first, which cuts the record in the middle.
        const std::size_t half = 20;
        {
            // Not write_append: its writes all land at the end, the count's too.
            wxFile f(path, wxFile::read_write);
            f.SeekEnd();
            ASSERT_EQ(f.Write(bytes.data(), half), half);
            if (countFirst)
            {
                Bytes count;
                count.U32(5);
                f.Seek(0);
                f.Write(count.Get().data(), 4);
            }
        }
        // Half a record adds no point, even when the count already says 5.
        EXPECT_EQ(follower.Step(), FollowResult::Unchanged);
        ExpectSameAsFresh(*data, path, "8");
        EXPECT_EQ(data->m_numPoints, 4);

        {
            wxFile f(path, wxFile::read_write);
            f.SeekEnd();
            // The rest of the record goes on, then the count of 5, so the record is now whole and
            // counted.
            ASSERT_EQ(f.Write(bytes.data() + half, bytes.size() - half), bytes.size() - half);
            Bytes count;
            count.U32(5);
            f.Seek(0);
            f.Write(count.Get().data(), 4);
        }
        EXPECT_EQ(follower.Step(), FollowResult::Grew);
        ExpectSameAsFresh(*data, path, "8");
        EXPECT_EQ(data->m_numPoints, 5);
        // The new record's last value ends up as the last sub-value.
        EXPECT_FLOAT_EQ(data->m_subLevels.back(), -29.0f);
    }
}

TEST_F(CurveFollowerTest, AtMidnightTheFollowedFileEndsAsTheLoaderEndsIt)
{
    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_23-59-50.ldf");
    LogLayout layout;
    layout.valuesPerType = 5;
    // Starting ten seconds before midnight leaves room for only a few records before the day ends.
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 23, 59, 50);
    GrowingLog log(path, layout);
    // 86395 s and 800 ms is 23:59:55.800.
    log.Write(Second(86395, 800), 0);
    CurveFollower follower;
    const auto data = StartFollowing(follower, path, "Off");
    int k = 1;
    // Adds 23:59:56.800 to 23:59:59.800; each step is checked against a fresh load, which ends the
    // file at the same place.
    for (int s = 86396; s < 86400; ++s, ++k)
    {
        log.Write(Second(s, 800), k);
        follower.Step();
        ExpectSameAsFresh(*data, path, "Off");
    }
    // 23:59:59.800 is the next day's first time index: nothing more is taken.
    EXPECT_TRUE(follower.Finished());
    // The four records from 23:59:55.800 to 23:59:58.800 are kept; the one at 23:59:59.800 is not.
    EXPECT_EQ(data->m_numPoints, 4);
    // A record written after midnight must change neither the followed data nor the fresh load.
    log.Write(At(0, 0, 1), k++);
    EXPECT_EQ(follower.Step(), FollowResult::Unchanged);
    ExpectSameAsFresh(*data, path, "Off");
}

TEST_F(CurveFollowerTest, AFileThatShrinksOrIsReplacedAsksForAReload)
{
    struct Case
    {
        const char* name;
        int records;       // of the file written in its place
        const char* client;
        int firstLevel;    // record k of the new file carries level index k + firstLevel
    };
    const Case cases[] = {
        {"shrunk", 6, "Studio1", 0},
        {"another client", 12, "Studio2", 0},
        {"same header, other records", 12, "Studio1", 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
        LogLayout layout;
        layout.valuesPerType = 5;
        {
            GrowingLog log(path, layout);
            for (int k = 0; k < 10; ++k)
                log.Write(Second(30600 + k), k);
        }
        CurveFollower follower;
        const auto data = StartFollowing(follower, path, "Off");
        // A copy of the sub-values, to show that a step asking for a reload leaves the data as it
        // was.
        const std::vector<float> before = data->m_subLevels;

        LogLayout other = layout;
        other.client = c.client;
        {
            // A new writer on the same path puts another file in its place: 6 records is shorter
            // than the 10 already followed, and 12 records differ in client or in the levels of
            // the records already taken.
            GrowingLog log(path, other);
            for (int k = 0; k < c.records; ++k)
                log.Write(Second(30600 + k), k + c.firstLevel);
        }
        // In each case the follower must ask for a reload rather than append to what it holds.
        EXPECT_EQ(follower.Step(), FollowResult::Reload);
        EXPECT_EQ(data->m_subLevels, before);
    }
}

TEST_F(CurveFollowerTest, AFileThatIsGoneKeepsItsDataAndIsFollowedAgainWhenBack)
{
    TempDir dir;
    const wxString path = dir.File("Studio1_2010-03-01_08-30-00.ldf");
    const wxString aside = dir.File("aside.ldf");
    LogLayout layout;
    // The writer stays open through both renames, so the record written later lands in the file
    // once it is back at its path.
    GrowingLog log(path, layout);
    for (int k = 0; k < 5; ++k)
        log.Write(Second(30600 + k), k);
    CurveFollower follower;
    const auto data = StartFollowing(follower, path, "Off");

    ASSERT_TRUE(wxRenameFile(path, aside));
    // While the path is missing, the step reports Unreadable and the 5 points already loaded stay.
    EXPECT_EQ(follower.Step(), FollowResult::Unreadable);
    EXPECT_EQ(data->m_numPoints, 5);
    ASSERT_TRUE(wxRenameFile(aside, path));
    log.Write(Second(30605), 5);
    EXPECT_EQ(follower.Step(), FollowResult::Grew);
    ExpectSameAsFresh(*data, path, "Off");
}

TEST(SmoothLevelsFrom, GivesSmoothLevelsBitForBitForEveryAppendPoint)
{
    std::vector<float> raw(80);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = float(-30.0 + 10.0 * std::sin(0.5 * double(i)));
    for (unsigned half : {1u, 4u, 7u})
        for (unsigned grownFrom : {0u, 1u, 5u, 13u, 40u, 79u})
        {
            std::vector<float> whole = raw;
            // The reference: the whole series smoothed in one call.
            SmoothLevels(unsigned(whole.size()), whole.data(), half);
            // Smoothed once at grownFrom points, then once more after growing.
            std::vector<float> parts = raw;
            // The first grownFrom points are smoothed as if the series ended there.
            SmoothLevels(grownFrom, parts.data(), half);
            // Smoothing restarts 2 * half points before the old end, clamped at 0, and keeps
            // outputs from grownFrom + 1 - half on, also clamped. For half 4 and grownFrom 13 that
            // gives base 5 and first 10.
            const unsigned base = grownFrom > 2 * half ? grownFrom - 2 * half : 0;
            const unsigned first = grownFrom + 1 > half ? grownFrom + 1 - half : 0;
            // The raw levels from base on are passed separately, because the first grownFrom
            // entries of parts already hold smoothed values.
            SmoothLevelsFrom(unsigned(parts.size()), parts.data(), half, raw.data() + base, base, first);
            EXPECT_TRUE(SameBits(parts.data(), whole.data(), whole.size()))
                << "half " << half << " grown from " << grownFrom;
        }
}

} // namespace
