// The web view on the loopback, against a recorder fed by a meter: the
// overview's levels, the day's curves and range figures against ldftool on
// the same files, and what a hostile request or client may do.

#include "TestFiles.h"
#include "logfile/LogFixtures.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderFixtures.h"
#include "recorder/Secret.h"
#include "tools/MiniJson.h"
#include "tools/ToolRun.h"
#include "web/LogDays.h"
#include "web/WebServer.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace
{

using namespace rectest;
using asio::ip::tcp;

const wxDateTime NOW(1, wxDateTime::Mar, 2010, 9, 0, 30);

// A running recorder whose clock stands at NOW.
struct Recording : rectest::RunningRecorder
{
    explicit Recording(const wxString& dir)
        : RunningRecorder(dir, [](RecorderSettings& s) { s.now = [] { return NOW; }; })
    {
    }
};

asio::io_context& Io()
{
    static asio::io_context io;
    return io;
}

// A meter: introduces itself and sends records.
class Meter
{
public:
    Meter(int port, const std::string& name)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        Send(FormatIntroduction(StudioIntro(name)));
    }
    void Send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }

private:
    tcp::socket m_socket{Io()};
};

std::string Records(int count, int first = 0)
{
    std::string bytes;
    for (int i = first; i < first + count; ++i)
        bytes += FormatRecord(Time(9, i / 60, i % 60), Values(i));
    return bytes;
}

struct Reply
{
    int status = 0; // 0: closed without an answer
    std::string head;
    std::string body;
    bool Header(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// An open connection; a read that hangs ends after 30 s instead of never.
class Http
{
public:
    explicit Http(int port, const std::string& from = {})
    {
        m_socket.open(tcp::v4());
        if (!from.empty())
            m_socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), m_error);
        timeval tv{30, 0};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    bool Connected() const { return !m_error; }
    void Send(const std::string& bytes)
    {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes), ec);
    }
    // Everything until the server closes.
    Reply ReadAll()
    {
        std::string all;
        asio::error_code ec;
        char buffer[65536];
        for (;;)
        {
            const std::size_t n = m_socket.read_some(asio::buffer(buffer), ec);
            all.append(buffer, n);
            if (ec)
                break;
        }
        m_last = ec;
        return Split(all);
    }
    // Reads until `marker` has arrived (or the connection ends).
    std::string ReadUntil(const std::string& marker)
    {
        asio::error_code ec;
        char buffer[4096];
        while (m_in.find(marker) == std::string::npos)
        {
            const std::size_t n = m_socket.read_some(asio::buffer(buffer), ec);
            m_in.append(buffer, n);
            if (ec)
                break;
        }
        return m_in;
    }
    void Close() { m_socket.close(); }
    const asio::error_code& LastError() const { return m_last; }
    static Reply Split(const std::string& all)
    {
        Reply r;
        const std::size_t end = all.find("\r\n\r\n");
        if (all.size() < 12 || end == std::string::npos)
            return r;
        r.status = std::atoi(all.c_str() + 9);
        r.head = all.substr(0, end + 2);
        r.body = all.substr(end + 4);
        return r;
    }

private:
    tcp::socket m_socket{Io()};
    asio::error_code m_error;
    asio::error_code m_last;
    std::string m_in;
};

Reply Request(int port, const std::string& method, const std::string& target, const std::string& extra = {},
              const std::string& from = {})
{
    Http http(port, from);
    http.Send(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
    return http.ReadAll();
}

Reply Get(int port, const std::string& target, const std::string& extra = {})
{
    return Request(port, "GET", target, extra);
}

WebSettings Settings(const wxString& dir, Recorder* recorder = nullptr)
{
    WebSettings s;
    s.port = 0;
    s.logDir = dir;
    s.now = [] { return NOW; };
    if (recorder)
        s.snapshot = [recorder] { return recorder->Snapshot(); };
    return s;
}

wxArrayString LogFiles(const wxString& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    return files;
}

const minijson::Value* ClientNamed(const minijson::Value& overview, const std::string& name)
{
    for (const minijson::Value& c : overview["clients"].items)
        if (c["name"].text == name)
            return &c;
    return nullptr;
}

// What the server logs, from its own thread.
class ServerLog
{
public:
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A self-signed certificate for 127.0.0.1, valid until 2126, made for this test only.
const char TEST_CERTIFICATE[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkTCCATagAwIBAgIUSNFFVb6IQfhjStCb4xyV9azc6mgwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMzE1MjQxOFoYDzIxMjYxMTE5\n"
    "MTUyNDE4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAARTap0ZIfNHClsRPA8n1lz1SDnD1397xsTa0xiWy5gm3Kk5oRlsMFZl\n"
    "l4z1ZGSExNLPfElwCgmdrx6qa6gOL7MVo2QwYjAdBgNVHQ4EFgQUd5reGMZ92Y/5\n"
    "dAnWx89rK84rsoAwHwYDVR0jBBgwFoAUd5reGMZ92Y/5dAnWx89rK84rsoAwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0kAMEYC\n"
    "IQCIFHi2ov9J+2Z94hOefAiqclATv6hLxrsYPqLk5WQxBgIhAJEIhcTMGd9pVo0y\n"
    "Du7elyOLO7ELNp7hI2aL/qg5s4GL\n"
    "-----END CERTIFICATE-----\n";
const char TEST_KEY[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgEbRB0G9MyOpGIjdr\n"
    "6eYitCXkVP4b9MoYZ2dM0YA53ZahRANCAARTap0ZIfNHClsRPA8n1lz1SDnD1397\n"
    "xsTa0xiWy5gm3Kk5oRlsMFZll4z1ZGSExNLPfElwCgmdrx6qa6gOL7MV\n"
    "-----END PRIVATE KEY-----\n";

// A GET through libcurl that trusts only the test certificate; the status, or
// 0 with curl's error in `error`.
long HttpsGet(int port, const std::string& target, const std::string& login, std::string& body, std::string& error)
{
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + target;
    curl_blob ca{const_cast<char*>(TEST_CERTIFICATE), sizeof TEST_CERTIFICATE - 1, CURL_BLOB_COPY};
    char message[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!login.empty())
        curl_easy_setopt(curl, CURLOPT_USERPWD, login.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    else
        error = message;
    curl_easy_cleanup(curl);
    return status;
}

} // namespace

// The levels of the newest record a meter sent show in the overview's JSON,
// with their units, and the client counts as recording.
TEST(WebView, TheOverviewShowsTheLevelsAMeterSent)
{
    TempDir logs;
    Recording recording(logs.Path());
    WebServer web(Settings(logs.Path(), &recording.Get()));
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    Meter meter(recording.Get().Port(), "Studio1");
    meter.Send(Records(27));
    ASSERT_TRUE(recording.WaitForRecords("Studio1", 27));

    const Reply reply = Get(web.Port(), "/api/clients");
    ASSERT_EQ(reply.status, 200) << reply.head;
    const minijson::Value overview = minijson::Parse(reply.body);
    const minijson::Value* client = ClientNamed(overview, "Studio1");
    ASSERT_NE(client, nullptr) << reply.body;
    EXPECT_EQ((*client)["state"].text, "recording");
    // Record 26: peaks -26 ... -30 (the largest shows), loudness -20.6 ... -24.6 (the newest).
    const minijson::Value& levels = (*client)["levels"];
    ASSERT_EQ(levels.items.size(), 2u) << reply.body;
    EXPECT_EQ(levels[0]["type"].text, "PEAK");
    EXPECT_EQ(levels[0]["unit"].text, "dBTP");
    EXPECT_DOUBLE_EQ(levels[0]["level"].number, -26.0);
    EXPECT_EQ(levels[1]["type"].text, "LOUDNESS");
    EXPECT_EQ(levels[1]["unit"].text, "LUFS");
    EXPECT_DOUBLE_EQ(levels[1]["level"].number, -24.6);
}

// The day's range figures are exactly ldftool stats --json's, the range
// export ldftool export's, and each curve column spans the lowest to the
// highest exported level of its time: all on the files the recorder wrote,
// read while they are still open.
TEST(WebView, DayFiguresAndCurvesAreTheToolsOnTheSameFiles)
{
    TempDir logs;
    Recording recording(logs.Path());
    WebServer web(Settings(logs.Path(), &recording.Get()));
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    Meter meter(recording.Get().Port(), "Studio1");
    meter.Send(Records(90));
    ASSERT_TRUE(recording.WaitForRecords("Studio1", 90));
    const wxArrayString files = LogFiles(logs.Path());
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0].utf8_string();

    struct Case
    {
        std::string query;
        std::vector<std::string> tool;
    };
    const Case cases[] = {
        {"", {"--json"}},
        {"&from=09:00:10&to=09:01:00.5", {"--from", "09:00:10", "--to", "09:01:00.5", "--json"}},
        {"&from=09:00:10&to=09:01:00&profile=ebu-r128",
         {"--from", "09:00:10", "--to", "09:01:00", "--json", "--profile", "ebu-r128"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        std::vector<std::string> args = {file};
        args.insert(args.end(), c.tool.begin(), c.tool.end());
        const logtest::ToolRun stats = logtest::RunTool("stats", args);
        const Reply reply = Get(web.Port(), "/api/stats?client=Studio1&date=2010-03-01" + c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, stats.out);
    }

    const logtest::ToolRun csv = logtest::RunTool("export", {file, "--from", "09:00:00", "--to", "09:01:00"});
    const Reply exported = Get(web.Port(), "/api/export?client=Studio1&date=2010-03-01&from=09:00:00&to=09:01:00");
    EXPECT_EQ(exported.status, 200);
    EXPECT_EQ(exported.body, csv.out);
    EXPECT_TRUE(exported.Header("Content-Disposition: attachment; filename=\"Studio1_2010-03-01_range.csv\""))
        << exported.head;

    // One column a second from 09:00:00 on; the tool's CSV cells per column.
    const Reply curves = Get(web.Port(), "/api/curves?client=Studio1&date=2010-03-01&from=32400000&to=32460000&width=60");
    ASSERT_EQ(curves.status, 200) << curves.body;
    const minijson::Value shape = minijson::Parse(curves.body);
    std::istringstream rows(csv.out);
    std::string line;
    std::getline(rows, line);
    std::vector<std::string> headings;
    for (std::istringstream h(line); std::getline(h, line, ',');)
        headings.push_back(line);
    std::map<std::string, std::vector<std::pair<double, double>>> expected;
    while (std::getline(rows, line))
    {
        std::vector<std::string> cells;
        std::istringstream r(line);
        for (std::string cell; std::getline(r, cell, ',');)
            cells.push_back(cell);
        const int h = std::stoi(cells[0].substr(0, 2)), m = std::stoi(cells[0].substr(3, 2));
        const double s = std::stod(cells[0].substr(6));
        const double ms = ((h * 60 + m) * 60 + s) * 1000 - 32400000;
        const int column = std::min(59, int(ms / 1000));
        for (std::size_t k = 1; k < cells.size(); ++k)
        {
            if (cells[k].empty())
                continue;
            auto& spans = expected[headings[k]];
            spans.resize(60, {1e9, -1e9});
            spans[std::size_t(column)].first = std::min(spans[std::size_t(column)].first, std::stod(cells[k]));
            spans[std::size_t(column)].second = std::max(spans[std::size_t(column)].second, std::stod(cells[k]));
        }
    }
    const std::string stem = wxFileName(files[0]).GetName().utf8_string();
    const std::map<std::string, std::string> names = {{"PEAK", stem + " PEAK"},
                                                      {"LOUDNESS", stem + " LOUDNESS ITU"},
                                                      {"LOUDNESS momentary", stem + " LOUDNESS momentary"}};
    ASSERT_EQ(shape["curves"].items.size(), 3u) << curves.body;
    for (const minijson::Value& curve : shape["curves"].items)
    {
        SCOPED_TRACE(curve["name"].text);
        const auto& spans = expected.at(names.at(curve["name"].text));
        for (std::size_t c = 0; c < 60; ++c)
        {
            if (spans[c].first > spans[c].second)
            {
                EXPECT_EQ(curve["low"][c].kind, minijson::Value::Null) << c;
                continue;
            }
            EXPECT_NEAR(curve["low"][c].number, spans[c].first, 0.051) << c;
            EXPECT_NEAR(curve["high"][c].number, spans[c].second, 0.051) << c;
        }
    }
}

// Names, dates and paths from a request only pick among the listed files:
// nothing outside the log directory is served, in any spelling, and the
// listed file itself is.
TEST(WebView, RequestsReachNothingButTheListedFiles)
{
    TempDir root;
    ASSERT_TRUE(wxFileName::Mkdir(root.File("logs")));
    const wxString logs = root.File("logs");
    logtest::LogRecords records = {{Time(9, 0, 0), "-10.0;-20.0"}, {Time(9, 0, 1), "-11.0;-21.0"}};
    logtest::WriteLogFile(wxFileName(logs, "Studio1_2010-03-01_09-00-00.ldf").GetFullPath(), {}, records);
    // Beside the directory: a real log file that must stay out of reach.
    const wxString outside = root.File("Secret_2010-03-01_09-00-00.ldf");
    logtest::WriteLogFile(outside, {}, records);
    std::ofstream(root.File("passwd").utf8_string()) << "TOPSECRET\n";
    WebServer web(Settings(logs));
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const std::string day = "client=Studio1&date=2010-03-01";
    const std::string abs = outside.utf8_string();
    const struct
    {
        std::string target;
        int status;
    } cases[] = {
        {"/../passwd", 404},
        {"/%2e%2e/passwd", 404},
        {"/%2e%2e%2fpasswd", 404},
        {"/static/..%2f..%2fpasswd", 404},
        {"/api/file?" + day + "&name=../Secret_2010-03-01_09-00-00.ldf", 404},
        {"/api/file?" + day + "&name=%2e%2e%2fSecret_2010-03-01_09-00-00.ldf", 404},
        {"/api/file?" + day + "&name=" + abs, 404},
        {"/api/file?client=../Secret&date=2010-03-01&name=Secret_2010-03-01_09-00-00.ldf", 404},
        {"/api/file?client=Secret&date=2010-03-01&name=Secret_2010-03-01_09-00-00.ldf", 404},
        {"/api/day?client=%2e%2e&date=2010-03-01", 404},
        {"/api/day?client=Studio1&date=../../2010-03-01", 400},
        {"/api/day?client=Studio1&date=2010-02-31", 400},
        {"/api/curves?client=" + abs + "&date=2010-03-01", 404},
        {"/report?date=..%2f..", 400},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        const Reply reply = Get(web.Port(), c.target);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.body.find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("Secret_2010"), std::string::npos) << reply.body;
    }

    const Reply listed = Get(web.Port(), "/api/file?" + day + "&name=Studio1_2010-03-01_09-00-00.ldf");
    EXPECT_EQ(listed.status, 200);
    const std::vector<unsigned char> bytes = ReadBytes(wxFileName(logs, "Studio1_2010-03-01_09-00-00.ldf").GetFullPath());
    EXPECT_EQ(listed.body, std::string(bytes.begin(), bytes.end()));

    // Read-only: a write is refused and changes nothing.
    const Reply post = Request(web.Port(), "POST", "/api/file?" + day, "Content-Length: 0\r\n");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(LogFiles(logs).size(), 1u);
}

// A client name from a file name may hold markup: the report escapes it, and
// every answer carries the policy that keeps foreign scripts off the pages.
TEST(WebView, MarkupInANameStaysText)
{
    TempDir logs;
    logtest::LogLayout layout;
    layout.client = "<script>x";
    logtest::WriteLogFile(logs.File("<script>x_2010-03-01_09-00-00.ldf"), layout,
                          {{Time(9, 0, 0), "-10.0;-20.0"}, {Time(9, 0, 1), "-11.0;-21.0"}});
    WebServer web(Settings(logs.Path()));
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const Reply report = Get(web.Port(), "/report?date=2010-03-01");
    ASSERT_EQ(report.status, 200);
    EXPECT_NE(report.body.find("&lt;script&gt;x"), std::string::npos);
    EXPECT_EQ(report.body.find("<script>"), std::string::npos);
    EXPECT_TRUE(report.head.find("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'") !=
                std::string::npos)
        << report.head;

    for (const std::string target : {"/", "/day?client=x", "/api/clients", "/api/days", "/nothing"})
    {
        SCOPED_TRACE(target);
        const Reply reply = Get(web.Port(), target);
        EXPECT_TRUE(reply.head.find("Content-Security-Policy: default-src 'none'; script-src 'self';") !=
                    std::string::npos)
            << reply.head;
        EXPECT_TRUE(reply.Header("X-Content-Type-Options: nosniff"));
    }
    // In JSON the name is a string, whatever it holds.
    const minijson::Value days = minijson::Parse(Get(web.Port(), "/api/days").body);
    EXPECT_EQ(days["days"][0]["clients"][0].text, "<script>x");
}

// An address outside the allow-list is closed at accept, without a word; an
// allowed one is served.
TEST(WebView, ARefusedAddressIsClosedAtAccept)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.allowedClients = "127.0.0.2";
    ServerLog log;
    s.log = log.Sink();
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    Http refused(web.Port(), "127.0.0.1");
    ASSERT_TRUE(refused.Connected());
    refused.Send("GET /api/clients HTTP/1.1\r\nHost: x\r\n\r\n");
    const Reply none = refused.ReadAll();
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.body, "");

    const Reply allowed = Request(web.Port(), "GET", "/api/clients", {}, "127.0.0.2");
    EXPECT_EQ(allowed.status, 200);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "web view: refused 127.0.0.1: address not allowed"), lines.end());
}

// A thousand clients asking for the event stream: beyond the caps they are
// turned away, the open streams stay few, the server answers others all the
// while, and every stream's slot comes back when its client goes.
TEST(WebView, AThousandStreamsAreBounded)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.maxStreams = 16;
    s.maxPerAddress = 48;
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    std::vector<std::unique_ptr<Http>> streams;
    for (int i = 0; i < 1000; ++i)
    {
        streams.push_back(std::make_unique<Http>(web.Port(), "127.0.0.1"));
        streams.back()->Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // Each has an answer: an event stream, a refusal, or a closed connection.
    int open = 0;
    for (auto& h : streams)
    {
        const std::string got = h->ReadUntil("\r\n\r\n");
        if (got.find(" 200 ") != std::string::npos && got.find("text/event-stream") != std::string::npos)
            ++open;
        else
            EXPECT_TRUE(got.empty() || got.find(" 503 ") != std::string::npos) << got;
    }
    EXPECT_GT(open, 0);
    EXPECT_LE(open, 16);
    EXPECT_LE(web.Streams(), 16);

    // From another address the server answers meanwhile.
    EXPECT_EQ(Request(web.Port(), "GET", "/api/days", {}, "127.0.0.3").status, 200);

    for (auto& h : streams)
        h->Close();
    streams.clear();
    // The slots come back (waited for with a generous bound).
    for (int i = 0; i < 6000 && web.Streams() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(web.Streams(), 0);
    Http again(web.Port());
    again.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(again.ReadUntil("event: clients").find("event: clients"), std::string::npos);
}

// With a password every page asks for it; the slow hash runs once for a
// login, not for each request.
TEST(WebView, APasswordGuardsEveryPage)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.passwordHash = HashSecret("pa55word");
    std::atomic<int> checks{0};
    s.verifyPassword = [&](const std::string& hash, const std::string& password) {
        ++checks;
        return VerifySecret(hash, password);
    };
    // A route added by the program, guarded as the built-in ones.
    s.routes.emplace_back("/metrics", [](const WebRequest&) { return WebReply::Text("up 1\n"); });
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const Reply none = Get(web.Port(), "/api/days");
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm=\"ldfserver\""), std::string::npos) << none.head;
    EXPECT_TRUE(none.Header("X-Content-Type-Options: nosniff")) << none.head;
    EXPECT_TRUE(none.Header("Content-Type: text/plain; charset=utf-8")) << none.head;
    // "anyone:wrong" and "anyone:pa55word".
    EXPECT_EQ(Get(web.Port(), "/api/days", "Authorization: Basic YW55b25lOndyb25n\r\n").status, 401);
    EXPECT_EQ(Get(web.Port(), "/events", "Authorization: Basic YW55b25lOndyb25n\r\n").status, 401);
    EXPECT_EQ(Get(web.Port(), "/api/days", "Authorization: Basic YW55b25lOnBhNTV3b3Jk\r\n").status, 200);
    const int afterLogin = checks.load();
    EXPECT_EQ(Get(web.Port(), "/", "Authorization: Basic YW55b25lOnBhNTV3b3Jk\r\n").status, 200);
    EXPECT_EQ(checks.load(), afterLogin);
    EXPECT_EQ(Get(web.Port(), "/metrics").status, 401);
    const Reply metrics = Get(web.Port(), "/metrics", "Authorization: Basic YW55b25lOnBhNTV3b3Jk\r\n");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.body, "up 1\n");
}

// A client's state on the overview: recording while records come, stale after
// 3 s without one, disconnected since its last record once it has left, also
// when only today's file is left of it.
TEST(WebView, TheOverviewTellsRecordingStaleAndDisconnectedApart)
{
    TempDir logs;
    logtest::WriteLogFile(logs.File("Old_2010-03-01_08-00-00.ldf"), {},
                          {{Time(8, 0, 0), "-10.0;-20.0"}, {Time(8, 15, 30), "-11.0;-21.0"}});
    auto status = [](const std::string& name, int secondsAgo, bool finished) {
        ClientStatus c;
        c.name = name;
        c.records = 5;
        c.lastRecord = NOW - wxTimeSpan::Seconds(secondsAgo);
        c.finished = finished;
        c.levels = {{0, -6.0f}};
        return c;
    };
    WebSettings s = Settings(logs.Path());
    s.snapshot = [&] {
        return std::vector<ClientStatus>{status("Live", 3, false), status("Quiet", 4, false),
                                         status("Gone", 125, true)};
    };
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const minijson::Value overview = minijson::Parse(web.ClientsJson());
    const struct
    {
        const char* name;
        const char* state;
        const char* since;
    } cases[] = {
        {"Live", "recording", nullptr},
        {"Quiet", "stale", nullptr},
        {"Gone", "disconnected", "08:58"},
        {"Old", "disconnected", "08:15"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const minijson::Value* client = ClientNamed(overview, c.name);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ((*client)["state"].text, c.state);
        if (c.since)
            EXPECT_EQ((*client)["since"].text, c.since);
        else
            EXPECT_EQ((*client)["since"].kind, minijson::Value::Null);
        // A client that has left shows no live levels.
        EXPECT_EQ((*client)["levels"].items.empty(), std::string(c.state) == "disconnected");
    }
}

// The active alarms reach the overview: a banner list with since-when, and
// each client's own alarms for its tile.
TEST(WebView, TheOverviewCarriesTheActiveAlarms)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.snapshot = [] {
        ClientStatus c;
        c.name = "Talk";
        c.records = 1;
        c.lastRecord = NOW;
        return std::vector<ClientStatus>{c};
    };
    const long long since = NOW.GetValue().GetValue() - 95000;
    s.alarms = [since] {
        ActiveAlarm silent;
        silent.kind = AlarmKind::Silence;
        silent.client = "Talk";
        silent.since = since;
        silent.text = "Talk: silence for 30 s";
        ActiveAlarm disk;
        disk.kind = AlarmKind::Disk;
        disk.since = since;
        disk.text = "free space 100 MB";
        return std::vector<ActiveAlarm>{silent, disk};
    };
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const minijson::Value overview = minijson::Parse(web.ClientsJson());
    ASSERT_EQ(overview["alarms"].items.size(), 2u);
    EXPECT_EQ(overview["alarms"][0]["alarm"].text, "silence");
    EXPECT_EQ(overview["alarms"][0]["client"].text, "Talk");
    EXPECT_EQ(overview["alarms"][0]["since"].text, "08:58:55");
    EXPECT_EQ(overview["alarms"][1]["text"].text, "free space 100 MB");
    const minijson::Value* talk = ClientNamed(overview, "Talk");
    ASSERT_NE(talk, nullptr);
    ASSERT_EQ((*talk)["alarms"].items.size(), 1u);
    EXPECT_EQ((*talk)["alarms"][0].text, "silence");
}

// An LDF/3 client's input and its faults reach its tile; a client of an
// older protocol, or one that has left, shows none rather than zeros.
TEST(WebView, TheOverviewCarriesTheInputAndItsFaults)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.snapshot = [] {
        ClientStatus live;
        live.name = "Live";
        live.records = 1;
        live.lastRecord = NOW;
        live.protocol = 3;
        live.input = "jack:system:capture_1";
        live.faults.Add({"xrun", 40}, (NOW - wxTimeSpan::Seconds(90)).GetValue().GetValue());
        live.faults.Add({"stall", 2500}, (NOW - wxTimeSpan::Seconds(5)).GetValue().GetValue());
        ClientStatus clean = live;
        clean.name = "Clean";
        clean.input.clear();
        clean.faults = InputFaults();
        ClientStatus old = clean;
        old.name = "Old";
        old.protocol = 2;
        ClientStatus gone = live;
        gone.name = "Gone";
        gone.finished = true;
        return std::vector<ClientStatus>{live, clean, old, gone};
    };
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const minijson::Value overview = minijson::Parse(web.ClientsJson());
    const minijson::Value* live = ClientNamed(overview, "Live");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ((*live)["input"].text, "jack:system:capture_1");
    const minijson::Value& f = (*live)["faults"];
    EXPECT_EQ(f["total"].number, 2.0);
    EXPECT_DOUBLE_EQ(f["lost_seconds"].number, 2.54);
    EXPECT_EQ(f["last_minute"].number, 1.0);
    EXPECT_DOUBLE_EQ(f["last_minute_lost_seconds"].number, 2.5);
    ASSERT_EQ(f["kinds"].members.size(), 2u);
    EXPECT_EQ(f["kinds"]["xrun"].number, 1.0);
    EXPECT_EQ(f["kinds"]["stall"].number, 1.0);
    EXPECT_EQ(f["last"]["kind"].text, "stall");
    EXPECT_EQ(f["last"]["time"].text, "09:00:25");

    const minijson::Value* clean = ClientNamed(overview, "Clean");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ((*clean)["input"].kind, minijson::Value::Null);
    EXPECT_EQ((*clean)["faults"]["total"].number, 0.0);
    EXPECT_EQ((*clean)["faults"]["last"].kind, minijson::Value::Null);
    for (const char* name : {"Old", "Gone"})
    {
        SCOPED_TRACE(name);
        const minijson::Value* c = ClientNamed(overview, name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((*c)["input"].kind, minijson::Value::Null);
        EXPECT_EQ((*c)["faults"].kind, minijson::Value::Null);
    }
}

// Without pages (the metrics on a port of their own) only the added routes
// answer.
TEST(WebView, WithoutPagesOnlyTheAddedRoutesAnswer)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.pages = false;
    s.routes.emplace_back("/metrics", [](const WebRequest&) { return WebReply::Text("ldf_up 1\n"); });
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    EXPECT_EQ(Get(web.Port(), "/metrics").body, "ldf_up 1\n");
    for (const std::string target : {"/", "/api/clients", "/events", "/static/app.css", "/day"})
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(web.Port(), target).status, 404);
    }
}

// Connections that stall are closed by the server: one that never sends, and
// one that stops within its request.
TEST(WebView, StalledConnectionsAreClosed)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.timeoutSeconds = 1;
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    for (const std::string sent : {"", "GET /api/days HTTP/1.1\r\nHost: x\r\n"})
    {
        SCOPED_TRACE(sent);
        Http http(web.Port());
        http.Send(sent);
        const Reply reply = http.ReadAll();
        EXPECT_EQ(reply.status, 0);
        // The server's end of the connection, not the test's 30 s read bound.
        EXPECT_TRUE(http.LastError() == asio::error::eof || http.LastError() == asio::error::connection_reset)
            << http.LastError().message();
    }
}

// With a certificate and a key the pages are served over HTTPS only, the
// login with them; a half-given pair or a key that is no key stops the start.
TEST(WebView, ServesHttpsWithTheGivenCertificate)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    s.certificatePem = TEST_CERTIFICATE;
    s.keyPem = TEST_KEY;
    s.passwordHash = HashSecret("pa55word");
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    EXPECT_EQ(web.Url().rfind("https://127.0.0.1:", 0), 0u) << web.Url();

    std::string body;
    EXPECT_EQ(HttpsGet(web.Port(), "/api/days", "anyone:pa55word", body, error), 200) << error;
    EXPECT_NE(body.find("\"days\""), std::string::npos) << body;
    body.clear();
    EXPECT_EQ(HttpsGet(web.Port(), "/api/days", "", body, error), 401) << error;
    // Plain HTTP on the port gets no page.
    EXPECT_NE(Get(web.Port(), "/api/days", "Authorization: Basic YW55b25lOnBhNTV3b3Jk\r\n").status, 200);

    for (const auto& [certificate, key] : {std::pair<std::string, std::string>{TEST_CERTIFICATE, ""},
                                           {"", TEST_KEY},
                                           {TEST_CERTIFICATE, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"}})
    {
        WebSettings bad = Settings(logs.Path());
        bad.certificatePem = certificate;
        bad.keyPem = key;
        WebServer refused(bad);
        std::string why;
        EXPECT_FALSE(refused.Start(why));
        EXPECT_FALSE(why.empty());
    }
}

namespace
{

// A settable clock: NOW moved on by `seconds`.
struct Clock
{
    std::atomic<int> seconds{0};
    std::function<wxDateTime()> Now()
    {
        return [this] { return NOW + wxTimeSpan::Seconds(seconds.load()); };
    }
};

// Record k of a growing file: one a second from 09:00:00, levels that wander.
void WriteRecords(DataLogFile& file, int first, int count)
{
    for (int k = first; k < first + count; ++k)
    {
        const double level = -30.0 + 10.0 * std::sin(0.37 * k);
        ASSERT_TRUE(file.WriteRecord(logtest::At(9, k / 60, k % 60),
                                     wxString::Format("%.1f;%.1f", level + 8.0, level)));
    }
}

std::string PercentEncoded(const std::string& text)
{
    std::string out;
    for (unsigned char ch : text)
    {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.')
            out += char(ch);
        else
            out += wxString::Format("%%%02X", ch).utf8_string();
    }
    return out;
}

} // namespace

// A day's figures follow its files at every request, whatever became of them
// since the one before, and stay ldftool's on the files as they are then.
TEST(WebView, ADayFollowsItsFilesAtEveryRequest)
{
    const struct
    {
        const char* what;
        std::string date;
        bool emptyFirst;     // listed while the recorder has not yet written its header
        bool replaced;       // gone, another file of the day in its place
        int clockAfter;      // seconds after NOW at the second request
    } cases[] = {
        {"today's file, grown when it has become yesterday", "2010-03-01", false, false, 15 * 3600 + 5},
        {"a past day's file, grown (a meter whose clock is behind)", "2010-02-28", false, false, 0},
        {"a file listed empty, filled afterwards", "2010-03-01", true, false, 0},
        {"a file replaced by another of the same day", "2010-03-01", false, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir logs;
        Clock clock;
        WebSettings s = Settings(logs.Path());
        s.now = clock.Now();
        WebServer web(s);
        std::string error;
        ASSERT_TRUE(web.Start(error)) << error;
        logtest::LogLayout layout;
        wxDateTime day;
        ASSERT_TRUE(LogDays::ParseDate(c.date, day));
        layout.start = day + wxTimeSpan::Hours(9);
        const wxString first = logs.File("Studio1_" + c.date + "_09-00-00.ldf");
        DataLogFile writer;
        if (c.emptyFirst)
            std::ofstream(first.utf8_string()).flush();
        else
        {
            ASSERT_TRUE(logtest::StartLogFile(writer, first, layout));
            WriteRecords(writer, 0, 30);
        }
        const std::string query = "/api/stats?client=Studio1&date=" + c.date;
        EXPECT_EQ(Get(web.Port(), query).status, c.emptyFirst ? 404 : 200);

        if (c.replaced)
        {
            ASSERT_TRUE(wxRemoveFile(first));
            DataLogFile other;
            ASSERT_TRUE(logtest::StartLogFile(other, logs.File("Studio1_" + c.date + "_09-30-00.ldf"), layout));
            WriteRecords(other, 0, 60);
        }
        else if (c.emptyFirst)
        {
            ASSERT_TRUE(logtest::StartLogFile(writer, first, layout));
            WriteRecords(writer, 0, 60);
        }
        else
            WriteRecords(writer, 30, 30);
        clock.seconds = c.clockAfter;

        std::vector<std::string> args;
        for (const wxString& f : LogFiles(logs.Path()))
            args.push_back(f.utf8_string());
        args.push_back("--json");
        const logtest::ToolRun stats = logtest::RunTool("stats", args);
        const Reply reply = Get(web.Port(), query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, stats.out);
    }
}

// Read-only: a write, with a body or without, is answered 405 with the
// methods that are, and the server takes the body in without complaint.
TEST(WebView, AWriteIsAnswered405WithTheAllowedMethods)
{
    TempDir logs;
    WebSettings s = Settings(logs.Path());
    ServerLog log;
    s.log = log.Sink();
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;

    const std::string large(100000, 'x');
    const struct
    {
        const char* method;
        std::string headers;
        std::string body;
    } cases[] = {
        {"POST", "Content-Length: 0\r\n", ""},
        {"POST", "Content-Length: 3\r\n", "a=1"},
        {"POST", "Content-Length: 100000\r\n", large},
        {"POST", "Transfer-Encoding: chunked\r\n", "3\r\na=1\r\n0\r\n\r\n"},
        {"PUT", "Content-Length: 0\r\n", ""},
        {"PUT", "Content-Length: 3\r\n", "a=1"},
        {"DELETE", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.headers);
        Http http(web.Port());
        http.Send(std::string(c.method) + " /api/days HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.headers +
                  "\r\n" + c.body);
        const Reply reply = http.ReadAll();
        EXPECT_EQ(reply.status, 405);
        EXPECT_TRUE(reply.Header("Allow: GET, HEAD")) << reply.head;
    }
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
}

// Wrong passwords from one address are throttled: after five within a minute
// its logins are refused at once, the right password's too, without the slow
// check, until the minute is over; another address logs in meanwhile.
TEST(WebView, WrongPasswordsFromOneAddressAreThrottled)
{
    TempDir logs;
    Clock clock;
    WebSettings s = Settings(logs.Path());
    s.now = clock.Now();
    s.passwordHash = HashSecret("pa55word");
    std::atomic<int> checks{0};
    s.verifyPassword = [&](const std::string& hash, const std::string& password) {
        ++checks;
        return VerifySecret(hash, password);
    };
    WebServer web(s);
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    // "anyone:wrong" and "anyone:pa55word".
    const std::string wrong = "Authorization: Basic YW55b25lOndyb25n\r\n";
    const std::string right = "Authorization: Basic YW55b25lOnBhNTV3b3Jk\r\n";
    auto login = [&](const std::string& header, const std::string& from) {
        return Request(web.Port(), "GET", "/api/days", header, from);
    };

    // Logged in once: a remembered login does not open the door either.
    EXPECT_EQ(login(right, "127.0.0.1").status, 200);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login(wrong, "127.0.0.1").status, 401);
    EXPECT_EQ(checks.load(), 6);
    clock.seconds = 59;
    for (const std::string& header : {wrong, right})
    {
        const Reply refused = login(header, "127.0.0.1");
        EXPECT_EQ(refused.status, 429);
        EXPECT_TRUE(refused.Header("X-Content-Type-Options: nosniff")) << refused.head;
    }
    EXPECT_EQ(checks.load(), 6);

    EXPECT_EQ(login(wrong, "127.0.0.2").status, 401);
    EXPECT_EQ(checks.load(), 7);
    EXPECT_EQ(login(right, "127.0.0.2").status, 200);

    clock.seconds = 61;
    EXPECT_EQ(login(right, "127.0.0.1").status, 200);
}

// Just after midnight the overview's figures of today are today's, none yet,
// not yesterday's taken a moment before.
TEST(WebView, TheOverviewsFiguresOfTodayStartAtMidnight)
{
    TempDir logs;
    DataLogFile file;
    ASSERT_TRUE(logtest::StartLogFile(file, logs.File("Studio1_2010-03-01_09-00-00.ldf"), {}));
    WriteRecords(file, 0, 30);
    Clock clock;
    WebSettings s = Settings(logs.Path());
    s.now = clock.Now();
    s.snapshot = [] {
        ClientStatus c;
        c.name = "Studio1";
        c.records = 30;
        c.lastRecord = NOW;
        return std::vector<ClientStatus>{c};
    };
    WebServer web(s);

    const minijson::Value before = minijson::Parse(web.ClientsJson());
    const minijson::Value* studio = ClientNamed(before, "Studio1");
    ASSERT_NE(studio, nullptr);
    ASSERT_EQ((*studio)["short_term"].kind, minijson::Value::Number);

    clock.seconds = 15 * 3600; // 2010-03-02 00:00:30
    const minijson::Value after = minijson::Parse(web.ClientsJson());
    EXPECT_EQ(after["date"].text, "2010-03-02");
    studio = ClientNamed(after, "Studio1");
    ASSERT_NE(studio, nullptr);
    for (const char* figure : {"momentary", "short_term", "integrated"})
        EXPECT_EQ((*studio)[figure].kind, minijson::Value::Null) << figure;
}

// A download keeps the letters of its name, in any script.
TEST(WebView, ADownloadKeepsTheLettersOfItsName)
{
    TempDir logs;
    WebServer web(Settings(logs.Path()));
    std::string error;
    ASSERT_TRUE(web.Start(error)) << error;
    for (const std::string client : {"Stüdio", "Студия", "Studio1"})
    {
        SCOPED_TRACE(client);
        const std::string name = client + "_2010-03-01_09-00-00.ldf";
        logtest::LogLayout layout;
        layout.client = wxString::FromUTF8(client);
        logtest::WriteLogFile(logs.File(wxString::FromUTF8(name)), layout,
                              {{logtest::At(9, 0, 0), "-10.0;-20.0"}, {logtest::At(9, 0, 1), "-11.0;-21.0"}});
        const std::string day = "client=" + PercentEncoded(client) + "&date=2010-03-01";

        const Reply file = Get(web.Port(), "/api/file?" + day + "&name=" + PercentEncoded(name));
        EXPECT_EQ(file.status, 200);
        EXPECT_TRUE(file.Header("Content-Disposition: attachment; filename=\"" + name + "\"")) << file.head;
        const Reply range = Get(web.Port(), "/api/export?" + day);
        EXPECT_EQ(range.status, 200);
        EXPECT_TRUE(range.Header("Content-Disposition: attachment; filename=\"" + client + "_2010-03-01_range.csv\""))
            << range.head;
    }
}
