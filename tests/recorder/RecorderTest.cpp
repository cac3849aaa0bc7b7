// The recorder on the loopback: eight clients at once, the limits, who may
// connect, the timeouts, and what a killed server leaves on the disk.

#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "recorder/HeadlessServer.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"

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

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace rectest;
using asio::ip::tcp;

// A recorder on a free loopback port, run on its own thread.
class Server
{
public:
    explicit Server(const wxString& dir, void (*change)(RecorderSettings&) = nullptr)
    {
        RecorderSettings s;
        s.address = "127.0.0.1";
        s.port = 0;
        s.logDir = dir;
        s.now = [] { return wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0); };
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back(line);
        };
        if (change)
            change(s);
        m_recorder = std::make_unique<Recorder>(m_io, s);
        std::string error;
        m_started = m_recorder->Start(error);
        EXPECT_TRUE(m_started) << error;
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Server()
    {
        Stop();
        m_work.reset();
        m_io.stop();
        m_thread.join();
        // While the log it writes to is still there.
        m_recorder.reset();
    }

    void Stop()
    {
        std::promise<void> done;
        m_recorder->Post([&] {
            m_recorder->Stop();
            done.set_value();
        });
        done.get_future().wait();
    }

    int Port() const { return m_recorder->Port(); }
    Recorder& Get() { return *m_recorder; }

    std::string Log()
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        std::string all;
        for (const std::string& l : m_log)
            all += l + "\n";
        return all;
    }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::unique_ptr<Recorder> m_recorder;
    std::thread m_thread;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
    bool m_started = false;
};

// A blocking client; a read that hangs ends after 30 s instead of never.
class Client
{
public:
    explicit Client(int port)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        timeval tv{30, 0};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void Send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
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
    asio::io_context m_io;
    tcp::socket m_socket{m_io};
    asio::streambuf m_in;
};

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
        {"other network", "10.0.0.0/8, 192.168.1.0/24", "", false, "ERR address not allowed\n"},
        {"empty list", "", "", false, "ERR address not allowed\n"},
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
        struct PipeBuf : std::streambuf
        {
            int fd;
            int overflow(int c) override
            {
                const char ch = char(c);
                return write(fd, &ch, 1) == 1 ? c : EOF;
            }
        } buf;
        buf.fd = errPipe[1];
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

} // namespace
