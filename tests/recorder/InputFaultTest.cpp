// LDF/3's input faults through a real recorder on the loopback: counted per
// client, shown in the snapshot and the metrics, never written to the log
// files or acknowledged, refused where they do not belong, raising and
// clearing their alarm, and bounded whatever a meter sends.

#include "AlarmServer.h"
#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "WebhookReceiver.h"
#include "recorder/InputFaults.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <algorithm>
#include <atomic>
#include <sstream>

namespace
{

using namespace rectest;
using namespace std::chrono_literals;
using alarmtest::WaitUntil;
using asio::ip::tcp;

// 2010-03-01 08:00:00 local time, as the recorder's and the alarms' clock.
long long Start()
{
    return wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0).GetValue().GetValue();
}

// One clock for the recorder and its alarms, moved by the test.
struct TestClock
{
    std::atomic<long long> ms{Start()};
    void Set(long long offset) { ms = Start() + offset; }
};

// Only the input-faults alarm, at `perMinute`; the recorder on the test's
// clock, its flush timer quick so that the fault lines' own timer is seen.
AlarmServer MakeServer(const TempDir& dir, TestClock& clock, int perMinute)
{
    AlarmConfig config;
    AlarmLimits& l = config.rules.limits;
    l.silenceSeconds = l.loudSeconds = l.oversPerMinute = l.staleSeconds = l.clockSkewSeconds = 0;
    l.inputFaultsPerMinute = perMinute;
    config.rules.diskMinMB = 0;
    return AlarmServer(dir.Path(), config, [&clock] { return clock.ms.load(); },
                       [&clock](RecorderSettings& r, AlarmMonitorOptions& o) {
                           r.now = [&clock] { return wxDateTime(wxLongLong(clock.ms.load())); };
                           r.flushInterval = 20ms;
                           r.syncFile = [](const std::string&) {};
                           o.tick = 10ms;
                       });
}

class Meter
{
public:
    Meter(int port, int version, const std::string& input = {})
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        Introduction intro = StudioIntro();
        intro.version = version;
        intro.input = input;
        Send(FormatIntroduction(intro));
        m_answer = Line();
    }
    void Send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    std::string Line()
    {
        asio::read_until(m_socket, m_in, '\n');
        std::istream in(&m_in);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // Lines up to and with the first that starts with `last`.
    std::vector<std::string> LinesUntil(const std::string& last)
    {
        std::vector<std::string> lines;
        do
            lines.push_back(Line());
        while (lines.back().rfind(last, 0) != 0);
        return lines;
    }
    const std::string& Answer() const { return m_answer; }

private:
    static asio::io_context& Io()
    {
        static asio::io_context io;
        return io;
    }
    tcp::socket m_socket{Io()};
    asio::streambuf m_in;
    std::string m_answer;
};

ClientStatus Client(AlarmServer& server)
{
    const std::vector<ClientStatus> all = server.Get().Snapshot();
    return all.empty() ? ClientStatus() : all.front();
}

bool Has(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// The ring of the last minute: a fault counts for 60 s to the second, a
// clock that steps back loses none, and the kinds of the minute are named.
TEST(InputFaults, TheLastMinuteToTheSecond)
{
    InputFaults f;
    f.Add({"xrun", 40}, 10'000);
    f.Add({"lost", 60}, 10'999);
    f.Add({"xrun", 0}, 40'500);
    f.Add({"stall", 500}, 30'000); // the clock stepped back
    const struct
    {
        long long at;
        unsigned long long count;
        long long lostMs;
        std::vector<std::string> kinds;
    } cases[] = {
        {9'999, 0, 0, {}},
        {10'000, 2, 100, {"xrun", "lost"}},
        {40'999, 4, 600, {"xrun", "lost", "stall"}},
        {69'999, 4, 600, {"xrun", "lost", "stall"}},
        {70'000, 2, 500, {"xrun", "stall"}},
        {99'999, 2, 500, {"xrun", "stall"}},
        {100'000, 0, 0, {}},
        {10'000'000, 0, 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at);
        const InputFaults::Minute m = f.LastMinute(c.at);
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.lostMs, c.lostMs);
        EXPECT_EQ(m.kinds, c.kinds);
    }
    EXPECT_EQ(f.Total(), 4u);
    EXPECT_EQ(f.LostMs(), 600);
    EXPECT_EQ(f.LastKind(), "stall");
    EXPECT_EQ(f.LastAtMs(), 30'000);
    // A minute later the ring has moved on: the old seconds count no more.
    f.Add({"late", 1}, 200'000);
    EXPECT_EQ(f.LastMinute(200'000).count, 1u);
    EXPECT_EQ(f.LastMinute(200'000).kinds, std::vector<std::string>{"late"});
}

// A fault of an LDF/3 meter: counted by kind, its lost audio summed, the
// input named; in the snapshot, the metrics and the log, in no log file and
// in no acknowledgement; the default alarm at the first fault.
TEST(InputFaults, CountedAndShownButNeitherRecordedNorAcknowledged)
{
    TempDir dir;
    TestClock clock;
    AlarmServer server = MakeServer(dir, clock, 1);
    Meter meter(server.Port(), 3, "alsa:hw:1,0");
    ASSERT_EQ(meter.Answer(), "OK LDF/3");
    meter.Send(FormatRecord(Time(8, 0, 0), Values(0)) + FaultLine({"xrun", 40}) + FaultLine({"lost", 160}) +
               FormatRecord(Time(8, 0, 1), Values(1)) + FaultLine({"xrun", 0}));
    ASSERT_TRUE(WaitUntil([&] { return Client(server).faults.Total() == 3 && !server.Alarms().Active().empty(); }));

    const ClientStatus c = Client(server);
    EXPECT_EQ(c.protocol, 3);
    EXPECT_EQ(c.input, "alsa:hw:1,0");
    EXPECT_EQ(c.records, 2u);
    EXPECT_EQ(c.faults.LostMs(), 200);
    EXPECT_EQ(c.faults.ByKind(), (std::vector<std::pair<std::string, unsigned long long>>{{"xrun", 2}, {"lost", 1}}));
    EXPECT_EQ(c.faults.LastMinute(clock.ms).count, 3u);
    EXPECT_EQ(c.faults.LastKind(), "xrun");

    const std::string metrics = server.Metrics();
    for (const char* line : {
             "ldf_client_input_info{client=\"Studio1\",input=\"alsa:hw:1,0\"} 1",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"xrun\"} 2",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"lost\"} 1",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"stall\"} 0",
             "ldf_client_input_lost_seconds_total{client=\"Studio1\"} 0.20000000000000001",
             "ldf_alarm_active{client=\"Studio1\",alarm=\"input-faults\"} 1",
             "ldf_alarms_raised_total{alarm=\"input-faults\"} 1",
         })
        EXPECT_TRUE(Has(metrics, line)) << line << "\n" << metrics;

    const std::vector<ActiveAlarm> active = server.Alarms().Active();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].kind, AlarmKind::InputFaults);
    EXPECT_EQ(active[0].text, "Studio1: 1 input fault within a minute (xrun), 40 ms of audio lost");

    meter.Send(BYE_LINE);
    const std::vector<std::string> answers = meter.LinesUntil("BYE");
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2], "ACK 2");
    ASSERT_TRUE(WaitUntil([&] { return server.Alarms().Active().empty(); }));

    wxArrayString files;
    wxDir::GetAllFiles(dir.Path(), &files, "*.ldf", wxDIR_FILES);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadLog(files[0]).records.size(), 2u);

    const std::vector<std::string> introduced = server.Lines("introduced: LDF/3");
    ASSERT_EQ(introduced.size(), 1u);
    EXPECT_NE(introduced[0].find(", input alsa:hw:1,0"), std::string::npos) << introduced[0];
    // The first fault at once, the others with the client's last line.
    EXPECT_EQ(server.Lines("input fault:"),
              (std::vector<std::string>{"Studio1: input fault: lost 40 ms (xrun)",
                                        "Studio1: input fault: xrun; 1 more since 08:00:00"}));
}

// FAULT is LDF/3's: an older meter's is a bad record, and a malformed one
// is refused like any bad line, after the acknowledgement of what was taken.
TEST(InputFaults, RefusedFromOlderMetersAndWhenMalformed)
{
    const struct
    {
        int version;
        std::string line;
        std::string reason;
    } cases[] = {
        {1, "FAULT xrun 40", "a record is HH:MM:SS.mmm and the value text, got 'FAULT xrun 40'"},
        {2, "FAULT xrun 40", "a record is HH:MM:SS.mmm and the value text, got 'FAULT xrun 40'"},
        {3, "FAULT XRUN 40", "a fault's kind must be 1 to 16 lowercase letters or '-'"},
        {3, "FAULT xrun", "a fault is FAULT <kind> <milliseconds>"},
        {3, "FAULT xrun -1", "a fault's lost audio must be 0 to 86400000 milliseconds"},
        {3, "FAULTY xrun 1", "a fault is FAULT <kind> <milliseconds>"},
    };
    TempDir dir;
    TestClock clock;
    AlarmServer server = MakeServer(dir, clock, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + ": " + c.line);
        Meter meter(server.Port(), c.version);
        ASSERT_EQ(meter.Answer(), "OK " + std::string(ProtocolName(c.version)));
        meter.Send(FormatRecord(Time(8, 0, 0), Values(0)) + c.line + "\n");
        const std::vector<std::string> lines = meter.LinesUntil("ERR");
        EXPECT_EQ(lines.back(), "ERR " + c.reason);
        if (c.version >= 2)
        {
            EXPECT_EQ(lines, (std::vector<std::string>{"ACK 1", "ERR " + c.reason}));
        }
        ASSERT_TRUE(WaitUntil([&] { return server.Get().Snapshot().empty(); }));
    }
    EXPECT_TRUE(server.Lines("input fault:").empty());
    EXPECT_EQ(server.Get().Counters().refusals.at("protocol"), std::size(cases));
}

// InputFaultsPerMinute 3: raised by the third fault within a minute, with
// the kinds and the audio lost; cleared by the tick once the minute holds
// fewer, through the log and the metrics like every alarm.
TEST(InputFaults, TheAlarmIsRaisedAtTheLimitAndClearedWhenTheMinuteHoldsFewer)
{
    TempDir dir;
    TestClock clock;
    AlarmServer server = MakeServer(dir, clock, 3);
    server.StartTicking();
    Meter meter(server.Port(), 3);
    meter.Send(FaultLine({"xrun", 20}) + FaultLine({"lost", 80}));
    ASSERT_TRUE(WaitUntil([&] { return Client(server).faults.Total() == 2; }));
    EXPECT_TRUE(server.Alarms().Active().empty());

    clock.Set(30'000);
    meter.Send(FaultLine({"stall", 1000}));
    ASSERT_TRUE(WaitUntil([&] { return !server.Alarms().Active().empty(); }));
    const ActiveAlarm raised = server.Alarms().Active()[0];
    EXPECT_EQ(raised.kind, AlarmKind::InputFaults);
    EXPECT_EQ(raised.value, 3.0);
    EXPECT_EQ(raised.threshold, 3.0);
    EXPECT_STREQ(raised.unit, "faults");
    EXPECT_EQ(server.Lines("alarm raised: input-faults:"),
              std::vector<std::string>{
                  "alarm raised: input-faults: Studio1: 3 input faults within a minute (xrun, lost, stall), 1.1 s of "
                  "audio lost"});

    // The first two leave the minute; the stall alone is fewer than 3.
    clock.Set(60'000);
    ASSERT_TRUE(WaitUntil([&] { return server.Alarms().Active().empty(); }));
    EXPECT_EQ(server.Lines("alarm cleared: input-faults:"),
              std::vector<std::string>{
                  "alarm cleared: input-faults: Studio1: fewer than 3 input faults within a minute"});
    EXPECT_TRUE(Has(server.Metrics(), "ldf_alarm_active{client=\"Studio1\",alarm=\"input-faults\"} 0"));
    EXPECT_EQ(server.Alarms().Stats().raised[std::size_t(AlarmKind::InputFaults)], 1u);
}

// A meter that floods FAULT lines with made-up kinds: every fault counted,
// the kinds and the metrics' series bounded, one log line for the flood,
// one when its time has passed, and the rest with the client's end.
TEST(InputFaults, AFloodKeepsTheCountsAndTheLogBounded)
{
    TempDir dir;
    TestClock clock;
    AlarmServer server = MakeServer(dir, clock, 1);
    Meter meter(server.Port(), 3);
    constexpr int FLOOD = 20000;
    std::vector<std::string> kinds(std::begin(FAULT_KINDS), std::end(FAULT_KINDS));
    for (int j = 0; j < 50; ++j)
        kinds.push_back(std::string("word-") + char('a' + j / 26) + char('a' + j % 26));
    std::string bytes;
    for (int i = 0; i < FLOOD; ++i)
        bytes += FaultLine({kinds[std::size_t(i) % kinds.size()], 1});
    meter.Send(bytes);
    ASSERT_TRUE(WaitUntil([&] { return Client(server).faults.Total() == FLOOD; }));

    const ClientStatus c = Client(server);
    EXPECT_EQ(c.faults.LostMs(), FLOOD);
    const auto& byKind = c.faults.ByKind();
    EXPECT_EQ(byKind.size(), std::size(FAULT_KINDS) + MAX_OTHER_FAULT_KINDS + 1);
    unsigned long long sum = 0;
    for (const auto& [kind, count] : byKind)
        sum += count;
    EXPECT_EQ(sum, (unsigned long long)FLOOD);
    EXPECT_EQ(byKind.back().first, OTHER_FAULT_KIND);
    EXPECT_EQ(c.faults.LastKind(), kinds[(FLOOD - 1) % kinds.size()]);
    std::istringstream metrics(server.Metrics());
    std::size_t series = 0;
    for (std::string line; std::getline(metrics, line);)
        series += line.rfind("ldf_client_input_faults_total{", 0) == 0;
    EXPECT_EQ(series, byKind.size());
    EXPECT_EQ(server.Lines("input fault:").size(), 1u);
    EXPECT_EQ(server.Lines("alarm raised:").size(), 1u);

    // Told once FAULT_LOG_INTERVAL has passed, without a further fault: the
    // newest and how many more came after the first line.
    clock.Set(10'000);
    ASSERT_TRUE(WaitUntil([&] { return server.Lines("input fault:").size() == 2; }));
    EXPECT_EQ(server.Lines("input fault:")[1], "Studio1: input fault: lost 1 ms (" +
                                                   kinds[(FLOOD - 1) % kinds.size()] + "); " +
                                                   std::to_string(FLOOD - 2) + " more since 08:00:00");
    meter.Send(FaultLine({"xrun", 5}) + BYE_LINE);
    meter.LinesUntil("BYE");
    ASSERT_TRUE(WaitUntil([&] { return server.Get().Snapshot().empty(); }));
    EXPECT_EQ(server.Lines("input fault:").size(), 3u);
    EXPECT_EQ(server.Lines("input fault:").back(), "Studio1: input fault: lost 5 ms (xrun)");
}
