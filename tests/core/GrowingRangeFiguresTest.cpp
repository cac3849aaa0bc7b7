// The figures of a range that grows with a followed file, updated step by
// step, against the figures computed from scratch.

#include "TestFiles.h"
#include "core/CurveFollower.h"
#include "core/GrowingRangeFigures.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace logtest;

// Appends records from through to - 1, record k at second firstSecond + k, with valuesPerType
// values for each channel type, all joined by semicolons.
void WriteRecords(DataLogFile& f, const LogLayout& layout, int from, int to, int firstSecond)
{
    for (int k = from; k < to; ++k)
    {
        wxString text;
        for (std::size_t t = 0; t < layout.types.size(); ++t)
            for (int v = 0; v < layout.valuesPerType; ++v)
            {
                // Loud and quiet stretches, so that both gates and the range matter.
                const double level = -30.0 + 14.0 * std::sin(0.05 * (5 * k + v)) + 3.0 * std::sin(1.3 * k + t);
                // IRT values have room for 4 characters.
                text << (text.empty() ? "" : ";") << wxString::Format(layout.types[t] == 3 ? "%.0f" : "%.1f", level);
            }
        // For example, firstSecond 30600 and k 20 give 08:30:20.
        const int s = firstSecond + k;
        ASSERT_TRUE(f.WriteRecord(At(s / 3600, s / 60 % 60, s % 60), text));
    }
}

// Exact equality on every figure: the stepwise update must match a fresh computation to the last
// bit, not just approximately.
void ExpectSameFigures(const RangeFigures& a, const RangeFigures& b)
{
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.rangeTimes[i], b.rangeTimes[i]);
        EXPECT_EQ(a.ituNoGate[i], b.ituNoGate[i]) << "ItuNoGate line " << i;
    }
    EXPECT_EQ(a.tpMax, b.tpMax);
    EXPECT_EQ(a.qppmMax, b.qppmMax);
    EXPECT_EQ(a.irt, b.irt);
    EXPECT_EQ(a.subValues, b.subValues);
}

// One file layout and averaging window to test.
struct RangeCase
{
    const char* name;
    std::uint8_t valuesPerType;
    std::uint8_t step;
    std::vector<std::uint8_t> types;
    const char* window;
    // Range start, in seconds after the first file's start.
    int startSecond;
};

TEST(GrowingRangeFigures, UpdatesOfAGrowingRangeGiveTheFiguresComputedAfresh)
{
    // The cases cover sub-value and plain modes, smoothing on and off, a missing true-peak channel
    // and a late start.
    const RangeCase cases[] = {
        {"sub-values", 5, 0, {0, 2, 4}, "Off", 10},
        {"sub-values 100 ms, smoothed", 10, 3, {0, 4}, "8", 10},
        {"plain with IRT, smoothed", 1, 0, {0, 2, 3, 4}, "15", 10},
        {"plain without a true-peak channel", 1, 0, {2, 4}, "Off", 10},
        {"start inside the growing file, reached later", 5, 0, {0, 4}, "8", 1900},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogLayout layout;
        layout.valuesPerType = c.valuesPerType;
        layout.step = c.step;
        layout.types = c.types;
        // A finished file of the morning, then the growing one.
        const wxString earlier = dir.File("Studio1_2010-03-01_08-00-00.ldf");
        const wxString growing = dir.File("Studio1_2010-03-01_08-30-00.ldf");
        {
            DataLogFile f;
            ASSERT_TRUE(StartLogFile(f, earlier, layout));
            // 300 seconds from 28800, that is 08:00:00 to 08:04:59.
            WriteRecords(f, layout, 0, 300, 28800);
        }
        DataLogFile writer;
        ASSERT_TRUE(StartLogFile(writer, growing, layout));
        // The growing file's first 20 records, 08:30:00 to 08:30:19; the writer stays open so that
        // later rounds can add to it.
        WriteRecords(writer, layout, 0, 20, 30600);

        std::unique_ptr<CurveListData> data[2];
        CurveFollower followers[2];
        const wxString paths[2] = {earlier, growing};
        for (int i = 0; i < 2; ++i)
        {
            DataLogFile file;
            ASSERT_TRUE(file.Open(paths[i], 1));
            ASSERT_EQ(file.ReadHeader(), LOG_OK);
            data[i] = NewCurveListData(file);
            // Each file gets its averaging window from the case's text and the file's own log mode
            // and step.
            followers[i].Load(*data[i], file, paths[i], AverageWindowFor(c.window, file.m_logMode, file.m_step));
        }
        const PlotFiles files{data[0].get(), data[1].get()};
        // Time indices count half seconds: a startSecond of 10 gives 2 × 28810 = 57620. A
        // startSecond of 1900 falls at 08:31:40, a record the growing file only gets after a few
        // rounds.
        const int start = 2 * (28800 + c.startSecond);

        GrowingRangeFigures growingFigures;
        int written = 20;
        for (int round = 0; round < 40; ++round)
        {
            // round % 4 * 10 adds 1, 11, 21 or 31 records in turn, so growth comes both one record
            // at a time and in bursts.
            WriteRecords(writer, layout, written, written + 1 + round % 4 * 10, 30600);
            written += 1 + round % 4 * 10;
            // The follower reads the new records into data[1] before the range's end is taken from
            // it.
            followers[1].Step();
            // The range's end is the newest record's time index.
            const int end = data[1]->m_timeIndex[0][std::size_t(data[1]->m_numPoints - 1)];
            // Both units go through the same GrowingRangeFigures, so switching between them must
            // not corrupt its state.
            for (const bool lufs : {true, false})
            {
                const RangeFigures step =
                    growingFigures.Update(files, start, end, lufs, followers[1].UnsettledPoints());
                ExpectSameFigures(step, UpdateAverages(files, start, end, lufs));
            }
            // After round 0, the same start makes each update resume from the state it kept
            // instead of starting over.
            if (round > 0)
            {
                EXPECT_TRUE(growingFigures.Resumed());
            }
        }
        // The operator drags another range: computed afresh, same figures.
        const int end = data[1]->m_timeIndex[0][5];
        // A new start and an earlier end must make the next update start over rather than resume.
        const RangeFigures other = growingFigures.Update(files, start + 100, end, true, 0);
        EXPECT_FALSE(growingFigures.Resumed());
        ExpectSameFigures(other, UpdateAverages(files, start + 100, end, true));
    }
}

} // namespace
