// The web view's decimated curves of a full sub-value day (PEAK, QPPM,
// LOUDNESS and 864,000 momentary sub-values) for a 1600-pixel plot: cold
// (the day read from the disk first, as for the first request) and warm
// (the day loaded and followed, as for the next requests of today). The
// bytes counter is the answer's size before compression.

#include "BenchDay.h"
#include "core/RangeStats.h"
#include "web/LogDays.h"
#include "web/WebServer.h"

#include <wx/filename.h>

namespace
{

const wxDateTime DAY(1, wxDateTime::Mar, 2010, 12, 0, 0);

wxString DayDir()
{
    return wxFileName(benchday::Day().Path()).GetPath();
}

void BM_CurvesCold(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        LogDays days(DayDir(), [] { return DAY; });
        LoadedDay* day = days.Day("Studio1", DAY);
        if (!day)
            std::abort();
        const std::string json = CurvesJson(*day, 0, 86400000, 1600);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CurvesCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurvesWarm(benchmark::State& state)
{
    LogDays days(DayDir(), [] { return DAY; });
    if (!days.Day("Studio1", DAY))
        std::abort();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        // Today's day: each request first reads what the file gained.
        LoadedDay* day = days.Day("Studio1", DAY);
        const std::string json = CurvesJson(*day, 0, 86400000, 1600);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CurvesWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The overview's figures of a client's today late in the day: the range
// figures and the verdict over the whole day, taken anew now and then.
void BM_TodayFigures(benchmark::State& state)
{
    LogDays days(DayDir(), [] { return DAY; });
    LoadedDay* day = days.Day("Studio1", DAY);
    if (!day)
        std::abort();
    for (auto _ : state)
    {
        const RangeStats stats = ComputeRangeStats(day->files, 0, 172800, true, FindProfile("ebu-r128"));
        benchmark::DoNotOptimize(stats.figures.ituNoGate[1]);
    }
}
BENCHMARK(BM_TodayFigures)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
