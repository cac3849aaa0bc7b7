// The quasi-peak meter's ballistics against the Type I figures: tone bursts
// of 10 ms and 5 ms read 1 and 2 dB below the steady tone, and the reading
// falls by 20 dB in 1.5 s; a steady sine reads its peak level.

#include "meter/QppmMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

// A 5 kHz burst on both channels of a stereo meter, the second channel
// quieter so that the reading must be the louder one's.
std::vector<float> Burst(int rate, double ms, double dbfs)
{
    const double a = std::pow(10.0, dbfs / 20.0);
    std::vector<float> out;
    const long long n = std::llround(ms * rate / 1000.0);
    for (long long i = 0; i < n; ++i)
    {
        const float s = float(a * std::sin(2.0 * std::numbers::pi * 5000.0 * double(i) / rate + 0.3));
        out.push_back(s * 0.5f);
        out.push_back(s);
    }
    return out;
}

std::vector<float> Silence(int rate, double ms)
{
    return std::vector<float>(std::size_t(std::llround(ms * rate / 1000.0)) * 2, 0.0f);
}

double Reading(QppmMeter& meter, const std::vector<float>& frames)
{
    meter.Process(frames.data(), frames.size() / 2);
    return meter.TakeMaxDb();
}

TEST(QppmMeter, TypeOneBurstAndReturnFigures)
{
    for (const int rate : {44100, 48000, 96000})
    {
        SCOPED_TRACE(rate);
        QppmMeter meter;
        meter.Init(rate, 2);
        const double steady = Reading(meter, Burst(rate, 2000.0, -10.0));
        EXPECT_NEAR(steady, -10.0, 0.1);

        // Release: 20 dB down 1.5 s after the tone ends.
        Reading(meter, Silence(rate, 1500.0));
        const double released = Reading(meter, Silence(rate, 0.1));
        std::printf("  %d Hz: %+.2f dB 1.5 s after the tone\n", rate, released - steady);
        EXPECT_NEAR(released - steady, -20.0, 0.5) << "return";

        const struct
        {
            double ms;
            double below;
        } bursts[] = {{10.0, -1.0}, {5.0, -2.0}};
        for (const auto& b : bursts)
        {
            SCOPED_TRACE(b.ms);
            meter.Init(rate, 2);
            const double burst = Reading(meter, Burst(rate, b.ms, -10.0));
            std::printf("  %d Hz: %.0f ms burst reads %+.2f dB\n", rate, b.ms, burst - steady);
            EXPECT_NEAR(burst - steady, b.below, 0.5);
        }
    }
}

TEST(QppmMeter, LongBurstsReadHigherAndSilenceReadsNothing)
{
    QppmMeter meter;
    meter.Init(48000, 2);
    EXPECT_EQ(Reading(meter, Silence(48000, 100.0)), -INFINITY);
    double last = -INFINITY;
    for (const double ms : {0.5, 1.0, 3.0, 5.0, 10.0, 20.0, 50.0})
    {
        meter.Init(48000, 2);
        const double r = Reading(meter, Burst(48000, ms, 0.0));
        EXPECT_GT(r, last) << ms << " ms";
        last = r;
    }
    EXPECT_NEAR(last, 0.0, 0.2);
}

TEST(QppmMeter, ASteadySineReadsItsLevelAtEveryFrequency)
{
    // Crests between the samples: a tone at a quarter or a third of the rate
    // whose samples miss the crest by 45 or 30 degrees reads up to 3 dB low
    // on the samples alone.
    for (const int rate : {44100, 48000})
    {
        for (const double hz : {100.0, 1000.0, 5000.0, 8000.0, 11025.0, 12000.0, 14700.0, 16000.0, 18000.0, 20000.0})
        {
            for (const double phase : {0.0, std::numbers::pi / 6, std::numbers::pi / 4, 1.0})
            {
                SCOPED_TRACE(std::to_string(rate) + " Hz rate, " + std::to_string(int(hz)) + " Hz tone, phase " +
                             std::to_string(phase));
                QppmMeter meter;
                meter.Init(rate, 1);
                const double a = std::pow(10.0, -10.0 / 20.0);
                std::vector<float> tone(static_cast<std::size_t>(rate));
                for (std::size_t i = 0; i < tone.size(); ++i)
                    tone[i] = float(a * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate + phase));
                meter.Process(tone.data(), tone.size() - std::size_t(rate / 10));
                meter.TakeMaxDb();
                meter.Process(tone.data() + tone.size() - rate / 10, std::size_t(rate / 10));
                EXPECT_NEAR(meter.TakeMaxDb(), -10.0, 0.4);
            }
        }
    }
}

} // namespace
