// The recorder on the loopback: eight clients at once, the limits, who may
// connect, the timeouts, what an unwanted peer can hold, the slow work kept
// off the network thread, and what a killed server leaves on the disk.

#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "protocol/SecretProof.h"
#include "server/HeadlessMain.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"
#include "recorder/ServerSettings.h"

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace rectest;
using asio::ip::tcp;

// A running recorder whose clock stands at 2010-03-01 08:00.
struct Server : RunningRecorder
{
    explicit Server(const wxString& dir, const std::function<void(RecorderSettings&)>& change = {})
        : RunningRecorder(dir, [&](RecorderSettings& s) {
              s.now = [] { return wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0); };
              if (change)
                  change(s);
          })
    {
    }
};

// A blocking client, from `from` when given; a read that hangs ends after
// 30 s instead of never.
class Client
{
public:
    explicit Client(int port, const std::string& to = "127.0.0.1", const std::string& from = "")
    {
        const asio::ip::address address = asio::ip::make_address(to);
        m_socket.open(address.is_v4() ? tcp::v4() : tcp::v6());
        if (!from.empty())
            m_socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        m_socket.connect(tcp::endpoint(address, static_cast<unsigned short>(port)), m_connectError);
        timeval tv{30, 0};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    const asio::error_code& ConnectError() const { return m_connectError; }
    void Send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    // False when the server has closed the connection.
    bool TrySend(const std::string& bytes)
    {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
        return !ec;
    }
    // Whether the server has said something or closed within `ms`.
    bool Readable(int ms)
    {
        pollfd p{m_socket.native_handle(), POLLIN, 0};
        return m_in.size() > 0 || poll(&p, 1, ms) > 0;
    }
    // The next line from the server, or "" at the end of the connection.
    std::string Line()
    {
        asio::error_code ec;
        const std::size_t n = asio::read_until(m_socket, m_in, '\n', ec);
        if (ec && n == 0)
            return std::string();
        std::string line(asio::buffers_begin(m_in.data()), asio::buffers_begin(m_in.data()) + std::ptrdiff_t(n));
        m_in.consume(n);
        return line;
    }
    // Whether the server closes the connection (after any lines).
    bool Closed()
    {
        for (int i = 0; i < 100; ++i)
            if (Line().empty())
                return true;
        return false;
    }

private:
    // One for all: blocking calls need no loop, and a loop's descriptors per
    // client would hide the server's in a count.
    static asio::io_context& Io()
    {
        static asio::io_context io;
        return io;
    }

    tcp::socket m_socket{Io()};
    asio::streambuf m_in;
    asio::error_code m_connectError;
};

// Descriptors open in this process: the clients' ends and the server's.
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Something a fake on the server's worker waits on until the test lets it go.
// It gives up after 20 s (so that a test of a server that never lets the test
// go on still ends) and says so.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool gaveUp = false;

    void Wait()
    {
        std::unique_lock<std::mutex> l(lock);
        entered = true;
        changed.notify_all();
        gaveUp = !changed.wait_for(l, std::chrono::seconds(20), [this] { return open; });
    }
    bool Entered()
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(60), [this] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    bool GaveUp()
    {
        std::lock_guard<std::mutex> l(lock);
        return gaveUp;
    }
};

// `count` records from hour 9 on, `first` the first one's number.
std::string Records(int count, int first = 0)
{
    std::string bytes;
    for (int i = first; i < first + count; ++i)
        bytes += FormatRecord(Time(9 + i / 3600, i / 60 % 60, i % 60), Values(i));
    return bytes;
}

wxArrayString LogFiles(const wxString& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    return files;
}

TEST(Recorder, EightClientsRecordAtOnceAndTheNinthIsRefused)
{
    TempDir dir;
    Server server(dir.Path());
    constexpr int CLIENTS = 8;
    constexpr int RECORDS = 300;

    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < CLIENTS; ++c)
    {
        clients.push_back(std::make_unique<Client>(server.Port()));
        clients.back()->Send(FormatIntroduction(StudioIntro("Meter" + std::to_string(c))));
        ASSERT_EQ(clients.back()->Line(), "OK LDF/1\n");
    }
    Client ninth(server.Port());
    EXPECT_EQ(ninth.Line(), "ERR server full: 8 clients are connected\n");
    EXPECT_TRUE(ninth.Closed());

    // Two clients of one name at once: the second is refused.
    clients[0]->Send(FormatRecord(Time(8, 0, 0), Values(0)));

    // All eight send at the same time, interleaved.
    std::vector<std::thread> senders;
    for (int c = 0; c < CLIENTS; ++c)
    {
        senders.emplace_back([&, c] {
            std::string bytes;
            for (int i = c == 0 ? 1 : 0; i < RECORDS; ++i)
                bytes += FormatRecord(Time(8 + i / 3600, i / 60 % 60, i % 60), Values(i + c));
            clients[std::size_t(c)]->Send(bytes + BYE_LINE);
        });
    }
    for (std::thread& t : senders)
        t.join();
    for (auto& client : clients)
        EXPECT_TRUE(client->Closed());

    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), std::size_t(CLIENTS));
    for (int c = 0; c < CLIENTS; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_EQ(wxFileName(files[std::size_t(c)]).GetFullName(),
                  "Meter" + std::to_string(c) + "_2010-03-01_08-00-00.ldf");
        const ReadBack back = ReadLog(files[std::size_t(c)]);
        EXPECT_TRUE(back.complete);
        ASSERT_EQ(back.records.size(), std::size_t(RECORDS));
        for (int i = 0; i < RECORDS; ++i)
            ASSERT_EQ(back.records[std::size_t(i)].second, Values(i + c)) << "record " << i;
    }
    const std::string log = server.Log();
    EXPECT_NE(log.find("refused 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Meter7 (127.0.0.1:"), std::string::npos) << log;
}

TEST(Recorder, ANameRecordsOnceAndAReconnectStartsASecondFile)
{
    TempDir dir;
    Server server(dir.Path());
    Client first(server.Port());
    first.Send(FormatIntroduction(StudioIntro()) + FormatRecord(Time(9, 0, 0), Values(1)));
    ASSERT_EQ(first.Line(), "OK LDF/1\n");

    Client twin(server.Port());
    twin.Send(FormatIntroduction(StudioIntro()));
    EXPECT_EQ(twin.Line(), "ERR a client named Studio1 is recording already\n");
    EXPECT_TRUE(twin.Closed());

    first.Send(BYE_LINE);
    EXPECT_TRUE(first.Closed());
    Client again(server.Port());
    again.Send(FormatIntroduction(StudioIntro()) + FormatRecord(Time(9, 5, 0), Values(2)) + BYE_LINE);
    EXPECT_EQ(again.Line(), "OK LDF/1\n");
    EXPECT_TRUE(again.Closed());

    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(wxFileName(files[0]).GetFullName(), "Studio1_2010-03-01_09-00-00.ldf");
    EXPECT_EQ(wxFileName(files[1]).GetFullName(), "Studio1_2010-03-01_09-05-00.ldf");
}

TEST(Recorder, WhoMayConnect)
{
    const struct
    {
        const char* name;
        std::string allowed;
        std::string secret;   // the client's
        bool withHash;        // the server asks for "letmein"
        std::string answer;
    } cases[] = {
        {"loopback allowed", "127.0.0.0/8,::1", "", false, "OK LDF/1\n"},
        {"single address", "127.0.0.1", "", false, "OK LDF/1\n"},
        // Closed at once, without a word.
        {"other network", "10.0.0.0/8, 192.168.1.0/24", "", false, ""},
        {"empty list", "", "", false, ""},
        {"secret given", "127.0.0.1", "letmein", true, "OK LDF/1\n"},
        {"secret missing", "127.0.0.1", "", true, "ERR wrong or missing secret\n"},
        {"secret wrong", "127.0.0.1", "letmeout", true, "ERR wrong or missing secret\n"},
    };
    static std::string allowed;
    static std::string hash;
    const std::string stored = HashSecret("letmein");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("letmein"), std::string::npos);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        allowed = c.allowed;
        hash = c.withHash ? stored : std::string();
        TempDir dir;
        Server server(dir.Path(), [](RecorderSettings& s) {
            s.allowedClients = allowed;
            s.secretHash = hash;
        });
        Client client(server.Port());
        Introduction intro = StudioIntro();
        intro.secret = c.secret;
        client.Send(FormatIntroduction(intro));
        EXPECT_EQ(client.Line(), c.answer);
        if (c.answer.empty())
        {
            EXPECT_TRUE(client.Closed());
            EXPECT_NE(server.Log().find("refused 127.0.0.1:"), std::string::npos) << server.Log();
            EXPECT_NE(server.Log().find(": address not allowed"), std::string::npos) << server.Log();
        }
        // The secret never reaches the log.
        if (!c.secret.empty())
        {
            EXPECT_EQ(server.Log().find(c.secret), std::string::npos) << server.Log();
        }
    }

    std::string error;
    EXPECT_TRUE(Recorder::CheckAllowList(" 127.0.0.1 , ::1/128,10.0.0.0/8 ", error)) << error;
    for (const char* bad : {"localhost", "10.0.0.0/33", "::1/129", "1.2.3.4/", "1.2.3.4/x"})
    {
        EXPECT_FALSE(Recorder::CheckAllowList(bad, error)) << bad;
        EXPECT_NE(error.find("not an address or network"), std::string::npos) << error;
    }
}

TEST(Recorder, SilentClientsAreDropped)
{
    TempDir dir;
    Server server(dir.Path(), [](RecorderSettings& s) {
        s.introTimeout = std::chrono::milliseconds(200);
        s.idleTimeout = std::chrono::milliseconds(300);
    });
    Client mute(server.Port());
    EXPECT_EQ(mute.Line(), "ERR no introduction within 0.2 s\n");
    EXPECT_TRUE(mute.Closed());

    // Bytes without an end of line do not buy time: the deadline runs from
    // the accept. The drip goes on until the server speaks.
    Client drip(server.Port());
    bool spoke = false;
    for (int i = 0; i < 500 && !spoke; ++i)
        spoke = !drip.TrySend("H") || drip.Readable(20);
    EXPECT_TRUE(spoke) << "500 bytes, 20 ms apart, kept the connection";
    EXPECT_EQ(drip.Line(), "ERR no introduction within 0.2 s\n");
    EXPECT_TRUE(drip.Closed());

    Client idle(server.Port());
    idle.Send(FormatIntroduction(StudioIntro()) + FormatRecord(Time(9, 0, 0), Values(1)));
    EXPECT_EQ(idle.Line(), "OK LDF/1\n");
    EXPECT_EQ(idle.Line(), "ERR idle: nothing received for 0.3 s\n");
    EXPECT_TRUE(idle.Closed());
    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadLog(files[0]).records.size(), 1u);
}

TEST(Recorder, StoppingClosesEveryFileAndTellsTheClients)
{
    TempDir dir;
    Server server(dir.Path());
    Client client(server.Port());
    client.Send(FormatIntroduction(StudioIntro()) + FormatRecord(Time(9, 0, 0), Values(1)));
    ASSERT_EQ(client.Line(), "OK LDF/1\n");
    // The snapshot shows the client once its record is in.
    std::vector<ClientStatus> status;
    for (int i = 0; i < 1000 && (status.empty() || status[0].records == 0); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = server.Get().Snapshot();
    }
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].name, "Studio1");
    EXPECT_EQ(status[0].file, "Studio1_2010-03-01_09-00-00.ldf");
    EXPECT_EQ(status[0].records, 1u);
    ASSERT_EQ(status[0].levels.size(), 2u);
    EXPECT_EQ(status[0].levels[0].level, -1.0f); // the largest peak of -1 ... -5
    EXPECT_EQ(status[0].levels[1].level, -24.1f); // the newest loudness value

    // Everything the client sent before the stop is written, read or not.
    constexpr int MORE = 3000;
    std::string bytes;
    for (int i = 1; i <= MORE; ++i)
        bytes += FormatRecord(Time(9 + i / 3600, i / 60 % 60, i % 60), Values(i));
    client.Send(bytes);
    server.Stop();
    EXPECT_EQ(client.Line(), "ERR the server is stopping\n");
    EXPECT_TRUE(client.Closed());
    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    const ReadBack back = ReadLog(files[0]);
    EXPECT_TRUE(back.complete);
    ASSERT_EQ(back.records.size(), std::size_t(MORE + 1));
    EXPECT_EQ(back.records.back().second, Values(MORE));
    EXPECT_NE(server.Log().find("stopped listening"), std::string::npos);
}

// Peers hold connections that never introduce themselves (silent, or
// dripping bytes without an end of line); eight meters still get in and
// record. A new connection beyond a bound pushes out the oldest waiting one:
// of its address when that address holds its most, else of all (a meter's
// connection too, while it waits).
TEST(Recorder, ConnectionsThatHaveNotIntroducedThemselvesTakeNoRecordingSlot)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, int>> peers; // in the order they connect
        std::map<std::string, int> waiting;             // at the end
    } cases[] = {
        {"one address beyond its bound",
         {{"127.0.0.2", 2}, {"127.0.0.3", 2}, {"127.0.0.4", MAX_PENDING_PER_ADDRESS + 3}},
         {{"127.0.0.2", 2}, {"127.0.0.3", 2}, {"127.0.0.4", MAX_PENDING_PER_ADDRESS}}},
        // 18 > 16: the first two of .2 go, and one more for the first
        // meter; each meter is in before the next connects.
        {"all beyond the bound", {{"127.0.0.2", 6}, {"127.0.0.3", 6}, {"127.0.0.4", 6}},
         {{"127.0.0.2", 3}, {"127.0.0.3", 6}, {"127.0.0.4", 6}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Server server(dir.Path(), [](RecorderSettings& s) {
            s.allowedClients = "127.0.0.0/8";
            // Longer than the test: the peers are never timed out.
            s.introTimeout = std::chrono::minutes(10);
        });
        std::vector<std::pair<std::string, std::unique_ptr<Client>>> peers;
        for (const auto& [address, count] : c.peers)
            for (int i = 0; i < count; ++i)
            {
                peers.emplace_back(address, std::make_unique<Client>(server.Port(), "127.0.0.1", address));
                ASSERT_FALSE(peers.back().second->ConnectError()) << peers.back().second->ConnectError().message();
                if (i % 2)
                    peers.back().second->TrySend("HELLO LDF/1 na");
            }

        constexpr int RECORDS = 100;
        std::vector<std::unique_ptr<Client>> meters;
        for (int m = 0; m < MAX_CLIENTS; ++m)
        {
            meters.push_back(std::make_unique<Client>(server.Port()));
            meters.back()->Send(FormatIntroduction(StudioIntro("Meter" + std::to_string(m))));
            ASSERT_EQ(meters.back()->Line(), "OK LDF/1\n") << "meter " << m;
        }
        for (auto& meter : meters)
            meter->Send(Records(RECORDS) + BYE_LINE);
        for (auto& meter : meters)
            EXPECT_TRUE(meter->Closed());
        const wxArrayString files = LogFiles(dir.Path());
        ASSERT_EQ(files.size(), std::size_t(MAX_CLIENTS));
        for (const wxString& file : files)
            EXPECT_EQ(ReadLog(file).records.size(), std::size_t(RECORDS)) << file.utf8_string();

        // Those still waiting hear of the stop; the others were pushed out.
        server.Stop();
        std::map<std::string, int> waiting;
        std::size_t pushedOut = 0;
        for (auto& [address, peer] : peers)
        {
            const std::string line = peer->Line();
            if (line == "ERR the server is stopping\n")
                ++waiting[address];
            else if (line == "ERR too many connections waiting for their introduction\n")
                ++pushedOut;
            else
                ADD_FAILURE() << address << ": '" << line << "'";
        }
        EXPECT_EQ(waiting, c.waiting);
        int total = 0;
        for (const auto& [address, n] : waiting)
            total += n;
        EXPECT_EQ(std::size_t(total) + pushedOut, peers.size());
    }
}

// A flood from an address outside the allow-list is closed at the accept,
// without a byte either way; refused peers that are allowed but never read
// nor close keep no more than a few descriptors; a meter records through it
// all without a loss.
TEST(Recorder, RefusedPeersHoldNoDescriptors)
{
    constexpr int FLOOD = 300;
    constexpr int RECORDS = 3000;
    {
        SCOPED_TRACE("address not allowed");
        TempDir dir;
        Server server(dir.Path(), [](RecorderSettings& s) { s.allowedClients = "127.0.0.1"; });
        Client meter(server.Port());
        meter.Send(FormatIntroduction(StudioIntro()));
        ASSERT_EQ(meter.Line(), "OK LDF/1\n");
        const int before = OpenDescriptors();
        std::thread sender([&] {
            for (int i = 0; i < RECORDS; i += 100)
                meter.Send(Records(100, i));
            meter.Send(BYE_LINE);
        });
        std::vector<std::unique_ptr<Client>> flood;
        int spokenTo = 0;
        for (int i = 0; i < FLOOD; ++i)
        {
            flood.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
            if (!flood.back()->Line().empty())
                ++spokenTo;
        }
        // Each flood connection has been closed by the server: only this
        // side's ends are left.
        EXPECT_EQ(spokenTo, 0);
        EXPECT_LE(OpenDescriptors(), before + FLOOD + 4);
        sender.join();
        EXPECT_TRUE(meter.Closed());
        const wxArrayString files = LogFiles(dir.Path());
        ASSERT_EQ(files.size(), 1u);
        const ReadBack back = ReadLog(files[0]);
        ASSERT_EQ(back.records.size(), std::size_t(RECORDS));
        EXPECT_EQ(back.records.back().second, Values(RECORDS - 1));
    }
    {
        SCOPED_TRACE("server full");
        TempDir dir;
        Server server(dir.Path(), [](RecorderSettings& s) { s.allowedClients = "127.0.0.0/8"; });
        std::vector<std::unique_ptr<Client>> meters;
        for (int c = 0; c < MAX_CLIENTS; ++c)
        {
            meters.push_back(std::make_unique<Client>(server.Port()));
            meters.back()->Send(FormatIntroduction(StudioIntro("Meter" + std::to_string(c))));
            ASSERT_EQ(meters.back()->Line(), "OK LDF/1\n");
        }
        const int before = OpenDescriptors();
        std::vector<std::unique_ptr<Client>> flood;
        for (int i = 0; i < FLOOD; ++i)
        {
            flood.push_back(std::make_unique<Client>(server.Port(), "127.0.0.1", "127.0.0.2"));
            ASSERT_EQ(flood.back()->Line(), "ERR server full: 8 clients are connected\n") << i;
        }
        // The flood keeps its ends open and reads no more; the server keeps
        // at most a few of its own.
        EXPECT_LE(OpenDescriptors(), before + FLOOD + MAX_CLOSING + 4);
        for (auto& meter : meters)
            meter->Send(Records(10) + BYE_LINE);
        for (auto& meter : meters)
            EXPECT_TRUE(meter->Closed());
        for (const wxString& file : LogFiles(dir.Path()))
            EXPECT_EQ(ReadLog(file).records.size(), 10u);
    }
}

// The secret check runs off the network thread: while one client's check
// hangs, another records, and a silent one is timed out. The waiting client's
// own records, sent before its answer, are written in order once it is in;
// its introduction was complete, so no deadline ends it meanwhile.
TEST(Recorder, ASlowSecretCheckStallsNoOtherClient)
{
    TempDir dir;
    static Gate* gate = nullptr;
    Gate slow;
    gate = &slow;
    Server server(dir.Path(), [](RecorderSettings& s) {
        s.secretHash = "a stored hash";
        s.introTimeout = std::chrono::seconds(5);
        s.verifySecret = [](const std::string& hash, const std::string& secret) {
            if (secret == "slow")
                gate->Wait();
            return hash == "a stored hash" && (secret == "letmein" || secret == "slow");
        };
    });
    Introduction intro = StudioIntro("Quick");
    intro.secret = "letmein";
    Client quick(server.Port());
    quick.Send(FormatIntroduction(intro));
    ASSERT_EQ(quick.Line(), "OK LDF/1\n");

    intro = StudioIntro("Slow");
    intro.secret = "slow";
    Client waiting(server.Port());
    waiting.Send(FormatIntroduction(intro) + Records(3) + BYE_LINE);
    ASSERT_TRUE(slow.Entered());

    quick.Send(Records(500) + BYE_LINE);
    EXPECT_TRUE(quick.Closed());
    Client mute(server.Port());
    EXPECT_EQ(mute.Line(), "ERR no introduction within 5 s\n");
    slow.Open();
    EXPECT_EQ(waiting.Line(), "OK LDF/1\n");
    EXPECT_TRUE(waiting.Closed());
    EXPECT_FALSE(slow.GaveUp()) << "the other clients waited for the check";

    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadLog(files[0]).records.size(), 500u);
    const ReadBack back = ReadLog(files[1]);
    ASSERT_EQ(back.records.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.records[std::size_t(i)].second, Values(i));
}

// The periodic push to the disk runs off the network thread: while it hangs,
// the client records on.
TEST(Recorder, APushToTheDiskStallsNoClient)
{
    TempDir dir;
    static Gate* gate = nullptr;
    static std::vector<std::string>* pushed = nullptr;
    Gate stuck;
    std::vector<std::string> paths;
    gate = &stuck;
    pushed = &paths;
    Server server(dir.Path(), [](RecorderSettings& s) {
        s.flushInterval = std::chrono::milliseconds(20);
        s.syncFile = [](const std::string& path) {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(gate->lock);
                first = pushed->empty();
                pushed->push_back(path);
            }
            if (first)
                gate->Wait();
        };
    });
    Client client(server.Port());
    client.Send(FormatIntroduction(StudioIntro()) + Records(1));
    ASSERT_EQ(client.Line(), "OK LDF/1\n");
    ASSERT_TRUE(stuck.Entered());
    client.Send(Records(500, 1) + BYE_LINE);
    EXPECT_TRUE(client.Closed());
    stuck.Open();
    EXPECT_FALSE(stuck.GaveUp()) << "the client waited for the push";

    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadLog(files[0]).records.size(), 501u);
    std::lock_guard<std::mutex> lock(stuck.lock);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], files[0].utf8_string());
}

// "Auto" listens on every address, IPv4 and IPv6; a peer's IPv4 address
// arriving on the IPv6 socket is matched against the IPv4 entries.
TEST(Recorder, ListeningOnEveryAddressTakesIPv4AndIPv6)
{
    ServerSettings settings;
    settings.autoIP = true;
    RecorderSettings fromSettings;
    ApplyServerSettings(settings, fromSettings);
    static std::string address;
    static std::string allowed;
    address = fromSettings.address;

    const struct
    {
        std::string allowed;
        const char* from;
        bool admitted;
    } cases[] = {
        {"127.0.0.0/8,::1", "127.0.0.1", true}, {"127.0.0.0/8,::1", "::1", true},
        {"127.0.0.1", "127.0.0.1", true},       {"127.0.0.1", "::1", false},
        {"::1", "127.0.0.1", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.allowed + " from " + c.from);
        allowed = c.allowed;
        TempDir dir;
        Server server(dir.Path(), [](RecorderSettings& s) {
            s.address = address;
            s.allowedClients = allowed;
        });
        Client client(server.Port(), c.from);
        ASSERT_FALSE(client.ConnectError()) << client.ConnectError().message();
        client.TrySend(FormatIntroduction(StudioIntro()));
        EXPECT_EQ(client.Line(), c.admitted ? "OK LDF/1\n" : "");
        // Shown as the address it is.
        EXPECT_NE(server.Log().find(std::string(c.from[0] == ':' ? "[::1]:" : "127.0.0.1:")), std::string::npos)
            << server.Log();
    }
}

// A log directory that no meter could record into is found at the start:
// nothing listens, and the headless server ends with status 1 and the reason.
TEST(Recorder, StartRefusesALogDirectoryNoMeterCanWriteInto)
{
    TempDir top;
    WriteBytes(top.File("plain"), {'x'});
    const struct
    {
        wxString dir;
        std::string reason;
    } cases[] = {
        {top.File("plain"), "the log directory " + top.File("plain").utf8_string() + " is not a directory"},
        {top.File("plain/sub"), "the log directory " + top.File("plain/sub").utf8_string() + ": Not a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dir.utf8_string());
        asio::io_context io;
        RecorderSettings settings;
        settings.port = 0;
        settings.logDir = c.dir;
        Recorder recorder(io, settings);
        std::string error;
        EXPECT_FALSE(recorder.Start(error));
        EXPECT_EQ(error, c.reason);
        EXPECT_FALSE(recorder.Listening());
    }
    // A missing one is made, parents and all.
    {
        asio::io_context io;
        RecorderSettings settings;
        settings.port = 0;
        settings.logDir = top.File("new/logs");
        Recorder recorder(io, settings);
        std::string error;
        EXPECT_TRUE(recorder.Start(error)) << error;
        EXPECT_TRUE(wxDirExists(top.File("new/logs")));
    }

    // A server that listened anyway would run until stopped.
    ASSERT_FALSE(HasFailure());
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.Path());
    std::istringstream in;
    std::ostringstream out, err;
    const int status = RunHeadless({"--port", "0", "--address", "127.0.0.1", "--log-dir", cases[0].dir.utf8_string()},
                                   top.File("ldfserver").utf8_string(), in, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find(cases[0].reason), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("listening on"), std::string::npos) << err.str();
}

// A server killed while recording leaves files that read as complete, or
// whose count is one behind the records on the disk: a record is written
// before its count.
TEST(Recorder, KilledServerLeavesReadableFiles)
{
    TempDir dir;
    TempDir config;
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(errPipe[0]);
        setenv("XDG_CONFIG_HOME", config.Path().utf8_string().c_str(), 1);
        std::ostringstream out;
        std::istringstream in;
        // Lines straight into the pipe, so that the parent sees the port.
        FdStreamBuf buf(errPipe[1]);
        std::ostream err(&buf);
        const int status = RunHeadless({"--port", "0", "--address", "127.0.0.1", "--log-dir", dir.Path().utf8_string()},
                                       dir.File("ldfserver").utf8_string(), in, out, err);
        _exit(status);
    }
    close(errPipe[1]);
    std::string seen;
    int port = 0;
    char c;
    while (port == 0 && read(errPipe[0], &c, 1) == 1)
    {
        seen += c;
        const std::size_t at = seen.find("listening on 127.0.0.1:");
        if (c == ',' && at != std::string::npos)
            port = std::atoi(seen.c_str() + at + 23);
    }
    ASSERT_GT(port, 0) << seen;

    constexpr int CLIENTS = 3;
    constexpr int RECORDS = 2000;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> records(CLIENTS);
    for (int k = 0; k < CLIENTS; ++k)
    {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->Send(FormatIntroduction(StudioIntro("Kill" + std::to_string(k))));
        ASSERT_EQ(clients.back()->Line(), "OK LDF/1\n");
        for (int i = 0; i < RECORDS; ++i)
            records[std::size_t(k)] += FormatRecord(Time(10 + i / 3600, i / 60 % 60, i % 60), Values(i));
        clients.back()->Send(records[std::size_t(k)].substr(0, records[std::size_t(k)].size() / 4));
    }
    // Every client's file is being written; then more comes, and the kill
    // falls in the middle of it.
    for (int tries = 0; tries < 2000 && LogFiles(dir.Path()).size() < std::size_t(CLIENTS); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(LogFiles(dir.Path()).size(), std::size_t(CLIENTS));
    for (int k = 0; k < CLIENTS; ++k)
        clients[std::size_t(k)]->Send(records[std::size_t(k)].substr(records[std::size_t(k)].size() / 4));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(errPipe[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), std::size_t(CLIENTS));
    for (const wxString& file : files)
    {
        SCOPED_TRACE(file.utf8_string());
        const ReadBack back = ReadLog(file);
        ASSERT_EQ(back.header, LOG_OK);
        EXPECT_GE(back.count, int(back.records.size()));
        EXPECT_LE(back.count, int(back.records.size()) + 1);
        DataLogFile f;
        ASSERT_TRUE(f.Open(file, 1));
        ASSERT_EQ(f.ReadHeader(), LOG_OK);
        const wxULongLong bytes = wxFileName::GetSize(file) - f.m_headerSize;
        const int onDisk = int((bytes / (f.m_recordSize + 11u)).GetLo()); // 11: time and length
        EXPECT_GE(onDisk, back.count);
        EXPECT_LE(onDisk, back.count + 1);
        for (std::size_t i = 0; i < back.records.size(); ++i)
            ASSERT_EQ(back.records[i].second, Values(int(i))) << "record " << i;
    }
}

// LDF/2 proves the secret: a conversation recorded and played again is
// refused, and a server that allows no secret in clear refuses LDF/1's.
TEST(Recorder, TheSecretIsProvedByAChallengeThatARecordingCannotAnswer)
{
    TempDir dir;
    const std::string secret = "correct-horse-battery";
    const std::string stored = HashSecret(secret);
    bool clearAllowed = true;
    auto server = std::make_unique<Server>(dir.Path(), [&](RecorderSettings& s) { s.secretHash = stored; });
    Introduction intro = StudioIntro("Proved");
    intro.version = 2;
    const std::string hello = FormatIntroduction(intro);

    // The conversation a listener on the network records.
    std::string proofLine;
    {
        Client meter(server->Port());
        meter.Send(hello);
        std::string params, challenge;
        ASSERT_TRUE(ParseChallenge(meter.Line(), params, challenge));
        EXPECT_EQ(params, stored.substr(0, stored.rfind('$')));
        SecretKey key{};
        std::string error;
        ASSERT_TRUE(DeriveSecretKey(params, secret, key, error)) << error;
        proofLine = ProofLine(ProveSecret(key, intro.name, challenge));
        meter.Send(proofLine);
        EXPECT_EQ(meter.Line(), "OK LDF/2\n");
        meter.Send(Records(2) + BYE_LINE);
        EXPECT_EQ(meter.Line(), "ACK 2\n");
        EXPECT_EQ(meter.Line(), "BYE\n");
        EXPECT_TRUE(meter.Closed());
    }
    // Played again: the challenge is new, the old answer does not fit it.
    {
        Client replay(server->Port());
        replay.Send(hello);
        std::string params, challenge;
        ASSERT_TRUE(ParseChallenge(replay.Line(), params, challenge));
        replay.Send(proofLine + Records(2, 2));
        EXPECT_EQ(replay.Line(), "ERR wrong or missing secret\n");
        EXPECT_TRUE(replay.Closed());
    }
    // Anything but the answer ends it too.
    {
        Client skip(server->Port());
        skip.Send(hello);
        skip.Line();
        skip.Send(Records(1));
        EXPECT_EQ(skip.Line(), "ERR wrong or missing secret\n");
    }

    // LDF/1's secret in clear: taken by default, refused when not allowed.
    for (const bool allowed : {true, false})
    {
        clearAllowed = allowed;
        server = std::make_unique<Server>(dir.Path(), [&](RecorderSettings& s) {
            s.secretHash = stored;
            s.allowClearSecret = clearAllowed;
        });
        Introduction old = StudioIntro(allowed ? "Clear" : "Refused");
        old.secret = secret;
        Client meter(server->Port());
        meter.Send(FormatIntroduction(old) + Records(1) + BYE_LINE);
        EXPECT_EQ(meter.Line(), allowed ? "OK LDF/1\n"
                                        : "ERR this server takes no secret in clear: it needs a meter that speaks LDF/2\n");
    }
    server.reset();
    const wxArrayString files = LogFiles(dir.Path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(wxFileName(files[0]).GetFullName().StartsWith("Clear_"));
    EXPECT_TRUE(wxFileName(files[1]).GetFullName().StartsWith("Proved_"));
    EXPECT_EQ(ReadLog(files[1]).records.size(), 2u);
}

// A flood of connections that are refused fills no log: the first of a
// second and reason is logged, the rest counted in one line, and the counts
// add up to every refusal.
TEST(Recorder, AFloodOfRefusalsIsLoggedAsCounts)
{
    TempDir dir;
    Server server(dir.Path());
    constexpr int FLOOD = 300;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < FLOOD; ++i)
    {
        Client c(server.Port());
        c.Send("hello\n");
        EXPECT_EQ(c.Line().substr(0, 29), "ERR introduce yourself first:");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    server.Stop(); // tells what is still counted
    std::istringstream log(server.Log());
    int single = 0, countLines = 0, lines = 0;
    long long counted = 0;
    for (std::string line; std::getline(log, line); ++lines)
    {
        if (!line.starts_with("refused "))
            continue;
        long long more = 0;
        if (line.find(" more connection") != std::string::npos &&
            std::sscanf(line.c_str(), "refused %lld more connection", &more) == 1)
        {
            counted += more;
            ++countLines;
        }
        else
            ++single;
        EXPECT_NE(line.find("introduce yourself first"), std::string::npos) << line;
    }
    EXPECT_EQ(single + counted, FLOOD) << server.Log();
    // One line a second at most, and the counts after each.
    EXPECT_LE(single, int(seconds) + 2) << server.Log();
    // Nothing else for each connection: listening and stopping only.
    EXPECT_EQ(lines, single + countLines + 2) << server.Log();
}

} // namespace
