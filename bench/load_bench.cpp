// Loading a full day in the sub-value mode, against a bare baseline that
// reads the same file into memory and parses every value with from_chars
// (goal: at most 1.5 times the baseline), and the memory the loaded day holds
// (goal: under 50 MB resident).

#include "BenchDay.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

void LoadOnce()
{
    auto data = benchday::LoadDay();
    benchmark::DoNotOptimize(data->m_levels[2].data());
}

// Reads the file into memory and parses every value, nothing else.
std::size_t BaselineOnce()
{
    static const auto layout = [] {
        DataLogFile header;
        if (!header.Open(benchday::Day().Path(), 1) || header.ReadHeader() != LOG_OK)
            std::abort();
        return std::pair<std::size_t, std::size_t>(header.m_headerSize, header.m_recordSize + 11u);
    }();
    const auto [first, stride] = layout;
    const std::string path = benchday::Day().Path().utf8_string();

    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    bytes.resize(std::size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);

    double sum = 0.0;
    std::size_t values = 0;
    for (std::size_t at = first; at + stride <= bytes.size(); at += stride)
    {
        const char* p = bytes.data() + at + 11;
        const char* end = p + (stride - 11);
        while (p < end && *p != ' ')
        {
            double v = 0.0;
            p = std::from_chars(p, end, v).ptr;
            sum += v;
            ++values;
            if (p < end && *p == ';')
                ++p;
        }
    }
    benchmark::DoNotOptimize(sum);
    return values;
}

void BM_LoadCurvesDay(benchmark::State& state)
{
    benchday::Day();
    for (auto _ : state)
        LoadOnce();
}

void BM_BaselineReadAndParseDay(benchmark::State& state)
{
    benchday::Day();
    std::size_t values = 0;
    for (auto _ : state)
        values = BaselineOnce();
    state.counters["values"] = double(values);
}

// Both in turn in every iteration, so that a busy machine slows both alike;
// the ratio is the figure the goal is about.
void BM_LoadToBaselineRatio(benchmark::State& state)
{
    benchday::Day();
    using Clock = std::chrono::steady_clock;
    Clock::duration load{}, baseline{};
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        LoadOnce();
        const auto t1 = Clock::now();
        BaselineOnce();
        const auto t2 = Clock::now();
        load += t1 - t0;
        baseline += t2 - t1;
    }
    state.counters["ratio"] = double(load.count()) / double(baseline.count());
}

double ResidentMB()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        std::abort();
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Run it alone (--benchmark_filter=Resident) for the figure of a fresh process.
void BM_LoadedDayResident(benchmark::State& state)
{
    benchday::Day();
    const double before = ResidentMB();
    std::unique_ptr<CurveListData> data;
    for (auto _ : state)
        data = benchday::LoadDay();
    std::size_t bytes = data->m_subLevels.capacity() * sizeof(float) +
                        data->m_subTimes.capacity() * sizeof(int);
    for (int j = 0; j < data->m_channelCount; ++j)
        bytes += data->m_levels[j].capacity() * sizeof(float) +
                 data->m_timeIndex[j].capacity() * sizeof(int);
    state.counters["resident_MB"] = ResidentMB();
    state.counters["load_added_MB"] = ResidentMB() - before;
    state.counters["data_MB"] = double(bytes) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_LoadCurvesDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadAndParseDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadToBaselineRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadedDayResident)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
