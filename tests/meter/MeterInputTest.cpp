// What goes into the meter and what comes out as text: raw PCM decoding,
// the value text and its floor, the records and files ldfmeter writes, and
// its command line.

#include "MeterFixtures.h"
#include "meter/AudioSource.h"
#include "meter/MeterRun.h"
#include "meter/ValueText.h"
#include "recorder/RecorderFixtures.h"

#include <wx/filename.h>

#include <cstring>
#include <limits>

namespace
{

using namespace metertest;

// Each value is rounded to a tenth and clamped into -99.9 to 99.9, so that the text never passes
// five characters. For example, -99.96 would round to -100.0, which is six characters, so it reads
// -99.9. Likewise -0.04 reads 0.0 with no minus sign, and infinities and NaN read as the floor.
TEST(ValueText, RoundsToATenthAndStaysWithinFiveCharacters)
{
    const struct
    {
        double db;
        const char* text;
    } cases[] = {
        {-std::numeric_limits<double>::infinity(), "-99.9"}, // a peak of zero, digital silence
        {std::numeric_limits<double>::quiet_NaN(), "-99.9"},
        {-150.0, "-99.9"},
        {-99.96, "-99.9"},
        {-70.0, "-70.0"},
        {-23.44, "-23.4"},
        {-23.46, "-23.5"},
        {-0.04, "0.0"},
        {3.06, "3.1"},
        {150.0, "99.9"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        // AppendValueText adds to the string, so starting from an empty one leaves the value's
        // whole text in it.
        AppendValueText(text, c.db);
        EXPECT_EQ(text, c.text) << c.db;
        EXPECT_LE(text.size(), 5u);
    }
}

// For the integer formats, the expected values show that one step is 1/32768 of full scale for s16
// and 1/8388608 for s24, so -1.0 is reached exactly. A float that is not finite decodes to 0.0.
TEST(RawPcm, DecodesEachFormatToFullScale)
{
    const struct
    {
        const char* format;
        std::vector<unsigned char> bytes;
        float value;
    } cases[] = {
        {"s16le", {0x00, 0x80}, -1.0f},
        {"s16le", {0x00, 0x40}, 0.5f},
        {"s16le", {0xff, 0xff}, -1.0f / 32768},
        {"s24le", {0x00, 0x00, 0x80}, -1.0f},
        {"s24le", {0x00, 0x00, 0x40}, 0.5f},
        {"s24le", {0xff, 0xff, 0xff}, -1.0f / 8388608},
        {"s32le", {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {"s32le", {0x00, 0x00, 0x00, 0xc0}, -0.5f},
        {"f32le", {0x00, 0x00, 0x00, 0x3f}, 0.5f},
        {"f32le", {0x00, 0x00, 0xc0, 0x7f}, 0.0f}, // a NaN must not reach the meter
        {"f32le", {0x00, 0x00, 0x80, 0xff}, 0.0f}, // nor an infinity
    };
    for (const auto& c : cases)
    {
        PcmFormat format;
        ASSERT_TRUE(ParsePcmFormat(c.format, format));
        // s24le is packed in three bytes, so the byte count of each case must equal the format's
        // sample width.
        ASSERT_EQ(std::size_t(PcmSampleBytes(format)), c.bytes.size());
        // No case expects 99.0, so a decode that writes nothing fails the check below.
        float out = 99.0f;
        DecodePcm(format, c.bytes.data(), 1, &out);
        EXPECT_EQ(out, c.value) << c.format;
    }
    PcmFormat format;
    // The parser accepts only the names it knows; a big-endian name is refused, not mapped to
    // another format.
    EXPECT_FALSE(ParsePcmFormat("s16be", format));
}

// Only whole frames are returned: a trailing partial frame is neither decoded nor padded.
TEST(RawPcm, AFrameCutOffAtTheEndIsDropped)
{
    // Three stereo s16 frames and one byte more.
    std::string bytes = {0, 0x40, 0, 0x40, 0, 0x20, 0, 0x20, 0, 0x10, 0, 0x10, 0x7f};
    std::istringstream in(bytes);
    // With two channels of two bytes, a frame is four bytes, so the 13 bytes hold three frames and
    // one stray byte.
    RawPcmSource source(in, PcmFormat::S16LE, 48000, 2);
    float out[16] = {};
    // out[2] is the first channel of the second frame, as Read writes frames interleaved.
    ASSERT_EQ(source.Read(out, 2), 2u);
    EXPECT_EQ(out[2], 0.25f);
    // Eight frames are asked for, but only one whole frame is left, so the count is 1 and the
    // stray byte is not used.
    ASSERT_EQ(source.Read(out, 8), 1u);
    EXPECT_EQ(out[0], 0.125f);
    // At the end of the stream Read gives 0, and the stray byte still yields no frame.
    EXPECT_EQ(source.Read(out, 8), 0u);
}

// The records of every log file of a directory, in order: time of day in ms
// and value text.
std::vector<std::pair<long long, std::string>> AllRecords(const wxString& dir)
{
    // The files are taken in LogFiles order, so two directories compare equal only if every record
    // matches in order, time and text.
    std::vector<std::pair<long long, std::string>> all;
    for (const wxString& f : LogFiles(dir))
    {
        for (const auto& [time, text] : rectest::ReadLog(f).records)
            all.push_back({TimeOfDayMs(time), text});
    }
    return all;
}

// The same samples are fed once as a WAV file and once as raw s16le on the tool's input. Both must
// give identical logs and an identical summary line.
TEST(LdfMeter, RawInputGivesTheLogOfTheSameAudioAsAFile)
{
    TempDir dir;
    // The two tones last 3.0 s and 4.05 s, which is 7.05 s of audio in all.
    const std::vector<float> samples = Tones(48000, 2, {{3.0, -30.0}, {4.05, -12.0, 440.0}});
    // 16-bit samples, so that the file and the stream hold the same values.
    std::string pcm;
    std::vector<float> quantised;
    for (const float s : samples)
    {
        // Little-endian order, low byte first, to match the s16le format named on the command
        // line.
        const auto v = std::int16_t(std::lround(s * 32767.0f));
        pcm += char(v & 0xff);
        pcm += char((v >> 8) & 0xff);
        // Dividing by 32768 matches the raw decoder's scale in the s16le cases, so the WAV holds
        // the values the stream decodes to.
        quantised.push_back(float(v) / 32768.0f);
    }
    WriteWav(dir.File("tone.wav"), 48000, 2, quantised);
    // Each run writes to its own directory, so the two logs cannot mix.
    for (const char* out : {"file", "raw"})
        wxMkdir(dir.File(out));
    const std::vector<std::string> common = {"--name", "Studio1", "--start", "2010-03-01 08:30:00"};
    // Both runs share the name and start time, so the file names and record stamps can match.
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), common.begin(), common.end());
        return a;
    };
    const MeterOutput fromFile =
        RunMeterTool(args({dir.File("tone.wav").utf8_string(), "--output", dir.File("file").utf8_string()}));
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // The PCM bytes go in as the tool's input stream, since no audio file is named.
    const MeterOutput fromRaw = RunMeterTool(
        args({"--raw", "s16le", "--rate", "48000", "--channels", "2", "--output", dir.File("raw").utf8_string()}),
        pcm);
    ASSERT_EQ(fromRaw.status, 0) << fromRaw.err;

    const auto records = AllRecords(dir.File("raw"));
    EXPECT_EQ(records, AllRecords(dir.File("file")));
    // The standard output holds the summary line, which must not depend on the kind of input.
    EXPECT_EQ(fromRaw.out, fromFile.out);
    // 7.05 s: seven whole records and one finished with silence.
    ASSERT_EQ(records.size(), 8u);
    // A record's stamp is the end of its second: starting at 08:30:00, the first record reads
    // 08:30:01, and the eighth reads 08:30:08.
    EXPECT_EQ(records[0].first, (8 * 3600 + 30 * 60 + 1) * 1000LL);
    EXPECT_EQ(records[7].first, (8 * 3600 + 30 * 60 + 8) * 1000LL);
    // The last record holds only 0.05 s of audio; the rest is filled with silence, so its closing
    // values read the floor.
    EXPECT_TRUE(records[7].second.ends_with(";-99.9;-99.9;-99.9;-99.9;-99.9;-99.9;-99.9;-99.9;-99.9"));
    // The summary gives the figures the viewer finds in the file.
    const RangeFigures f = DayFigures(LogFiles(dir.File("file")));
    char summary[200];
    // The duration counts the audio, 7.05 s shown as 0:00:07, while the record count includes the
    // padded eighth record.
    std::snprintf(summary, sizeof summary,
                  "Studio1: 0:00:07 of audio in 8 records; integrated %.1f LUFS, LRA %.1f LU, true peak max %.1f dBTP\n",
                  double(f.ituNoGate[1]), double(f.ituNoGate[2]), double(f.tpMax));
    EXPECT_EQ(fromFile.out, summary);
}

// Six channels let the work be shared among three threads, and the records must come out the same
// as with one thread.
TEST(LdfMeter, OneThreadOrSeveralGiveTheSameLog)
{
    TempDir dir;
    const wxString wav = dir.File("six.wav");
    WriteWav(wav, 48000, 6,
             Tones(48000, 6, {{2.5, -20.0, 997.0}, {1.0, -35.0, 5000.0}}, {0.0, -3.0, -6.0, -9.0, -12.0, -1.0}));
    std::vector<std::vector<std::pair<long long, std::string>>> logs;
    for (const char* threads : {"1", "3"})
    {
        const wxString out = dir.File(wxString("t") + threads);
        wxMkdir(out);
        const MeterOutput r = RunMeterTool({wav.utf8_string(), "--output", out.utf8_string(), "--name", "Six", "--start",
                                            "2010-03-01 08:30:00", "--threads", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        logs.push_back(AllRecords(out));
    }
    // The tones last 2.5 s and 1.0 s, 3.5 s in all, which gives three whole records and one padded
    // record.
    ASSERT_EQ(logs[0].size(), 4u);
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(LdfMeter, WritesTheSubValueLayoutAndRollsOverAtMidnight)
{
    for (const char* step : {"3", "0"})
    {
        SCOPED_TRACE(step);
        TempDir dir;
        // Sixty seconds of mono silence started at 23:59:30 give 60 records in all. Records
        // 23:59:31 to 23:59:59 make 29 in the first file, and 00:00:00 to 00:00:30 make 31 in the
        // second.
        WriteWav(dir.File("s.wav"), 44100, 1, std::vector<float>(44100 * 60, 0.0f));
        const MeterOutput r = RunMeterTool({dir.File("s.wav").utf8_string(), "--output", dir.Path().utf8_string(),
                                            "--name", "Night", "--start", "2010-03-01 23:59:30", "--step", step});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<wxString> files = LogFiles(dir.Path());
        ASSERT_EQ(files.size(), 2u);
        // A log file is named after the stamp of its first record, not after the start time.
        EXPECT_TRUE(files[0].EndsWith("Night_2010-03-01_23-59-31.ldf")) << files[0];
        EXPECT_TRUE(files[1].EndsWith("Night_2010-03-02_00-00-00.ldf")) << files[1];

        DataLogFile f;
        ASSERT_TRUE(f.Open(files[0], 1));
        ASSERT_EQ(f.ReadHeader(), LOG_OK);
        // The test sets the number of values per type from the step: step 3 gives 10 and step 0
        // gives 5.
        const int n = step[0] == '3' ? 10 : 5;
        EXPECT_EQ(f.m_sampleRate, 44100);
        EXPECT_EQ(f.m_logMode, 4);
        EXPECT_EQ(f.m_sender, 2);
        EXPECT_EQ(f.m_step, step[0] - '0');
        EXPECT_EQ(f.m_valuesPerType, n);
        ASSERT_EQ(f.m_typeCount, 3);
        EXPECT_EQ(std::vector<int>(f.m_types, f.m_types + 3), (std::vector<int>{0, 2, 4}));
        // The size is 3n values of five characters plus 3n-1 separators: 179 bytes for n=10, and
        // 89 for n=5.
        EXPECT_EQ(f.m_recordSize, 3 * n * 5 + 3 * n - 1);
        EXPECT_EQ(f.m_recordCount, 29);
        EXPECT_EQ(rectest::ReadLog(files[1]).count, 31);
        // Silence reads as the floor in every value.
        std::string silent;
        // This builds the same 3n values joined by semicolons, matching the record size checked
        // above.
        for (int i = 0; i < 3 * n; ++i)
            silent += i ? ";-99.9" : "-99.9";
        EXPECT_EQ(rectest::ReadLog(files[0]).records[5].second, silent);
        // And nothing of it counts.
        const RangeFigures figures = DayFigures({files[0]});
        // Values at the floor count for nothing, so neither the integrated loudness nor the
        // quasi-peak maximum has a figure.
        EXPECT_EQ(figures.ituNoGate[1], FIGURE_NO_VALUE);
        EXPECT_EQ(figures.qppmMax, FIGURE_NO_VALUE);
    }
}

// Usage errors give 64, an input, output, config file or device that cannot be opened gives 1, and
// audio that cannot be read or has nine channels gives 2. Each of these must come with a message
// on the error stream.
TEST(LdfMeter, ExitStatuses)
{
    TempDir dir;
    WriteWav(dir.File("ok.wav"), 48000, 2, std::vector<float>(4800 * 2, 0.0f));
    WriteWav(dir.File("nine.wav"), 48000, 9, std::vector<float>(4800 * 9, 0.0f));
    WriteBytes(dir.File("text.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    const std::string d = dir.Path().utf8_string();
    const std::string ok = dir.File("ok.wav").utf8_string();
    const struct
    {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{ok, "--output", d, "--name", "A"}, 0},
        {{}, 64},
        {{ok, "--name", "A"}, 64},                                  // nowhere to go
        {{ok, "--output", d, "--name", "Stu_dio"}, 64},              // not a client name
        {{ok, "--output", d}, 64},
        {{ok, "--output", d, "--name", "A", "--start", "yesterday"}, 64},
        {{ok, "--output", d, "--name", "A", "--step", "1"}, 64},
        {{ok, "--output", d, "--name", "A", "--threads", "0"}, 64},
        {{ok, "--output", d, "--name", "A", "--bogus", "1"}, 64},
        {{"--raw", "s16le", "--rate", "48000", "--output", d, "--name", "A"}, 64},
        {{"--raw", "u8", "--rate", "48000", "--channels", "2", "--output", d, "--name", "A"}, 64},
        {{"--raw", "s16le", "--rate", "48000", "--channels", "9", "--output", d, "--name", "A"}, 64},
        {{ok, "--server", "localhost:99999", "--name", "A"}, 64},
        {{dir.File("missing.wav").utf8_string(), "--output", d, "--name", "A"}, 1},
        {{ok, "--output", dir.File("no-such-dir").utf8_string(), "--name", "A"}, 1},
        {{dir.File("text.wav").utf8_string(), "--output", d, "--name", "A"}, 2},
        {{dir.File("nine.wav").utf8_string(), "--output", d, "--name", "A"}, 2},
        // Live inputs: what is wrong on the command line, before any device.
        {{"--input", "alsa:hw:0", "--program", "A=1,2", "--name", "B", "--output", d}, 64},
        {{ok, "--program", "A=1", "--output", d}, 64},
        {{"--input", "ftp://host/a.wav", "--output", d, "--name", "A"}, 64},
        {{"--input", "alsa:hw:0", "--program", "A=0,1", "--output", d}, 64},
        {{"--input", "alsa:hw:0", "--program", "A=1,2,3,4,5,6,7,8,9", "--output", d}, 64},
        {{"--input", "alsa:hw:0", "--program", "A=1", "--program", "A=2", "--output", d}, 64},
        {{"--input", "alsa:hw:0", "--program", "Stu_dio=1", "--output", d}, 64},
        {{"--input", "alsa:hw:0", "--name", "A", "--output", d, "--start", "2010-03-01 08:00:00"}, 64},
        {{"--input", "rtp://239.1.1.1", "--name", "A", "--output", d}, 64},
        {{"--input", "alsa:hw:0", "--name", "A", "--server", "127.0.0.1:"}, 64},
        {{"--config", dir.File("missing.conf").utf8_string()}, 1},
        {{"--input", "alsa:hw:99,0", "--output", d, "--name", "A"}, 1}, // no such card
        {{"--config"}, 64},
    };
    for (const auto& c : cases)
    {
        // The line is built only for the failure messages.
        std::string line;
        for (const std::string& a : c.args)
            line += a + ' ';
        const MeterOutput r = RunMeterTool(c.args);
        EXPECT_EQ(r.status, c.status) << line << '\n' << r.err;
        if (c.status != 0)
        {
            EXPECT_FALSE(r.err.empty()) << line;
        }
    }
}

// Keys may be written with or without leading dashes. Lines may end in CRLF and carry trailing
// blanks or tabs, and a value may contain blanks, as in the start time.
TEST(LdfMeter, AConfigurationFileGivesTheOptionsOneALine)
{
    TempDir dir;
    const wxString wav = dir.File("tone.wav");
    WriteWav(wav, 48000, 2, std::vector<float>(48000 * 2 * 3, 0.1f));
    wxMkdir(dir.File("logs"));
    // Both forms of a key, a value with blanks, comments and blank lines.
    const std::string conf = "# Studio 1\n"
                             "\n"
                             "output " +
                             dir.File("logs").utf8_string() +
                             "\r\n"
                             "  --name Conf\n"
                             "allow-clear-secret \t\n"
                             "start 2010-03-01 08:00:00   \n";
    WriteBytes(dir.File("meter.conf"), std::vector<unsigned char>(conf.begin(), conf.end()));
    const MeterOutput r = RunMeterTool({wav.utf8_string(), "--config", dir.File("meter.conf").utf8_string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<wxString> logs = LogFiles(dir.File("logs"));
    ASSERT_EQ(logs.size(), 1u);
    // The name proves that the start time was read in full and its trailing blanks dropped: the
    // first record at 08:00:01 names the file.
    EXPECT_EQ(wxFileName(logs[0]).GetFullName(), "Conf_2010-03-01_08-00-01.ldf");

    // One file includes no other: a unit's options stay in its own file.
    WriteBytes(dir.File("loop.conf"), {'c', 'o', 'n', 'f', 'i', 'g', ' ', 'x', '\n'});
    // A config key inside a config file is a usage error, 64, so a file cannot include itself or
    // another.
    EXPECT_EQ(RunMeterTool({"--config", dir.File("loop.conf").utf8_string()}).status, 64);
}

// --output with no directory, whether followed by another option or last, falls back to the
// default directory passed to RunLdfMeter, which is created if it is missing.
TEST(LdfMeter, OutputWithoutADirectoryWritesIntoTheDefaultLogDirectory)
{
    TempDir dir;
    const wxString wav = dir.File("ok.wav");
    WriteWav(wav, 48000, 1, std::vector<float>(48000, 0.0f));
    const std::string defaultDir = dir.File("data/logs").utf8_string();
    // Both inputs are files, so the input stream stays empty.
    std::istringstream in;
    const std::vector<std::string> cases[] = {
        {wav.utf8_string(), "--output", "--name", "A"}, // before another option
        {wav.utf8_string(), "--name", "B", "--output"}, // last
    };
    for (const auto& args : cases)
    {
        std::ostringstream out, err;
        EXPECT_EQ(RunLdfMeter(args, in, out, err, false, defaultDir), 0) << err.str();
    }
    // Made on first use, then found.
    EXPECT_EQ(LogFiles(wxString::FromUTF8(defaultDir)).size(), 2u);

    std::ostringstream out, err;
    // When no default directory is passed, the bare --output is a usage error with its own
    // message.
    EXPECT_EQ(RunLdfMeter({wav.utf8_string(), "--output", "--name", "A"}, in, out, err), 64)
        << "no default known";
    EXPECT_NE(err.str().find("--output needs a directory"), std::string::npos) << err.str();
}

} // namespace

namespace
{

// Keeps what it is given.
class KeepSink : public RecordSink
{
public:
    // The day is kept alongside the time of day, so that the test can see the day change at
    // midnight.
    bool Put(const wxDateTime& day, const MeterRecord& record, std::string&) override
    {
        days.push_back(day);
        times.push_back(TimeOfDayMs(record.time));
        return true;
    }
    bool Close(std::string&) override { return true; }
    std::vector<wxDateTime> days;
    std::vector<long long> times;
};

TEST(MeterRun, ALiveInputIsStampedByTheWallClockAndCatchesUpAfterLostAudio)
{
    // Six seconds of audio; the wall clock as each record completes: on time,
    // then five seconds ahead (audio was lost), then on time again.
    std::string pcm(48000 * 6 * 2, '\0');
    std::istringstream in(pcm);
    RawPcmSource source(in, PcmFormat::S16LE, 48000, 1);
    // t0 is 23:59:58.250, so the second record falls after midnight.
    const wxDateTime t0(1, wxDateTime::Mar, 2010, 23, 59, 58, 250);
    const std::vector<int> wallMs = {1000, 2000, 8000, 9000, 10000, 11000};
    std::size_t call = 0;
    MeterRunOptions options;
    options.live = true;
    // Each call takes the next wall time, and the last one is repeated once the list runs out.
    options.wallNow = [&] { return t0 + wxTimeSpan::Milliseconds(wallMs[std::min(call++, wallMs.size() - 1)]); };
    KeepSink sink;
    MeterRunResult result;
    ASSERT_TRUE(RunMeter(source, {&sink}, options, result)) << result.error;

    const long long base = (23 * 3600 + 59 * 60 + 58) * 1000LL + 250;
    const long long day = 24 * 3600 * 1000LL;
    // Each stamp follows the wall clock, not the audio count. The third record jumps to base+8000
    // after audio was lost, and the times of day from the second onward wrap by one day.
    const std::vector<long long> expected = {base + 1000, base + 2000 - day, base + 8000 - day, base + 9000 - day,
                                             base + 10000 - day, base + 11000 - day};
    EXPECT_EQ(sink.times, expected);
    ASSERT_EQ(sink.days.size(), 6u);
    EXPECT_TRUE(sink.days[0].IsSameDate(wxDateTime(1, wxDateTime::Mar, 2010)));
    // The day handed to the sink turns to 2 March with the first record after midnight.
    EXPECT_TRUE(sink.days[1].IsSameDate(wxDateTime(2, wxDateTime::Mar, 2010)));
}

// A file is measured a second at a time, so that the channel threads are
// woken once a second; live audio a tenth of a second at a time, as it comes.
TEST(MeterRun, AFileIsReadASecondAtATimeLiveAudioATenth)
{
    // This source gives ten seconds of stereo at 0.25, counting each Read. It reports its length
    // only when it stands for a file.
    struct Counting : AudioSource
    {
        long long left = 10 * 48000;
        bool file = true;
        int reads = 0;
        std::size_t Read(float* out, std::size_t frames) override
        {
            ++reads;
            const std::size_t n = std::min<std::size_t>(frames, std::size_t(left));
            std::fill_n(out, n * 2, 0.25f);
            left -= (long long)n;
            return n;
        }
        int SampleRate() const override { return 48000; }
        int Channels() const override { return 2; }
        // A length of -1 marks a source whose end is not known in advance.
        long long TotalFrames() const override { return file ? 10 * 48000 : -1; }
    };
    struct Discard : RecordSink
    {
        bool Put(const wxDateTime&, const MeterRecord&, std::string&) override { return true; }
        bool Close(std::string&) override { return true; }
    };
    for (const bool live : {false, true})
    {
        SCOPED_TRACE(live ? "live" : "file");
        Counting source;
        source.file = !live;
        Discard sink;
        MeterRunOptions options;
        options.start = wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0);
        options.live = live;
        MeterRunResult result;
        ASSERT_TRUE(RunMeter(source, {&sink}, options, result));
        // Ten seconds of audio give ten records whichever way the source is read.
        EXPECT_EQ(result.records, 10u);
        // Ten seconds read a tenth at a time take at least 100 reads. A file read a second at a
        // time takes ten, plus one that finds the end.
        if (live)
            EXPECT_GE(source.reads, 100);
        else
            EXPECT_LE(source.reads, 11);
    }
}

} // namespace
