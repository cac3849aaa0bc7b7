// Curves reduced to pixel columns: each column spans exactly the lowest and
// highest level of the points whose time falls into it, whatever the order
// of the points, and gaps stay gaps.

#include "core/ColumnReduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// The reference: the column of every point by its own division.
std::vector<LevelSpan> Reference(const std::vector<int>& times, const std::vector<float>& levels, long long scale,
                                 long long from, long long to, int width, float missing)
{
    std::vector<LevelSpan> out(static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        const long long t = times[i] * scale;
        if (t < from || t > to || !std::isfinite(levels[i]) || levels[i] <= missing)
            continue;
        LevelSpan& s = out[std::size_t(std::min<long long>((t - from) * width / (to - from), width - 1))];
        s.low = s.any ? std::min(s.low, levels[i]) : levels[i];
        s.high = s.any ? std::max(s.high, levels[i]) : levels[i];
        s.any = true;
    }
    return out;
}

} // namespace

TEST(ColumnReduce, EveryColumnSpansItsPointsInAnyOrder)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> back(0, 9);
    std::normal_distribution<float> level(-23.0f, 6.0f);
    const struct
    {
        long long from, to;
        int width;
        long long scale;
    } cases[] = {
        {0, 86400000, 1600, 1},        // a day of sub-values on a wide plot
        {32400000, 32460000, 60, 1},   // a minute, a column a second: points on the boundaries
        {1000, 1007, 3, 1},            // columns of unequal length
        {0, 172800 * 500LL, 1601, 500}, // time indices
        {5000, 9000, 4000, 1},         // more columns than points
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        std::vector<int> times;
        std::vector<float> levels;
        const long long step = std::max<long long>(1, (c.to - c.from) / 20000 / c.scale);
        for (long long t = (c.from - 2000) / c.scale; t * c.scale <= c.to + 2000; t += step)
        {
            // Now and then a point that reaches back, as overlapping sub-values do; and gaps.
            times.push_back(int(back(random) == 0 ? std::max<long long>(0, t - 3 * step) : t));
            const int kind = back(random);
            levels.push_back(kind == 1 ? -200.0f : kind == 2 ? NAN : level(random));
        }
        std::vector<LevelSpan> got;
        ReduceToColumns(times.data(), levels.data(), times.size(), c.scale, c.from, c.to, c.width, -200.0f, got);
        const std::vector<LevelSpan> want = Reference(times, levels, c.scale, c.from, c.to, c.width, -200.0f);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            ASSERT_EQ(got[i].any, want[i].any) << i;
            if (want[i].any)
            {
                EXPECT_EQ(got[i].low, want[i].low) << i;
                EXPECT_EQ(got[i].high, want[i].high) << i;
            }
        }
    }
}
