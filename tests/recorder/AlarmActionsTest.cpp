#include "TestFiles.h"
#include "WebhookReceiver.h"
#include "recorder/AlarmActions.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using alarmtest::Receiver;
using alarmtest::WaitUntil;

// Lines logged from another thread.
struct LogLines
{
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    bool Has(const std::string& part)
    {
        for (const std::string& l : Get())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// A free port on the loopback that refuses connections while nobody takes it.
int RefusingPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

AlarmEvent Event(bool raised, const std::string& client = "Studio1")
{
    AlarmEvent e;
    e.kind = AlarmKind::Silence;
    e.client = client;
    e.raised = raised;
    e.at = 1'765'620'000'123LL;
    e.since = 1'765'619'970'000LL;
    e.value = -80.0;
    e.threshold = -60.0;
    e.unit = "LUFS";
    e.text = client + ": silence, \"quoted\"\n";
    return e;
}

WebhookOptions Quick(const std::string& url)
{
    WebhookOptions o;
    o.url = url;
    o.attempts = 1000000;
    o.firstBackoff = 10ms;
    o.maxBackoff = 100ms;
    return o;
}

} // namespace

TEST(AlarmJson, HoldsTheFieldsEscaped)
{
    EXPECT_EQ(AlarmJson(Event(true), "box-1"),
              "{\"alarm\":\"silence\",\"client\":\"Studio1\",\"state\":\"raised\","
              "\"time\":\"2025-12-13T10:00:00.123Z\",\"since\":\"2025-12-13T09:59:30.000Z\","
              "\"value\":-80.0,\"threshold\":-60.0,\"unit\":\"LUFS\","
              "\"text\":\"Studio1: silence, \\\"quoted\\\"\\n\",\"server\":\"box-1\"}");
}

// A receiver that is down at first, then fails once with 500: every document
// arrives, once each once it has been answered with 200, in the order posted.
TEST(AlarmWebhook, RetriesWhileTheReceiverIsDownAndDeliversEachOnceInOrder)
{
    LogLines log;
    const int port = RefusingPort();
    AlarmWebhook hook(Quick("http://127.0.0.1:" + std::to_string(port) + "/hook"),
                      [&](const std::string& l) { log.Add(l); });
    hook.Post("{\"n\":1}");
    hook.Post("{\"n\":2}");
    hook.Post("{\"n\":3}");
    ASSERT_TRUE(WaitUntil([&] { return hook.Stats().retries >= 3; }));
    EXPECT_EQ(hook.Stats().delivered, 0u);

    Receiver receiver(Receiver::Answer, port, 1);
    ASSERT_TRUE(WaitUntil([&] { return hook.Stats().delivered == 3; }));
    EXPECT_EQ(receiver.Bodies(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
    EXPECT_EQ(hook.Stats().failed, 0u);
    EXPECT_EQ(hook.Stats().dropped, 0u);
}

// A receiver that takes the post and never answers: the try times out and is
// repeated; posting meanwhile returns at once and the queue stays bounded;
// the webhook ends while a transfer hangs.
TEST(AlarmWebhook, HangingReceiverTimesOutAndNeverHoldsUpThePoster)
{
    LogLines log;
    Receiver receiver(Receiver::Hang);
    WebhookOptions o = Quick(receiver.Url());
    o.timeout = 200ms;
    o.queueLimit = 8;
    o.drain = 0ms; // nothing more is tried at the end
    {
        AlarmWebhook hook(o, [&](const std::string& l) { log.Add(l); });
        hook.Post("{\"n\":0}");
        ASSERT_TRUE(WaitUntil([&] { return receiver.Bodies().size() >= 2; }));
        for (int i = 1; i <= 1000; ++i)
            hook.Post("{\"n\":" + std::to_string(i) + "}");
        EXPECT_EQ(hook.Stats().dropped, 1001u - 8u);
        EXPECT_EQ(hook.Stats().delivered, 0u);
        EXPECT_TRUE(log.Has("queue full"));
    }
    for (const std::string& body : receiver.Bodies())
        EXPECT_EQ(body, "{\"n\":0}");

    // With few tries it gives up, says so, and takes the next.
    o.attempts = 2;
    AlarmWebhook giving(o, [&](const std::string& l) { log.Add(l); });
    giving.Post("{\"n\":1}");
    ASSERT_TRUE(WaitUntil([&] { return giving.Stats().failed == 1; }));
    EXPECT_TRUE(log.Has("gave up on an alarm after 2 tries"));
}

// Ending the webhook gives what is queued its chance: behind a receiver that
// answers slowly every document arrives, in order; what the drain time does
// not see delivered is logged with its number, not lost without a word.
TEST(AlarmWebhook, EndingDeliversTheQueueOrSaysHowManyWereDropped)
{
    const struct
    {
        Receiver::Mode mode;
        std::chrono::milliseconds drain;
        bool allArrive;
        const char* logged;
    } cases[] = {
        {Receiver::Slow, 5s, true, nullptr},
        {Receiver::Hang, 300ms, false, "webhook: stopping, 5 alarms dropped unsent"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode == Receiver::Slow ? "slow receiver" : "hanging receiver");
        LogLines log;
        Receiver receiver(c.mode);
        WebhookOptions o = Quick(receiver.Url());
        o.drain = c.drain;
        std::vector<std::string> posted;
        {
            AlarmWebhook hook(o, [&](const std::string& l) { log.Add(l); });
            for (int i = 1; i <= 5; ++i)
            {
                posted.push_back("{\"n\":" + std::to_string(i) + "}");
                hook.Post(posted.back());
            }
        }
        if (c.allArrive)
        {
            EXPECT_EQ(receiver.Bodies(), posted);
            EXPECT_FALSE(log.Has("dropped"));
        }
        else
            EXPECT_TRUE(log.Has(c.logged));
    }
}

// A full queue never pushes out the document being sent: it may yet be
// delivered, and each document is counted once, delivered or dropped.
TEST(AlarmWebhook, FullQueueKeepsTheDocumentBeingSentAndCountsEachOnce)
{
    LogLines log;
    Receiver receiver(Receiver::Slow);
    WebhookOptions o = Quick(receiver.Url());
    o.queueLimit = 1;
    AlarmWebhook hook(o, [&](const std::string& l) { log.Add(l); });
    hook.Post("{\"n\":1}");
    ASSERT_TRUE(WaitUntil([&] { return receiver.Bodies().size() == 1; }));
    hook.Post("{\"n\":2}");
    hook.Post("{\"n\":3}");
    ASSERT_TRUE(WaitUntil([&] { return hook.Stats().delivered >= 2; }));
    EXPECT_EQ(receiver.Bodies(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}));
    EXPECT_EQ(hook.Stats().delivered, 2u);
    EXPECT_EQ(hook.Stats().dropped, 1u);
    EXPECT_EQ(hook.Stats().failed, 0u);
}

namespace
{

// A script that writes each argument and the environment into files, then
// says something on both outputs and exits with `status`.
std::string Script(const wxString& dir, const std::string& body)
{
    const std::string path = wxFileName(dir, "alarm.sh").GetFullPath().utf8_string();
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Whatever the text holds, the command gets it as one argument each, byte
// for byte: no shell takes it apart.
TEST(AlarmCommand, GetsArgumentsAndEnvironmentUnmangledAndItsOutputLogged)
{
    TempDir dir;
    const std::string out = wxFileName(dir.Path(), "args").GetFullPath().utf8_string();
    const std::string env = wxFileName(dir.Path(), "env").GetFullPath().utf8_string();
    const std::string path = Script(dir.Path(), "printf '%s\\0' \"$@\" > '" + out + "'\nenv > '" + env +
                                                    "'\necho said on stdout\necho said on stderr >&2\nexit 3\n");
    LogLines log;
    AlarmCommand command({path}, [&](const std::string& l) { log.Add(l); });
    AlarmEvent e = Event(true, "-rf");
    e.text = "$(touch pwned); `touch pwned` 'quote' \"dq\" *\nline two \\ end";
    command.Run(AlarmArguments(e), AlarmEnvironment(e, "box-1"));
    ASSERT_TRUE(WaitUntil([&] { return log.Has("exited with status 3"); }));

    std::vector<std::string> args;
    const std::string all = ReadAll(out);
    for (std::size_t start = 0; start < all.size();)
    {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(args, AlarmArguments(e));
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "raised");
    EXPECT_EQ(args[2], "-rf");
    EXPECT_EQ(args[8], e.text);
    EXPECT_FALSE(wxFileName::FileExists(wxFileName(dir.Path(), "pwned").GetFullPath()));
    EXPECT_FALSE(wxFileName::FileExists("pwned"));
    const std::string environment = ReadAll(env);
    EXPECT_NE(environment.find("LDF_ALARM=silence\n"), std::string::npos);
    EXPECT_NE(environment.find("LDF_ALARM_CLIENT=-rf\n"), std::string::npos);
    EXPECT_NE(environment.find("LDF_SERVER=box-1\n"), std::string::npos);
    EXPECT_TRUE(log.Has("alarm command: said on stdout"));
    EXPECT_TRUE(log.Has("alarm command: said on stderr"));
    EXPECT_EQ(command.Stats().runs, 1u);
    EXPECT_EQ(command.Stats().failed, 1u);
}

// Past its time limit the command is killed, with what it left running in
// the background; a program that is not there is said so. The next run
// still runs.
TEST(AlarmCommand, KilledAtItsLimitAndMissingProgramReported)
{
    TempDir dir;
    const std::string marker = wxFileName(dir.Path(), "ran").GetFullPath().utf8_string();
    const std::string path =
        Script(dir.Path(), "if [ \"$1\" = cleared ]; then touch '" + marker + "'; exit 0; fi\nsleep 1000 &\nexec sleep 1000\n");
    LogLines log;
    CommandOptions o{path};
    o.limit = 300ms;
    AlarmCommand command(o, [&](const std::string& l) { log.Add(l); });
    command.Run(AlarmArguments(Event(true)), {});
    command.Run(AlarmArguments(Event(false)), {});
    ASSERT_TRUE(WaitUntil([&] { return wxFileName::FileExists(marker); }));
    EXPECT_TRUE(log.Has("killed after"));
    EXPECT_EQ(command.Stats().runs, 2u);

    AlarmCommand missing({wxFileName(dir.Path(), "nothing-here").GetFullPath().utf8_string()},
                         [&](const std::string& l) { log.Add(l); });
    missing.Run({}, {});
    ASSERT_TRUE(WaitUntil([&] { return log.Has("cannot start: No such file or directory"); }));
}

// A command that closes its output and goes on is still held to its limit:
// killed, reaped and reported; the next run runs.
TEST(AlarmCommand, KilledAtItsLimitAfterClosingItsOutput)
{
    TempDir dir;
    const std::string marker = wxFileName(dir.Path(), "ran").GetFullPath().utf8_string();
    const std::string pidFile = wxFileName(dir.Path(), "pid").GetFullPath().utf8_string();
    const std::string path = Script(dir.Path(), "if [ \"$1\" = cleared ]; then touch '" + marker +
                                                    "'; exit 0; fi\necho $$ > '" + pidFile +
                                                    "'\nexec >/dev/null 2>&1\nexec sleep 90\n");
    LogLines log;
    CommandOptions o{path};
    o.limit = 300ms;
    AlarmCommand command(o, [&](const std::string& l) { log.Add(l); });
    command.Run(AlarmArguments(Event(true)), {});
    command.Run(AlarmArguments(Event(false)), {});
    ASSERT_TRUE(WaitUntil([&] { return log.Has("killed after"); }));
    const pid_t pid = pid_t(std::stol(ReadAll(pidFile)));
    EXPECT_NE(::kill(pid, 0), 0) << "still running";
    ASSERT_TRUE(WaitUntil([&] { return wxFileName::FileExists(marker); }));
    EXPECT_EQ(command.Stats().runs, 2u);
    EXPECT_EQ(command.Stats().failed, 1u);
}

// A descriptor the server left open without close-on-exec (a socket, a
// file) does not reach the command.
TEST(AlarmCommand, GetsNoDescriptorOfTheServer)
{
    TempDir dir;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    // Above the shell's own: it keeps the script open at 10 or so.
    const int fd = ::fcntl(null, F_DUPFD, 40);
    ::close(null);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    const std::string path = Script(dir.Path(), "if [ -e /proc/$$/fd/" + n + " ]; then echo has " + n +
                                                    "; else echo has not " + n + "; fi\n");
    LogLines log;
    AlarmCommand command({path}, [&](const std::string& l) { log.Add(l); });
    command.Run({}, {});
    ASSERT_TRUE(WaitUntil([&] { return log.Has("alarm command: has"); }));
    EXPECT_TRUE(log.Has("alarm command: has not " + n));
    ::close(fd);
}

// A full queue drops its oldest run and says so; at the end the command
// under way is killed and the runs still queued are not made, said with
// their number.
TEST(AlarmCommand, FullQueueAndEndAreLogged)
{
    TempDir dir;
    const std::string started = wxFileName(dir.Path(), "started").GetFullPath().utf8_string();
    const std::string path = Script(dir.Path(), "touch '" + started + "'\nexec sleep 1000\n");
    LogLines log;
    CommandOptions o{path};
    o.queueLimit = 2;
    {
        AlarmCommand command(o, [&](const std::string& l) { log.Add(l); });
        command.Run({"1"}, {});
        ASSERT_TRUE(WaitUntil([&] { return wxFileName::FileExists(started); }));
        command.Run({"2"}, {});
        command.Run({"3"}, {});
        command.Run({"4"}, {});
        EXPECT_EQ(command.Stats().dropped, 1u);
        EXPECT_TRUE(log.Has("queue full, the oldest run was dropped (1 so far)"));
    }
    EXPECT_TRUE(log.Has("ended: the server is stopping"));
    EXPECT_TRUE(log.Has(": stopping, 2 queued runs not made"));
}
