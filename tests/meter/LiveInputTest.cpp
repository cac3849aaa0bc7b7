// The live path without a device: the sample clock, the loss detector, the
// input addresses and SDPs, the bounded queue, and programmes split from one
// input measured as separate meters would measure them.

#include "meter/InputUri.h"
#include "meter/LiveRun.h"
#include "meter/RtpInput.h"
#include "meter/SampleClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Feeds an hour of audio in 50 ms steps while the wall clock drifts, jitters late, or steps back
// halfway, and reads a stamp at each audio second. Stamps must never decrease, consecutive ones
// must lie within 5 ms of 1000 ms apart, and the last must end near the wall clock.
TEST(SampleClock, FollowsTheWallClockGentlyAndNeverGoesBack)
{
    struct Case
    {
        const char* what;
        double ppm;      // how much faster the wall clock runs than the samples
        double jitterMs; // arrival jitter, late only
        double stepMs;   // a step of the wall clock halfway
    };
    const Case cases[] = {
        {"a card 100 ppm slow", 100.0, 0.0, 0.0},
        {"a card 100 ppm fast", -100.0, 0.0, 0.0},
        {"arrivals jittering by 30 ms", 0.0, 30.0, 0.0},
        {"the wall clock stepped back 2 s", 0.0, 0.0, -2000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(0.0, c.jitterMs);
        SampleClock clock;
        const double start = 1.7e12;
        const double hour = 3600e3;
        double last = 0.0;
        double largestJump = 0.0;
        double lastStamp = 0.0;
        for (double audio = 0.0; audio <= hour; audio += 50.0)
        {
            // At 100 ppm the wall runs 360 ms ahead over the hour. The -2000 ms step applies only
            // after the half hour; at 5 ms per second it takes 400 s to work off, well inside the
            // remaining 1800 s.
            const double wall = start + audio * (1.0 + c.ppm * 1e-6) + (audio > hour / 2 ? c.stepMs : 0.0);
            clock.Observe(audio, wall + jitter(random));
            // Audio advances by exact multiples of 50.0, so fmod hits 0 once per audio second.
            if (std::fmod(audio, 1000.0) == 0.0)
            {
                const double stamp = clock.At(audio);
                ASSERT_GE(stamp, lastStamp) << "at " << audio;
                // The first stamp has no neighbour. After that, stamps 1004 ms apart count as a
                // jump of 4.
                if (lastStamp > 0.0)
                    largestJump = std::max(largestJump, std::fabs(stamp - lastStamp - 1000.0));
                lastStamp = stamp;
            }
            last = wall;
        }
        // Slewed: no record is more than 5 ms off its neighbour's second.
        EXPECT_LE(largestJump, 5.0 + 1e-6);
        // And after an hour on time, within the jitter and the dead band.
        EXPECT_NEAR(clock.At(hour), last, c.jitterMs + SampleClock::DEADBAND_MS + 1.0);
    }
}

TEST(SampleClock, LostAudioMovesTheRestOnAndALongSuspendIsClosedAtOnce)
{
    SampleClock clock;
    clock.Observe(0.0, 1000.0);
    // The first observation ties audio 0 to wall 1000, and At(500) runs on one to one to 1500.
    // Lost(40) then moves later stamps on by 40 ms: At(1000) = 1000 + 1000 + 40.
    EXPECT_DOUBLE_EQ(clock.At(500.0), 1500.0);
    clock.Lost(40.0);
    clock.Observe(500.0, 1540.0);
    EXPECT_DOUBLE_EQ(clock.At(1000.0), 2040.0);
    // A machine that slept a minute: what follows is stamped by the wall.
    clock.Observe(1000.0, 62040.0);
    // The wall is now 60000 ms ahead of the stamps, and the clock jumps to it rather than slewing
    // at 5 ms a second.
    EXPECT_DOUBLE_EQ(clock.At(1000.0), 62040.0);
}

// Steps audio by 10 ms up to 60 s and sums what Observe reports as lost, within 12 ms. Lateness
// that persists after 10 s must count; lateness that fades over 400 ms must not.
TEST(LossDetector, LatenessThatStaysIsLostAndLatenessThatGoesIsNot)
{
    struct Case
    {
        const char* what;
        double lostMs;  // audio that never comes at 10 s
        double burstMs; // delayed at 10 s, then caught up within 1 s
        double ppm;
        double expected;
    };
    const Case cases[] = {
        {"an overrun of 300 ms", 300.0, 0.0, 0.0, 300.0},
        {"a hiccup of 800 ms caught up", 0.0, 800.0, 0.0, 0.0},
        {"a card 200 ppm slow", 0.0, 0.0, 200.0, 0.0},
        {"an overrun on a slow card", 120.0, 0.0, 200.0, 120.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LossDetector detector(50.0, 500.0);
        double found = 0.0;
        for (double audio = 10.0; audio <= 60000.0; audio += 10.0)
        {
            // At 200 ppm the wall gains 12 ms over the 60 s, as much as the tolerance.
            double wall = 5000.0 + audio * (1.0 + c.ppm * 1e-6);
            if (audio > 10000.0)
                wall += c.lostMs;
            // The burst fades linearly: at audio 10010 it adds 800 * 390 / 400 = 780 ms, reaching
            // 0 at 10400.
            if (audio > 10000.0 && audio < 10400.0)
                wall += c.burstMs * (10400.0 - audio) / 400.0;
            found += detector.Observe(audio, wall);
        }
        EXPECT_NEAR(found, c.expected, 12.0);
    }
}

TEST(InputUri, NamesTheInputsAndKeepsSecretsOffTheServer)
{
    struct Case
    {
        const char* uri;
        bool ok;
        InputKind kind;
        const char* describe;
    };
    const Case cases[] = {
        {"alsa:hw:1,0", true, InputKind::ALSA, "alsa:hw:1,0"},
        {"jack:system:capture_1,system:capture_2", true, InputKind::JACK, "jack:system:capture_1,system:capture_2"},
        {"pulse:", true, InputKind::PULSE, "pulse:"},
        {"rtp://239.69.1.1:5004?rate=48000&channels=8&format=L24", true, InputKind::RTP, "rtp://239.69.1.1:5004"},
        {"rtp://[ff15::1]:5004", true, InputKind::RTP, "rtp://[ff15::1]:5004"},
        {"https://user:pw@radio.example/live.mp3", true, InputKind::HTTP, "https://radio.example/live.mp3"},
        {"srt://:9000?mode=listener&passphrase=verysecret1", true, InputKind::SRT, "srt://:9000"},
        {"sdp:/etc/ldfmeter/studio.sdp", true, InputKind::SDP, "sdp:/etc/ldfmeter/studio.sdp"},
        {"rtp://239.69.1.1", false, InputKind::RTP, ""},
        {"rtp://239.69.1.1:5004?format=L32", false, InputKind::RTP, ""},
        {"srt://host", false, InputKind::SRT, ""},
        {"sap:", false, InputKind::SAP, ""},
        {"ftp://example/a.wav", false, InputKind::ALSA, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        InputSpec spec;
        std::string error;
        ASSERT_EQ(ParseInputUri(c.uri, 0, 0, spec, error), c.ok) << error;
        // For failing cases only the error text is checked; their kind column is not compared.
        if (!c.ok)
        {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.Describe(), c.describe);
    }
    InputSpec rtp;
    std::string error;
    // The query sets the rate, channel count and encoding of the RTP stream.
    ASSERT_TRUE(ParseInputUri("rtp://239.69.1.1:5004?rate=96000&channels=8&format=L16", 0, 0, rtp, error));
    EXPECT_EQ(rtp.rtp.rate, 96000);
    EXPECT_EQ(rtp.rtp.channels, 8);
    EXPECT_EQ(rtp.rtp.encoding, "L16");
    InputSpec jack;
    // A JACK input has one channel per comma-separated port, here three.
    ASSERT_TRUE(ParseInputUri("jack:a:out_1,a:out_2,a:out_3", 0, 0, jack, error));
    EXPECT_EQ(jack.channels, 3);
}

TEST(InputUri, ReadsTheStreamOfAnAes67Sdp)
{
    // The session has a video section before the audio one. The audio section's port and rtpmap
    // give port 5004, payload 98, and L24 at 48000 Hz with 8 channels; the c= address is expected
    // without its /32 suffix.
    const std::string sdp = "v=0\r\n"
                            "o=- 1311738121 1311738121 IN IP4 192.168.1.10\r\n"
                            "s=Studio 1 main\r\n"
                            "c=IN IP4 239.69.83.1/32\r\n"
                            "t=0 0\r\n"
                            "a=clock-domain:PTPv2 0\r\n"
                            "m=video 5000 RTP/AVP 96\r\n"
                            "a=rtpmap:96 raw/90000\r\n"
                            "m=audio 5004 RTP/AVP 98\r\n"
                            "a=rtpmap:98 L24/48000/8\r\n"
                            "a=ptime:0.125\r\n"
                            "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\n"
                            "a=mediaclk:direct=0\r\n";
    RtpStream stream;
    std::string error;
    ASSERT_TRUE(ParseSdp(sdp, stream, error)) << error;
    EXPECT_EQ(stream.name, "Studio 1 main");
    EXPECT_EQ(stream.address, "239.69.83.1");
    EXPECT_EQ(stream.port, 5004);
    EXPECT_EQ(stream.payload, 98);
    EXPECT_EQ(stream.encoding, "L24");
    EXPECT_EQ(stream.rate, 48000);
    EXPECT_EQ(stream.channels, 8);
    EXPECT_DOUBLE_EQ(stream.ptimeMs, 0.125);
    EXPECT_TRUE(stream.ptp);
    EXPECT_EQ(SdpSessionName(sdp), "Studio 1 main");

    // Rejected: an opus rtpmap, and a description with no c= line, whose error names the missing
    // line.
    EXPECT_FALSE(ParseSdp("v=0\ns=x\nc=IN IP4 239.1.1.1\nm=audio 5004 RTP/AVP 97\na=rtpmap:97 opus/48000/2\n",
                          stream, error));
    EXPECT_FALSE(ParseSdp("v=0\ns=x\nm=audio 5004 RTP/AVP 97\na=rtpmap:97 L16/48000/2\n", stream, error));
    EXPECT_NE(error.find("c="), std::string::npos) << error;
}

// Builds a fault event from a kind, its lost milliseconds and its log text.
FaultEvent Event(const char* kind, long long ms, const char* text)
{
    FaultEvent e;
    e.fault.kind = kind;
    e.fault.lostMs = ms;
    e.text = text;
    return e;
}

// Blocks put in before the run; the end when they are all taken.
class FedInput : public LiveInput
{
public:
    // The queue's second setting acts as a capacity in milliseconds (below, 1000 Hz and 100 ms
    // give 100 frames), so 1e9 keeps pre-fed blocks from ever overflowing.
    FedInput(int rate, int channels) : m_rate(rate), m_channels(channels) { m_queue.Configure(rate, 1e9); }
    bool Start(std::string&) override { return true; }
    // Counts stops and ends the queue with an empty reason. A later test expects blocks queued
    // before the stop still to be measured.
    void Stop() override
    {
        ++stops;
        m_queue.End({});
    }
    int SampleRate() const override { return m_rate; }
    int Channels() const override { return m_channels; }
    int stops = 0;

private:
    int m_rate;
    int m_channels;
};

// A sink that keeps each record as its day in ISO form plus the formatted record, each fault as
// its kind and lost ms, and whether it was closed.
class KeepAll : public RecordSink
{
public:
    bool Put(const wxDateTime& day, const MeterRecord& record, std::string&) override
    {
        lines.push_back(day.FormatISODate().utf8_string() + " " + FormatRecord(record.time, record.values));
        return true;
    }
    bool Close(std::string&) override
    {
        closed = true;
        return true;
    }
    void Fault(const InputFault& f) override { faults.push_back(f.kind + " " + std::to_string(f.lostMs)); }
    std::vector<std::string> lines;
    std::vector<std::string> faults;
    bool closed = false;
};

// Eight channels: four stereo programmes, each its own tone and level, the
// two channels of a pair a little different.
std::vector<float> EightChannels(int rate, double seconds)
{
    // Channel c belongs to programme c/2, at 200 * (c/2 + 1) Hz (7 Hz higher on odd channels) and
    // -10 - 6 * (c/2) dBFS; channel 5 is 607 Hz at -22 dBFS. A fixed seed keeps the noise the same
    // on every run.
    const std::size_t frames = std::size_t(seconds * rate);
    std::vector<float> out(frames * 8);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t f = 0; f < frames; ++f)
    {
        for (int c = 0; c < 8; ++c)
        {
            const double hz = 200.0 * (c / 2 + 1) + (c % 2) * 7.0;
            const double level = std::pow(10.0, (-10.0 - 6.0 * (c / 2)) / 20.0);
            // A programme that pauses, so the records differ along the way.
            const double gate = (f / std::size_t(rate)) % (3 + c / 2) == 0 ? 0.1 : 1.0;
            out[f * 8 + std::size_t(c)] =
                float(level * gate * std::sin(2.0 * std::numbers::pi * hz * double(f) / rate)) + noise(random);
        }
    }
    return out;
}

// Queues `samples` in 50 ms blocks (rate / 20 frames, 2400 at 48 kHz), keeping only the channels
// in `pick`, in that order, with a short final block if the frames don't divide evenly.
void Feed(FedInput& input, const std::vector<float>& samples, int channels, const std::vector<int>& pick)
{
    const int rate = input.SampleRate();
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t block = std::size_t(rate) / 20;
    for (std::size_t at = 0; at < frames; at += block)
    {
        InputBlock b;
        b.frames = std::min(block, frames - at);
        for (std::size_t f = at; f < at + b.frames; ++f)
        {
            for (int c : pick)
                b.samples.push_back(samples[f * std::size_t(channels) + std::size_t(c)]);
        }
        // Arrivals late by up to 15 ms, as a real input's are.
        b.captureMs = 1.7e12 + 1000.0 * double(at) / rate + double(at % 7) * 2.0;
        input.Queue().Push(std::move(b));
    }
}

// The eight-channel input is split into four stereo programmes in one run. Each pair is then fed
// alone as a two-channel input, and its records must match those of its split programme line for
// line.
TEST(LiveRun, ProgrammesSplitFromOneInputAreTheRecordsOfSeparateMeters)
{
    const int rate = 48000;
    const std::vector<float> audio = EightChannels(rate, 12.3);
    const std::vector<std::vector<int>> pairs = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};

    FedInput together(rate, 8);
    Feed(together, audio, 8, {0, 1, 2, 3, 4, 5, 6, 7});
    // Ending the queue after feeding lets RunLive return once the blocks are taken.
    together.Queue().End({});
    std::vector<KeepAll> sinks(4);
    std::vector<Programme> programmes;
    for (std::size_t i = 0; i < 4; ++i)
        programmes.push_back({"P" + std::to_string(i), pairs[i], {&sinks[i]}});
    LiveRunResult result;
    ASSERT_TRUE(RunLive(together, programmes, LiveRunOptions(), result)) << result.error << result.ended;

    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE("programme " + std::to_string(i));
        FedInput alone(rate, 2);
        Feed(alone, audio, 8, pairs[i]);
        alone.Queue().End({});
        KeepAll sink;
        LiveRunResult single;
        ASSERT_TRUE(RunLive(alone, {{"P", {0, 1}, {&sink}}}, LiveRunOptions(), single));
        EXPECT_EQ(sinks[i].lines, sink.lines);
        // 12.3 s of audio yields 13 records, so the last partial second gives a record as well.
        EXPECT_EQ(sink.lines.size(), 13u);
        EXPECT_TRUE(sinks[i].closed);
    }
    // The programmes are what they are, not each other.
    EXPECT_NE(sinks[0].lines[5].substr(24), sinks[1].lines[5].substr(24));
}

// Five seconds of four-channel audio are queued, then two overruns of 40 and 10 ms. Programme A
// takes channels 0 and 1, and B only channel 3.
TEST(LiveRun, FaultsReachEveryProgrammesSinksAndAStopMeasuresWhatWasTaken)
{
    const int rate = 48000;
    FedInput input(rate, 4);
    std::vector<float> audio(std::size_t(rate) * 4 * 5, 0.1f);
    Feed(input, audio, 4, {0, 1, 2, 3});
    input.Queue().Fault(Event("xrun", 40, "the input lost 0.0 s of audio (an overrun)"));
    input.Queue().Fault(Event("xrun", 10, "the input lost 0.0 s of audio (an overrun)"));
    KeepAll a, b;
    std::vector<std::string> logged;
    LiveRunOptions options;
    options.log = [&logged](const std::string& line) { logged.push_back(line); };
    // Asked for a stop at once: what the input holds is still measured.
    options.stopRequested = [] { return true; };
    LiveRunResult result;
    EXPECT_TRUE(RunLive(input, {{"A", {0, 1}, {&a}}, {"B", {3}, {&b}}}, options, result));
    EXPECT_EQ(input.stops, 1);
    EXPECT_EQ(a.faults, (std::vector<std::string>{"xrun 40", "xrun 10"}));
    EXPECT_EQ(b.faults, a.faults);
    // Two faults of one kind, 50 ms together, which the summary shows as 0.1 s.
    EXPECT_EQ(result.faults["xrun"], 2u);
    EXPECT_EQ(result.lostMs, 50);
    EXPECT_EQ(FaultSummary(result), "2 xrun; 0.1 s of audio lost");
    // One line for the kind within ten seconds.
    EXPECT_EQ(logged.size(), 1u);
    ASSERT_EQ(result.programmes.size(), 2u);
    // 5 s at 48 kHz is 240000 frames, and each programme gets five records.
    EXPECT_EQ(result.programmes[0].frames, 5u * rate);
    EXPECT_EQ(a.lines.size(), 5u);
    EXPECT_EQ(b.lines.size(), 5u);
}

// The capacity is 1000 Hz times 100 ms, or 100 frames. 60 frames fit; 50 more would make 110 and
// are refused, and the refused 50 frames are 50 ms of audio.
TEST(BlockQueue, AFullQueueLosesTheBlockCountsItAndMovesTheNextOneOn)
{
    BlockQueue queue;
    queue.Configure(1000, 100.0); // 100 frames
    auto block = [](std::size_t frames) {
        InputBlock b;
        b.frames = frames;
        b.samples.assign(frames, 0.0f);
        return b;
    };
    EXPECT_TRUE(queue.Push(block(60)));
    EXPECT_FALSE(queue.Push(block(50)));
    InputBlock taken;
    std::vector<FaultEvent> faults;
    // The overflow is reported with the next pop, alongside the block that was kept.
    ASSERT_EQ(queue.Pop(taken, faults, std::chrono::milliseconds(0)), BlockQueue::Next::BLOCK);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].fault.kind, "overflow");
    EXPECT_EQ(faults[0].fault.lostMs, 50);
    EXPECT_TRUE(queue.Push(block(30)));
    faults.clear();
    ASSERT_EQ(queue.Pop(taken, faults, std::chrono::milliseconds(0)), BlockQueue::Next::BLOCK);
    // The lost 50 ms are carried by the next block pushed after the loss.
    EXPECT_DOUBLE_EQ(taken.lostMsBefore, 50.0);
    queue.End("gone");
    EXPECT_EQ(queue.Pop(taken, faults, std::chrono::milliseconds(0)), BlockQueue::Next::END);
    EXPECT_EQ(queue.EndReason(), "gone");
}

// One line per kind in each ten seconds: the repeats at 1000 and 9000 ms are held back, and a
// different kind at 1500 ms speaks at once. At 10000 ms the kind speaks again, counting the two it
// held back.
TEST(FaultLog, SaysOneLineAKindInTenSecondsWithWhatItLeftOut)
{
    FaultLog log;
    const FaultEvent lost = Event("lost", 2, "2 RTP packets lost");
    const FaultEvent stall = Event("stall", 2000, "no audio");
    EXPECT_EQ(log.Say(lost, 0.0), "input: 2 RTP packets lost");
    EXPECT_EQ(log.Say(lost, 1000.0), "");
    EXPECT_EQ(log.Say(stall, 1500.0), "input: no audio");
    EXPECT_EQ(log.Say(lost, 9000.0), "");
    EXPECT_EQ(log.Say(lost, 10000.0), "input: 2 RTP packets lost (and 2 more since, 0.0 s lost)");
}

} // namespace

namespace
{

// An L24 stereo sender on the loopback: packets of 48 frames whose samples
// count up, so that what arrives shows which packets came.
class RtpSender
{
public:
    // A UDP socket aimed at the given port on the loopback address.
    explicit RtpSender(int port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(std::uint16_t(port));
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RtpSender() { close(m_fd); }
    // Packets `n` of the stream (sequence and timestamp follow from n), in
    // one go.
    void Send(const std::vector<unsigned>& numbers)
    {
        std::vector<std::vector<std::uint8_t>> packets;
        for (unsigned n : numbers)
            packets.push_back(Packet(n));
        std::vector<iovec> vectors(packets.size());
        std::vector<mmsghdr> messages(packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i)
        {
            vectors[i] = {packets[i].data(), packets[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &m_to;
            messages[i].msg_hdr.msg_namelen = sizeof m_to;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg hands the whole batch to the kernel in one call; the test fails unless every
        // packet goes.
        ASSERT_EQ(sendmmsg(m_fd, messages.data(), unsigned(messages.size()), 0), int(messages.size()));
    }

private:
    // 12 header bytes, then 48 frames of 2 channels at 3 bytes each, 300 bytes in all. 0x80 is RTP
    // version 2 with no padding, extension or contributing sources, and the payload type is 96.
    // The sequence is 65500 + n and the timestamp 1000 + 48n, both big-endian; the source id stays
    // 0.
    std::vector<std::uint8_t> Packet(unsigned n)
    {
        const std::uint16_t firstSequence = 65500;
        std::vector<std::uint8_t> p(12 + 48 * 2 * 3);
        p[0] = 0x80;
        p[1] = 96;
        const std::uint16_t seq = std::uint16_t(firstSequence + n);
        const std::uint32_t ts = 1000u + n * 48u;
        p[2] = std::uint8_t(seq >> 8);
        p[3] = std::uint8_t(seq);
        for (int i = 0; i < 4; ++i)
            p[4 + i] = std::uint8_t(ts >> (24 - 8 * i));
        for (unsigned f = 0; f < 48; ++f)
        {
            for (unsigned c = 0; c < 2; ++c)
            {
                // Frame number of the stream, and the channel, in 24 bits.
                const std::int32_t v = std::int32_t((n * 48 + f) * 2 + c);
                std::uint8_t* s = p.data() + 12 + (f * 2 + c) * 3;
                s[0] = std::uint8_t(v >> 16);
                s[1] = std::uint8_t(v >> 8);
                s[2] = std::uint8_t(v);
            }
        }
        return p;
    }

    int m_fd = -1;
    sockaddr_in m_to{};
};

// Binding to port 0 lets the system choose a free UDP port on the loopback; the port is read back
// before the socket is closed.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Packets 0 to 9, less 5 and 6, are sent with 3 before 2 and packet 4 a second time after 7. The
// input must deliver 0 1 2 3 4 7 8 9 once each, report 2 ms lost, and report a late fault.
TEST(RtpInput, PutsPacketsInOrderAndCountsWhatWasLostOrLate)
{
    const int port = FreeUdpPort();
    InputSpec spec;
    std::string error;
    ASSERT_TRUE(ParseInputUri("rtp://127.0.0.1:" + std::to_string(port) + "?rate=48000&channels=2&format=L24", 0, 0,
                              spec, error));
    RtpInput input(spec, {});
    // Bound before anything is sent, so that it all waits in the socket and
    // is taken as one batch, in the order the sequence numbers give.
    std::thread sending([&] {
        // The 200 ms pause gives Start time to bind before the first packet leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RtpSender sender(port);
        // Across the sequence numbers' wrap: 3 before 2, 5 and 6 lost, 4
        // again after 7 (late).
        sender.Send({0, 1, 3, 2, 4, 7, 4, 8, 9});
    });
    ASSERT_TRUE(input.Start(error)) << error;
    sending.join();
    // 300 ms for the input to take the batch before it is stopped and drained.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.Stop();

    std::vector<float> samples;
    std::vector<double> lostBefore;
    std::vector<FaultEvent> faults;
    InputBlock block;
    // A zero timeout drains only what is already queued; faults gather across all pops.
    while (input.Queue().Pop(block, faults, std::chrono::milliseconds(0)) == BlockQueue::Next::BLOCK)
    {
        samples.insert(samples.end(), block.samples.begin(), block.samples.end());
        lostBefore.push_back(block.lostMsBefore);
    }
    std::vector<int> frames;
    for (std::size_t i = 0; i < samples.size(); i += 2)
    {
        // 8388608 is 2^23, the 24-bit full scale, so this undoes the decoding back to the sender's
        // count. The right channel must be the left plus 1, and at each packet's first frame
        // (every 96 samples) v / 96 is the packet number.
        const int v = int(std::lround(samples[i] * 8388608.0));
        EXPECT_EQ(int(std::lround(samples[i + 1] * 8388608.0)), v + 1) << "frame " << i / 2;
        if (i % 96 == 0)
            frames.push_back(v / 96);
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 7, 8, 9}));
    // Two packets of 1 ms before packet 7: the clock moves on by them.
    double lost = 0.0;
    for (double ms : lostBefore)
        lost += ms;
    EXPECT_DOUBLE_EQ(lost, 2.0);
    std::map<std::string, long long> counted;
    std::vector<std::string> said;
    for (const FaultEvent& f : faults)
    {
        counted[f.fault.kind] += f.fault.lostMs;
        said.push_back(f.text);
    }
    ASSERT_EQ(counted.count("lost"), 1u) << ::testing::PrintToString(said);
    EXPECT_EQ(counted["lost"], 2);
    EXPECT_EQ(counted.count("late"), 1u) << ::testing::PrintToString(said);
}

// Packets of any sender, stream and size, sent in groups with pauses.
struct Sent
{
    // Sender id, sequence and timestamp as they go into the header. frames sets the payload size,
    // and pauseMsBefore is slept before the packet is sent.
    std::uint32_t source;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    unsigned frames = 6;
    int pauseMsBefore = 0;
};

// The same header layout as RtpSender's packets, with the source id in bytes 8 to 11 and an
// all-zero payload.
std::vector<std::uint8_t> Packet(const Sent& p)
{
    std::vector<std::uint8_t> b(12 + p.frames * 2 * 3, 0);
    b[0] = 0x80;
    b[1] = 96;
    b[2] = std::uint8_t(p.sequence >> 8);
    b[3] = std::uint8_t(p.sequence);
    for (int i = 0; i < 4; ++i)
    {
        b[4 + i] = std::uint8_t(p.timestamp >> (24 - 8 * i));
        b[8 + i] = std::uint8_t(p.source >> (24 - 8 * i));
    }
    return b;
}

struct Heard
{
    std::size_t frames = 0;
    double lostBefore = 0.0;
    std::map<std::string, long long> faults; // lost ms by kind
};

// Sends `sent` to a fresh RtpInput on the loopback, honouring each pause. It then stops the input
// and sums frames, lostMsBefore and each kind's lost ms over everything queued.
Heard Listen(const std::vector<Sent>& sent)
{
    const int port = FreeUdpPort();
    InputSpec spec;
    std::string error;
    // No rate or format in the URI, so the input's defaults apply.
    EXPECT_TRUE(ParseInputUri("rtp://127.0.0.1:" + std::to_string(port) + "?channels=2", 0, 0, spec, error));
    RtpInput input(spec, {});
    std::thread sending([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const Sent& p : sent)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMsBefore));
            const std::vector<std::uint8_t> b = Packet(p);
            sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(fd);
    });
    EXPECT_TRUE(input.Start(error)) << error;
    sending.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.Stop();
    Heard heard;
    InputBlock block;
    std::vector<FaultEvent> faults;
    while (input.Queue().Pop(block, faults, std::chrono::milliseconds(0)) == BlockQueue::Next::BLOCK)
    {
        heard.frames += block.frames;
        heard.lostBefore += block.lostMsBefore;
    }
    for (const FaultEvent& f : faults)
        heard.faults[f.fault.kind] += f.fault.lostMs;
    return heard;
}

// `count` packets of 6 frames (125 us at 48 kHz) of `source`, numbered on
// from `first`.
void Stream(std::vector<Sent>& sent, std::uint32_t source, unsigned first, unsigned count, int pauseMsBefore = 0)
{
    // The sequence is n cut to 16 bits and the timestamp 90000 + 6n, so consecutive packets are 6
    // frames apart; the pause comes only before the first.
    for (unsigned n = first; n < first + count; ++n)
        sent.push_back({source, std::uint16_t(n), 90000u + 6u * n, 6, n == first ? pauseMsBefore : 0});
}

// Three runs on separate inputs: a stray sender, a long gap within one sender, and a new sender
// after a pause.
TEST(RtpInput, TakesOneSenderAndTellsAnOutageFromASenderThatBeganAgain)
{
    {
        SCOPED_TRACE("a stray packet of another sender first, and more of it in between");
        // 20 packets of 6 frames from 0xa give 120 frames; the 0xbad packets add none and raise no
        // fault.
        std::vector<Sent> sent = {{0xbad, 9000, 4000000000u}};
        Stream(sent, 0xa, 0, 20);
        sent.push_back({0xbad, 9001, 4000000006u});
        const Heard heard = Listen(sent);
        EXPECT_EQ(heard.frames, 20u * 6);
        EXPECT_DOUBLE_EQ(heard.lostBefore, 0.0);
        EXPECT_TRUE(heard.faults.empty()) << ::testing::PrintToString(heard.faults);
    }
    {
        SCOPED_TRACE("an outage of 4000 short packets: the sequence numbers say little, the timestamps all");
        std::vector<Sent> sent;
        Stream(sent, 0xa, 0, 20);
        // Packets 20 to 4019 never come: 4000 * 6 = 24000 frames, or 500 ms at 48 kHz. This is
        // expected both as lostMsBefore and as one "lost" fault.
        Stream(sent, 0xa, 4020, 20);
        const Heard heard = Listen(sent);
        EXPECT_EQ(heard.frames, 40u * 6);
        EXPECT_DOUBLE_EQ(heard.lostBefore, 500.0);
        EXPECT_EQ(heard.faults, (std::map<std::string, long long>{{"lost", 500}}));
    }
    {
        SCOPED_TRACE("a sender that began again after a stall: the gap counted once");
        std::vector<Sent> sent;
        Stream(sent, 0xa, 0, 20);
        for (unsigned n = 0; n < 20; ++n)
            sent.push_back({0xc, std::uint16_t(777 + n), 123456789u + 6u * n, 6, n == 0 ? 3000 : 0});
        const Heard heard = Listen(sent);
        EXPECT_EQ(heard.frames, 40u * 6);
        ASSERT_EQ(heard.faults.count("stall"), 1u) << ::testing::PrintToString(heard.faults);
        ASSERT_EQ(heard.faults.count("reconnect"), 1u) << ::testing::PrintToString(heard.faults);
        // The 3 s between, in the clock and in the faults, give or take a
        // batch and a slow machine's scheduling.
        EXPECT_NEAR(heard.lostBefore, 3000.0, 300.0);
        EXPECT_NEAR(double(heard.faults.at("stall") + heard.faults.at("reconnect")), heard.lostBefore, 30.0);
    }
}

// Decodes a hand-built L16 mono packet and rejects variants of it.
TEST(RtpInput, DecodesTheStreamsFormatsAndRefusesWhatIsNotItsStream)
{
    RtpStream l16;
    l16.encoding = "L16";
    l16.channels = 1;
    l16.payload = 97;
    // Header: version 2, payload 97, sequence 7, timestamp 9, source 0x01020304. Then come
    // big-endian 16-bit samples 0x8000, 0x4000 and 0xffff, which read as -1, 16384 / 32768 = 0.5
    // and -1/32768.
    const std::uint8_t packet[] = {0x80, 97, 0, 7, 0, 0, 0, 9, 1, 2, 3, 4, 0x80, 0x00, 0x40, 0x00, 0xff, 0xff};
    RtpPacket header;
    std::vector<float> samples;
    ASSERT_TRUE(DecodeRtp(packet, sizeof packet, l16, header, samples));
    EXPECT_EQ(header.sequence, 7);
    EXPECT_EQ(header.timestamp, 9u);
    EXPECT_EQ(samples, (std::vector<float>{-1.0f, 0.5f, -1.0f / 32768.0f}));
    // Another payload type, another version, padding longer than the packet.
    std::vector<std::uint8_t> other(packet, packet + sizeof packet);
    other[1] = 96;
    EXPECT_FALSE(DecodeRtp(other.data(), other.size(), l16, header, samples));
    other = {packet, packet + sizeof packet};
    other[0] = 0x40;
    EXPECT_FALSE(DecodeRtp(other.data(), other.size(), l16, header, samples));
    other = {packet, packet + sizeof packet};
    // Setting the padding bit makes the last byte a padding count, and 200 exceeds the 18-byte
    // packet.
    other[0] |= 0x20;
    other.back() = 200;
    EXPECT_FALSE(DecodeRtp(other.data(), other.size(), l16, header, samples));
    // 11 bytes are less than the 12-byte header.
    EXPECT_FALSE(DecodeRtp(packet, 11, l16, header, samples));
}

} // namespace
