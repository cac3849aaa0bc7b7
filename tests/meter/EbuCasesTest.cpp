// The EBU test signals, built here from sine tones, metered into log files
// and read back with the viewer's range figures: integrated loudness (Tech
// 3341), loudness range (Tech 3342) and maximum true peak.

#include "MeterFixtures.h"
#include "core/Compliance.h"

#include <cstdio>

namespace
{

using namespace metertest;

struct LoudnessCase
{
    const char* name;
    int channels;
    std::vector<Tone> tones;
    std::vector<double> gainsDb; // per channel; empty: all 0 dB
    double expected;
};

// Tech 3341: each signal reads -23.0 LUFS integrated, within 0.1 LU.
const std::vector<LoudnessCase> INTEGRATED = {
    {"3341 case 1", 2, {{20.0, -23.0}}, {}, -23.0},
    {"3341 case 2", 2, {{20.0, -33.0}}, {}, -33.0},
    {"3341 case 3", 2, {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, {}, -23.0},
    {"3341 case 4", 2, {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}, {}, -23.0},
    {"3341 case 5", 2, {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, {}, -23.0},
    // 5.1 in file order L R C LFE Ls Rs: L, R -28, C -24, Ls, Rs -30 dBFS; the
    // LFE, fed loudly here, must not count.
    {"3341 case 6 as 5.1", 6, {{20.0, 0.0}}, {-28.0, -28.0, -24.0, -6.0, -30.0, -30.0}, -23.0},
};

// Tech 3342: stereo tone steps, LRA within 1 LU.
const std::vector<LoudnessCase> RANGE = {
    {"3342 case 1", 2, {{20.0, -20.0}, {20.0, -30.0}}, {}, 10.0},
    {"3342 case 2", 2, {{20.0, -20.0}, {20.0, -15.0}}, {}, 5.0},
    {"3342 case 3", 2, {{20.0, -40.0}, {20.0, -20.0}}, {}, 20.0},
    {"3342 case 4", 2, {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, {}, 15.0},
};

// How far inside the tolerance a case lands, for the record.
void Note(const char* what, const char* name, double measured, double expected)
{
    std::printf("  %s %s: %.2f, expected %.1f, off by %+.2f\n", what, name, measured, expected,
                measured - expected);
}

TEST(EbuCases, IntegratedLoudnessWithinATenthOfALoudnessUnit)
{
    for (const char* step : {"3", "0"})
    {
        for (const LoudnessCase& c : INTEGRATED)
        {
            SCOPED_TRACE(std::string(c.name) + ", step " + step);
            const RangeFigures f = MeterFigures(48000, c.channels, Tones(48000, c.channels, c.tones, c.gainsDb), step);
            Note("integrated", c.name, f.ituNoGate[1], c.expected);
            EXPECT_NEAR(f.ituNoGate[1], c.expected, 0.1);
        }
    }
}

TEST(EbuCases, LoudnessRangeWithinOneLoudnessUnit)
{
    for (const LoudnessCase& c : RANGE)
    {
        SCOPED_TRACE(c.name);
        const RangeFigures f = MeterFigures(48000, c.channels, Tones(48000, c.channels, c.tones));
        Note("LRA", c.name, f.ituNoGate[2], c.expected);
        EXPECT_NEAR(f.ituNoGate[2], c.expected, 1.0);
    }
}

TEST(EbuCases, SteadyToneHasNoLoudnessRange)
{
    // Nor does its start pull the first short-term levels down.
    const RangeFigures f = MeterFigures(48000, 2, Tones(48000, 2, {{20.0, -23.0}}));
    EXPECT_NEAR(f.ituNoGate[2], 0.0, 0.1);
}

// Tech 3341 cases 9 and 12: tone bursts whose every full window reads
// -23.0 LUFS; a loud opening shorter than the window must not read louder.
TEST(EbuCases, MaximaOfMomentaryAndShortTermOverFullWindows)
{
    auto repeat = [](int times, std::vector<Tone> cycle) {
        std::vector<Tone> tones;
        for (int i = 0; i < times; ++i)
            tones.insert(tones.end(), cycle.begin(), cycle.end());
        return tones;
    };
    const struct
    {
        const char* name;
        std::vector<Tone> tones;
        bool shortTerm; // which maximum the case is about
    } cases[] = {
        {"3341 case 9", repeat(20, {{1.34, -20.0}, {1.66, -30.0}}), true},
        {"3341 case 12", repeat(25, {{0.18, -20.0}, {0.22, -30.0}}), false},
    };
    for (const char* step : {"3", "0"})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", step " + step);
            TempDir dir;
            std::vector<std::unique_ptr<CurveListData>> loaded;
            const PlotFiles plot = LoadDay(MeterToLogs(dir, 48000, 2, Tones(48000, 2, c.tones), step), loaded);
            const ComplianceFigures f = ComputeComplianceFigures(plot, 0, 172800, NoProfile());
            const float max = c.shortTerm ? f.maxShortTerm : f.maxMomentary;
            Note(c.shortTerm ? "max short-term" : "max momentary", c.name, max, -23.0);
            EXPECT_NEAR(max, -23.0, 0.1);
        }
    }
}

struct PeakCase
{
    const char* name;
    int rate;
    Tone tone;
    double expected; // dBTP
};

// Tones whose samples miss the crest: the sample peak lies up to 3 dB below
// the true peak, which the meter must find within +0.2 / -0.4 dB. The
// ramps keep the onset from ringing over the crest.
const std::vector<PeakCase> TRUE_PEAK = {
    {"fs/4, 0 deg", 48000, {5.0, -6.0, 12000.0, 0.0, true}, -6.0},
    {"fs/4, 45 deg", 48000, {5.0, -6.0, 12000.0, std::numbers::pi / 4, true}, -6.0},
    {"fs/6, 60 deg", 48000, {5.0, -6.0, 8000.0, std::numbers::pi / 3, true}, -6.0},
    {"fs/8, 67.5 deg", 48000, {5.0, -6.0, 6000.0, 3 * std::numbers::pi / 8, true}, -6.0},
    {"fs/4, 45 deg, full scale", 48000, {5.0, 0.0, 12000.0, std::numbers::pi / 4, true}, 0.0},
    {"fs/4, 45 deg at 44.1 kHz", 44100, {5.0, -6.0, 11025.0, std::numbers::pi / 4, true}, -6.0},
    {"fs/4, 45 deg at 96 kHz", 96000, {5.0, -6.0, 24000.0, std::numbers::pi / 4, true}, -6.0},
};

TEST(EbuCases, MaximumTruePeakOfTonesBetweenTheSamples)
{
    for (const PeakCase& c : TRUE_PEAK)
    {
        SCOPED_TRACE(c.name);
        const RangeFigures f = MeterFigures(c.rate, 2, Tones(c.rate, 2, {c.tone}));
        Note("true peak", c.name, f.tpMax, c.expected);
        EXPECT_LE(f.tpMax, c.expected + 0.2);
        EXPECT_GE(f.tpMax, c.expected - 0.4);
    }
}

} // namespace
