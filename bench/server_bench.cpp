// The recording server under load: eight clients on the loopback send
// sub-value records (mode 4, PEAK, QPPM and LOUDNESS with 10 values each) as
// fast as they can; every record is parsed, written and counted before the
// next is read. Goal: at least 10,000 records/s in all. The server thread's
// CPU time per record is the CPU a real-time client (one record a second)
// costs. The second argument is the protocol: 1 without acknowledgements,
// 2 with them (goal: less than 10 % more CPU a record).
//
// Eight meters in real time (ten records a second each, LDF/2): the
// acknowledgements each one hears, at most one every 200 ms.

#include "BenchDay.h"
#include "protocol/MeterProtocol.h"
#include "recorder/Recorder.h"

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

namespace
{

using asio::ip::tcp;

constexpr int CLIENTS = 8;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Introduction MeterIntro(const std::string& name, int version = 1)
{
    Introduction intro;
    intro.version = version;
    intro.name = name;
    intro.kind = 2;
    intro.rate = 48000;
    intro.mode = 4;
    intro.step = 3;
    intro.types = {0, 2, 4};
    intro.valuesPerType = 10;
    intro.date = "2010-03-01";
    return intro;
}

// A second of readings: ten values of each type.
std::string Readings(int i)
{
    std::string text;
    char value[16];
    for (int type = 0; type < 3; ++type)
    {
        for (int k = 0; k < 10; ++k)
        {
            std::snprintf(value, sizeof value, "%s%.1f", text.empty() ? "" : ";",
                          -10.0 - type * 8 - (i * 7 + k * 3) % 40 * 0.5);
            text += value;
        }
    }
    return text;
}

// A recorder on a free loopback port, on a thread of its own while it lives.
class BenchServer
{
public:
    explicit BenchServer(const std::filesystem::path& dir) : m_dir(dir)
    {
        std::filesystem::create_directories(dir);
        RecorderSettings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.logDir = wxString::FromUTF8(dir.string());
        m_recorder = std::make_unique<Recorder>(m_io, settings);
        m_started = m_recorder->Start(m_error);
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~BenchServer()
    {
        m_recorder->Post([this] {
            m_recorder->Stop();
            m_work.reset();
        });
        m_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // False, with the reason, when it does not listen.
    bool Started(benchmark::State& state) const
    {
        if (!m_started)
            state.SkipWithError(m_error.c_str());
        return m_started;
    }
    Recorder& Get() { return *m_recorder; }
    // Empties the log directory between rounds.
    void Clear() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir, ec))
            std::filesystem::remove(entry.path(), ec);
    }

private:
    std::filesystem::path m_dir;
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::unique_ptr<Recorder> m_recorder;
    std::string m_error;
    bool m_started = false;
    std::thread m_thread;
};

void BM_EightClientsAsFastAsTheyCan(benchmark::State& state)
{
    const int records = int(state.range(0));
    const int version = int(state.range(1));
    BenchServer server(std::filesystem::temp_directory_path() / "ldfserverbench");
    if (!server.Started(state))
        return;
    Recorder& recorder = server.Get();
    // CPU time of the server thread so far, read on that thread.
    auto serverCpu = [&] {
        std::promise<double> p;
        recorder.Post([&] { p.set_value(ThreadCpuSeconds()); });
        return p.get_future().get();
    };

    // The bytes of every client, made once.
    std::vector<std::string> body(CLIENTS);
    for (int c = 0; c < CLIENTS; ++c)
        for (int i = 0; i < records; ++i)
        {
            RecordTime t;
            t.hour = std::uint8_t(i / 3600 % 24);
            t.minute = std::uint8_t(i / 60 % 60);
            t.second = std::uint8_t(i % 60);
            body[std::size_t(c)] += FormatRecord(t, Readings(i + c));
        }

    double cpuUsed = 0.0;
    long long total = 0;
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++round;
        std::vector<std::unique_ptr<asio::io_context>> ios;
        std::vector<std::unique_ptr<tcp::socket>> sockets;
        for (int c = 0; c < CLIENTS; ++c)
        {
            ios.push_back(std::make_unique<asio::io_context>());
            sockets.push_back(std::make_unique<tcp::socket>(*ios.back()));
            sockets.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(recorder.Port())));
            const std::string name = "Meter" + std::to_string(round) + "x" + std::to_string(c);
            asio::write(*sockets.back(), asio::buffer(FormatIntroduction(MeterIntro(name, version))));
        }
        const double cpuBefore = serverCpu();
        state.ResumeTiming();

        std::vector<std::thread> senders;
        for (int c = 0; c < CLIENTS; ++c)
        {
            senders.emplace_back([&, c] {
                tcp::socket& s = *sockets[std::size_t(c)];
                asio::write(s, asio::buffer(body[std::size_t(c)]));
                asio::write(s, asio::buffer(std::string(BYE_LINE)));
                // The server closes once every record is written.
                char sink[256];
                asio::error_code ec;
                while (!ec)
                    s.read_some(asio::buffer(sink), ec);
            });
        }
        for (std::thread& t : senders)
            t.join();

        state.PauseTiming();
        cpuUsed += serverCpu() - cpuBefore;
        total += static_cast<long long>(records) * CLIENTS;
        server.Clear();
        state.ResumeTiming();
    }

    state.SetItemsProcessed(total);
    state.counters["records_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    state.counters["server_cpu_us_per_record"] = total ? cpuUsed / double(total) * 1e6 : 0.0;
    // A real-time meter sends one record a second.
    state.counters["realtime_clients_per_core"] = cpuUsed > 0 ? double(total) / cpuUsed : 0.0;
}

void BM_EightMetersInRealTime(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    BenchServer server(std::filesystem::temp_directory_path() / "ldfserverbench-rt");
    if (!server.Started(state))
        return;
    Recorder& recorder = server.Get();

    long long acks = 0;
    double shortestGapMs = 1e9;
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        std::vector<std::thread> meters;
        // When each meter heard its acknowledgements.
        std::vector<std::vector<std::chrono::steady_clock::time_point>> heard(CLIENTS);
        for (int c = 0; c < CLIENTS; ++c)
        {
            meters.emplace_back([&, c] {
                asio::io_context own;
                tcp::socket s(own);
                s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(recorder.Port())));
                const std::string name = "Live" + std::to_string(round) + "x" + std::to_string(c);
                asio::write(s, asio::buffer(FormatIntroduction(MeterIntro(name, 2))));
                std::thread reader([&] {
                    std::string in;
                    char buffer[512];
                    asio::error_code ec;
                    while (!ec)
                    {
                        const std::size_t n = s.read_some(asio::buffer(buffer), ec);
                        in.append(buffer, n);
                        for (std::size_t end; (end = in.find('\n')) != std::string::npos; in.erase(0, end + 1))
                            if (in.starts_with("ACK "))
                                heard[std::size_t(c)].push_back(std::chrono::steady_clock::now());
                    }
                });
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < seconds * 10; ++i)
                {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * i));
                    RecordTime t;
                    t.hour = 10;
                    t.minute = std::uint8_t(i / 600 % 60);
                    t.second = std::uint8_t(i / 10 % 60);
                    t.millisecond = i % 10 * 100;
                    asio::write(s, asio::buffer(FormatRecord(t, Readings(i + c))));
                }
                asio::write(s, asio::buffer(std::string(BYE_LINE)));
                reader.join();
            });
        }
        for (std::thread& t : meters)
            t.join();
        for (const auto& times : heard)
        {
            acks += (long long)times.size();
            // The last one answers BYE at once, as it should.
            for (std::size_t i = 1; i + 1 < times.size(); ++i)
                shortestGapMs =
                    std::min(shortestGapMs, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        }
        server.Clear();
    }
    state.counters["acks_per_meter_per_s"] = double(acks) / double(CLIENTS) / double(seconds) / double(round);
    state.counters["shortest_ack_gap_ms"] = shortestGapMs;
}

} // namespace

BENCHMARK(BM_EightClientsAsFastAsTheyCan)
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->ArgNames({"records", "protocol"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EightMetersInRealTime)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
