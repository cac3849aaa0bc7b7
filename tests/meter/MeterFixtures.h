#pragma once
// Helpers for the meter tests: test signals built from sine tones, written as
// audio files, metered by ldfmeter into a log directory and read back with
// the figures the viewer and `ldftool stats` show.

#include "TestFiles.h"
#include "core/CurveLoader.h"
#include "core/RangeFigures.h"
#include "core/Smoothing.h"
#include "LdfMeter.h"

#include <sndfile.h>
#include <gtest/gtest.h>
#include <wx/dir.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace metertest
{

// A stretch of sine tone; the level is the peak of the sine in dBFS on
// every channel whose gain is 0 dB (the EBU documents' convention).
struct Tone
{
    double seconds;
    double dbfs;
    double hz = 1000.0;
    double phase = 0.0; // radians
    // Raised-cosine ramps at both ends: a tone switched on at a crest is a
    // step, and the ringing of a step overshoots in any true-peak meter.
    bool ramps = false;
};

// Interleaved samples; `gainsDb` per channel (empty: 0 dB on each), a
// channel below -200 dB is silent.
inline std::vector<float> Tones(int rate, int channels, const std::vector<Tone>& tones,
                                const std::vector<double>& gainsDb = {})
{
    std::vector<float> out;
    for (const Tone& t : tones)
    {
        const long long frames = std::llround(t.seconds * rate);
        const double amplitude = std::pow(10.0, t.dbfs / 20.0);
        for (long long i = 0; i < frames; ++i)
        {
            double s = amplitude * std::sin(2.0 * std::numbers::pi * t.hz * double(i) / rate + t.phase);
            const long long ramp = rate / 50;
            const long long edge = std::min(i, frames - 1 - i);
            if (t.ramps && edge < ramp)
                s *= 0.5 - 0.5 * std::cos(std::numbers::pi * double(edge) / double(ramp));
            for (int c = 0; c < channels; ++c)
            {
                const double g = gainsDb.empty() ? 0.0 : gainsDb[std::size_t(c)];
                out.push_back(g < -200.0 ? 0.0f : float(s * std::pow(10.0, g / 20.0)));
            }
        }
    }
    return out;
}

// An audio file of libsndfile's `format`, with the channel positions of
// `map` (SF_CHANNEL_MAP_*) when given.
inline void WriteAudio(const wxString& path, int format, int rate, int channels, const std::vector<float>& samples,
                       std::vector<int> map = {})
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    ASSERT_TRUE(sf_format_check(&info)) << "libsndfile cannot write format " << std::hex << format;
    SNDFILE* f = sf_open(path.utf8_string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!map.empty())
    {
        EXPECT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))), SF_TRUE);
    }
    // The Vorbis encoder takes a large write on the stack: a block at a time.
    const std::size_t frames = samples.size() / std::size_t(channels);
    for (std::size_t at = 0; at < frames; at += 4096)
    {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        sf_writef_float(f, samples.data() + at * std::size_t(channels), sf_count_t(n));
    }
    sf_close(f);
}

// A 32-bit float WAV file.
inline void WriteWav(const wxString& path, int rate, int channels, const std::vector<float>& samples)
{
    WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, samples);
}

// The log files of a directory, by name.
inline std::vector<wxString> LogFiles(const wxString& dir)
{
    wxArrayString names;
    wxDir::GetAllFiles(dir, &names, "*.ldf", wxDIR_FILES);
    names.Sort();
    return std::vector<wxString>(names.begin(), names.end());
}

// The files read and smoothed as the viewer reads them (into `loaded`), as
// one plot.
inline PlotFiles LoadDay(const std::vector<wxString>& files, std::vector<std::unique_ptr<CurveListData>>& loaded)
{
    PlotFiles plot;
    for (const wxString& path : files)
    {
        DataLogFile file;
        if (!file.Open(path, 1) || file.ReadHeader() != LOG_OK)
        {
            ADD_FAILURE() << "cannot read " << path;
            return {};
        }
        loaded.push_back(NewCurveListData(file));
        LoadCurves(*loaded.back(), file);
        SmoothLoudness(*loaded.back(), AverageWindowFor("Off", file.m_logMode, file.m_step));
        plot.push_back(loaded.back().get());
    }
    return plot;
}

// The whole day's figures of the files, as `ldftool stats` computes them;
// the integrated loudness in LUFS.
inline RangeFigures DayFigures(const std::vector<wxString>& files)
{
    std::vector<std::unique_ptr<CurveListData>> loaded;
    return UpdateAverages(LoadDay(files, loaded), 0, 172800, true);
}

struct MeterOutput
{
    int status = -1;
    std::string out;
    std::string err;
};

inline MeterOutput RunMeterTool(const std::vector<std::string>& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    MeterOutput r;
    r.status = RunLdfMeter(args, in, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Meters `samples` through `ldfmeter FILE --output` into `dir`; the log
// files it wrote.
inline std::vector<wxString> MeterToLogs(const TempDir& dir, int rate, int channels, const std::vector<float>& samples,
                                         const std::string& step = "3")
{
    const wxString wav = dir.File("signal.wav");
    WriteWav(wav, rate, channels, samples);
    const wxString logs = dir.File("logs");
    wxMkdir(logs);
    const MeterOutput r = RunMeterTool({wav.utf8_string(), "--output", logs.utf8_string(), "--name", "Test",
                                        "--start", "2010-03-01 08:00:00", "--step", step});
    EXPECT_EQ(r.status, 0) << r.err;
    return LogFiles(logs);
}

// Meters `samples` and reads back the figures of what the meter wrote.
inline RangeFigures MeterFigures(int rate, int channels, const std::vector<float>& samples,
                                 const std::string& step = "3")
{
    TempDir dir;
    return DayFigures(MeterToLogs(dir, rate, channels, samples, step));
}

} // namespace metertest
