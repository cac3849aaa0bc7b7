// The meter on one hour of 48 kHz stereo: true peak, QPPM and momentary
// loudness ten times a second, written into a log file. Reported as a
// multiple of real time on one core (goal: at least 100x). The audio comes
// from memory, so that the figure is the meter's and not the disk's;
// scripts/bench-meter compares the whole program on a file with ffmpeg.

#include "BenchDay.h"
#include "meter/LogDirSink.h"
#include "meter/MeterRun.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

namespace
{

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;

// Ten seconds of programme-like audio (tones of changing level and pitch
// over noise) played over and over for `seconds`.
class LoopSource : public AudioSource
{
public:
    explicit LoopSource(long long seconds) : m_total(seconds * RATE)
    {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        m_loop.resize(std::size_t(10 * RATE * CHANNELS));
        for (std::size_t i = 0; i < m_loop.size() / CHANNELS; ++i)
        {
            const double t = double(i) / RATE;
            const double level = std::pow(10.0, (-30.0 + 12.0 * std::sin(t)) / 20.0);
            const double tone = level * std::sin(2 * std::numbers::pi * (300.0 + 40.0 * t) * t);
            m_loop[2 * i] = float(tone) + noise(random);
            m_loop[2 * i + 1] = float(0.7 * tone) + noise(random);
        }
    }
    std::size_t Read(float* out, std::size_t frames) override
    {
        const std::size_t loopFrames = m_loop.size() / CHANNELS;
        std::size_t done = 0;
        while (done < frames && m_position < m_total)
        {
            const std::size_t at = std::size_t(m_position % (long long)loopFrames);
            const std::size_t n = std::min({frames - done, loopFrames - at, std::size_t(m_total - m_position)});
            std::copy_n(m_loop.data() + at * CHANNELS, n * CHANNELS, out + done * CHANNELS);
            done += n;
            m_position += (long long)n;
        }
        return done;
    }
    int SampleRate() const override { return RATE; }
    int Channels() const override { return CHANNELS; }
    long long TotalFrames() const override { return m_total; }

private:
    std::vector<float> m_loop;
    long long m_total;
    long long m_position = 0;
};

void BM_OneHourOfStereoIntoALogFile(benchmark::State& state)
{
    const long long seconds = state.range(0);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ldf-meter-bench";
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        LoopSource source(seconds);
        MeterRunOptions options;
        options.start = wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0);
        options.threads = 1;
        LogDirSink sink(wxString::FromUTF8(dir.string()), MeterIntroduction("Bench", RATE, options.format));
        MeterRunResult result;
        state.ResumeTiming();
        if (!RunMeter(source, {&sink}, options, result) || result.records != (unsigned long long)seconds)
            state.SkipWithError("the run failed");
    }
    std::filesystem::remove_all(dir);
    state.counters["x_realtime"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_OneHourOfStereoIntoALogFile)
    ->Arg(3600)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
