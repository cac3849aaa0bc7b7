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

// A private directory under the temporary one, removed with the object.
class ScratchDir
{
public:
    explicit ScratchDir(const char* prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_dir; }

private:
    std::string m_dir;
};

inline void AppendValue(std::string& text, double v)
{
    if (!text.empty())
        text += ';';
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    text.append(buffer, r.ptr);
}

// Writes a client's day at `path`: programme-like levels, a slow random walk
// from `loudness` with faster detail, the same for the same seed.
inline void WriteDayFile(const wxString& path, const wxString& client, unsigned seed, double loudness)
{
    DataLogFile file;
    if (!file.Open(path, 2))
        std::abort();
    file.m_clientName = client;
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

    std::mt19937 random(seed);
    std::normal_distribution<double> step(0.0, 0.4), detail(0.0, 2.0);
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
                AppendValue(text, v);
        RecordTime time;
        time.hour = std::uint8_t(second / 3600);
        time.minute = std::uint8_t(second / 60 % 60);
        time.second = std::uint8_t(second % 60);
        time.millisecond = second % 7;
        if (!file.WriteRecord(time, wxString::FromAscii(text.c_str())))
            std::abort();
    }
}

class DayFile
{
public:
    DayFile() : m_path(wxString::FromUTF8(m_dir.Path() + "/Studio1_2010-03-01_00-00-00.ldf"))
    {
        WriteDayFile(m_path, "Studio1", 7, -23.0);
    }
    const wxString& Path() const { return m_path; }

private:
    ScratchDir m_dir{"ldfbench"};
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
