// ldftool report over a day of eight sub-value clients (goal: under 2 s):
// loading every file, the day's figures per client (and per hour), the
// picture columns and the HTML page.

#include "ReportCommand.h"
#include "core/DayReport.h"
#include "logfile/DataLogFile.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

namespace
{

constexpr int CLIENTS = 8;

// Eight clients, each a full day like the other benchmarks' day: 86,400
// records, PEAK, QPPM and LOUDNESS with 10 values each at 100 ms.
class DayDir
{
public:
    DayDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ldfreport-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        for (int c = 0; c < CLIENTS; ++c)
            Write(c);
    }
    ~DayDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    wxString Path() const { return wxString::FromUTF8(m_dir); }

private:
    void Write(int client)
    {
        const std::string name = "Studio" + std::to_string(client + 1);
        DataLogFile file;
        if (!file.Open(wxString::FromUTF8(m_dir + "/" + name + "_2010-03-01_00-00-00.ldf"), 2))
            std::abort();
        file.m_clientName = wxString::FromUTF8(name);
        file.m_startTime = wxDateTime(1, wxDateTime::Mar, 2010, 0, 0, 0);
        file.m_sampleRate = 48000;
        file.m_valuesPerType = 10;
        file.m_logMode = 4;
        file.m_sender = 2;
        file.m_step = 3;
        file.m_typeCount = 3;
        file.m_types[0] = 0;
        file.m_types[1] = 2;
        file.m_types[2] = 4;
        if (!file.WriteHeader())
            std::abort();

        std::mt19937 random(unsigned(7 + client));
        std::normal_distribution<double> step(0.0, 0.4), detail(0.0, 2.0);
        double loudness = -23.0 + client;
        std::string text;
        for (int second = 0; second < 86400; ++second)
        {
            text.clear();
            double values[3][10];
            for (int k = 0; k < 10; ++k)
            {
                loudness = std::clamp(loudness + step(random), -60.0, -10.0);
                const double m = std::clamp(loudness + detail(random), -99.0, -1.0);
                values[0][k] = std::clamp(m + 12.0 + detail(random), -99.0, -0.1);
                values[1][k] = std::clamp(m + 6.0, -99.0, -0.1);
                values[2][k] = m;
            }
            for (const auto& type : values)
                for (double v : type)
                    Append(text, v);
            RecordTime time;
            time.hour = std::uint8_t(second / 3600);
            time.minute = std::uint8_t(second / 60 % 60);
            time.second = std::uint8_t(second % 60);
            time.millisecond = second % 7;
            if (!file.WriteRecord(time, wxString::FromAscii(text.c_str())))
                std::abort();
        }
    }

    static void Append(std::string& text, double v)
    {
        if (!text.empty())
            text += ';';
        char buffer[16];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
        text.append(buffer, r.ptr);
    }

    std::string m_dir;
};

const DayDir& Day()
{
    static const DayDir day;
    return day;
}

// Counts what the page would hold without keeping it.
class CountingBuffer : public std::streambuf
{
public:
    std::size_t count = 0;

protected:
    int overflow(int c) override
    {
        ++count;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += std::size_t(n);
        return n;
    }
};

void BM_ReportDay(benchmark::State& state)
{
    const wxString dir = Day().Path();
    DayReportOptions options;
    options.profile = FindProfile("ebu-r128");
    options.hourly = state.range(0) != 0;
    options.pictureColumns = REPORT_PICTURE_COLUMNS;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        DayReport report;
        wxString error;
        if (BuildDayReport(dir, wxDateTime(1, wxDateTime::Mar, 2010), options, report, error) != REPORT_OK ||
            report.clients.size() != CLIENTS)
            std::abort();
        CountingBuffer buffer;
        std::ostream out(&buffer);
        WriteDayReport(report, ReportFormat::Html, out);
        bytes = buffer.count;
    }
    state.counters["page_bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_ReportDay)->ArgName("hourly")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
