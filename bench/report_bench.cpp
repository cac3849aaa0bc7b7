// ldftool report over a day of eight sub-value clients (goal: under 2 s):
// loading every file, the day's figures per client (and per hour), the
// picture columns and the HTML page.

#include "BenchDay.h"
#include "ReportCommand.h"
#include "core/DayReport.h"

#include <ostream>
#include <string>

namespace
{

constexpr int CLIENTS = 8;

// Eight clients, each a full day like the other benchmarks' day, each its
// own levels.
class DayDir
{
public:
    DayDir()
    {
        for (int c = 0; c < CLIENTS; ++c)
        {
            const std::string name = "Studio" + std::to_string(c + 1);
            benchday::WriteDayFile(wxString::FromUTF8(m_dir.Path() + "/" + name + "_2010-03-01_00-00-00.ldf"),
                                   wxString::FromUTF8(name), unsigned(7 + c), -23.0 + c);
        }
    }
    wxString Path() const { return wxString::FromUTF8(m_dir.Path()); }

private:
    benchday::ScratchDir m_dir{"ldfreport"};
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
    return benchday::RunCoreBenchmarks(argc, argv);
}
