// The recording server under load: eight clients on the loopback send
// sub-value records (mode 4, PEAK, QPPM and LOUDNESS with 10 values each) as
// fast as they can; every record is parsed, written and counted before the
// next is read. Goal: at least 10,000 records/s in all. The server thread's
// CPU time per record is the CPU a real-time client (one record a second)
// costs.

#include "BenchDay.h"
#include "protocol/MeterProtocol.h"
#include "recorder/Recorder.h"

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>


#include <atomic>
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

Introduction MeterIntro(const std::string& name)
{
    Introduction intro;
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

void BM_EightClientsAsFastAsTheyCan(benchmark::State& state)
{
    const int records = int(state.range(0));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ldfserverbench";
    std::filesystem::create_directories(dir);

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    RecorderSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.logDir = wxString::FromUTF8(dir.string());
    Recorder recorder(io, settings);
    std::string error;
    if (!recorder.Start(error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::atomic<double> cpu{0.0};
    std::thread server([&] {
        io.run();
        cpu = ThreadCpuSeconds();
    });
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
            asio::write(*sockets.back(), asio::buffer(FormatIntroduction(MeterIntro(name))));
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
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            std::filesystem::remove(entry.path(), ec);
        state.ResumeTiming();
    }

    recorder.Post([&] {
        recorder.Stop();
        work.reset();
    });
    server.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    state.SetItemsProcessed(total);
    state.counters["records_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    state.counters["server_cpu_us_per_record"] = total ? cpuUsed / double(total) * 1e6 : 0.0;
    // A real-time meter sends one record a second.
    state.counters["realtime_clients_per_core"] = cpuUsed > 0 ? double(total) / cpuUsed : 0.0;
}

} // namespace

BENCHMARK(BM_EightClientsAsFastAsTheyCan)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
