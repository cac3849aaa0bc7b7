// The meter's own true-peak filter and momentary loudness against
// libebur128, sub-interval by sub-interval: the EBU test signals, speech- and
// music-like programme, at 44.1, 48 and 96 kHz, mono to 5.1. And the
// true-peak filter's vector paths and its skipping against the plain sums.

#include "meter/ChannelMeters.h"
#include "meter/LoudnessMeter.h"
#include "meter/TruePeak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double PI = std::numbers::pi;

// Interleaved frames; each channel its own signal.
using Signal = std::function<std::vector<float>(int rate, int channels)>;

double Amplitude(double dbfs)
{
    return std::pow(10.0, dbfs / 20.0);
}

// Steps of a tone (EBU convention: the level is the sine's peak on each
// channel), with per-channel gains; `hz` below 1 is a fraction of the rate.
Signal ToneSteps(std::vector<std::pair<double, double>> steps, std::vector<double> gainsDb = {},
                 double hz = 1000.0, double phase = 0.0)
{
    return [=](int rate, int channels) {
        const double f = hz < 1.0 ? hz * rate : hz;
        std::vector<float> out;
        long long i = 0;
        for (const auto& [seconds, dbfs] : steps)
        {
            const long long n = std::llround(seconds * rate);
            for (long long end = i + n; i < end; ++i)
            {
                const double s = Amplitude(dbfs) * std::sin(2.0 * PI * f * double(i) / rate + phase);
                for (int c = 0; c < channels; ++c)
                {
                    const double g = gainsDb.empty() ? 0.0 : gainsDb[std::size_t(c) % gainsDb.size()];
                    out.push_back(float(s * Amplitude(g)));
                }
            }
        }
        return out;
    };
}

// Voiced syllables about four a second with pauses between phrases: a
// gliding pitch with a few decaying harmonics and breath noise.
Signal Speech(unsigned seed)
{
    return [=](int rate, int channels) {
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, 1.0);
        const long long frames = 3LL * rate;
        std::vector<float> out(std::size_t(frames * channels));
        double phase = 0.0;
        for (long long i = 0; i < frames; ++i)
        {
            const double t = double(i) / rate;
            const double syllable = std::max(0.0, std::sin(2.0 * PI * 4.1 * t));
            const bool pause = std::fmod(t, 2.3) > 1.9;
            const double f0 = 140.0 + 40.0 * std::sin(2.0 * PI * 0.7 * t);
            phase += 2.0 * PI * f0 / rate;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin(h * phase) / (h * h * 0.5 + 0.5);
            v = pause ? 0.0 : syllable * syllable * (0.25 * v + 0.02 * noise(random));
            for (int c = 0; c < channels; ++c)
                out[std::size_t(i * channels + c)] = float(v * (1.0 - 0.1 * c));
        }
        return out;
    };
}

// Chords of bright tones with decays, a kick and hi-hat-like noise bursts,
// different on each channel.
Signal Music(unsigned seed)
{
    return [=](int rate, int channels) {
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, 1.0);
        const double notes[] = {220.0, 277.2, 329.6, 440.0, 554.4, 659.3, 880.0, 1318.5, 3520.0};
        const long long frames = 3LL * rate;
        std::vector<float> out(std::size_t(frames * channels));
        for (long long i = 0; i < frames; ++i)
        {
            const double t = double(i) / rate;
            const double beat = std::fmod(t, 0.5);
            const double kick = 0.5 * std::exp(-beat * 30.0) * std::sin(2.0 * PI * (50.0 + 80.0 * std::exp(-beat * 40.0)) * beat);
            const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.08 * noise(random) : 0.0;
            for (int c = 0; c < channels; ++c)
            {
                double chord = 0.0;
                for (int n = 0; n < 9; ++n)
                {
                    const double f = notes[(n + c) % 9] * (1.0 + 0.001 * c);
                    chord += 0.06 * std::sin(2.0 * PI * f * t + n) * std::exp(-std::fmod(t + 0.1 * n, 2.0));
                }
                out[std::size_t(i * channels + c)] = float(chord + kick + (c % 2 ? -hat : hat));
            }
        }
        return out;
    };
}

struct Case
{
    std::string name;
    Signal signal;
};

std::vector<Case> Cases()
{
    // The EBU documents' durations shortened: the comparison is interval by
    // interval, so a few seconds show as much as a minute.
    return {
        {"3341 1", ToneSteps({{1.5, -23.0}})},
        {"3341 2", ToneSteps({{1.5, -33.0}})},
        {"3341 3", ToneSteps({{1.0, -36.0}, {1.5, -23.0}, {1.0, -36.0}})},
        {"3341 4", ToneSteps({{1.0, -72.0}, {1.0, -36.0}, {1.5, -23.0}, {1.0, -36.0}, {1.0, -72.0}})},
        {"3341 5", ToneSteps({{1.0, -26.0}, {1.05, -20.0}, {1.0, -26.0}})},
        {"3341 6", ToneSteps({{1.5, 0.0}}, {-28.0, -28.0, -24.0, -6.0, -30.0, -30.0})},
        {"3341 9", ToneSteps({{1.66, -20.0}, {1.34, -30.0}, {1.66, -20.0}, {1.34, -30.0}})},
        {"3341 15", ToneSteps({{1.5, -6.0}}, {}, 0.25, 0.0)},
        {"3341 16", ToneSteps({{1.5, -6.0}}, {}, 0.25, PI / 4)},
        {"3341 17", ToneSteps({{1.5, -6.0}}, {}, 1.0 / 6.0, PI / 3)},
        {"3341 18", ToneSteps({{1.5, -6.0}}, {}, 0.125, 3 * PI / 8)},
        {"3341 19", ToneSteps({{1.5, 0.0}}, {}, 0.25, PI / 4)},
        {"3342 1", ToneSteps({{1.0, -20.0}, {1.0, -30.0}})},
        {"3342 4", ToneSteps({{1.0, -50.0}, {1.0, -35.0}, {1.0, -20.0}, {1.0, -35.0}, {1.0, -50.0}})},
        {"speech", Speech(1)},
        {"music", Music(2)},
    };
}

struct Compared
{
    double worstPeak = 0.0;
    double worstMomentary = 0.0;
    int intervals = 0;
};

double Db(double linear)
{
    return 20.0 * std::log10(linear);
}

// Meters `frames` with ChannelMeters (in blocks of an odd size, so that
// blocks and intervals do not line up) and libebur128 side by side, every
// sub-interval, and returns the largest differences where the reference is
// above -120 dB. A value the reference calls silence must be silence or near
// it.
Compared Compare(const std::vector<float>& frames, int rate, const std::vector<int>& kinds, unsigned threads = 1,
                 int intervalMs = 100)
{
    const int channels = int(kinds.size());
    const std::size_t total = frames.size() / std::size_t(channels);
    const std::size_t interval = std::size_t(rate) * std::size_t(intervalMs) / 1000;

    ebur128_state* ref = ebur128_init(unsigned(channels), static_cast<unsigned long>(rate), EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
    for (int c = 0; c < channels; ++c)
        ebur128_set_channel(ref, unsigned(c), kinds[std::size_t(c)]);

    ChannelMeters meters;
    EXPECT_TRUE(meters.Init(rate, kinds, 400 / intervalMs, threads));
    std::vector<ChannelMeters::Reading> readings;
    const std::size_t block = 7919;
    for (std::size_t at = 0; at < total; at += block)
    {
        const std::size_t n = std::min(block, total - at);
        std::vector<std::size_t> cuts;
        for (std::size_t end = (at / interval + 1) * interval; end <= at + n; end += interval)
            cuts.push_back(end - at);
        meters.Add(frames.data() + at * std::size_t(channels), n, cuts, readings);
    }

    Compared result;
    for (std::size_t k = 0; k < total / interval && k < readings.size(); ++k)
    {
        ebur128_add_frames_float(ref, frames.data() + k * interval * std::size_t(channels), interval);
        double peak = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            double p = 0.0;
            ebur128_prev_true_peak(ref, unsigned(c), &p);
            peak = std::max(peak, p);
        }
        double momentary = 0.0;
        ebur128_loudness_momentary(ref, &momentary);

        const ChannelMeters::Reading& r = readings[k];
        if (peak > 1e-6)
            result.worstPeak = std::max(result.worstPeak, std::fabs(Db(r.peak) - Db(peak)));
        else
            EXPECT_LT(r.peak, 1e-5) << "interval " << k;
        if (momentary > -120.0)
            result.worstMomentary = std::max(result.worstMomentary,
                                             std::fabs(-0.691 + 10.0 * std::log10(r.energy) - momentary));
        else
            EXPECT_LT(r.energy, 1e-11) << "interval " << k;
        ++result.intervals;
    }
    EXPECT_EQ(readings.size(), total / interval);
    ebur128_destroy(&ref);
    return result;
}

std::vector<int> UsualKinds(int channels)
{
    std::vector<int> kinds;
    for (int c = 0; c < channels; ++c)
        kinds.push_back(MeterChannelKind(channels, c));
    return kinds;
}

TEST(MeterAccuracy, TruePeakAndMomentaryEqualLibebur128)
{
    for (const int rate : {44100, 48000, 96000})
    {
        for (const int channels : {1, 2, 6})
        {
            for (const Case& c : Cases())
            {
                // 3341 15 to 19 are stereo.
                if (c.name >= "3341 15" && c.name <= "3341 19" && channels != 2)
                    continue;
                const std::string what = c.name + ", " + std::to_string(rate) + " Hz, " +
                                         std::to_string(channels) + " channels";
                SCOPED_TRACE(what);
                const Compared d = Compare(c.signal(rate, channels), rate, UsualKinds(channels));
                EXPECT_LE(d.worstPeak, 0.05);
                EXPECT_LE(d.worstMomentary, 0.01);
                std::printf("  %-32s true peak within %.6f dB, momentary within %.6f dB\n", what.c_str(),
                            d.worstPeak, d.worstMomentary);
            }
        }
    }
}

} // namespace

namespace
{

TEST(MeterAccuracy, ChannelWeightsThreadsLongIntervalsAndAShortLastIntervalAsLibebur128)
{
    // Sides weigh more, the LFE nothing, a height channel as the front;
    // measured on three threads.
    const std::vector<int> kinds = {EBUR128_LEFT,   EBUR128_RIGHT, EBUR128_Mp090, EBUR128_Mm090,
                                    EBUR128_UNUSED, EBUR128_Mp060, EBUR128_Mm060, EBUR128_Up030};
    const Compared d = Compare(Music(3)(48000, 8), 48000, kinds, 3);
    EXPECT_LE(d.worstPeak, 0.05);
    EXPECT_LE(d.worstMomentary, 0.01);
    // Sub-intervals of 200 ms (two a window), at 44.1 kHz.
    const Compared wide = Compare(Speech(4)(44100, 2), 44100, UsualKinds(2), 1, 200);
    EXPECT_LE(wide.worstPeak, 0.05);
    EXPECT_LE(wide.worstMomentary, 0.01);
    EXPECT_EQ(wide.intervals, 15);

    // A run that ends 35 ms into a sub-interval: its window reaches 365 ms
    // back, as libebur128's does.
    const std::vector<float> tone = ToneSteps({{1.0, -40.0}, {1.235, -20.0}})(48000, 2);
    ChannelMeters meters;
    ASSERT_TRUE(meters.Init(48000, UsualKinds(2)));
    std::vector<std::size_t> cuts;
    for (std::size_t end = 4800; end <= tone.size() / 2; end += 4800)
        cuts.push_back(end);
    std::vector<ChannelMeters::Reading> readings;
    meters.Add(tone.data(), tone.size() / 2, cuts, readings);
    const ChannelMeters::Reading last = meters.TakeCurrent();

    ebur128_state* ref = ebur128_init(2, 48000, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(ref, tone.data(), tone.size() / 2);
    double momentary = 0.0;
    ebur128_loudness_momentary(ref, &momentary);
    ebur128_destroy(&ref);
    EXPECT_NEAR(-0.691 + 10.0 * std::log10(last.energy), momentary, 0.01);
}

// The filter's paths and its skipping against the plain sums of every point,
// fed in pieces of odd sizes, the peak starting afresh every 4800 samples as
// the meter's sub-intervals do.
TEST(TruePeakFilter, VectorPathsAndSkippingGiveThePlainSumsBits)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // Noise, then a tone whose crests fall between the samples, then a
        // lone click in silence.
        const double t = double(i);
        if (i < 16000)
            samples[i] = noise(random);
        else if (i < 32000)
            samples[i] = float(0.5 * std::sin(2.0 * PI * t / 6.0 + PI / 3));
        else
            samples[i] = i == 40000 ? 0.9f : 0.0f;
    }
    // In the last 100 ms, below the normal floats: a tiny spike sets the
    // peak, then samples of 2^-147 signed as the taps of the 4x filter's
    // phase 2, whose sum rounds above the largest sample times the gain.
    samples[43300] = std::ldexp(7.0f, -149);
    for (int k = 0; k < 12; ++k)
    {
        const double m = k * 4 + 2 - 24.0;
        const double tap = std::sin(m * PI / 4) / (m * PI / 4) * 0.5 * (1.0 - std::cos(2.0 * PI * (k * 4 + 2) / 48));
        samples[std::size_t(44040 - k)] = std::copysign(std::ldexp(1.0f, -147), float(tap));
    }
    auto peaks = [&](int rate, TruePeak::Path path, bool skipping) {
        TruePeak tp;
        EXPECT_TRUE(tp.Init(rate, path));
        tp.SetSkipping(skipping);
        std::vector<float> out;
        float peak = 0.0f;
        std::size_t at = 0;
        for (std::size_t piece = 1; at < samples.size(); piece = piece * 7 % 1201 + 1)
        {
            std::size_t n = std::min({piece, samples.size() - at, 4800 - at % 4800});
            peak = tp.Process(samples.data() + at, n, peak);
            at += n;
            if (at % 4800 == 0)
            {
                out.push_back(peak);
                peak = 0.0f;
            }
        }
        return out;
    };
    for (const int rate : {48000, 96000, 192000})
    {
        SCOPED_TRACE(rate);
        const std::vector<float> plain = peaks(rate, TruePeak::Path::Plain, false);
        ASSERT_EQ(plain.size(), 10u);
        // Between the samples the tone reaches its crest; the click rings.
        if (rate < 192000)
        {
            EXPECT_GT(plain[4], 0.5f * 0.98f) << "tone";
        }
        EXPECT_GE(plain[8], 0.9f);
        for (const TruePeak::Path path : {TruePeak::Path::Plain, TruePeak::Path::Sse2, TruePeak::Path::Avx2})
        {
            if (!TruePeak::Supported(path))
                continue;
            SCOPED_TRACE(int(path));
            EXPECT_EQ(peaks(rate, path, false), plain);
            EXPECT_EQ(peaks(rate, path, true), plain);
        }
    }
}

} // namespace
