// Loading a full day in the sub-value mode, against a bare baseline that
// reads the same records in the same blocks and parses every value with
// from_chars (goal: at most 1.5 times the baseline); and the first load in a
// fresh process with the memory it holds (goal: under 50 MB resident).
//
// Memory is part of what is measured. Pages that one side freed would be
// found warm by the other (a baseline that freed 16 MB once made the loader
// look a third faster), so every timed run, of either side, starts with the
// previous run's memory freed and the heap's free pages given back. The
// baseline reads in blocks for the same reason: a fresh buffer for the whole
// file costs more in page faults than the parsing does, and a bare reader
// needs none.

#include "BenchDay.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

constexpr std::size_t RECORD_OVERHEAD = 11; // h, m, s, u32 ms, u32 text length
// Records per read, as the loader reads them.
constexpr std::size_t BLOCK_RECORDS = 1024;
// Makes the program do one run of the given side and print its figures.
constexpr std::string_view FRESH_PROCESS = "--fresh-process";

// Wall and thread CPU time in ns.
struct Times
{
    double wall = 0.0;
    double cpu = 0.0;
};

template <class F>
Times Measure(F&& run)
{
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    const double cpu0 = cpuNow();
    const auto wall0 = std::chrono::steady_clock::now();
    run();
    const auto wall1 = std::chrono::steady_clock::now();
    return {double(std::chrono::nanoseconds(wall1 - wall0).count()), cpuNow() - cpu0};
}

// Reads the records in blocks and parses every value, nothing else.
std::size_t BaselineOnce(const wxString& path)
{
    DataLogFile header;
    if (!header.Open(path, 1) || header.ReadHeader() != LOG_OK)
        std::abort();
    const std::size_t stride = header.m_recordSize + RECORD_OVERHEAD;
    FILE* f = std::fopen(path.utf8_string().c_str(), "rb");
    if (!f || std::fseek(f, long(header.m_headerSize), SEEK_SET) != 0)
        std::abort();

    const std::size_t size = BLOCK_RECORDS * stride;
    const auto block = std::make_unique_for_overwrite<char[]>(size);
    double sum = 0.0;
    std::size_t values = 0;
    std::size_t got = 0;
    while ((got = std::fread(block.get(), 1, size, f)) >= stride)
    {
        for (std::size_t at = 0; at + stride <= got; at += stride)
        {
            const char* p = block.get() + at + RECORD_OVERHEAD;
            const char* end = block.get() + at + stride;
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
    }
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
    return values;
}

void BM_LoadCurvesDay(benchmark::State& state)
{
    const wxString path = benchday::Day().Path();
    std::unique_ptr<CurveListData> data;
    for (auto _ : state)
    {
        state.PauseTiming();
        data.reset();
        malloc_trim(0);
        state.ResumeTiming();
        data = benchday::LoadDay(path);
    }
}

void BM_BaselineReadAndParseDay(benchmark::State& state)
{
    const wxString path = benchday::Day().Path();
    std::size_t values = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        values = BaselineOnce(path);
    }
    state.counters["values"] = double(values);
}

// Both in turn in every iteration, so that a busy machine slows both alike;
// the ratio is the figure the goal is about. The time reported is the sum.
void BM_LoadToBaselineRatio(benchmark::State& state)
{
    const wxString path = benchday::Day().Path();
    std::unique_ptr<CurveListData> data;
    Times load, baseline;
    for (auto _ : state)
    {
        data.reset();
        malloc_trim(0);
        const Times l = Measure([&] { data = benchday::LoadDay(path); });
        data.reset();
        malloc_trim(0);
        const Times b = Measure([&] { BaselineOnce(path); });
        load.wall += l.wall;
        load.cpu += l.cpu;
        baseline.wall += b.wall;
        baseline.cpu += b.cpu;
        state.SetIterationTime((l.wall + b.wall) * 1e-9);
    }
    using benchmark::Counter;
    state.counters["load_ms"] = Counter(load.wall * 1e-6, Counter::kAvgIterations);
    state.counters["baseline_ms"] = Counter(baseline.wall * 1e-6, Counter::kAvgIterations);
    state.counters["ratio"] = load.wall / baseline.wall;
    state.counters["ratio_cpu"] = load.cpu / baseline.cpu;
}

// kB of a line of /proc/self/status ("VmRSS", "VmHWM").
double StatusKB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        std::abort();
    char line[256];
    double kb = -1.0;
    const std::size_t length = std::strlen(field);
    while (kb < 0.0 && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kb = std::strtod(line + length + 1, nullptr);
    std::fclose(f);
    if (kb < 0.0)
        std::abort();
    return kb;
}

double DataMB(const CurveListData& data)
{
    std::size_t bytes = data.m_subLevels.capacity() * sizeof(float) + data.m_subTimes.capacity() * sizeof(int);
    for (int j = 0; j < data.m_channelCount; ++j)
        bytes += data.m_levels[j].capacity() * sizeof(float) + data.m_timeIndex[j].capacity() * sizeof(int);
    return double(bytes) / (1024.0 * 1024.0);
}

// The child's side of BM_FirstLoadFreshProcess: one run, then its figures on
// one line: wall ns, CPU ns, resident kB before, after and at the peak,
// data MB.
int RunFreshProcess(std::string_view side, const char* path)
{
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    const wxString file = wxString::FromUTF8(path);
    const double before = StatusKB("VmRSS");
    std::unique_ptr<CurveListData> data;
    Times t;
    if (side == "load")
        t = Measure([&] { data = benchday::LoadDay(file); });
    else if (side == "baseline")
        t = Measure([&] { BaselineOnce(file); });
    else
        return 2;
    std::printf("%.0f %.0f %.0f %.0f %.0f %.3f\n", t.wall, t.cpu, before, StatusKB("VmRSS"),
                StatusKB("VmHWM"), data ? DataMB(*data) : 0.0);
    return 0;
}

// One run in a process of its own per iteration: the first load after the
// viewer starts, with nothing warm but the file in the page cache. The
// resident figures are the child's own: the rusage of a spawned child also
// counts the parent's pages it shared until its exec.
void BM_FirstLoadFreshProcess(benchmark::State& state)
{
    const char* side = state.range(0) == 0 ? "load" : "baseline";
    const std::string path = benchday::Day().Path().utf8_string();
    std::string flag(FRESH_PROCESS);
    std::string program = "load_bench";
    char* argv[] = {program.data(), flag.data(), const_cast<char*>(side), const_cast<char*>(path.c_str()),
                    nullptr};
    double cpu = 0.0, before = 0.0, after = 0.0, peak = 0.0, dataMB = 0.0, process = 0.0;
    for (auto _ : state)
    {
        int out[2];
        if (pipe(out) != 0)
        {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        close(out[0]);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        {
            state.SkipWithError("the child process could not be started");
            break;
        }
        process += double(std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count());
        double wall = 0.0, c = 0.0, b = 0.0, a = 0.0, p = 0.0, d = 0.0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf", &wall, &c, &b, &a, &p, &d) != 6)
        {
            state.SkipWithError("the child process failed");
            break;
        }
        state.SetIterationTime(wall * 1e-9);
        cpu += c;
        before += b;
        after += a;
        dataMB += d;
        peak += p;
    }
    using benchmark::Counter;
    state.counters["cpu_ms"] = Counter(cpu * 1e-6, Counter::kAvgIterations);
    state.counters["process_ms"] = Counter(process * 1e-6, Counter::kAvgIterations);
    state.counters["RSS_before_MB"] = Counter(before / 1024.0, Counter::kAvgIterations);
    state.counters["RSS_after_MB"] = Counter(after / 1024.0, Counter::kAvgIterations);
    state.counters["peak_RSS_MB"] = Counter(peak / 1024.0, Counter::kAvgIterations);
    if (state.range(0) == 0)
        state.counters["data_MB"] = Counter(dataMB, Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_LoadCurvesDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadAndParseDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadToBaselineRatio)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstLoadFreshProcess)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    if (argc == 4 && argv[1] == FRESH_PROCESS)
        return RunFreshProcess(argv[2], argv[3]);
    return benchday::RunCoreBenchmarks(argc, argv);
}
