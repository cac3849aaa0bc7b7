// The meter's connection to the recording server on the loopback: records
// held through an outage and sent when the server is back, the bound of the
// buffer, the growing pause between attempts (on an injected clock, so that
// nothing waits), and a whole programme sent to a headless server.

#include "MeterFixtures.h"
#include "meter/LogDirSink.h"
#include "meter/MeterRun.h"
#include "meter/ServerLink.h"
#include "recorder/HeadlessServer.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"
#include "recorder/RecorderFixtures.h"
#include "LdfTool.h"

#include <wx/filename.h>

#include <csignal>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace metertest;

// A running recorder on `port` (0: a free one), on the real clock.
struct Server : rectest::RunningRecorder
{
    Server(const wxString& dir, int port, const std::string& secretHash = {})
        : RunningRecorder(dir, [&](RecorderSettings& s) {
              s.port = port;
              s.secretHash = secretHash;
          })
    {
    }
    bool WaitForRecords(unsigned long long n) { return RunningRecorder::WaitForRecords({}, n); }
};

MeterRecord Record(int i)
{
    return {rectest::Time(9, 0, i), "-" + std::to_string(10 + i) + ".0"};
}

TEST(ServerLink, HoldsTheRecordsOfAnOutageAndSendsThemWhenTheServerIsBack)
{
    TempDir dir;
    auto server = std::make_unique<Server>(dir.Path(), 0);
    const int port = server->Port();

    SteadyTime now{};
    std::vector<std::string> log;
    ServerLinkSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.intro = rectest::StudioIntro("Link");
    s.intro.types = {4};
    s.intro.valuesPerType = 1;
    s.bufferRecords = 5;
    s.now = [&] { return now; };
    s.sleep = [&](std::chrono::milliseconds d) { now += d; };
    s.log = [&](const std::string& line) { log.push_back(line); };
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;

    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(link.Put(day, Record(i), error));
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(link.Sent(), 3u);

    // The server goes away; the next record finds the connection closed.
    ASSERT_TRUE(server->WaitForRecords(3));
    server.reset();
    for (int i = 4; i <= 9; ++i)
        ASSERT_TRUE(link.Put(day, Record(i), error));
    EXPECT_FALSE(link.Connected());
    EXPECT_EQ(link.Held(), 5u);
    EXPECT_EQ(link.Dropped(), 1u); // record 4, the oldest
    EXPECT_EQ(link.NextAttempt() - now, std::chrono::milliseconds(1000));

    // Still away: the pause doubles, and nothing is tried before it is over.
    now += std::chrono::milliseconds(1000);
    link.Pump();
    EXPECT_EQ(link.NextAttempt() - now, std::chrono::milliseconds(2000));

    server = std::make_unique<Server>(dir.Path(), port);
    now += std::chrono::milliseconds(1999);
    link.Pump();
    EXPECT_FALSE(link.Connected());
    now += std::chrono::milliseconds(1);
    link.Pump();
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(link.Held(), 0u);

    EXPECT_FALSE(link.Close(error)); // one record was lost, and it says so
    EXPECT_NE(error.find("1 dropped"), std::string::npos) << error;
    bool toldDrop = false;
    for (const std::string& line : log)
        toldDrop = toldDrop || line.find("dropped the oldest") != std::string::npos;
    EXPECT_TRUE(toldDrop);

    // A file before the outage, one after: every record but the dropped one.
    const std::vector<wxString> files = LogFiles(dir.Path());
    std::string all;
    for (const std::string& line : log)
        all += line + '\n';
    ASSERT_EQ(files.size(), 2u) << all;
    std::vector<std::string> texts;
    for (const wxString& f : files)
        for (const auto& r : rectest::ReadLog(f).records)
            texts.push_back(r.second);
    const std::vector<std::string> expected = {"-11.0", "-12.0", "-13.0", "-15.0", "-16.0", "-17.0", "-18.0", "-19.0"};
    EXPECT_EQ(texts, expected);
}

TEST(ServerLink, GivesUpHeldRecordsAfterItsLastAttempts)
{
    TempDir dir;
    int port = 0;
    {
        Server probe(dir.Path(), 0); // a port nobody listens on afterwards
        port = probe.Port();
    }
    SteadyTime now{};
    ServerLinkSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.intro = rectest::StudioIntro("Gone");
    s.intro.types = {4};
    s.intro.valuesPerType = 1;
    s.closeAttempts = 4;
    s.now = [&] { return now; };
    std::vector<std::chrono::milliseconds> waits;
    s.sleep = [&](std::chrono::milliseconds d) {
        waits.push_back(d);
        now += d;
    };
    ServerLink link(s);
    std::string error;
    link.Put(wxDateTime(1, wxDateTime::Mar, 2010), Record(1), error);
    EXPECT_FALSE(link.Close(error));
    EXPECT_NE(error.find("1 records not sent"), std::string::npos) << error;
    const std::vector<std::chrono::milliseconds> expected = {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                             std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
    EXPECT_EQ(waits, expected);
}

// A steady clock as a sleep really behaves: time passes while the link
// works, and a sleep may end a little early or late.
struct RoughClock
{
    SteadyTime now{};
    int sleeps = 0;
    std::function<void()> onSleep;
    ServerLinkSettings Apply(ServerLinkSettings s)
    {
        s.now = [this] {
            now += std::chrono::microseconds(3);
            return now;
        };
        s.sleep = [this](std::chrono::milliseconds d) {
            now += d + (++sleeps % 2 ? -std::chrono::microseconds(600) : std::chrono::microseconds(2500));
            if (onSleep)
                onSleep();
        };
        return s;
    }
};

TEST(ServerLink, AtTheEndOfTheInputEveryClosingAttemptIsMadeAndNothingDeliverableIsLost)
{
    // The server never comes back, or comes back before the sixth of the
    // eight attempts at the end of the input (about a minute in).
    for (const bool comesBack : {false, true})
    {
        SCOPED_TRACE(comesBack ? "server comes back" : "server stays away");
        TempDir dir;
        int port = 0;
        {
            Server probe(dir.Path(), 0);
            port = probe.Port();
        }
        RoughClock clock;
        std::unique_ptr<Server> server;
        clock.onSleep = [&] {
            if (comesBack && !server && clock.now - SteadyTime{} > std::chrono::seconds(40))
                server = std::make_unique<Server>(dir.Path(), port);
        };
        ServerLinkSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.intro = rectest::StudioIntro("Late");
        s.intro.types = {4};
        s.intro.valuesPerType = 1;
        int refused = 0;
        s.log = [&](const std::string& line) { refused += line.starts_with("cannot connect") ? 1 : 0; };
        ServerLink link(clock.Apply(s));
        const wxDateTime day(1, wxDateTime::Mar, 2010);
        std::string error;
        for (int i = 1; i <= 50; ++i)
            link.Put(day, Record(i), error);
        ASSERT_EQ(refused, 1); // the first record's attempt; the rest wait for the pause

        const bool closed = link.Close(error);
        if (comesBack)
        {
            EXPECT_TRUE(closed) << error;
            EXPECT_EQ(refused, 1 + 5);
            const std::vector<wxString> files = LogFiles(dir.Path());
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(rectest::ReadLog(files[0]).count, 50);
        }
        else
        {
            EXPECT_FALSE(closed);
            EXPECT_NE(error.find("50 records not sent"), std::string::npos) << error;
            EXPECT_EQ(refused, 1 + 8);
            // 1 + 2 + 4 + 8 + 16 + 30 + 30 + 30 s: about two minutes.
            EXPECT_GT(clock.now - SteadyTime{}, std::chrono::seconds(120));
            EXPECT_LT(clock.now - SteadyTime{}, std::chrono::seconds(125));
        }
    }
}

// Audio as a capture device gives it: what the wall clock says has come,
// with a buffer of two seconds; what a reader too late for that loses is
// counted.
class CaptureSource : public AudioSource
{
public:
    CaptureSource(int rate, double seconds) : m_rate(rate), m_total((long long)(seconds * rate)) {}
    std::size_t Read(float* out, std::size_t frames) override
    {
        for (;;)
        {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            const long long due = std::min(m_total, (long long)(elapsed * m_rate));
            if (due - m_delivered > 2 * m_rate)
            {
                lost += due - m_delivered - 2 * m_rate;
                m_delivered = due - 2 * m_rate;
            }
            if (due > m_delivered)
            {
                const std::size_t n = std::size_t(std::min<long long>((long long)frames, due - m_delivered));
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = 0.1f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(m_delivered + (long long)i) / m_rate));
                m_delivered += (long long)n;
                return n;
            }
            if (m_delivered >= m_total)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int SampleRate() const override { return m_rate; }
    int Channels() const override { return 1; }
    long long lost = 0;

private:
    int m_rate;
    long long m_total;
    long long m_delivered = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

TEST(ServerLink, AServerThatAcceptsAndNeverAnswersDoesNotHoldUpTheMeasurement)
{
    // A listening socket nobody reads: the kernel completes every connection
    // and the introduction is never answered.
    const int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mute, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(mute, 16), 0);
    ASSERT_EQ(getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    TempDir dir;
    std::mutex logLock;
    std::string log;
    ServerLinkSettings s;
    s.host = "127.0.0.1";
    s.port = ntohs(addr.sin_port);
    s.intro = MeterIntroduction("Live", 48000, MeterFormat());
    s.closeAttempts = 0;
    s.ownThread = true;
    s.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logLock);
        log += line + '\n';
    };
    ServerLink link(s);
    LogDirSink output(dir.Path(), MeterIntroduction("Live", 48000, MeterFormat()));

    // Eight seconds live: the link's attempts wait 5 s for an answer each.
    CaptureSource source(48000, 8.0);
    MeterRunOptions options;
    options.live = true;
    MeterRunResult result;
    EXPECT_FALSE(RunMeter(source, {&output, &link}, options, result)); // the link gave its records up
    close(mute);

    EXPECT_EQ(source.lost, 0);
    EXPECT_NE(log.find("no answer"), std::string::npos) << log;
    EXPECT_EQ(link.Sent(), 0u);
    // The log file has a record for every second, one after the other.
    const std::vector<wxString> files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    const auto records = rectest::ReadLog(files[0]).records;
    ASSERT_EQ(records.size(), 8u);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(TimeOfDayMs(records[i].first) - TimeOfDayMs(records[i - 1].first), 1000) << i;
}

TEST(ServerLink, ServerAddresses)
{
    const struct
    {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"localhost", true, "localhost", 50001},  {"studio:6000", true, "studio", 6000},
        {"[::1]:6001", true, "::1", 6001},         {"[::1]", true, "::1", 50001},
        {"host:", false, "", 0},                   {"host:0", false, "", 0},
        {"host:65536", false, "", 0},              {":5000", false, "", 0},
        {"host:50x", false, "", 0},
    };
    for (const auto& c : cases)
    {
        std::string host;
        int port = 50001;
        EXPECT_EQ(ParseServerAddress(c.text, host, port), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ServerLink, TheSecretComesFromAFileOrTheEnvironmentAndIsNeverShown)
{
    const std::string secret = "correct-horse-battery";
    TempDir dir;
    Server server(dir.Path(), 0, HashSecret(secret));
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    WriteWav(dir.File("tone.wav"), 48000, 2, Tones(48000, 2, {{2.0, -20.0}}));
    const std::string wav = dir.File("tone.wav").utf8_string();
    WriteBytes(dir.File("secret.txt"), std::vector<unsigned char>(secret.begin(), secret.end()));

    const MeterOutput fromFile =
        RunMeterTool({wav, "--server", address, "--name", "Secret1", "--secret-file", dir.File("secret.txt").utf8_string()});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    MeterOutput fromEnv;
    {
        ScopedEnv env(METER_SECRET_ENV, wxString::FromUTF8(secret));
        fromEnv = RunMeterTool({wav, "--server", address, "--name", "Secret2"});
    }
    EXPECT_EQ(fromEnv.status, 0) << fromEnv.err;
    EXPECT_EQ(LogFiles(dir.Path()).size(), 2u);

    // A wrong secret is refused, and neither it nor the right one is logged.
    SteadyTime now{};
    std::string log;
    ServerLinkSettings s;
    s.host = "127.0.0.1";
    s.port = server.Port();
    s.intro = rectest::StudioIntro("Secret3");
    s.intro.types = {4};
    s.intro.valuesPerType = 1;
    s.intro.secret = "wrong-guess";
    s.now = [&] { return now; };
    s.log = [&](const std::string& line) { log += line + '\n'; };
    ServerLink link(s);
    std::string error;
    link.Put(wxDateTime(1, wxDateTime::Mar, 2010), {rectest::Time(9, 0, 1), "-20.0"}, error);
    EXPECT_FALSE(link.Connected());
    EXPECT_NE(log.find("wrong or missing secret"), std::string::npos) << log;
    for (const std::string& text : {log, fromFile.out, fromFile.err, fromEnv.out, fromEnv.err})
    {
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(text.find("wrong-guess"), std::string::npos);
    }
}

// `ldfserver --headless` in a child process; its port read from its first
// log line.
class HeadlessChild
{
public:
    explicit HeadlessChild(const TempDir& logs)
    {
        int errPipe[2];
        if (pipe(errPipe) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(errPipe[0]);
            setenv("XDG_CONFIG_HOME", m_config.Path().utf8_string().c_str(), 1);
            std::ostringstream out;
            std::istringstream in;
            rectest::FdStreamBuf buf(errPipe[1]);
            std::ostream err(&buf);
            _exit(RunHeadless({"--port", "0", "--address", "127.0.0.1", "--log-dir", logs.Path().utf8_string()},
                              logs.File("ldfserver").utf8_string(), in, out, err));
        }
        close(errPipe[1]);
        std::string seen;
        char c;
        while (m_port == 0 && read(errPipe[0], &c, 1) == 1)
        {
            seen += c;
            const std::size_t at = seen.find("listening on 127.0.0.1:");
            if (c == ',' && at != std::string::npos)
                m_port = std::atoi(seen.c_str() + at + 23);
        }
        // Open until the end: the server's next log line would meet a closed
        // pipe and end it.
        m_errPipe = errPipe[0];
    }
    ~HeadlessChild()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_errPipe >= 0)
            close(m_errPipe);
    }
    int Port() const { return m_port; }

private:
    TempDir m_config;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_errPipe = -1;
};

std::string Stats(const std::vector<wxString>& files)
{
    std::vector<std::string> args = {"stats"};
    for (const wxString& f : files)
        args.push_back(f.utf8_string());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunLdfTool(args, out, err), 0) << err.str();
    return out.str();
}

TEST(ServerLink, AProgrammeSentToTheServerReadsAsTheSameProgrammeWrittenDirectly)
{
    TempDir work;
    TempDir serverLogs;
    // Three minutes of levels changing every few seconds, in 5.1.
    std::vector<Tone> programme;
    for (int i = 0; i < 45; ++i)
        programme.push_back({4.0, -40.0 + (i * 7) % 31, 200.0 + 50.0 * (i % 9)});
    WriteWav(work.File("programme.wav"), 48000, 6,
             Tones(48000, 6, programme, {-3.0, -3.0, 0.0, -10.0, -6.0, -6.0}));
    wxMkdir(work.File("direct"));

    HeadlessChild server(serverLogs);
    ASSERT_GT(server.Port(), 0);
    const std::vector<std::string> common = {work.File("programme.wav").utf8_string(), "--name", "Studio1",
                                             "--start", "2010-03-01 08:30:00"};
    std::vector<std::string> sent = common;
    sent.insert(sent.end(), {"--server", "127.0.0.1:" + std::to_string(server.Port())});
    const MeterOutput viaServer = RunMeterTool(sent);
    ASSERT_EQ(viaServer.status, 0) << viaServer.err;
    std::vector<std::string> written = common;
    written.insert(written.end(), {"--output", work.File("direct").utf8_string()});
    const MeterOutput direct = RunMeterTool(written);
    ASSERT_EQ(direct.status, 0) << direct.err;

    const std::vector<wxString> serverFiles = LogFiles(serverLogs.Path());
    const std::vector<wxString> directFiles = LogFiles(work.File("direct"));
    ASSERT_EQ(serverFiles.size(), 1u);
    ASSERT_EQ(directFiles.size(), 1u);
    EXPECT_EQ(wxFileName(serverFiles[0]).GetFullName(), wxFileName(directFiles[0]).GetFullName());
    EXPECT_EQ(rectest::ReadLog(serverFiles[0]).count, 180);
    const std::string stats = Stats(serverFiles);
    EXPECT_EQ(stats, Stats(directFiles));
    EXPECT_NE(stats.find("EBU-I"), std::string::npos);
    EXPECT_EQ(viaServer.out, direct.out);
    // And the files are the same, byte for byte.
    EXPECT_EQ(ReadBytes(serverFiles[0]), ReadBytes(directFiles[0]));
}

} // namespace
