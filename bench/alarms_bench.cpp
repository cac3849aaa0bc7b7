// Alarm evaluation per record, as the recorder's io thread pays it: eight
// clients of PEAK, QPPM and LOUDNESS with 10 sub-values each (the heaviest
// usual record), by turns, a record a second each, the programme moving
// between speech, silence and overs so every rule does its work. Goal: well
// under 1 us a record.

#include "recorder/Alarms.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

void BM_AlarmRecord(benchmark::State& state)
{
    constexpr int CLIENTS = 8;
    AlarmEngine engine(AlarmSettings{});
    std::vector<AlarmEngine::Client*> clients;
    for (int i = 0; i < CLIENTS; ++i)
    {
        Introduction intro;
        intro.name = "Studio" + std::to_string(i);
        intro.mode = 4;
        intro.step = 3;
        intro.types = {0, 2, 4};
        intro.valuesPerType = 10;
        clients.push_back(engine.Join(intro, 0));
    }
    // A few minutes of varied values, reused.
    constexpr int RECORDS = 4096;
    std::vector<float> values(std::size_t(RECORDS) * 30);
    for (int r = 0; r < RECORDS; ++r)
        for (int k = 0; k < 30; ++k)
        {
            const double t = r + k * 0.1;
            const bool quiet = (r / 200) % 3 == 1;
            values[std::size_t(r) * 30 + std::size_t(k)] =
                k < 20 ? float(quiet ? -70.0 : -6.0 + 6.0 * std::sin(t)) : float(quiet ? -75.0 : -23.0 + 10.0 * std::sin(t * 0.3));
        }
    long long now = 1'700'000'000'000LL;
    long long n = 0;
    for (auto _ : state)
    {
        const int r = int(n % RECORDS);
        AlarmEngine::Client* c = clients[std::size_t(n % CLIENTS)];
        if (n % CLIENTS == 0)
            now += 1000;
        engine.Record(*c, values.data() + std::size_t(r) * 30, 30, now % 86400000, now);
        if (engine.HasEvents())
            benchmark::DoNotOptimize(engine.TakeEvents());
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlarmRecord);

} // namespace

BENCHMARK_MAIN();
