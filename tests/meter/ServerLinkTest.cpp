// The meter's connection to the recording server on the loopback: records
// held through an outage and sent when the server is back, the bound of the
// buffer, the growing pause between attempts (on an injected clock, so that
// nothing waits), and a whole programme sent to a headless server.

#include "MeterFixtures.h"
#include "meter/LogDirSink.h"
#include "meter/MeterRun.h"
#include "meter/ServerLink.h"
#include "server/HeadlessMain.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"
#include "recorder/RecorderFixtures.h"
#include "LdfTool.h"

#include <wx/filename.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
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

// Pumps a link without a thread of its own until the server has
// acknowledged what it holds, or the connection ends.
void AwaitAcknowledgements(ServerLink& link)
{
    while (link.Held() > 0 && link.Connected())
        link.WaitForServer(std::chrono::seconds(5));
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
    // Held until the server says it has them.
    EXPECT_EQ(link.Held(), 3u);
    AwaitAcknowledgements(link);
    EXPECT_EQ(link.Held(), 0u);
    EXPECT_EQ(link.Acknowledged(), 3u);

    // The server goes away; the next record finds the connection closed.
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
    AwaitAcknowledgements(link);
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
    EXPECT_NE(error.find("acknowledged 0 of 1 records"), std::string::npos) << error;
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
            EXPECT_NE(error.find("acknowledged 0 of 50 records"), std::string::npos) << error;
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
    explicit HeadlessChild(const TempDir& logs, int port = 0) : HeadlessChild(logs.Path(), port) {}
    HeadlessChild(const wxString& logs, int port)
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
            _exit(RunHeadless({"--port", std::to_string(port), "--address", "127.0.0.1", "--log-dir", logs.utf8_string()},
                              m_config.File("ldfserver").utf8_string(), in, out, err));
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
    pid_t Pid() const { return m_pid; }
    // Kills it as a crash would, and waits until it is gone.
    void Kill()
    {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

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
    // The same closing line, and the server's word on every record.
    EXPECT_EQ(viaServer.out, direct.out + "Studio1: the server acknowledged 180 of 180 records\n");
    // And the files are the same, byte for byte.
    EXPECT_EQ(ReadBytes(serverFiles[0]), ReadBytes(directFiles[0]));
}

// Records as the meter sends them (three types, ten values each), numbered
// from 10:00:00 on, one a second, each text its own.
MeterRecord Numbered(int i)
{
    std::string text;
    for (int v = 0; v < 30; ++v)
        text += (v ? ";" : "") + std::to_string(-(i / 10 % 90) - v % 3) + "." + std::to_string((i + v) % 10);
    return {rectest::Time(10 + i / 3600, i / 60 % 60, i % 60), text};
}

ServerLinkSettings MeterLink(const std::string& name, int port)
{
    ServerLinkSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.intro = MeterIntroduction(name, 48000, MeterFormat());
    return s;
}

// Every record of the log files in `dirs`, sorted by time; a record in two
// files is there twice.
std::vector<std::pair<long long, std::string>> StoredRecords(const std::vector<wxString>& dirs)
{
    std::vector<std::pair<long long, std::string>> all;
    for (const wxString& dir : dirs)
        for (const wxString& f : LogFiles(dir))
            for (const auto& [time, text] : rectest::ReadLog(f).records)
                all.push_back({TimeOfDayMs(time), text});
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::pair<long long, std::string>> Expected(int from, int to)
{
    std::vector<std::pair<long long, std::string>> all;
    for (int i = from; i < to; ++i)
        all.push_back({TimeOfDayMs(Numbered(i).time), Numbered(i).values});
    return all;
}

struct LogLines
{
    std::mutex lock;
    std::string text;
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> l(lock);
            text += line + '\n';
        };
    }
    std::string Get()
    {
        std::lock_guard<std::mutex> l(lock);
        return text;
    }
};

// A clock that moves only when the link sleeps.
struct SteppedClock
{
    SteadyTime now{};
    ServerLinkSettings Apply(ServerLinkSettings s)
    {
        s.now = [this] { return now; };
        s.sleep = [this](std::chrono::milliseconds d) { now += d; };
        return s;
    }
};

TEST(ServerLinkLosesNothing, ADiskThatFillsUpKeepsEveryRecordUntilThereIsRoom)
{
    TempDir dir;
    const wxString full = dir.File("full");
    const wxString moved = dir.File("moved");
    ASSERT_TRUE(wxMkdir(full));
    ASSERT_TRUE(wxMkdir(moved));
    if (mount("tmpfs", full.utf8_string().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small tmpfs for the full disk needs root: " << std::strerror(errno);
    struct Unmount
    {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{full.utf8_string()};

    Server server(full, 0);
    SteadyTime now{};
    int sleeps = 0;
    LogLines log;
    ServerLinkSettings s = MeterLink("Full", server.Port());
    s.closeAttempts = 6;
    s.now = [&] { return now; };
    s.sleep = [&](std::chrono::milliseconds d) {
        now += d;
        // The operator makes room after the meter's second attempt at the
        // end: the files go to another disk.
        if (++sleeps != 2)
            return;
        for (const wxString& f : LogFiles(full))
        {
            EXPECT_TRUE(wxRenameFile(f, wxFileName(moved, wxFileName(f).GetFullName()).GetFullPath()));
        }
    };
    s.log = log.Sink();
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;
    for (int i = 0; i < 600; ++i)
        link.Put(day, Numbered(i), error);
    AwaitAcknowledgements(link);

    // The disk filled: what the server has is acknowledged, the rest is held.
    EXPECT_NE(log.Get().find("No space left on device"), std::string::npos) << log.Get();
    EXPECT_FALSE(link.Connected());
    const unsigned long long before = link.Acknowledged();
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 600u);
    EXPECT_EQ(link.Held(), 600u - before);
    EXPECT_EQ(StoredRecords({full}), Expected(0, int(before)));

    EXPECT_TRUE(link.Close(error)) << error << '\n' << log.Get();
    EXPECT_EQ(sleeps, 2); // refused once more, then recorded
    EXPECT_EQ(link.Summary(), "the server acknowledged 600 of 600 records");
    EXPECT_EQ(StoredRecords({full, moved}), Expected(0, 600));
}

TEST(ServerLinkLosesNothing, AServerKilledMidwayLosesNoRecordAndRecordsNoneTwice)
{
    TempDir logs;
    int port = 0;
    {
        Server probe(logs.Path(), 0);
        port = probe.Port();
    }
    auto server = std::make_unique<HeadlessChild>(logs, port);
    ASSERT_EQ(server->Port(), port);
    LogLines log;
    ServerLinkSettings s = MeterLink("Crash", port);
    s.ownThread = true;
    s.firstRetry = std::chrono::milliseconds(50);
    s.longestRetry = std::chrono::milliseconds(200);
    s.timeout = std::chrono::milliseconds(1000);
    s.log = log.Sink();
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;
    const auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };

    // Written, acknowledged or not when the server dies.
    for (int i = 0; i < 200; ++i)
        link.Put(day, Numbered(i), error);
    ASSERT_TRUE(waitFor([&] { return StoredRecords({logs.Path()}).size() == 200; }));
    // Sent into a server that no longer reads, then killed with them.
    kill(server->Pid(), SIGSTOP);
    for (int i = 200; i < 300; ++i)
        link.Put(day, Numbered(i), error);
    ASSERT_TRUE(waitFor([&] { return link.Sent() >= 300; }));
    server->Kill();

    server = std::make_unique<HeadlessChild>(logs, port);
    ASSERT_EQ(server->Port(), port);
    for (int i = 300; i < 400; ++i)
        link.Put(day, Numbered(i), error);
    EXPECT_TRUE(link.Close(error)) << error << '\n' << log.Get();
    EXPECT_EQ(link.Acknowledged(), 400u);
    EXPECT_EQ(StoredRecords({logs.Path()}), Expected(0, 400));
}

TEST(ServerLinkLosesNothing, TheRecordThatFindsTheLogDirectoryReplacedIsKept)
{
    TempDir dir;
    const wxString logs = dir.File("logs");
    const wxString old = dir.File("logs.old");
    ASSERT_TRUE(wxMkdir(logs));
    Server server(logs, 0);
    SteppedClock clock;
    LogLines log;
    ServerLinkSettings s = clock.Apply(MeterLink("Moved", server.Port()));
    s.log = log.Sink();
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;
    for (int i = 0; i < 20; ++i)
        link.Put(day, Numbered(i), error);
    AwaitAcknowledgements(link);
    ASSERT_EQ(link.Acknowledged(), 20u);

    // The log directory goes, and a file takes its name.
    ASSERT_EQ(::rename(logs.utf8_string().c_str(), old.utf8_string().c_str()), 0);
    WriteBytes(logs, {'x'});
    link.Put(day, Numbered(20), error);
    AwaitAcknowledgements(link);
    EXPECT_NE(log.Get().find("is not a directory"), std::string::npos) << log.Get();
    EXPECT_EQ(link.Held(), 1u);

    // Back as it was: the record goes into the new directory.
    ASSERT_TRUE(wxRemoveFile(logs));
    ASSERT_TRUE(wxMkdir(logs));
    EXPECT_TRUE(link.Close(error)) << error << '\n' << log.Get();
    EXPECT_EQ(StoredRecords({old, logs}), Expected(0, 21));
    EXPECT_EQ(StoredRecords({logs}), Expected(20, 21));
}

// A server as it was before acknowledgements (LDF/1 only), or before input
// faults (LDF/1 and LDF/2): one connection after another, keeping the lines
// it was sent.
class OldServer
{
public:
    explicit OldServer(int newest = 1) : m_newest(newest)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listener, 4);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~OldServer()
    {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    int Port() const { return m_port; }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_lines;
    }

private:
    void Serve()
    {
        for (;;)
        {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string line;
            char c = 0;
            bool introduced = false;
            int version = 0;
            unsigned long long records = 0;
            while (recv(fd, &c, 1, 0) == 1)
            {
                if (c != '\n')
                {
                    line += c;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> l(m_lock);
                    m_lines.push_back(line);
                }
                std::string answer;
                if (!introduced)
                {
                    version = line.starts_with("HELLO LDF/1 ") ? 1 : line.starts_with("HELLO LDF/2 ") ? 2 : 0;
                    introduced = version != 0 && version <= m_newest;
                    answer = introduced ? "OK LDF/" + std::to_string(version) + "\n"
                             : m_newest == 1
                                 ? "ERR unsupported protocol version; this server speaks LDF/1\n"
                                 : "ERR unsupported protocol version; this server speaks LDF/1 and LDF/2\n";
                }
                else if (version == 2)
                    answer = line == "BYE" ? "BYE\n" : "ACK " + std::to_string(++records) + "\n";
                if (!answer.empty())
                    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (!introduced || line == "BYE")
                    break;
                line.clear();
            }
            close(fd);
        }
    }

    int m_newest;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST(ServerLink, FallsBackToAServerThatSpeaksOnlyTheFirstVersion)
{
    // Whoever answers for the server on a plain connection could claim to be
    // old: the secret goes to it only when the meter allows it.
    for (const bool allowed : {false, true})
    {
    SCOPED_TRACE(allowed ? "secret in clear allowed" : "no secret in clear");
    OldServer server;
    SteppedClock clock;
    LogLines log;
    ServerLinkSettings s = clock.Apply(MeterLink("Old", server.Port()));
    s.intro.secret = "shared";
    s.clearSecretToOldServer = allowed;
    s.log = log.Sink();
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;
    for (int i = 0; i < 5; ++i)
        link.Put(day, Numbered(i), error);
    EXPECT_TRUE(link.Close(error)) << error;
    EXPECT_EQ(link.Version(), 1);
    EXPECT_EQ(link.Summary(), "sent 5 of 5 records to a server that speaks only LDF/1 (no acknowledgements)");

    std::vector<std::string> expected = {
        FormatIntroduction([&] {
            Introduction i = s.intro;
            i.version = NEWEST_PROTOCOL;
            i.secret.clear();
            i.date = "2010-03-01";
            return i;
        }()),
        FormatIntroduction([&] {
            Introduction i = s.intro;
            i.date = "2010-03-01";
            if (!allowed)
                i.secret.clear();
            return i;
        }())};
    for (std::string& line : expected)
        line.pop_back();
    for (int i = 0; i < 5; ++i)
    {
        std::string line = FormatRecord(Numbered(i).time, Numbered(i).values);
        line.pop_back();
        expected.push_back(line);
    }
    expected.push_back("BYE");
    EXPECT_EQ(server.Lines(), expected);
    // Said once, not for every connection.
    const std::string said = log.Get();
    const std::size_t at = said.find("the server speaks only LDF/1");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("the server speaks only LDF/1", at + 1), std::string::npos) << said;
    EXPECT_EQ(said.find("shared"), std::string::npos) << said;
    }
}

TEST(ServerLink, ASecondVersionServerGetsAcknowledgedRecordsAndNoInputFaults)
{
    OldServer server(2);
    SteppedClock clock;
    LogLines log;
    ServerLinkSettings s = clock.Apply(MeterLink("Old", server.Port()));
    s.intro.input = "alsa:hw:1,0";
    s.log = log.Sink();
    ServerLink link(s);
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    std::string error;
    for (int i = 0; i < 3; ++i)
    {
        link.Put(day, Numbered(i), error);
        link.Fault({"xrun", 40});
    }
    EXPECT_TRUE(link.Close(error)) << error;
    EXPECT_EQ(link.Version(), 2);
    EXPECT_EQ(link.Summary(), "the server acknowledged 3 of 3 records");

    const std::vector<std::string> lines = server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("HELLO LDF/3 ")) << lines[0];
    EXPECT_NE(lines[0].find(" input=alsa:hw:1,0"), std::string::npos) << lines[0];
    // The old server is not troubled with what it does not know.
    EXPECT_TRUE(lines[1].starts_with("HELLO LDF/2 ")) << lines[1];
    EXPECT_EQ(lines[1].find("input="), std::string::npos) << lines[1];
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("FAULT")) << line;
    EXPECT_EQ(lines.back(), "BYE");
    EXPECT_NE(log.Get().find("does not hear of the input's faults"), std::string::npos) << log.Get();
}

// Self-signed certificates for 127.0.0.1 (subject alternative name), valid
// until 2126, made for these tests only.
const char METER_CERTIFICATE[] = "-----BEGIN CERTIFICATE-----\n"
                                 "MIIBkDCCATagAwIBAgIUNEfyYzufIeULZu8r0ZkgxQ4eRucwCgYIKoZIzj0EAwIw\n"
                                 "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMzIwMDUyOVoYDzIxMjYxMTE5\n"
                                 "MjAwNTI5WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                 "PQMBBwNCAASokzrxEpum/Azgbz3AenZ1Z3p27clZcXBo7JgpVtCjeYeu02Gb/rzR\n"
                                 "jdWDzSDk1rTKYIvpATLOvUOaBGDeVlhmo2QwYjAdBgNVHQ4EFgQUB7j/6M959oaP\n"
                                 "s01Pmei2BszfRfkwHwYDVR0jBBgwFoAUB7j/6M959oaPs01Pmei2BszfRfkwDwYD\n"
                                 "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC\n"
                                 "IAkeyyFXOePoezJ0XoNpZkv5yyWf9Er3YUTKCwh4h5rNAiEAiTd1WuyQZ41v8LCh\n"
                                 "3bPxHsGqeqX0ic6Epdxx8O6334Y=\n"
                                 "-----END CERTIFICATE-----\n";
const char METER_KEY[] = "-----BEGIN PRIVATE KEY-----\n"
                         "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgKirbnLpIgDnbL9qN\n"
                         "qWPjEIKU465fetxjMSbRBkzrM6GhRANCAASokzrxEpum/Azgbz3AenZ1Z3p27clZ\n"
                         "cXBo7JgpVtCjeYeu02Gb/rzRjdWDzSDk1rTKYIvpATLOvUOaBGDeVlhm\n"
                         "-----END PRIVATE KEY-----\n";
const char OTHER_CERTIFICATE[] = "-----BEGIN CERTIFICATE-----\n"
                                 "MIIBjzCCATagAwIBAgIUPynrHVRxubDlQNhrOaaMrjA9Ga4wCgYIKoZIzj0EAwIw\n"
                                 "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMzIwMDUzMFoYDzIxMjYxMTE5\n"
                                 "MjAwNTMwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                 "PQMBBwNCAATkKPrVZ24NatoalfA59KPZcvsF7oNU1jKpvY5xadpKf++2KKjlyN50\n"
                                 "sKsFdHTZfRvn/9KvGTVTL1ExGeIRzxDIo2QwYjAdBgNVHQ4EFgQUZAVfB1fENGtx\n"
                                 "chBRjjC+76Pf2FEwHwYDVR0jBBgwFoAUZAVfB1fENGtxchBRjjC+76Pf2FEwDwYD\n"
                                 "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC\n"
                                 "IG4D8AR6kwBFLti0yY0u8JInjsKKzpkxUTN7KdV8EDFuAiBL9afWhrKv2jI2OoRy\n"
                                 "ZFi5hR4mJN5E35eTQjRZOVTcFA==\n"
                                 "-----END CERTIFICATE-----\n";

TEST(ServerLink, OverTlsOnlyAMeterThatTrustsTheServersCertificateRecords)
{
    TempDir dir;
    const auto write = [&](const char* name, const char* text) {
        WriteBytes(dir.File(name), std::vector<unsigned char>(text, text + std::strlen(text)));
        return dir.File(name).utf8_string();
    };
    const std::string certificate = write("meter.crt", METER_CERTIFICATE);
    const std::string key = write("meter.key", METER_KEY);
    const std::string other = write("other.crt", OTHER_CERTIFICATE);
    const wxString logs = dir.File("logs");
    rectest::RunningRecorder server(logs, [&](RecorderSettings& r) {
        r.tlsCertificate = certificate;
        r.tlsKey = key;
    });
    const wxDateTime day(1, wxDateTime::Mar, 2010);
    const struct
    {
        const char* name;
        bool tls;
        std::string ca;
        const char* said; // by the meter when refused
    } cases[] = {
        {"Trusted", true, certificate, nullptr},
        {"Stranger", true, other, "certificate"},
        {"Plain", false, "", "no answer"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SteppedClock clock;
        LogLines log;
        ServerLinkSettings s = clock.Apply(MeterLink(c.name, server.Port()));
        s.tls.enabled = c.tls;
        s.tls.caFile = c.ca;
        s.timeout = std::chrono::milliseconds(2000);
        s.closeAttempts = 0;
        s.log = log.Sink();
        ServerLink link(s);
        std::string error;
        for (int i = 0; i < 3; ++i)
            link.Put(day, Numbered(i), error);
        const bool closed = link.Close(error);
        EXPECT_EQ(closed, c.said == nullptr) << log.Get();
        if (c.said)
        {
            EXPECT_NE(log.Get().find(c.said), std::string::npos) << log.Get();
        }
    }
    EXPECT_NE(server.Log().find("TLS handshake failed"), std::string::npos) << server.Log();
    const std::vector<wxString> files = LogFiles(logs);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(wxFileName(files[0]).GetFullName().StartsWith("Trusted_"));
    EXPECT_EQ(StoredRecords({logs}), Expected(0, 3));
}

} // namespace
