// Audio as it comes in files and at odd rates: the channel layout a file
// names, files cut short, and sample rates that are no multiple of ten.

#include "MeterFixtures.h"
#include "meter/AudioSource.h"
#include "meter/MeterRun.h"
#include "recorder/RecorderFixtures.h"

#include <ebur128.h>
#include <wx/file.h>

// libvorbisenc keeps a block of its encoder set-up for good (the library's
// own, once per process); the Vorbis files written here would otherwise fail
// the leak check of the sanitizer build.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}

namespace
{

using namespace metertest;

struct LayoutCase
{
    const char* name;
    int format;
    std::vector<double> gainsDb;
    std::vector<int> map; // written into the file; empty: none
};

TEST(MeterChannels, TheLayoutComesFromTheFile)
{
    // Tech 3341 case 6 in each file's own order: L, R -28, C -24, the
    // surrounds -30 dBFS (weight 1.41), the LFE loud and not counted; -23 LUFS.
    // L C R S: a rear centre of weight 1 at -25.5 dBFS gives the surrounds'
    // power, and -23 LUFS again.
    const std::vector<LayoutCase> cases = {
        {"Ogg Vorbis 5.1 (L C R Ls Rs LFE)", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {-28, -24, -28, -30, -30, -6}, {}},
        {"Opus 5.1 (L C R Ls Rs LFE)", SF_FORMAT_OGG | SF_FORMAT_OPUS, {-28, -24, -28, -30, -30, -6}, {}},
        {"WAV L R C S by its channel mask", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, {-28, -28, -24, -25.5},
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_CENTER}},
        {"WAV 5.1 by its channel mask", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, {-28, -28, -24, -6, -30, -30},
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const int channels = int(c.gainsDb.size());
        const wxString file = dir.File("programme");
        WriteAudio(file, c.format, 48000, channels, Tones(48000, channels, {{20.0, 0.0}}, c.gainsDb), c.map);
        wxMkdir(dir.File("logs"));
        const MeterOutput r = RunMeterTool({file.utf8_string(), "--output", dir.File("logs").utf8_string(), "--name",
                                            "Layout", "--start", "2010-03-01 08:00:00"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        const RangeFigures f = DayFigures(LogFiles(dir.File("logs")));
        EXPECT_NEAR(f.ituNoGate[1], -23.0, 0.2);
    }
}

TEST(MeterChannels, APositionTheMeterCannotWeighIsNamed)
{
    const struct
    {
        std::vector<int> map;
        std::vector<int> kinds;
        const char* unmapped;
    } cases[] = {
        {{SF_CHANNEL_MAP_MONO}, {EBUR128_CENTER}, ""},
        {{SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT,
          SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_TOP_CENTER},
         {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_Mp090, EBUR128_Mm090, EBUR128_Mp180, EBUR128_Up000},
         ""},
        // B-format is no set of loudspeakers: counted once each, and named.
        {{SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X, SF_CHANNEL_MAP_AMBISONIC_B_Y,
          SF_CHANNEL_MAP_AMBISONIC_B_Z},
         {EBUR128_CENTER, EBUR128_CENTER, EBUR128_CENTER, EBUR128_CENTER},
         "1, 2, 3, 4"},
        {{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_INVALID, SF_CHANNEL_MAP_LFE},
         {EBUR128_LEFT, EBUR128_CENTER, EBUR128_UNUSED},
         "2"},
    };
    for (const auto& c : cases)
    {
        std::string unmapped;
        EXPECT_EQ(ChannelKindsOfMap(c.map, unmapped), c.kinds);
        EXPECT_EQ(unmapped, c.unmapped);
    }
}

TEST(LdfMeter, AFileCutShortIsMeasuredAsFarAsItGoesAndSaysSo)
{
    const struct
    {
        const char* name;
        int format;
        bool cut;
    } cases[] = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"WAV float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
        {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
        {"WAV, whole", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"FLAC, whole", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString file = dir.File("show");
        // 46 s of a changing programme, of which about 21 s remain.
        std::vector<Tone> tones;
        for (int i = 0; i < 23; ++i)
            tones.push_back({2.0, -30.0 + (i * 7) % 20, 300.0 + 40.0 * i});
        WriteAudio(file, c.format, 48000, 2, Tones(48000, 2, tones));
        if (c.cut)
        {
            wxFile f(file, wxFile::read_write);
            ASSERT_TRUE(f.IsOpened());
            ASSERT_TRUE(f.SeekEnd() > 0);
            const wxFileOffset length = f.Length();
            f.Close();
            ASSERT_EQ(truncate(file.utf8_string().c_str(), off_t(length * 21 / 46)), 0);
        }
        const MeterOutput r = RunMeterTool({file.utf8_string(), "--output", dir.Path().utf8_string(), "--name",
                                            "Cut", "--start", "2010-03-01 08:00:00"});
        EXPECT_EQ(r.status, c.cut ? 3 : 0) << r.err;
        EXPECT_EQ(r.err.find("cut short") != std::string::npos, c.cut) << r.err;
        // What is there is measured all the same.
        const std::vector<wxString> files = LogFiles(dir.Path());
        ASSERT_EQ(files.size(), 1u);
        const int records = rectest::ReadLog(files[0]).count;
        if (c.cut)
        {
            EXPECT_GE(records, 15);
            EXPECT_LE(records, 23);
        }
        else
            EXPECT_EQ(records, 46);
    }
}

// `frames` frames of silence.
class SilentSource : public AudioSource
{
public:
    SilentSource(int rate, long long frames) : m_rate(rate), m_left(frames) {}
    std::size_t Read(float* out, std::size_t frames) override
    {
        const std::size_t n = std::size_t(std::min<long long>(m_left, (long long)frames));
        std::fill(out, out + n, 0.0f);
        m_left -= (long long)n;
        return n;
    }
    int SampleRate() const override { return m_rate; }
    int Channels() const override { return 1; }

private:
    int m_rate;
    long long m_left;
};

class KeepTimes : public RecordSink
{
public:
    bool Put(const wxDateTime&, const MeterRecord& record, std::string&) override
    {
        times.push_back(TimeOfDayMs(record.time));
        return true;
    }
    bool Close(std::string&) override { return true; }
    std::vector<long long> times;
};

TEST(MeterRun, RatesThatAreNoMultipleOfTenGiveARecordASecondOfAudio)
{
    const struct
    {
        int rate;
        int step;
        bool live;
    } cases[] = {
        {11025, STEP_100MS, false}, {22050, STEP_100MS, false}, {44056, STEP_100MS, false},
        {47952, STEP_100MS, false}, {44056, STEP_200MS, false}, {11025, STEP_100MS, true},
        {47952, STEP_100MS, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, step " + std::to_string(c.step) + (c.live ? ", live" : ""));
        // Ten minutes; live, the wall clock stands still, so the stamps are
        // the sample count's alone.
        SilentSource source(c.rate, 600LL * c.rate);
        const wxDateTime start(1, wxDateTime::Mar, 2010, 8, 0, 0);
        MeterRunOptions options;
        options.format.step = c.step;
        options.start = start;
        options.live = c.live;
        options.wallNow = [&] { return start; };
        KeepTimes sink;
        MeterRunResult result;
        ASSERT_TRUE(RunMeter(source, {&sink}, options, result)) << result.error;
        ASSERT_EQ(sink.times.size(), 600u);
        const long long first = c.live ? 8 * 3600 * 1000LL : (8 * 3600 + 1) * 1000LL;
        for (std::size_t i = 0; i < sink.times.size(); ++i)
            ASSERT_EQ(sink.times[i], first + (long long)i * 1000) << "record " << i;
    }
}

} // namespace
