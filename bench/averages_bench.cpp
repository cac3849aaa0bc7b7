// The figures of a whole-day range over a full day of sub-values, as the
// viewer recomputes them after every selection (goal: under 20 ms).

#include "BenchDay.h"
#include "core/RangeFigures.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_UpdateAveragesWholeDay(benchmark::State& state)
{
    const auto data = benchday::LoadDay();
    const PlotFiles files{data.get()};
    // The viewer keeps its two counters for the whole run.
    LevelCounter momentary, shortTerm;
    momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    for (auto _ : state)
    {
        RangeFigures f = UpdateAverages(files, 0, 172800, false, momentary, shortTerm);
        benchmark::DoNotOptimize(f.ituNoGate[2]);
    }
    const RangeFigures f = UpdateAverages(files, 0, 172800, true, momentary, shortTerm);
    state.counters["ungated"] = f.ituNoGate[0];
    state.counters["integrated"] = f.ituNoGate[1];
    state.counters["lra"] = f.ituNoGate[2];
}

} // namespace

BENCHMARK(BM_UpdateAveragesWholeDay)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
