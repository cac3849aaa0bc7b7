// The loudness plot's moving average: the window arithmetic and the average
// on amplitudes with its edge rule.

#include "core/Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Each row gives a choice, a log mode and a step, and expects the window's interval, sample count
// and half width. The counts follow from the choice's number divided by the interval, rounded
// down: 8 / 0.5 gives 16 and 8 / 2.5 gives 3. Half is samples / 2 rounded down, so 15 gives 7 and
// 3 gives 1. "Off" gives no window at all.
TEST(AverageWindow, SamplesAndHalfFromTheRecordInterval)
{
    const struct
    {
        const char* choice;
        std::uint8_t logMode;
        std::uint8_t step;
        double interval;
        int samples;
        int half;
    } cases[] = {
        {"8", 4, 0, 1.0, 8, 4},     {"8", 4, 3, 1.0, 8, 4},      {"8", 2, 0, 0.5, 16, 8},
        {"15", 2, 1, 1.0, 15, 7},   {"15", 1, 2, 1.5, 10, 5},    {"240", 0, 0, 0.5, 480, 240},
        {"Off", 4, 0, 1.0, 0, 0},   {"8", 9, 4, 2.5, 3, 1},
    };
    for (const auto& c : cases)
    {
        // Labels any failure with the row's choice, mode and step, since all rows share the same
        // assertions.
        SCOPED_TRACE(std::string(c.choice) + " mode " + std::to_string(c.logMode) + " step " +
                     std::to_string(c.step));
        const AverageWindow w = AverageWindowFor(c.choice, c.logMode, c.step);
        EXPECT_EQ(w.interval, c.interval);
        EXPECT_EQ(w.samples, c.samples);
        EXPECT_EQ(w.half, c.half);
    }
}

TEST(SmoothLevels, MeanOfAmplitudesWithTheCentreTwice)
{
    // Amplitudes 1, 4, 2, 8, 1, 2, 4 and h = 2: points 2 to 5 take
    // (a[k] + a[k+1] + a[k-1] + a[k]) / 4; points 0, 1 and 6 keep theirs.
    const double amplitudes[] = {1, 4, 2, 8, 1, 2, 4};
    std::vector<float> levels;
    for (double a : amplitudes)
        levels.push_back(float(20.0 * std::log10(a)));
    const std::vector<float> before = levels;
    SmoothLevels(7, levels.data(), 2);

    const double expected[] = {1, 4, (2 + 8 + 4 + 2) / 4.0, (8 + 1 + 2 + 8) / 4.0,
                               (1 + 2 + 8 + 1) / 4.0, (2 + 4 + 1 + 2) / 4.0, 4};
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(levels[k], 20.0 * std::log10(expected[k]), 1e-5) << "point " << k;
    // The edge points are checked for exact equality, not just closeness: within h of either end
    // they must be left untouched.
    EXPECT_EQ(levels[0], before[0]);
    EXPECT_EQ(levels[6], before[6]);

    // h = 0, or a window wider than the curve: every point keeps its level.
    std::vector<float> kept = before;
    SmoothLevels(7, kept.data(), 0);
    EXPECT_EQ(kept, before);
    SmoothLevels(7, kept.data(), 4);
    EXPECT_EQ(kept, before);
}

TEST(SmoothLoudness, OnlyLoudnessChannelsWithTheWindowOn)
{
    CurveListData data(3, 10);
    const int types[] = {0, 2, 4};
    for (int j = 0; j < 3; ++j)
    {
        data.m_channelTypes[j] = types[j];
        for (int i = 0; i < 10; ++i)
            data.m_levels[j][i] = i % 2 ? -10.0f : -30.0f;
    }
    const std::vector<float> before = data.m_levels[0];

    // With "Off" the window has zero samples, so even the channel of type 4 keeps its levels.
    SmoothLoudness(data, AverageWindowFor("Off", 4, 0));
    EXPECT_EQ(data.m_levels[2], before);

    SmoothLoudness(data, AverageWindowFor("8", 4, 0));
    // Only the channel of type 4 is expected to change; types 0 and 2 stay as they were.
    EXPECT_EQ(data.m_levels[0], before);
    EXPECT_EQ(data.m_levels[1], before);
    EXPECT_NE(data.m_levels[2][5], before[5]);
    // Point 0 lies within half = 4 of the start, so it keeps its level, while point 5 is averaged.
    EXPECT_EQ(data.m_levels[2][0], before[0]);
}
