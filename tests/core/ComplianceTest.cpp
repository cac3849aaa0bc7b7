// Delivery profiles, the figures they need beyond the range figures, and the
// verdict, on small hand-made plots.

#include "PointFiles.h"
#include "core/Compliance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One value per channel, a point per second (two time indices) from `first`.
std::unique_ptr<CurveListData> PointFile(const std::vector<int>& types, int first,
                                         const std::vector<std::vector<float>>& levels,
                                         const std::vector<int>& gapsAfter = {})
{
    const std::size_t n = levels[0].size();
    std::vector<int> times;
    int t = first;
    for (std::size_t k = 0; k < n; ++k)
    {
        times.push_back(t);
        t += 2;
        for (int g : gapsAfter)
            if (std::size_t(g) == k)
                t += 20; // ten seconds without records
    }
    return coretest::PointFile(types, times, levels);
}

// Sub-values 200 ms apart from 1 s on, one loudness point per second.
std::unique_ptr<CurveListData> SubFile(const std::vector<float>& values)
{
    const int records = int(values.size() + 4) / 5;
    auto data = std::make_unique<CurveListData>(1, unsigned(records));
    data->m_channelTypes[0] = 4;
    data->m_subMode = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        data->m_subLevels.push_back(values[i]);
        data->m_subTimes.push_back(1000 + int(i) * 200);
    }
    for (int r = 0; r < records; ++r)
    {
        data->m_levels[0][r] = values[std::size_t(r) * 5];
        data->m_timeIndex[0][r] = (1800 + r * 1000) / 500;
    }
    data->m_firstTimeMs = 1000;
    data->m_lastTimeMs = data->m_subTimes.back();
    return data;
}

const LoudnessProfile& Profile(const char* key)
{
    const LoudnessProfile* p = FindProfile(key);
    EXPECT_NE(p, nullptr) << key;
    return p ? *p : NoProfile();
}

} // namespace

TEST(Compliance, ProfilesCarryTheirStandardsNumbersAndAreFoundByKeyOrName)
{
    const struct
    {
        const char* lookup;
        const char* key;
        float target, tolerance, truePeak, shortTerm;
    } cases[] = {
        {"ebu-r128", "ebu-r128", -23.0f, 0.5f, -1.0f, FIGURE_NO_VALUE},
        {"EBU R128 LIVE", "ebu-r128-live", -23.0f, 1.0f, -1.0f, FIGURE_NO_VALUE},
        {"Ebu-R128-S1", "ebu-r128-s1", -23.0f, 0.5f, -1.0f, -18.0f},
        {"ATSC A/85", "atsc-a85", -24.0f, 2.0f, -2.0f, FIGURE_NO_VALUE},
        {"streaming-14", "streaming-14", -14.0f, 1.0f, -1.0f, FIGURE_NO_VALUE},
        {"streaming-16", "streaming-16", -16.0f, 1.0f, -1.0f, FIGURE_NO_VALUE},
    };
    for (const auto& c : cases)
    {
        const LoudnessProfile* p = FindProfile(c.lookup);
        ASSERT_NE(p, nullptr) << c.lookup;
        EXPECT_STREQ(p->key, c.key);
        EXPECT_EQ(p->target, c.target) << c.key;
        EXPECT_EQ(p->tolerance, c.tolerance) << c.key;
        EXPECT_EQ(p->maxTruePeak, c.truePeak) << c.key;
        EXPECT_EQ(p->maxShortTerm, c.shortTerm) << c.key;
        EXPECT_FALSE(std::string(p->source).empty()) << c.key;
    }
    EXPECT_TRUE(IsNoProfile(LoudnessProfiles().front()));
    EXPECT_EQ(FindProfile("none"), &NoProfile());
    EXPECT_EQ(FindProfile("ebu"), nullptr);
    EXPECT_EQ(FindProfile(""), nullptr);
}

// PEAK and loudness points a second apart from time index 100 (00:00:50).
TEST(Compliance, OversAndTimeOutsideTheBandComeFromThePlottedPoints)
{
    //                         k: 0      1      2      3      4      5      6      7
    const std::vector<float> peak{-3.0f, -0.5f, -0.2f, -2.0f, 0.5f, -0.94f, -0.96f, 0.1f};
    const std::vector<float> loud{-23.0f, -22.0f, -22.5f, -24.0f, -80.0f, -200.0f, -23.6f, -10.0f};
    // A pause of ten seconds after point 6: the over at point 7 is a run of its own.
    auto file = PointFile({0, 4}, 100, {peak, loud}, {6});
    const PlotFiles files{file.get()};

    const struct
    {
        const char* name;
        int start, end;
        const char* profile;
        int overs;
        double overSeconds, above, below;
    } cases[] = {
        // Overs (above -1.0 as read to a tenth): points 1-2 (one run), 4-5
        // (-0.94 reads -0.9), 7 after the pause; -0.96 reads -1.0 and is not over.
        {"whole file", 0, 200, "ebu-r128", 3, 5.0, 2.0, 2.0},
        // Start is exclusive, end inclusive, as for the range figures.
        // -22.5 is on the band's edge and inside; -80 is below the gate.
        {"points 2 to 4", 102, 108, "ebu-r128", 2, 2.0, 0.0, 1.0},
        // A start between points: the first point stands for no time before it.
        {"start between points", 103, 108, "ebu-r128", 2, 1.5, 0.0, 1.0},
        // ATSC: ceiling -2, band -26..-22; -22.0 is inside, -10 above.
        {"atsc", 0, 200, "atsc-a85", 3, 6.0, 1.0, 0.0},
        {"empty range", 104, 104, "ebu-r128", 0, 0.0, 0.0, 0.0},
        {"no profile", 0, 200, "none", 0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        const ComplianceFigures f = ComputeComplianceFigures(files, c.start, c.end, Profile(c.profile));
        EXPECT_EQ(f.overCount, c.overs) << c.name;
        EXPECT_DOUBLE_EQ(f.overSeconds, c.overSeconds) << c.name;
        EXPECT_DOUBLE_EQ(f.secondsAboveTolerance, c.above) << c.name;
        EXPECT_DOUBLE_EQ(f.secondsBelowTolerance, c.below) << c.name;
        EXPECT_TRUE(f.loudnessCurve) << c.name;
        EXPECT_EQ(int(TruePeakOverRuns(files, c.start, c.end, Profile(c.profile)).size()), c.overs) << c.name;
        // Point files have no sub-values to take maxima from.
        EXPECT_EQ(f.maxMomentary, FIGURE_NO_VALUE) << c.name;
        EXPECT_EQ(f.maxShortTerm, FIGURE_NO_VALUE) << c.name;
    }
}

TEST(Compliance, WithoutALoudnessCurveTheBandTimesMeanNothing)
{
    // IRT loudness only: no curve to hold against the band.
    auto file = PointFile({0, 3}, 100, {{-3.0f, 0.5f}, {-10.0f, -10.0f}});
    const ComplianceFigures f = ComputeComplianceFigures({file.get()}, 0, 200, Profile("ebu-r128"));
    EXPECT_FALSE(f.loudnessCurve);
    EXPECT_EQ(f.overCount, 1);
}

TEST(Compliance, OverRunsSpanTheTimeTheirPointsCover)
{
    const std::vector<float> peak{-3.0f, -0.5f, -0.2f, -2.0f, 0.5f, -0.94f, -0.96f, 0.1f};
    auto file = PointFile({0}, 100, {peak}, {6});
    const std::vector<OverRun> runs = TruePeakOverRuns({file.get()}, 0, 200, Profile("ebu-r128"));
    ASSERT_EQ(runs.size(), 3u);
    // A record holds the step before its time: a run reaches back one step
    // from its first point.
    const int expected[3][2] = {{100, 104}, {106, 110}, {132, 134}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(runs[std::size_t(i)].start, expected[i][0]) << i;
        EXPECT_EQ(runs[std::size_t(i)].end, expected[i][1]) << i;
    }

    // One stray record half a second after its neighbour neither splits the
    // run nor changes the step the points stand for.
    auto stray = PointFile({0}, 100, {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}});
    stray->m_timeIndex[0] = {100, 102, 103, 105, 107};
    const std::vector<OverRun> one = TruePeakOverRuns({stray.get()}, 0, 200, Profile("ebu-r128"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].start, 98);
    EXPECT_EQ(one[0].end, 107);
}

TEST(Compliance, MomentaryAndShortTermMaximaFollowTheSubValues)
{
    // A short-term level is a power mean of 15 values (3 s), taken every
    // five values once the window is full.
    auto mean = [](int loud, int quiet) {
        return 10.0 * std::log10((loud * std::pow(10.0, -1.3) + quiet * std::pow(10.0, -2.3)) / (loud + quiet));
    };
    const double none = FIGURE_NO_VALUE;
    // Ten seconds at -23 (the first value at 1 s) with one second at -13.
    auto burstAt = [](int first) {
        std::vector<float> values(50, -23.0f);
        for (int i = first; i < first + 5; ++i)
            values[std::size_t(i)] = -13.0f;
        values[40] = -200.0f; // a missing reading is no maximum
        return values;
    };
    const struct
    {
        const char* name;
        std::vector<float> values;
        int start, end; // time indices
        float momentary;
        double shortTerm;
    } cases[] = {
        {"burst at 5 s", burstAt(20), 0, 40, -13.0f, mean(5, 10)},
        // The window is full at 3.8 s, before the burst.
        {"before the burst", burstAt(20), 0, 9, -23.0f, -23.0},
        // A loud opening counts in the first full window, not alone.
        {"burst at the start", burstAt(0), 0, 40, -13.0f, mean(5, 10)},
        {"shorter than a window", burstAt(0), 0, 7, -13.0f, none},
        // The range's own window: from 4 s the burst at 1 s is left out.
        {"range after the burst", burstAt(0), 8, 40, -23.0f, -23.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto file = SubFile(c.values);
        const ComplianceFigures f = ComputeComplianceFigures({file.get()}, c.start, c.end, NoProfile());
        EXPECT_FLOAT_EQ(f.maxMomentary, c.momentary);
        EXPECT_NEAR(f.maxShortTerm, c.shortTerm, 1e-4);
    }
}

TEST(Compliance, VerdictNamesEveryReasonInWords)
{
    RangeFigures pass;
    pass.ituNoGate[1] = -23.3f;
    pass.tpMax = -1.04f;
    ComplianceFigures quiet;
    quiet.maxShortTerm = -19.0f;
    ComplianceFigures overs;
    overs.overCount = 2;
    overs.overSeconds = 3.5;
    overs.maxShortTerm = -17.9f;

    RangeFigures loud = pass;
    loud.ituNoGate[1] = -20.12f;
    loud.tpMax = 0.3f;
    RangeFigures edge = pass;
    edge.ituNoGate[1] = -22.46f; // reads -22.5: on the edge, inside
    RangeFigures inLU = pass;
    inLU.ituNoGate[1] = -1.2f; // -24.2 LUFS with the display in LU
    RangeFigures lowPeak = inLU;
    lowPeak.tpMax = -2.5f;
    RangeFigures noSub = pass;
    noSub.ituNoGate[1] = FIGURE_NO_VALUE;
    RangeFigures noPeak = pass;
    noPeak.tpMax = FIGURE_NO_VALUE;

    const struct
    {
        const char* name;
        RangeFigures figures;
        bool lufs;
        ComplianceFigures compliance;
        const char* profile;
        VerdictKind kind;
        std::vector<std::string> reasons;
    } cases[] = {
        {"pass", pass, true, quiet, "ebu-r128", VerdictKind::Pass, {}},
        {"on the edge", edge, true, quiet, "ebu-r128", VerdictKind::Pass, {}},
        {"loud, with overs", loud, true, overs, "ebu-r128", VerdictKind::Fail,
         {"Integrated loudness -20.1 LUFS is 2.9 LU above the target of -23.0 LUFS (tolerance 0.5 LU).",
          "True peak 0.3 dBTP is above the ceiling of -1.0 dBTP: 2 overs, 3.5 s in all."}},
        {"display in LU", inLU, false, quiet, "ebu-r128", VerdictKind::Fail,
         {"Integrated loudness -24.2 LUFS is 1.2 LU below the target of -23.0 LUFS (tolerance 0.5 LU)."}},
        {"same in LU, live tolerance", inLU, false, quiet, "ebu-r128-live", VerdictKind::Fail,
         {"Integrated loudness -24.2 LUFS is 1.2 LU below the target of -23.0 LUFS (tolerance 1.0 LU)."}},
        {"short-form limit", pass, true, overs, "ebu-r128-s1", VerdictKind::Fail,
         {"Short-term loudness reaches -17.9 LUFS, above the limit of -18.0 LUFS."}},
        {"atsc passes what r128 fails", lowPeak, false, quiet, "atsc-a85", VerdictKind::Pass, {}},
        {"no sub-values", noSub, true, quiet, "ebu-r128", VerdictKind::NoData,
         {"No integrated loudness: the range holds no loudness sub-values."}},
        {"a failure outweighs missing data", noSub, true, overs, "ebu-r128-s1", VerdictKind::Fail,
         {"Short-term loudness reaches -17.9 LUFS, above the limit of -18.0 LUFS.",
          "No integrated loudness: the range holds no loudness sub-values."}},
        {"no profile", loud, true, overs, "none", VerdictKind::None, {}},
        {"no true peak", noPeak, true, quiet, "ebu-r128", VerdictKind::NoData, {"No true-peak readings in the range."}},
        {"maximum hidden, overs counted", noPeak, true, overs, "ebu-r128", VerdictKind::Fail,
         {"True peak above the ceiling of -1.0 dBTP: 2 overs, 3.5 s in all."}},
    };
    for (const auto& c : cases)
    {
        const Verdict v = JudgeRange(c.figures, c.lufs, c.compliance, Profile(c.profile));
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.reasons, c.reasons) << c.name;
    }
    EXPECT_STREQ(VerdictWord(VerdictKind::Pass), "pass");
    EXPECT_STREQ(VerdictWord(VerdictKind::Fail), "out of tolerance");
    EXPECT_STREQ(VerdictWord(VerdictKind::None), "");
}

// A plot whose files hold no true-peak channel has no maximum to pass on; one
// whose last file holds none still fails on an earlier file's overs, as the
// tools judge the figures the display shows.
TEST(Compliance, TruePeakVerdictWithoutATruePeakChannel)
{
    const std::vector<float> loud(4, -23.0f);
    auto qppmOnly = PointFile({2, 4}, 300, {{-10.0f, -9.0f, -8.0f, -7.0f}, loud});
    const RangeFigures none = UpdateAverages({qppmOnly.get()}, 0, 400, true);
    EXPECT_EQ(none.tpMax, FIGURE_NO_VALUE);
    EXPECT_FLOAT_EQ(none.qppmMax, -7.0f);

    auto withOvers = PointFile({0, 4}, 100, {{-3.0f, 0.5f, -2.0f, -3.0f}, loud});
    const PlotFiles files{withOvers.get(), qppmOnly.get()};
    RangeFigures shown = UpdateAverages(files, 0, 400, true);
    HideMissingFigures(AverageItemsFor(*qppmOnly), shown);
    shown.ituNoGate[1] = -23.0f; // point files carry no integrated loudness
    const Verdict v =
        JudgeRange(shown, true, ComputeComplianceFigures(files, 0, 400, Profile("ebu-r128")), Profile("ebu-r128"));
    EXPECT_EQ(v.kind, VerdictKind::Fail);
    ASSERT_EQ(v.reasons.size(), 1u);
    EXPECT_EQ(v.reasons[0], "True peak above the ceiling of -1.0 dBTP: 1 over, 1.0 s in all.");
}

// One true-peak over that goes on from the end of one file into the next,
// which starts where the first ends, is one over; files that do not meet in
// time, or an over that ended before its file did, keep their runs apart.
TEST(Compliance, AnOverAcrossFilesThatMeetInTimeIsOneOver)
{
    // A: points at time indices 100..108, the last two over the ceiling.
    auto a = PointFile({0}, 100, {{-3.0f, -3.0f, -3.0f, 0.0f, 0.0f}});
    auto endsBelow = PointFile({0}, 100, {{-3.0f, -3.0f, 0.0f, 0.0f, -3.0f}});
    const struct
    {
        const char* name;
        const CurveListData* first;
        int secondStart;
        std::vector<OverRun> runs;
    } cases[] = {
        {"the next file one step on", a.get(), 110, {{104, 112}}},
        {"a pause between the files", a.get(), 130, {{104, 108}, {128, 132}}},
        {"files laid over each other", a.get(), 104, {{104, 108}, {102, 106}}},
        {"the over ends inside the first file", endsBelow.get(), 110, {{102, 106}, {108, 112}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = PointFile({0}, c.secondStart, {{0.0f, 0.0f, -3.0f}});
        const PlotFiles files{c.first, b.get()};
        const std::vector<OverRun> runs = TruePeakOverRuns(files, 0, 400, Profile("ebu-r128"));
        ASSERT_EQ(runs.size(), c.runs.size());
        double seconds = 0.0;
        for (std::size_t i = 0; i < runs.size(); ++i)
        {
            EXPECT_EQ(runs[i].start, c.runs[i].start) << i;
            EXPECT_EQ(runs[i].end, c.runs[i].end) << i;
            seconds += (c.runs[i].end - c.runs[i].start) * 0.5;
        }
        const ComplianceFigures f = ComputeComplianceFigures(files, 0, 400, Profile("ebu-r128"));
        EXPECT_EQ(f.overCount, int(c.runs.size()));
        EXPECT_DOUBLE_EQ(f.overSeconds, seconds);
    }
}
