// ldfserver without a window: the settings commands, and a configuration file
// that cannot be read, which must stop every command and stay as it is.

#include "TestFiles.h"
#include "server/HeadlessMain.h"
#include "recorder/RecorderFixtures.h"
#include "recorder/Secret.h"
#include "config/KvtConfig.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct Outcome
{
    int status = -1;
    std::string out, err;
};

// One ldfserver run with its settings under `home`.
class Server
{
public:
    Server() : m_env("XDG_CONFIG_HOME", m_home.Path()) {}

    Outcome Call(const std::vector<std::string>& args, const std::string& input = std::string()) const
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        Outcome r;
        r.status = RunHeadless(args, Exe(), in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    std::string Exe() const { return m_home.File("bin/ldfserver").utf8_string(); }
    wxString ConfigFile() const { return m_home.File("ldfserver/ldfserver.kvtc"); }
    std::string Get(const std::string& key) const
    {
        const Outcome r = Call({"--get", key});
        EXPECT_EQ(r.status, SERVER_OK) << key << ": " << r.err;
        return r.out;
    }

private:
    TempDir m_home;
    ScopedEnv m_env;
};

// The recorder run in a child, as the service runs: it must end by itself
// with its status; one that starts listening instead is stopped and fails
// the test.
Outcome ServeInChild(const Server& server, const std::vector<std::string>& args)
{
    int errPipe[2];
    Outcome r;
    if (pipe(errPipe) != 0)
        return r;
    const pid_t child = fork();
    if (child == 0)
    {
        close(errPipe[0]);
        std::istringstream in;
        std::ostringstream out, err;
        // A server that starts says so at once.
        rectest::FdStreamBuf buf(errPipe[1]);
        std::ostream errOut(&buf);
        _exit(RunHeadless(args, server.Exe(), in, out, errOut));
    }
    close(errPipe[1]);
    char c;
    bool listening = false;
    while (!listening && read(errPipe[0], &c, 1) == 1)
    {
        r.err += c;
        listening = r.err.find("listening on") != std::string::npos;
    }
    if (listening)
        kill(child, SIGKILL);
    close(errPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = listening ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return r;
}

// The configuration file with exactly these elements in the server's group,
// compressed as the server keeps it; the store's setters cannot write a value
// of the wrong type, but it saves a tree it has loaded as it is.
void WriteConfig(const Server& server, const std::string& elements)
{
    TempDir plain;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVT-configuration>\n<Internal>\n" +
                            elements + "\n</Internal>\n</KVT-configuration>\n";
    WriteBytes(plain.File("cfg.xml"), std::vector<unsigned char>(xml.begin(), xml.end()));
    KvtConfig config;
    ASSERT_TRUE(config.Load(plain.File("cfg.xml")));
    config.SetCompressed(true);
    ASSERT_TRUE(wxFileName::Mkdir(wxFileName(server.ConfigFile()).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(config.Save(server.ConfigFile()));
}

// A run that would listen on loopback ports the system picks.
Outcome Serve(const Server& server, const TempDir& logs)
{
    return ServeInChild(server, {"--port", "0", "--address", "127.0.0.1", "--web-port", "0", "--log-dir",
                                 logs.Path().utf8_string()});
}

bool Listened(const Outcome& r)
{
    return r.err.find("listening on") != std::string::npos;
}

// The meter link's certificate reaches the recorder from the settings: one
// that cannot be read keeps the server from listening, naming it.
TEST(HeadlessServer, TheMeterCertificateComesFromTheSettings)
{
    Server server;
    TempDir logs;
    ASSERT_EQ(server.Call({"--set", "MeterCertificate=/nonexistent/meter.pem", "--set", "MeterKey=/nonexistent/meter.key",
                           "--set", "AllowClearSecret=0"})
                  .status,
              SERVER_OK);
    EXPECT_EQ(server.Get("AllowClearSecret"), "0\n");
    const Outcome r =
        ServeInChild(server, {"--port", "0", "--address", "127.0.0.1", "--log-dir", logs.Path().utf8_string()});
    EXPECT_GT(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cannot use the meter certificate /nonexistent/meter.pem"), std::string::npos) << r.err;
}

} // namespace

// One byte cut off a real configuration (with a secret and an allow-list):
// every command stops with status 1 and names the file, none writes to it.
TEST(HeadlessServer, DamagedConfigurationStopsEveryCommandAndStaysAsItWas)
{
    Server server;
    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    ASSERT_EQ(server.Call({"--set", "AllowedClients=10.1.0.0/16"}).status, SERVER_OK);
    std::vector<unsigned char> bytes = ReadBytes(server.ConfigFile());
    ASSERT_GT(bytes.size(), 10u);
    bytes.pop_back();
    WriteBytes(server.ConfigFile(), bytes);
    TempDir logs;

    const std::vector<std::vector<std::string>> commands = {
        {"--set-secret"},
        {"--clear-secret"},
        {"--set", "Port=50010"},
        {"--get", "Port"},
        {"--list"},
    };
    const std::string file = server.ConfigFile().utf8_string();
    for (const auto& args : commands)
    {
        SCOPED_TRACE(args[0]);
        const Outcome r = server.Call(args, "other\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadBytes(server.ConfigFile()), bytes);
    }

    const Outcome served = ServeInChild(server, {"--port", "0", "--address", "127.0.0.1", "--log-dir",
                                             logs.Path().utf8_string()});
    EXPECT_EQ(served.status, 1) << served.err;
    EXPECT_NE(served.err.find(file), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("move it aside"), std::string::npos) << served.err;
    EXPECT_EQ(ReadBytes(server.ConfigFile()), bytes);

    // Moved aside, the server starts afresh with the defaults.
    ASSERT_TRUE(wxRenameFile(server.ConfigFile(), server.ConfigFile() + ".damaged"));
    EXPECT_EQ(server.Get("AllowedClients"), "127.0.0.0/8,::1\n");
    EXPECT_EQ(server.Get("SecretHash"), "not set\n");
}

// Each key takes what the server can use; a refused value stores nothing.
TEST(HeadlessServer, SetChecksEachKeyAndGetReadsItBack)
{
    const struct
    {
        const char* assignment;
        const char* stored; // what --get prints after; null: refused
    } cases[] = {
        {"Port=50010", "50010"},
        {"Port=0", nullptr},
        {"Port=65536", nullptr},
        {"Port=12ab", nullptr},
        {"Port2=", nullptr},
        {"Port2=65535", "65535"},
        {"IP=192.168.10.5", "192.168.10.5"},
        {"IP2=::1", "::1"},
        {"IP=localhost", nullptr},
        {"ActiveTCP/IPset=1", "1"},
        {"ActiveTCP/IPset=2", nullptr},
        {"AutoIP=off", "0"},
        {"AutoRun=true", "1"},
        {"AutoRun=sometimes", nullptr},
        {"LogPath=/srv/loudness logs", "/srv/loudness logs"},
        {"LogPath=logs", nullptr},
        {"AllowedClients=127.0.0.1, 192.168.10.0/24,::1", "127.0.0.1, 192.168.10.0/24,::1"},
        {"AllowedClients=192.168.10.0/33", nullptr},
        {"AllowedClients=studio.local", nullptr},
        {"IdleTimeout=60", "60"},
        {"IntroTimeout=0", nullptr},
        {"FlushInterval=-2", nullptr},
        {"SecretHash=$argon2id$v=19$forged", nullptr},
        {"AllowClearSecret=0", "0"},
        {"AllowClearSecret=maybe", nullptr},
        {"MeterCertificate=/etc/ldf/meter.pem", "/etc/ldf/meter.pem"},
        {"MeterKey=meter.key", nullptr},
        {"WebPort=0", "0"},
        {"WebPort=8080", "8080"},
        {"WebPort=65536", nullptr},
        {"MetricsPort=9090", "9090"},
        {"MetricsPort=-1", nullptr},
        {"WebAddress=::", "::"},
        {"WebAddress=localhost", nullptr},
        {"WebAllowedClients=192.168.10.0/24", "192.168.10.0/24"},
        {"WebAllowedClients=192.168.10.0/33", nullptr},
        {"WebCertificate=/etc/ssl/web.pem", "/etc/ssl/web.pem"},
        {"WebKey=web.key", nullptr},
        {"Profile=ebu-r128", "ebu-r128"},
        {"Profile=loud", nullptr},
        {"WebPasswordHash=$argon2id$v=19$forged", nullptr},
        {"SilenceSeconds=0", "0"},
        {"SilenceSeconds=86401", nullptr},
        {"LoudMarginLU=6.5", "6.5"},
        {"LoudMarginLU=-1", nullptr},
        {"OversPerMinute=20", "20"},
        {"InputFaultsPerMinute=0", "0"},
        {"InputFaultsPerMinute=10001", nullptr},
        {"InputFaultsPerMinute.Radio-2=5", "5"},
        {"StaleSeconds=x", nullptr},
        {"DiskMinMB=1000", "1000"},
        {"AlarmWebhook=http://10.0.0.5:9000/alarm", "http://10.0.0.5:9000/alarm"},
        {"AlarmWebhook=ftp://10.0.0.5/alarm", nullptr},
        {"AlarmCommand=/usr/local/bin/alarm mail", "/usr/local/bin/alarm mail"},
        {"AlarmCommand=alarm-mail", nullptr},
        {"SilenceSeconds.Talk-3=0", "0"},
        {"Profile.Web1=streaming-14", "streaming-14"},
        {"LoudSeconds.Web1=-5", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.assignment);
        Server server;
        const std::string key = std::string(c.assignment).substr(0, std::string(c.assignment).find('='));
        const std::string before = server.Get(key);
        const Outcome r = server.Call({"--set", c.assignment});
        if (c.stored)
        {
            EXPECT_EQ(r.status, SERVER_OK) << r.err;
            EXPECT_EQ(r.out, std::string(c.assignment) + "\n");
            EXPECT_EQ(server.Get(key), std::string(c.stored) + "\n");
        }
        else
        {
            EXPECT_EQ(r.status, SERVER_USAGE);
            EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
            EXPECT_FALSE(wxFileExists(server.ConfigFile())) << "nothing is written";
            EXPECT_EQ(server.Get(key), before);
        }
    }

    // Keys that are no client's own value are refused and not readable.
    for (const char* bad : {"SilenceSeconds.bad_name=0", "DiskMinMB.Studio1=5", "ClientAlarms=SilenceSeconds.X=0"})
    {
        SCOPED_TRACE(bad);
        Server server;
        const std::string key = std::string(bad).substr(0, std::string(bad).find('='));
        const Outcome r = server.Call({"--set", bad});
        EXPECT_EQ(r.status, SERVER_USAGE);
        EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
        EXPECT_EQ(server.Call({"--get", key}).status, SERVER_USAGE);
    }
    // A client's value stands beside the server's and can be taken back.
    {
        Server server;
        ASSERT_EQ(server.Call({"--set", "SilenceSeconds=45", "--set", "SilenceSeconds.Talk-3=0", "--set",
                               "LoudSeconds.Talk-3=120"})
                      .status,
                  SERVER_OK);
        EXPECT_EQ(server.Get("SilenceSeconds.Talk-3"), "0\n");
        EXPECT_EQ(server.Get("SilenceSeconds.Studio1"), "45\n");
        const Outcome listed = server.Call({"--list"});
        EXPECT_NE(listed.out.find("\nSilenceSeconds.Talk-3=0\nLoudSeconds.Talk-3=120\n"), std::string::npos)
            << listed.out;
        ASSERT_EQ(server.Call({"--set", "SilenceSeconds.Talk-3="}).status, SERVER_OK);
        EXPECT_EQ(server.Get("SilenceSeconds.Talk-3"), "45\n");
        EXPECT_EQ(server.Get("LoudSeconds.Talk-3"), "120\n");
    }

    Server server;
    const Outcome secret = server.Call({"--set", "SecretHash=x"});
    EXPECT_NE(secret.err.find("--set-secret"), std::string::npos) << secret.err;
    EXPECT_EQ(server.Call({"--set", "Port"}).status, SERVER_USAGE);
    EXPECT_EQ(server.Call({"--get", "Colour"}).status, SERVER_USAGE);
    const Outcome unknown = server.Call({"--set", "Colour=red"});
    EXPECT_EQ(unknown.status, SERVER_USAGE);
    EXPECT_NE(unknown.err.find("unknown key 'Colour'"), std::string::npos) << unknown.err;
    EXPECT_FALSE(wxFileExists(server.ConfigFile()));
    EXPECT_EQ(server.Call({"--set", "Port=50010", "--list"}).status, SERVER_USAGE);

    // Several at once, all or none.
    EXPECT_EQ(server.Call({"--set", "Port=50011", "--set", "Port2=0"}).status, SERVER_USAGE);
    EXPECT_EQ(server.Get("Port"), "50001\n");
    EXPECT_EQ(server.Call({"--set", "Port=50011", "--set", "Port2=50012"}).status, SERVER_OK);
    EXPECT_EQ(server.Get("Port"), "50011\n");
    EXPECT_EQ(server.Get("Port2"), "50012\n");
}

// --list shows every key the file holds; of the secret only whether it is set.
TEST(HeadlessServer, ListShowsEveryKeyButNeverTheSecretsHash)
{
    Server server;
    const Outcome fresh = server.Call({"--list"});
    ASSERT_EQ(fresh.status, SERVER_OK) << fresh.err;
    EXPECT_FALSE(wxFileExists(server.ConfigFile())) << "reading writes nothing";
    std::vector<std::string> keys;
    std::istringstream lines(fresh.out);
    for (std::string line; std::getline(lines, line);)
        keys.push_back(line.substr(0, line.find('=')));
    const std::vector<std::string> expected = {"Port",     "IP",        "Port2",          "IP2",
                                               "ActiveTCP/IPset", "LogPath", "AutoIP",   "AutoIP2",
                                               "AutoRun",  "AllowedClients", "SecretHash", "AllowClearSecret",
                                               "MeterCertificate", "MeterKey", "IdleTimeout",
                                               "IntroTimeout", "FlushInterval", "WebPort", "WebAddress",
                                               "WebAllowedClients", "WebCertificate", "WebKey", "WebPasswordHash",
                                               "MetricsPort",
                                               "SilenceSeconds", "LoudSeconds", "LoudMarginLU", "OversPerMinute",
                                               "StaleSeconds", "DiskMinMB", "ClockSkewSeconds",
                                               "InputFaultsPerMinute", "Profile",
                                               "AlarmWebhook", "AlarmCommand"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(fresh.out.find("\nSecretHash=not set\n"), std::string::npos) << fresh.out;

    // Whoever reads the hash can answer a meter's challenge: the file is
    // the owner's alone, whatever it was.
    ASSERT_EQ(server.Call({"--set", "IdleTimeout=30"}).status, SERVER_OK);
    ASSERT_EQ(::chmod(server.ConfigFile().fn_str(), 0644), 0);
    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    struct stat st;
    ASSERT_EQ(::stat(server.ConfigFile().fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Outcome listed = server.Call({"--list"});
    EXPECT_NE(listed.out.find("\nSecretHash=set\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << listed.out;
    EXPECT_EQ(server.Get("SecretHash"), "set\n");
}

// The web view's password is stored as a hash that matches it, shown only as
// set or not, and cleared again.
TEST(HeadlessServer, TheWebPasswordIsStoredAsItsHash)
{
    Server server;
    EXPECT_EQ(server.Call({"--set-web-password"}, "\n").status, SERVER_USAGE);
    EXPECT_EQ(server.Get("WebPasswordHash"), "not set\n");
    const Outcome set = server.Call({"--set-web-password"}, "correct horse\n");
    ASSERT_EQ(set.status, SERVER_OK) << set.err;
    EXPECT_EQ(server.Get("WebPasswordHash"), "set\n");
    EXPECT_EQ(server.Call({"--list"}).out.find("argon2"), std::string::npos);
    KvtConfig config;
    config.SetAppPath(wxString::FromUTF8(server.Exe()));
    config.SetCompressed(true);
    ASSERT_TRUE(config.Load(wxString()));
    wxString hash;
    config.GetString("Internal", "WebPasswordHash", hash, false);
    EXPECT_TRUE(VerifySecret(hash.utf8_string(), "correct horse"));
    EXPECT_FALSE(VerifySecret(hash.utf8_string(), "correct horse "));
    EXPECT_EQ(server.Call({"--clear-web-password"}).status, SERVER_OK);
    EXPECT_EQ(server.Get("WebPasswordHash"), "not set\n");
    EXPECT_EQ(server.Call({"--set-web-password", "--set-secret"}, "x\n").status, SERVER_USAGE);
}

// A value in the file that --set would refuse is not taken: the server does
// not start and says which key, what is wrong with it and which file, and
// the file stays as it is. The store's own reading would have turned "abc"
// into port 0 (any port) and "10s" into 10.
TEST(HeadlessServer, AStoredValueSetWouldRefuseKeepsTheServerFromStarting)
{
    const struct
    {
        const char* stored;
        const char* problem;
    } cases[] = {
        {R"(<Port type="Int" val="abc"/>)", "Port needs a port number from 1 to 65535, got 'abc'"},
        {R"(<Port type="Int" val="70000"/>)", "Port needs a port number from 1 to 65535, got '70000'"},
        {R"(<Port type="Int" val="-1"/>)", "Port needs a port number from 1 to 65535, got '-1'"},
        {R"(<Port type="String" val="50001"/>)", "Port is stored as String where the server keeps Int"},
        {R"(<Port val="50001"/>)", "Port is stored as an unknown type where the server keeps Int"},
        {R"(<IdleTimeout type="Int" val="-5"/>)", "IdleTimeout needs a whole number of seconds, 1 or more, got '-5'"},
        {R"(<IdleTimeout type="Int" val="0"/>)", "IdleTimeout needs a whole number of seconds, 1 or more, got '0'"},
        {R"(<IntroTimeout type="Int" val="0"/>)", "IntroTimeout needs a whole number of seconds, 1 or more"},
        {R"(<IntroTimeout type="Int" val="10s"/>)", "IntroTimeout needs a whole number of seconds, 1 or more"},
        {R"(<FlushInterval type="String" val="2"/>)", "FlushInterval is stored as String where the server keeps Int"},
        {R"(<AllowedClients type="String" val="192.168.10.0/33"/>)", "AllowedClients: "},
        {R"(<AllowedClients type="String" val="studio.local"/>)", "AllowedClients: "},
        {R"(<AutoRun type="Bool" val="maybe"/>)", "AutoRun needs 1 or 0"},
        {R"(<IP type="String" val="localhost"/>)", "IP needs an IPv4 or IPv6 address, got 'localhost'"},
        {R"(<LogPath type="String" val="logs"/>)", "LogPath needs an absolute path, got 'logs'"},
        {R"(<WebPort type="Int" val="65536"/>)", "WebPort needs a port number"},
        {R"(<LoudMarginLU type="Double" val="61.000000"/>)", "LoudMarginLU needs a number of LU from 0 to 60"},
        {R"(<SecretHash type="Int" val="0"/>)", "SecretHash is stored as Int where the server keeps String"},
        {R"(<ClientAlarms type="String" val="SilenceSeconds.Talk-3=soon"/>)",
         "ClientAlarms: SilenceSeconds.Talk-3 needs a whole number of seconds"},
        {R"(<ClientAlarms type="String" val="Studio1"/>)", "ClientAlarms needs entries <Key>.<client>=<value>"},
    };
    TempDir logs;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Server server;
        WriteConfig(server, c.stored);
        const std::vector<unsigned char> bytes = ReadBytes(server.ConfigFile());

        const Outcome served = Serve(server, logs);
        EXPECT_EQ(served.status, SERVER_BAD_CONFIG) << served.err;
        EXPECT_NE(served.err.find("\"" + server.ConfigFile().utf8_string() + "\""), std::string::npos) << served.err;
        EXPECT_NE(served.err.find(c.problem), std::string::npos) << served.err;
        EXPECT_EQ(ReadBytes(server.ConfigFile()), bytes);
    }
}

// The file the server refuses can still be mended in place: the commands on
// it work and say what keeps the server from starting; once the key is set
// anew the server starts with the rest of the file as it was.
TEST(HeadlessServer, ARefusedValueIsMendedWithSet)
{
    Server server;
    TempDir logs;
    WriteConfig(server, R"(<Port type="Int" val="abc"/><IdleTimeout type="Int" val="45"/>)");
    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);

    const Outcome got = server.Call({"--get", "IdleTimeout"});
    EXPECT_EQ(got.status, SERVER_OK);
    EXPECT_EQ(got.out, "45\n");
    EXPECT_NE(got.err.find("Port needs a port number"), std::string::npos) << got.err;
    EXPECT_EQ(Serve(server, logs).status, SERVER_BAD_CONFIG);

    const Outcome other = server.Call({"--set", "FlushInterval=3"});
    EXPECT_EQ(other.status, SERVER_OK) << other.err;
    EXPECT_NE(other.err.find("Port needs a port number"), std::string::npos) << "still refused: " << other.err;
    EXPECT_EQ(Serve(server, logs).status, SERVER_BAD_CONFIG);

    const Outcome mended = server.Call({"--set", "Port=50010"});
    EXPECT_EQ(mended.status, SERVER_OK) << mended.err;
    EXPECT_EQ(mended.err, "");
    const Outcome served = Serve(server, logs);
    EXPECT_TRUE(Listened(served)) << served.err;
    EXPECT_EQ(server.Get("SecretHash"), "set\n");
    EXPECT_EQ(server.Get("IdleTimeout"), "45\n");
    EXPECT_EQ(server.Get("FlushInterval"), "3\n");
}

// The defaults the server writes into a new file, and every kind of value
// --set stores, start the server again.
TEST(HeadlessServer, FilesTheServerWritesStartIt)
{
    Server server;
    TempDir logs;
    const Outcome first = Serve(server, logs);
    EXPECT_TRUE(Listened(first)) << first.err;
    ASSERT_TRUE(wxFileExists(server.ConfigFile()));
    const Outcome again = Serve(server, logs);
    EXPECT_TRUE(Listened(again)) << again.err;

    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    const Outcome set = server.Call({"--set", "Port=50010", "--set", "IP=192.168.10.5", "--set", "AutoIP=off",
                                     "--set", "AutoRun=true", "--set", "ActiveTCP/IPset=1", "--set",
                                     "LogPath=/srv/loudness logs", "--set", "AllowedClients=127.0.0.1, 10.0.0.0/8",
                                     "--set", "IdleTimeout=60", "--set", "WebCertificate=/etc/ssl/web.pem",
                                     "--set", "LoudMarginLU=6.5", "--set", "Profile=ebu-r128", "--set",
                                     "AlarmWebhook=https://alarms.example/hook", "--set",
                                     "SilenceSeconds.Talk-3=0", "--set", "Profile.Web1=streaming-14"});
    ASSERT_EQ(set.status, SERVER_OK) << set.err;
    EXPECT_EQ(set.err, "");
    const Outcome served = Serve(server, logs);
    EXPECT_TRUE(Listened(served)) << served.err;
}

// The configuration may be a link to a file kept elsewhere: --set writes the
// file it leads to and keeps the link. A link that leads nowhere is a file
// that cannot be read: without the secret and the allow-list it holds, the
// server must not start, and nothing is written through or over it.
TEST(HeadlessServer, AConfigurationLinkIsFollowedAndOneLeadingNowhereStopsTheServer)
{
    Server server;
    TempDir store;
    TempDir logs;
    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    const wxString real = store.File("ldfserver.kvtc");
    ASSERT_TRUE(wxRenameFile(server.ConfigFile(), real));
    const std::string link = server.ConfigFile().utf8_string();
    std::filesystem::create_symlink(real.utf8_string(), link);

    ASSERT_EQ(server.Call({"--set", "Port=50020"}).status, SERVER_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), real.utf8_string());
    EXPECT_EQ(server.Get("Port"), "50020\n");
    EXPECT_EQ(server.Get("SecretHash"), "set\n");
    KvtConfig stored;
    stored.SetCompressed(true);
    ASSERT_TRUE(stored.Load(real));
    int port = 0;
    EXPECT_EQ(stored.GetInt("Internal", "Port", port, false), 50020);

    ASSERT_TRUE(wxRenameFile(real, store.File("away.kvtc")));
    const Outcome served = Serve(server, logs);
    EXPECT_EQ(served.status, SERVER_BAD_CONFIG) << served.err;
    EXPECT_NE(served.err.find("\"" + link + "\""), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("which does not exist"), std::string::npos) << served.err;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--set", "Port=50030"}, {"--get", "Port"}})
    {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(server.Call(args).status, SERVER_BAD_CONFIG);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), real.utf8_string());
    EXPECT_FALSE(wxFileExists(real)) << "nothing is written through the link";
}
