#pragma once
// A full day of a sub-value meter for the benchmarks: 86,400 records a second
// apart, PEAK, QPPM and LOUDNESS with 10 values each at 100 ms (about 16 MB),
// written once with the project's writer into a temporary directory.

#include "core/CurveLoader.h"
#include "logfile/DataLogFile.h"

#include <benchmark/benchmark.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace benchday
{

class DayFile
{
public:
    DayFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ldfbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        m_path = wxString::FromUTF8(m_dir + "/Studio1_2010-03-01_00-00-00.ldf");
        Write();
    }
    ~DayFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const wxString& Path() const { return m_path; }

private:
    void Write()
    {
        DataLogFile file;
        if (!file.Open(m_path, 2))
            std::abort();
        file.m_clientName = "Studio1";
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

        // Programme-like levels: a slow random walk with faster detail.
        std::mt19937 random(7);
        std::normal_distribution<double> step(0.0, 0.4), detail(0.0, 2.0);
        double loudness = -23.0;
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
    wxString m_path;
};

inline const DayFile& Day()
{
    static const DayFile day;
    return day;
}

// Loads the day, or the log file at `path`, as the viewer does.
inline std::unique_ptr<CurveListData> LoadDay(const wxString& path = Day().Path())
{
    DataLogFile file;
    if (!file.Open(path, 1) || file.ReadHeader() != LOG_OK)
        std::abort();
    std::unique_ptr<CurveListData> data = NewCurveListData(file);
    LoadCurves(*data, file);
    return data;
}

// main() of the core benchmarks: the toolkit's base library, then the runner.
inline int RunCoreBenchmarks(int argc, char** argv)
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

} // namespace benchday
