// The figures of a selected range, against hand-computed values: the
// histograms and their gates, the loudness range, the maxima of the plotted
// points, and which file decides with files of both kinds in a plot.

#include "PointFiles.h"
#include "core/RangeFigures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Power mean in dB of levels given as (count, level) pairs.
double PowerMeanDb(std::initializer_list<std::pair<int, double>> countAndLevel)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& [count, level] : countAndLevel)
    {
        sum += count * std::pow(10.0, level / 10.0);
        n += count;
    }
    return 10.0 * std::log10(sum / n);
}

// A file in the sub-value mode: its loudness sub-values 200 ms apart (100 ms
// in mode 1) from `firstMs` on, and one loudness point per record.
std::unique_ptr<CurveListData> SubFile(const std::vector<float>& values, int firstMs = 1000, int mode = 0)
{
    const int perRecord = mode == 1 ? 10 : 5;
    const int step = 1000 / perRecord;
    const int records = (int(values.size()) + perRecord - 1) / perRecord;
    auto data = std::make_unique<CurveListData>(1, unsigned(records));
    data->m_channelTypes[0] = 4;
    data->m_subMode = mode;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        data->m_subLevels.push_back(values[i]);
        data->m_subTimes.push_back(firstMs + int(i) * step);
    }
    for (int r = 0; r < records; ++r)
    {
        data->m_levels[0][r] = values[std::size_t(r * perRecord)];
        data->m_timeIndex[0][r] = (firstMs + 1000 - step + r * 1000) / 500;
    }
    data->m_firstTimeMs = firstMs;
    data->m_lastTimeMs = data->m_subTimes.back();
    return data;
}

using coretest::PointFile;

std::vector<float> Levels(std::initializer_list<std::pair<int, float>> countAndLevel)
{
    std::vector<float> v;
    for (const auto& [count, level] : countAndLevel)
        v.insert(v.end(), std::size_t(count), level);
    return v;
}

} // namespace

TEST(LevelCounter, ClassesOfATenthDecibel)
{
    LevelCounter counter;
    counter.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    ASSERT_EQ(counter.m_bins.size(), 1969u);
    EXPECT_EQ(counter.First(), -999);
    EXPECT_EQ(counter.Last(), 969);
    EXPECT_EQ(counter.Power(0), 1.0);
    EXPECT_NEAR(counter.Power(100), 0.1, 1e-15);
    EXPECT_NEAR(counter.Power(969), std::pow(10.0, -9.69), 1e-20);
    EXPECT_NEAR(counter.Power(-999), std::pow(10.0, 9.99), 1e-15 * std::pow(10.0, 9.99));

    EXPECT_TRUE(counter.Add(-23.0f));
    EXPECT_EQ(counter.Count(230), 1u);
    EXPECT_TRUE(counter.Add(99.9f));
    EXPECT_EQ(counter.Count(-999), 1u);
    EXPECT_FALSE(counter.Add(99.96f));
    EXPECT_EQ(counter.Count(-1000), 0u);
    counter.Clear();
    EXPECT_EQ(counter.Count(230), 0u);
    EXPECT_EQ(counter.Count(-999), 0u);
    EXPECT_EQ(counter.m_total, 0u);

    const struct
    {
        double x;
        int near;
    } cases[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.5, -2}, {0.49999997f, 0}, {699.5, 700}, {-0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(near(c.x), c.near) << c.x;
}

TEST(RangeFigures, ClassBoundariesOfTheMomentaryValues)
{
    constexpr int NOT_COUNTED = INT_MIN;
    const struct
    {
        float level;
        int bin;
        double ungated; // NAN: no value behind the absolute gate
    } cases[] = {
        {-70.0f, 700, NAN},    {-69.96f, 700, NAN},  {-69.94f, 699, -69.9},
        {-96.95f, NOT_COUNTED, NAN},   {-96.94f, 969, NAN},
        {0.0f, 0, 0.0},        {-0.04f, 0, 0.0},
        // Above 0 dB up to the highest level a log file holds.
        {0.05f, -1, 0.1},      {2.8f, -28, 2.8},     {99.9f, -999, 99.9},
        {99.94f, -999, 99.9},  {99.96f, NOT_COUNTED, NAN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        const auto file = SubFile({c.level});
        LevelCounter momentary, shortTerm;
        momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        const RangeFigures f = UpdateAverages({file.get()}, 0, 172800, true, momentary, shortTerm);
        EXPECT_EQ(momentary.m_total, c.bin == NOT_COUNTED ? 0u : 1u);
        if (c.bin != NOT_COUNTED)
        {
            EXPECT_EQ(momentary.Count(c.bin), 1u);
        }
        if (std::isnan(c.ungated))
        {
            EXPECT_EQ(f.ituNoGate[0], FIGURE_NO_VALUE);
            EXPECT_EQ(f.ituNoGate[1], FIGURE_NO_VALUE);
        }
        else
        {
            EXPECT_NEAR(f.ituNoGate[0], c.ungated, 1e-4);
        }
    }
}

TEST(RangeFigures, LoudnessFromTheSubValues)
{
    const struct
    {
        const char* name;
        std::vector<float> values;
        int fromMs, toMs;
        double ungated, integrated;
        float lra;
    } cases[] = {
        {"all -23", Levels({{50, -23.0f}}), 0, 86400000, -23.0, -23.0, 0.0f},
        // -40 lies more than 10 LU below the ungated -22.97: gated off. Two
        // full short-term windows: -21.7 and -24.7.
        {"relative gate", Levels({{10, -20.0f}, {10, -40.0f}}), 0, 86400000,
         PowerMeanDb({{10, -20}, {10, -40}}), -20.0, 3.0f},
        // Short-term classes 200 (x30), 215, 240, 300 (x28): 10th percentile
        // at 300, 95th at 200.
        {"loudness range", Levels({{150, -20.0f}, {150, -30.0f}}), 0, 86400000,
         PowerMeanDb({{150, -20}, {150, -30}}), PowerMeanDb({{150, -20}, {150, -30}}), 10.0f},
        // Fewer values than a short-term window: no short-term value, no range.
        {"shorter than a window", Levels({{14, -23.0f}}), 0, 86400000, -23.0, -23.0, FIGURE_NO_VALUE},
        // The integrated level sits below -50: short-term values below the
        // absolute gate stay out of the range as they stay out of I.
        {"range above the absolute gate", Levels({{3000, -55.0f}, {3000, -73.0f}}), 0, 86400000,
         -55.0, -55.0, 0.0f},
        // The range takes values from startMs to endMs, both included.
        {"part of the file", Levels({{5, -10.0f}, {5, -30.0f}, {5, -10.0f}}), 2000, 2800,
         -30.0, -30.0, FIGURE_NO_VALUE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = SubFile(c.values);
        LevelCounter momentary, shortTerm;
        momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
        RangeFigures lu, lufs;
        EXPECT_TRUE(SubValueAverages({file.get()}, c.fromMs, c.toMs, false, momentary, shortTerm, lu));
        EXPECT_TRUE(SubValueAverages({file.get()}, c.fromMs, c.toMs, true, momentary, shortTerm, lufs));
        EXPECT_NEAR(lufs.ituNoGate[0], c.ungated, 1e-4);
        EXPECT_NEAR(lufs.ituNoGate[1], c.integrated, 1e-4);
        EXPECT_NEAR(lu.ituNoGate[1], c.integrated + 23.0, 1e-4);
        EXPECT_FLOAT_EQ(lufs.ituNoGate[2], c.lra);
    }

    // All -23.0 shows exactly 0.0 LU, not -0.0.
    const auto file = SubFile(Levels({{50, -23.0f}}));
    const RangeFigures f = UpdateAverages({file.get()}, 0, 172800, false);
    EXPECT_EQ(f.ituNoGate[0], -23.0f);
    EXPECT_EQ(f.ituNoGate[1], 0.0f);
    EXPECT_FALSE(std::signbit(f.ituNoGate[1]));
    EXPECT_EQ(f.ituNoGate[2], 0.0f);
}

// Loud programmes: every value up to the highest the log format holds counts
// in the integrated loudness and the loudness range.
TEST(RangeFigures, LevelsAboveZeroCount)
{
    // 20 s at -10 LUFS, then 20 s at +2.8, as a meter logs it every 100 ms:
    // three momentary values (400 ms) straddle the step. The ungated mean is
    // about +0.01, so the relative gate at -9.99 leaves every -10.0 out.
    const std::vector<float> step = Levels({{198, -10.0f}, {1, -2.6f}, {1, 0.0f}, {1, 1.6f}, {198, 2.8f}});
    const double stepUngated = PowerMeanDb({{198, -10.0}, {1, -2.6}, {1, 0.0}, {1, 1.6}, {198, 2.8}});
    const double stepIntegrated = PowerMeanDb({{1, -2.6}, {1, 0.0}, {1, 1.6}, {198, 2.8}});
    ASSERT_GT(stepUngated - 10.0, -10.0);
    const struct
    {
        const char* name;
        std::vector<float> values;
        double ungated, integrated;
        float lra;
    } cases[] = {
        // Short-term levels: over 10 % at -10.0 and over 5 % at +2.8.
        {"-10 then +2.8", step, stepUngated, stepIntegrated, 12.8f},
        {"+6.3 throughout", Levels({{300, 6.3f}}), 6.3, 6.3, 0.0f},
        {"at the top of the log format", Levels({{300, 99.9f}}), 99.9, 99.9, 0.0f},
        // The gate at +35 lets in the values of +40 alone; the range walks
        // the short-term levels above 20 LU below their mean (+37).
        {"+40 and +25", Levels({{200, 40.0f}, {200, 25.0f}}), PowerMeanDb({{200, 40.0}, {200, 25.0}}), 40.0,
         15.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = SubFile(c.values, 1000, 1);
        const RangeFigures f = UpdateAverages({file.get()}, 0, 172800, true);
        EXPECT_NEAR(f.ituNoGate[0], c.ungated, 1e-4);
        EXPECT_NEAR(f.ituNoGate[1], c.integrated, 1e-4);
        EXPECT_NEAR(f.ituNoGate[2], c.lra, 1e-4);
    }
    EXPECT_NEAR(stepIntegrated, 2.8, 0.05);
}

TEST(RangeFigures, RangeTimes)
{
    const struct
    {
        int start, end;
        const char* texts[3];
    } cases[] = {
        {0, 172800, {"00:00:00", "24:00:00", "24:00:00"}},
        // The half second stays: a time cut to whole seconds names another record.
        {7201, 7300, {"01:00:00.5", "01:00:50", "00:00:49.5"}},
        {7201, 7303, {"01:00:00.5", "01:00:51.5", "00:00:51"}},
        {1, 2, {"00:00:00.5", "00:00:01", "00:00:00.5"}},
        {172799, 172800, {"23:59:59.5", "24:00:00", "00:00:00.5"}},
        {0, 0, {"--:--:--", "--:--:--", "--:--:--"}},
        {9000, 100, {"--:--:--", "--:--:--", "--:--:--"}},
    };
    for (const auto& c : cases)
    {
        RangeFigures f;
        ShowRangeTimes(c.start, c.end, f);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.rangeTimes[i], c.texts[i]) << c.start << ".." << c.end << " line " << i;
    }
}

TEST(RangeFigures, ARangeWithoutTimeShowsNoValues)
{
    // Sub-values every 200 ms from 1000 ms on: ranges 2..2 and 4..4 fall on one.
    const auto sub = SubFile(Levels({{50, -30.0f}}));
    const auto points = PointFile({0, 2, 3, 4}, {10, 20},
                                  {{-3.0f, -4.0f}, {-5.0f, -6.0f}, {-20.0f, -21.0f}, {-20.0f, -21.0f}});
    for (const PlotFiles& files : {PlotFiles{sub.get()}, PlotFiles{points.get()}, PlotFiles{}})
    {
        for (const auto& [start, end] : {std::pair{0, 0}, std::pair{2, 2}, std::pair{4, 4},
                                         std::pair{20, 20}, std::pair{9, 3}})
        {
            SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end));
            const RangeFigures f = UpdateAverages(files, start, end, true);
            for (const wxString& t : f.rangeTimes)
                EXPECT_EQ(t, "--:--:--");
            EXPECT_EQ(f.tpMax, FIGURE_NO_VALUE);
            EXPECT_EQ(f.qppmMax, FIGURE_NO_VALUE);
            EXPECT_EQ(f.irt, FIGURE_NO_VALUE);
            for (float v : f.ituNoGate)
                EXPECT_EQ(v, FIGURE_NO_VALUE);
        }
    }
}

TEST(RangeFigures, MaximaAndLoudnessFromThePlottedPoints)
{
    // A file of log mode 2: PEAK, QPPM and LOUDNESS points; the range 100..200
    // takes the points after 100 up to and including 200.
    const auto mode2 = PointFile({0, 2, 4}, {100, 101, 150, 200, 201},
                                 {{-1.0f, -12.5f, -3.25f, -20.0f, -0.5f},
                                  {-100.0f, -100.0f, -100.0f, -100.0f, -100.0f},
                                  {-5.0f, -20.0f, -30.0f, -20.0f, -5.0f}});
    RangeFigures f = UpdateAverages({mode2.get()}, 100, 200, true);
    EXPECT_FALSE(f.subValues);
    EXPECT_EQ(f.tpMax, -3.25f);
    EXPECT_EQ(f.qppmMax, FIGURE_NO_VALUE);
    EXPECT_NEAR(f.ituNoGate[0], PowerMeanDb({{2, -20}, {1, -30}}), 1e-4);
    EXPECT_EQ(f.ituNoGate[1], FIGURE_NO_VALUE);
    EXPECT_EQ(f.ituNoGate[2], FIGURE_NO_VALUE);

    const struct
    {
        const char* name;
        std::vector<int> types;
        std::vector<float> levels; // one point per channel
        float tp, qppm, ungated;
    } cases[] = {
        // Without a loudness channel there is no loudness figure.
        {"silent peak", {0, 2}, {-97.0f, -96.9f}, FIGURE_NO_VALUE, -96.9f, FIGURE_NO_VALUE},
        {"silent QPPM", {2, 0}, {-97.0f, -96.9f}, -96.9f, FIGURE_NO_VALUE, FIGURE_NO_VALUE},
        // A loudness of 0 power is -97.0; without a true-peak channel there
        // is no true-peak maximum.
        {"silent loudness", {4}, {-1000.0f}, FIGURE_NO_VALUE, FIGURE_NO_VALUE, -97.0f},
        // Each loudness kind is its own channel's level.
        {"IRT and ITU", {3, 4}, {-20.0f, -23.0f}, FIGURE_NO_VALUE, FIGURE_NO_VALUE, -23.0f},
        {"no loudness", {0}, {-6.0f}, -6.0f, FIGURE_NO_VALUE, FIGURE_NO_VALUE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> levels;
        for (float l : c.levels)
            levels.push_back({l});
        const auto file = PointFile(c.types, {50}, levels);
        const RangeFigures r = UpdateAverages({file.get()}, 0, 172800, true);
        EXPECT_EQ(r.tpMax, c.tp);
        EXPECT_EQ(r.qppmMax, c.qppm);
        EXPECT_NEAR(r.ituNoGate[0], c.ungated, 1e-4);
    }
}

TEST(RangeFigures, LastFileDecidesWhereTheUngatedLoudnessComesFrom)
{
    const auto sub = SubFile(Levels({{5, -23.0f}}));
    const auto plain = PointFile({4}, {50}, {{-30.0f}});
    // The sub-value file's one point is its first sub-value, -23.
    const double fromPoints = PowerMeanDb({{1, -23}, {1, -30}});

    const RangeFigures subLast = UpdateAverages({plain.get(), sub.get()}, 0, 172800, false);
    EXPECT_TRUE(subLast.subValues);
    EXPECT_NEAR(subLast.ituNoGate[0], -23.0, 1e-4);

    const RangeFigures plainLast = UpdateAverages({sub.get(), plain.get()}, 0, 172800, false);
    EXPECT_FALSE(plainLast.subValues);
    EXPECT_NEAR(plainLast.ituNoGate[0], fromPoints, 1e-4);
    // The gated figures still come from the sub-values; five of them fill
    // no short-term window.
    EXPECT_NEAR(plainLast.ituNoGate[1], 0.0, 1e-4);
    EXPECT_EQ(plainLast.ituNoGate[2], FIGURE_NO_VALUE);
}

TEST(RangeFigures, FileWithoutChannelsHasNoFigures)
{
    CurveListData none(0, 100);
    none.m_lastTimeMs = 86399000;
    const RangeFigures alone = UpdateAverages({&none}, 0, 172800, true);
    EXPECT_EQ(alone.tpMax, FIGURE_NO_VALUE);
    EXPECT_EQ(alone.qppmMax, FIGURE_NO_VALUE);
    EXPECT_EQ(alone.ituNoGate[0], FIGURE_NO_VALUE);

    const auto other = PointFile({0}, {50}, {{-6.0f}});
    const RangeFigures both = UpdateAverages({&none, other.get()}, 0, 172800, true);
    EXPECT_EQ(both.tpMax, -6.0f);
}

TEST(RangeFigures, ItemsInTheOrderOfTheChannels)
{
    const struct
    {
        std::vector<int> types;
        std::vector<int> items;
    } cases[] = {
        {{0, 2, 4}, {FIGURE_TP_MAX, FIGURE_QPPM_MAX, FIGURE_ITU_NO_GATE, FIGURE_RANGE_TIMES}},
        {{0, 1, 3}, {FIGURE_TP_MAX, FIGURE_IRT, FIGURE_RANGE_TIMES}},
        {{4, 7, 0}, {FIGURE_ITU_NO_GATE, FIGURE_TP_MAX, FIGURE_RANGE_TIMES}},
    };
    for (const auto& c : cases)
    {
        CurveListData data(int(c.types.size()), 0);
        for (std::size_t j = 0; j < c.types.size(); ++j)
            data.m_channelTypes[j] = c.types[j];
        EXPECT_EQ(AverageItemsFor(data), c.items);
    }
}

TEST(RangeFigures, IrtItemShowsTheIrtChannelsOwnLevel)
{
    auto lineOf = [](const std::vector<FigureLine>& lines, int kind) {
        for (const FigureLine& l : lines)
            if (l.kind == kind && l.line == 0)
                return l.value;
        ADD_FAILURE() << "no line for kind " << kind;
        return 0.0f;
    };
    const struct
    {
        const char* name;
        std::vector<int> types;
        std::vector<std::vector<float>> levels;
        double irt, ungated;
    } cases[] = {
        {"PEAK and IRT", {0, 3}, {{-6.0f, -8.0f}, {-20.0f, -30.0f}}, PowerMeanDb({{1, -20}, {1, -30}}),
         FIGURE_NO_VALUE},
        // Not the powers of both channels over one count (-18.2).
        {"IRT and ITU", {3, 4}, {{-20.0f, -20.0f}, {-23.0f, -23.0f}}, -20.0, -23.0},
        {"ITU only", {0, 4}, {{-6.0f, -8.0f}, {-23.0f, -23.0f}}, FIGURE_NO_VALUE, -23.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto plain = PointFile(c.types, {10, 20}, c.levels);
        const std::vector<FigureLine> lines = DisplayLines(UpdateAverages({plain.get()}, 0, 100, false));
        EXPECT_NEAR(lineOf(lines, FIGURE_IRT), c.irt, 1e-4);
        EXPECT_NEAR(lineOf(lines, FIGURE_ITU_NO_GATE), c.ungated, 1e-4);
    }

    // A sub-value file without an IRT channel has no IRT figure.
    const auto sub = SubFile(Levels({{15, -23.0f}}));
    const RangeFigures gated = UpdateAverages({sub.get()}, 0, 172800, false);
    EXPECT_EQ(lineOf(DisplayLines(gated), FIGURE_IRT), FIGURE_NO_VALUE);
}

TEST(RangeFigures, HideMissingFiguresKeepsWhatTheDisplayHolds)
{
    const auto full = [] {
        RangeFigures f;
        f.tpMax = -1.0f;
        f.qppmMax = -2.0f;
        f.ituNoGate[0] = -23.0f;
        f.ituNoGate[1] = -22.0f;
        f.ituNoGate[2] = 5.0f;
        f.irt = -20.0f;
        return f;
    };
    const struct
    {
        std::vector<int> items;
        bool tp, qppm, itu, irt; // shown
    } cases[] = {
        {{FIGURE_TP_MAX, FIGURE_QPPM_MAX, FIGURE_IRT, FIGURE_ITU_NO_GATE, FIGURE_RANGE_TIMES}, true, true, true, true},
        {{FIGURE_TP_MAX, FIGURE_ITU_NO_GATE, FIGURE_RANGE_TIMES}, true, false, true, false},
        {{FIGURE_QPPM_MAX, FIGURE_IRT, FIGURE_RANGE_TIMES}, false, true, false, true},
        {{FIGURE_RANGE_TIMES}, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.items));
        RangeFigures f = full();
        HideMissingFigures(c.items, f);
        EXPECT_EQ(f.tpMax, c.tp ? -1.0f : FIGURE_NO_VALUE);
        EXPECT_EQ(f.qppmMax, c.qppm ? -2.0f : FIGURE_NO_VALUE);
        EXPECT_EQ(f.ituNoGate[0], c.itu ? -23.0f : FIGURE_NO_VALUE);
        EXPECT_EQ(f.ituNoGate[1], c.itu ? -22.0f : FIGURE_NO_VALUE);
        EXPECT_EQ(f.ituNoGate[2], c.itu ? 5.0f : FIGURE_NO_VALUE);
        EXPECT_EQ(f.irt, c.irt ? -20.0f : FIGURE_NO_VALUE);
    }
}
