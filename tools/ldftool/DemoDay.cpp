/*
 * Builds a reproducible day of demo log files from a seed. For each meter it synthesises a whole
 * day of 100 ms readings, then writes one record per second into a data log file whose header and
 * value layout come from a DemoFileLayout. MakeSignal produces the Signal, RecordText turns one
 * second of it into a record's value text, and WriteFile names, opens, fills and reports the file.
 * GenerateDemoDay writes three files in order, two for the studio meter around a reconnection and
 * one for the radio meter, and stops at the first failure with the message left in `error`.
 */
#include "DemoDay.h"

#include "logfile/DataLogFile.h"

#include <wx/filename.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int TICKS_PER_SECOND = 10; // the meters measure every 100 ms
constexpr int DAY_TICKS = 86400 * TICKS_PER_SECOND;

// Own transforms over mt19937: the standard distributions may differ between
// library versions, and the demo files must not.
class Random
{
public:
    explicit Random(unsigned seed) : m_engine(seed) {}
    // The half step keeps the result strictly between 0 and 1, which Normal needs because log(0)
    // would be infinite.
    double Uniform() { return (m_engine() + 0.5) / 4294967296.0; }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    double Normal()
    {
        const double u1 = Uniform();
        const double u2 = Uniform();
        // Box–Muller transform: two uniforms give one standard normal value.
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    bool Chance(double p) { return Uniform() < p; }

private:
    std::mt19937 m_engine;
};

enum class Programme { Speech, Music, Break, Night };

// Momentary loudness (LUFS), true peak and quasi-peak (dB) every 100 ms of a day.
struct Signal
{
    std::vector<float> loudness;
    std::vector<float> truePeak;
    std::vector<float> quasiPeak;
};

// Before 05:00 a segment is always Night; later, 12% of segments are breaks, 43% speech and 45%
// music.
Programme PickProgramme(Random& rnd, int hour)
{
    if (hour < 5)
        return Programme::Night;
    const double r = rnd.Uniform();
    if (r < 0.12)
        return Programme::Break;
    return r < 0.55 ? Programme::Speech : Programme::Music;
}

double SegmentSeconds(Random& rnd, Programme p)
{
    switch (p)
    {
    case Programme::Speech: return rnd.Uniform(120, 900);
    case Programme::Music: return rnd.Uniform(150, 330);
    case Programme::Break: return rnd.Uniform(30, 180);
    case Programme::Night: return rnd.Uniform(600, 1800);
    }
    return 300;
}

Signal MakeSignal(unsigned seed, double loudnessOffset)
{
    Random rnd(seed);
    Signal s;
    s.loudness.resize(DAY_TICKS);
    s.truePeak.resize(DAY_TICKS);
    s.quasiPeak.resize(DAY_TICKS);

    int tick = 0;
    double drift = 0.0;
    double qpp = -40.0;
    while (tick < DAY_TICKS)
    {
        // The programme follows the hour in which the segment starts, so a Night segment begun at
        // 04:55 runs on into the morning; the inner loop cuts the last segment at the end of the
        // day.
        const Programme p = PickProgramme(rnd, tick / (3600 * TICKS_PER_SECOND));
        const int length = static_cast<int>(SegmentSeconds(rnd, p) * TICKS_PER_SECOND);
        double base = -23.0;
        double spread = 2.0;
        double crest = 10.0;
        switch (p)
        {
        case Programme::Speech: base = rnd.Uniform(-24.5, -21.5); spread = 3.5; crest = 14.0; break;
        case Programme::Music: base = rnd.Uniform(-22.5, -19.5); spread = 1.5; crest = 10.0; break;
        case Programme::Break: base = rnd.Uniform(-19.0, -16.0); spread = 1.2; crest = 8.0; break;
        case Programme::Night: base = rnd.Uniform(-36.0, -30.0); spread = 2.5; crest = 12.0; break;
        }
        base += loudnessOffset;
        double syllable = 0.0;
        for (int i = 0; i < length && tick < DAY_TICKS; ++i, ++tick)
        {
            // drift wanders slowly, pulled back towards zero by 0.995 per tick, and carries over
            // between segments; syllable restarts at zero in each segment and changes faster.
            drift = 0.995 * drift + 0.08 * rnd.Normal();
            syllable = 0.7 * syllable + spread * 0.5 * rnd.Normal();
            double m = base + drift + syllable;
            // Pauses between sentences, and the odd silent gap at night.
            if (p == Programme::Speech && rnd.Chance(0.01))
                m -= rnd.Uniform(12, 25);
            if (p == Programme::Night && rnd.Chance(0.002))
                m = rnd.Uniform(-75, -60);
            m = std::clamp(m, -90.0, -5.0);

            double tp = m + crest + 2.0 * rnd.Normal();
            if (p != Programme::Night && rnd.Chance(0.0004))
                tp = rnd.Uniform(-1.6, -0.6); // a hot transient
            tp = std::clamp(tp, -95.0, -0.1);

            // Quasi-peak: fast attack, slow fall back.
            const double target = m + 6.0;
            // Jumps up to the target at once, otherwise falls by at most 0.25 dB per tick (2.5
            // dB/s): from -10 with a target of -20 it goes -10.25, -10.5 and so on until it meets
            // the target.
            qpp = target > qpp ? target : std::max(target, qpp - 0.25);
            s.loudness[tick] = static_cast<float>(m);
            s.truePeak[tick] = static_cast<float>(tp);
            s.quasiPeak[tick] = static_cast<float>(std::min(qpp, 0.0));
        }
    }
    return s;
}

// Values as the meters write them: one decimal, a point as separator.
void AppendValue(std::string& text, double v)
{
    if (!text.empty())
        text += ';';
    char buffer[32];
    // Fixed notation with one decimal, independent of locale, so -23.456 is written as -23.5.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    text.append(buffer, result.ptr);
}

double PowerMean(const std::vector<float>& levels, int from, int to)
{
    double sum = 0.0;
    int n = 0;
    // Averages in power rather than in decibels: -20 and -30 give (0.01 + 0.001) / 2 = 0.0055,
    // about -22.6 dB. A negative start is clamped to 0, and an empty range yields -90.
    for (int i = std::max(from, 0); i < to; ++i, ++n)
        sum += std::pow(10.0, levels[i] / 10.0);
    return n ? 10.0 * std::log10(sum / n) : -90.0;
}

// Header fields and record range of one file; firstSecond and lastSecond count seconds from
// midnight and both are written.
struct DemoFileLayout
{
    wxString client;
    int firstSecond;   // time of day of the first record
    int lastSecond;    // time of day of the last record
    std::uint8_t logMode;
    std::uint8_t sender;
    std::uint8_t step;
    std::uint8_t valuesPerType;
    std::vector<std::uint8_t> types;
};

wxString FileNameFor(const DemoFileLayout& layout, const wxDateTime& start)
{
    wxString time = start.Format("%H:%M:%S");
    time.Replace(":", "-");
    // For example Radio2_<date>_05-30-00.ldf for a file starting at 05:30:00.
    return layout.client + "_" + start.Format("%Y-%m-%d") + "_" + time + ".ldf";
}

// One record's value text: for each type all its values, types in order.
std::string RecordText(const DemoFileLayout& layout, const Signal& s, int second)
{
    std::string text;
    const int n = layout.valuesPerType;
    const int endTick = second * TICKS_PER_SECOND; // the record's own moment
    for (std::uint8_t type : layout.types)
    {
        if (n > 1)
        {
            // With several values per type the record holds the last valuesPerType ticks, oldest
            // first: for second 3600 and 10 values, ticks 35991 to 36000.
            for (int k = n - 1; k >= 0; --k)
            {
                // Near midnight the index is clamped, so the earliest values repeat tick 0.
                const int t = std::max(endTick - k, 0);
                // Type 0 reads the true peak, type 2 the quasi-peak, any other type the loudness.
                const float v = type == 0 ? s.truePeak[t] : type == 2 ? s.quasiPeak[t] : s.loudness[t];
                AppendValue(text, v);
            }
            continue;
        }
        // With one value per type the window is the 11 ticks from endTick - 10 to endTick
        // inclusive.
        const int from = endTick - TICKS_PER_SECOND;
        switch (type)
        {
        case 0:
            // Highest true peak in the window, with its start clamped to the first tick.
            AppendValue(text, *std::max_element(s.truePeak.begin() + std::max(from, 0),
                                                s.truePeak.begin() + endTick + 1));
            break;
        case 1:
            // Type 1 is the power mean lowered by 3 dB and floored at -99.9.
            AppendValue(text, std::max(PowerMean(s.loudness, from, endTick + 1) - 3.0, -99.9));
            break;
        case 3:
            // Four characters a value: whole decibels only.
            if (!text.empty())
                text += ';';
            // Power mean over 3 s (31 ticks), floored at -99 and rounded, so -22.6 is written as
            // -23.
            text += std::to_string(std::lround(
                std::max(PowerMean(s.loudness, endTick - 3 * TICKS_PER_SECOND, endTick + 1), -99.0)));
            break;
        default:
            // Any other type is the plain one-second power mean, floored at -99.9.
            AppendValue(text, std::max(PowerMean(s.loudness, from, endTick + 1), -99.9));
            break;
        }
    }
    return text;
}

bool WriteFile(const wxString& dir, const DemoFileLayout& layout, const Signal& s, const wxDateTime& day,
               unsigned sampleRate, wxArrayString& written, wxString& error)
{
    wxDateTime start = day;
    // Midnight of the given day plus firstSecond; the same time goes into the file name and the
    // header.
    start.ResetTime();
    start += wxTimeSpan::Seconds(layout.firstSecond);
    const wxString path = wxFileName(dir, FileNameFor(layout, start)).GetFullPath();

    DataLogFile file;
    if (!file.Open(path, 2))
    {
        error = path + ": cannot create file";
        return false;
    }
    file.m_clientName = layout.client;
    file.m_startTime = start;
    file.m_sampleRate = static_cast<std::int32_t>(sampleRate);
    file.m_valuesPerType = layout.valuesPerType;
    file.m_logMode = layout.logMode;
    file.m_sender = layout.sender;
    file.m_step = layout.step;
    file.m_typeCount = static_cast<std::uint8_t>(layout.types.size());
    // Copies every type into m_types, which must have room for types.size() entries.
    std::copy(layout.types.begin(), layout.types.end(), file.m_types);
    if (!file.WriteHeader())
    {
        error = path + ": cannot write header";
        return false;
    }
    // Meters report with a little jitter in the milliseconds.
    Random jitter(static_cast<unsigned>(layout.firstSecond) * 7919u + layout.logMode);
    for (int second = layout.firstSecond; second <= layout.lastSecond; ++second)
    {
        RecordTime time;
        time.hour = static_cast<std::uint8_t>(second / 3600);
        time.minute = static_cast<std::uint8_t>(second / 60 % 60);
        time.second = static_cast<std::uint8_t>(second % 60);
        // The cast truncates, giving 0 to 39 ms.
        time.millisecond = static_cast<std::int32_t>(jitter.Uniform(0, 40));
        if (!file.WriteRecord(time, wxString::FromAscii(RecordText(layout, s, second).c_str())))
        {
            error = path + ": cannot write record";
            return false;
        }
    }
    // A path is listed only after all its records are written; a failed file is reported through
    // error and not listed.
    written.Add(path);
    return true;
}

} // namespace

bool GenerateDemoDay(const wxString& dir, const DemoDayOptions& options, wxArrayString& written,
                     wxString& error)
{
    // An invalid date falls back to today.
    const wxDateTime day = options.date.IsValid() ? options.date : wxDateTime::Today();

    // A studio meter logging momentary loudness every 100 ms; it lost its
    // connection in the afternoon, so the server began a second file.
    const Signal studio = MakeSignal(options.seed * 2654435761u + 1, 0.0);
    // lastSecond is set below from the reconnection time.
    DemoFileLayout studioLayout{"Studio1", 1, 0, 4, 2, 3, 10, {0, 2, 4}};
    Random cut(options.seed);
    // Drawn from the plain seed, so the reconnection falls at the same moment between 13:00 and
    // 16:00 on every run with that seed.
    const int reconnect = static_cast<int>(cut.Uniform(13 * 3600, 16 * 3600));
    studioLayout.lastSecond = reconnect;
    if (!WriteFile(dir, studioLayout, studio, day, 48000, written, error))
        return false;
    // The second file resumes 20 to 89 seconds after the first ends, leaving a gap, and reads the
    // same signal, so the levels carry on where they were.
    studioLayout.firstSecond = reconnect + static_cast<int>(cut.Uniform(20, 90));
    studioLayout.lastSecond = 86399;
    if (!WriteFile(dir, studioLayout, studio, day, 48000, written, error))
        return false;

    // An older meter with one value per type every second, on air from early morning.
    const Signal radio = MakeSignal(options.seed * 40503u + 7, 1.0);
    // Runs from 05:30:00 to 23:59:59 with one value per type in each record.
    const DemoFileLayout radioLayout{"Radio2", 5 * 3600 + 30 * 60, 86399, 2, 0, 1, 1, {0, 1, 3}};
    return WriteFile(dir, radioLayout, radio, day, 44100, written, error);
}
