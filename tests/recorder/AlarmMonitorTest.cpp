// The alarms beside a real recorder on the loopback: from a meter's records
// through the recorder's observers to the log, the webhook and the list of
// active alarms; and the recording going on while the webhook's receiver
// hangs.

#include "AlarmServer.h"
#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "WebhookReceiver.h"
#include "recorder/AlarmMonitor.h"
#include "recorder/Recorder.h"

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{

using namespace rectest;
using namespace std::chrono_literals;
using asio::ip::tcp;
using alarmtest::Receiver;
using alarmtest::WaitUntil;

class Meter
{
public:
    Meter(int port, const std::string& name)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        Send(FormatIntroduction(StudioIntro(name)));
        asio::streambuf in;
        asio::read_until(m_socket, in, '\n');
    }
    void Send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    void Close() { m_socket.close(); }

    static asio::io_context& Io()
    {
        static asio::io_context io;
        return io;
    }
private:
    tcp::socket m_socket{Io()};
};

// Peaks p and loudness l, five readings each.
std::string Level(float p, float l)
{
    std::string text;
    for (int k = 0; k < 10; ++k)
        text += (k ? ";" : "") + std::to_string(k < 5 ? p : l).substr(0, 5);
    return text;
}

} // namespace

// Dead air from a meter: one log line, one post and one active alarm on the
// raise, the same on the clear when the meter says goodbye; a meter that
// just goes is lost.
TEST(AlarmMonitor, SilenceFromAMeterReachesTheLogTheWebhookAndTheActiveList)
{
    TempDir dir;
    Receiver receiver(Receiver::Answer);
    AlarmConfig config;
    config.webhook = receiver.Url();
    config.rules.limits.clockSkewSeconds = 0; // the records' times are not the test clock's
    std::atomic<long long> clock{1'765'620'000'000LL};
    AlarmServer server(dir.Path(), config, [&] { return clock.load(); });

    Meter meter(server.Port(), "Studio1");
    for (int i = 0; i < 40; ++i)
    {
        clock = 1'765'620'000'000LL + i * 1000LL;
        meter.Send(FormatRecord(Time(8, 0, i), Level(-90.0f, -80.0f)));
        ASSERT_TRUE(WaitUntil([&] { return server.Records("Studio1") == (unsigned long long)(i + 1); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return receiver.Bodies().size() == 1; }));
    const std::vector<ActiveAlarm> active = server.Alarms().Active();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].kind, AlarmKind::Silence);
    EXPECT_EQ(active[0].client, "Studio1");
    EXPECT_EQ(active[0].since, 1'765'620'030'000LL);
    EXPECT_TRUE(server.Alarms().Unacknowledged());
    server.Alarms().Acknowledge();
    EXPECT_FALSE(server.Alarms().Unacknowledged());
    EXPECT_EQ(server.Alarms().Active().size(), 1u) << "acknowledging clears no alarm";
    EXPECT_EQ(server.Lines("alarm raised: silence: Studio1: silence, loudness -80.0 LUFS for 30 s").size(), 1u);
    EXPECT_NE(receiver.Bodies()[0].find("\"state\":\"raised\""), std::string::npos) << receiver.Bodies()[0];
    EXPECT_NE(receiver.Bodies()[0].find("\"since\":\"2025-12-13T10:00:30.000Z\""), std::string::npos);

    meter.Send(BYE_LINE);
    ASSERT_TRUE(WaitUntil([&] { return receiver.Bodies().size() == 2; }));
    EXPECT_NE(receiver.Bodies()[1].find("\"state\":\"cleared\""), std::string::npos) << receiver.Bodies()[1];
    EXPECT_EQ(server.Lines("alarm cleared: silence").size(), 1u);
    EXPECT_TRUE(server.Alarms().Active().empty());

    Meter gone(server.Port(), "Studio2");
    gone.Close();
    ASSERT_TRUE(WaitUntil([&] { return receiver.Bodies().size() == 3; }));
    EXPECT_NE(receiver.Bodies()[2].find("\"alarm\":\"meter-lost\",\"client\":\"Studio2\",\"state\":\"raised\""),
              std::string::npos)
        << receiver.Bodies()[2];
    EXPECT_EQ(server.Lines("alarm raised: meter-lost: Studio2: disconnected without goodbye").size(), 1u);
    EXPECT_EQ(server.Alarms().Stats().raised[std::size_t(AlarmKind::MeterLost)], 1u);
}

// Eight meters whose programme goes silent and back again and again while
// the webhook's receiver takes every post and never answers: every record
// is written, and the alarms keep coming.
TEST(AlarmMonitor, EightMetersLoseNoRecordWhileTheWebhookHangs)
{
    TempDir dir;
    Receiver receiver(Receiver::Hang);
    AlarmConfig config;
    config.webhook = receiver.Url();
    config.rules.limits.silenceSeconds = 2;
    // Each reading of the clock is a second later: the holds pass quickly.
    std::atomic<long long> clock{1'765'620'000'000LL};
    AlarmServer server(dir.Path(), config, [&] { return clock += 1000; });
    constexpr int METERS = 8;
    constexpr int RECORDS = 600;
    std::vector<std::unique_ptr<Meter>> meters;
    for (int m = 0; m < METERS; ++m)
        meters.push_back(std::make_unique<Meter>(server.Port(), "Meter" + std::to_string(m)));
    std::vector<std::thread> senders;
    for (int m = 0; m < METERS; ++m)
        senders.emplace_back([&, m] {
            std::string bytes;
            for (int i = 0; i < RECORDS; ++i)
                bytes += FormatRecord(Time(8, i / 60, i % 60), i / 20 % 2 ? Level(-90.0f, -80.0f) : Level(-9.0f, -23.0f));
            meters[std::size_t(m)]->Send(bytes);
        });
    for (std::thread& t : senders)
        t.join();
    for (int m = 0; m < METERS; ++m)
        ASSERT_TRUE(WaitUntil([&] { return server.Records("Meter" + std::to_string(m)) == RECORDS; })) << m;
    EXPECT_GE(receiver.Bodies().size(), 1u);
    EXPECT_EQ(server.Alarms().Stats().webhook.delivered, 0u);
    EXPECT_GE(server.Alarms().Stats().raised[std::size_t(AlarmKind::Silence)], std::size_t(METERS) * 10);
    EXPECT_GT(server.Alarms().Stats().webhook.dropped, 0u);
}

// When the monitor goes after the server's loop has ended, what its actions
// say last still reaches the log.
TEST(AlarmMonitor, TheActionsLastLinesReachTheLogAfterTheLoop)
{
    asio::io_context io; // never run again, as at the server's end
    Receiver receiver(Receiver::Hang);
    std::mutex lock;
    std::vector<std::string> lines;
    AlarmMonitorOptions o;
    o.config.webhook = receiver.Url();
    o.config.rules.diskMinMB = 0;
    o.webhook.drain = 300ms;
    o.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    };
    {
        AlarmMonitor alarms(io, o);
        RecorderSettings r;
        alarms.Attach(r);
        ClientStatus status;
        status.id = 1;
        status.name = "Studio1";
        r.onJoin(status, StudioIntro("Studio1"));
        r.onLeave(status, false);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "alarm raised: meter-lost: Studio1: disconnected without goodbye");
    EXPECT_EQ(lines[1].rfind("webhook: stopping, 1 alarm dropped unsent", 0), 0u) << lines[1];
}

// The counters behind the metrics: refusals by what the client did, and the
// bytes of the records written.
TEST(AlarmMonitor, RecorderCountsRefusalsByReasonAndBytesWritten)
{
    TempDir dir;
    std::atomic<long long> clock{1'765'620'000'000LL};
    AlarmServer server(dir.Path(), AlarmConfig{}, [&] { return clock.load(); });
    Meter meter(server.Port(), "Studio1");
    meter.Send(FormatRecord(Time(8, 0, 0), Level(-9.0f, -23.0f)) + FormatRecord(Time(8, 0, 1), Level(-9.0f, -23.0f)));
    ASSERT_TRUE(WaitUntil([&] { return server.Records("Studio1") == 2; }));

    const auto refused = [&](const std::string& bytes) {
        tcp::socket s(meter.Io());
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())));
        asio::write(s, asio::buffer(bytes));
        asio::streambuf in;
        asio::read_until(s, in, '\n');
    };
    refused(FormatIntroduction(StudioIntro("Studio1")));   // name in use
    refused("HELLO LDF/1 name=x kind=2\n");                // not a valid introduction
    refused(FormatIntroduction(StudioIntro("Studio2")) + "08:00:00.000 1;2\n"); // a bad record
    const RecorderCounters c = server.Get().Counters();
    EXPECT_EQ(c.refusals, (std::map<std::string, unsigned long long>{{"name", 1}, {"protocol", 2}}));
    EXPECT_EQ(c.bytesWritten, 2u * std::uint64_t(RecordBytes(StudioIntro())));
}
