// ldfserver without a window: the settings commands, and a configuration file
// that cannot be read, which must stop every command and stay as it is.

#include "TestFiles.h"
#include "recorder/HeadlessServer.h"
#include "recorder/RecorderFixtures.h"
#include "recorder/Secret.h"
#include "config/KvtConfig.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

// status stays -1 if the pipe cannot be made; ServeInChild also uses -1 for a server that started
// listening and -2 for a child that did not exit normally.
struct Outcome
{
    int status = -1;
    std::string out, err;
};

// One ldfserver run with its settings under `home`.
class Server
{
public:
    // m_home is declared before m_env, so the temporary directory exists before XDG_CONFIG_HOME
    // points at it, and the configuration file lands inside it.
    Server() : m_env("XDG_CONFIG_HOME", m_home.Path()) {}

    Outcome Call(const std::vector<std::string>& args, const std::string& input = std::string()) const
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        Outcome r;
        // RunHeadless runs in this process; `input` stands in for what a user would type, such as
        // a secret.
        r.status = RunHeadless(args, Exe(), in, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // A path under the temporary home is given as the program's path; the web-password test hands
    // the same path to KvtConfig to load the file.
    std::string Exe() const { return m_home.File("bin/ldfserver").utf8_string(); }
    wxString ConfigFile() const { return m_home.File("ldfserver/ldfserver.kvtc"); }
    // Fails the test on any status other than SERVER_OK; the value comes back with its trailing
    // newline.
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
    // The child's error stream goes through this pipe; its input is empty and its output is
    // dropped.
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
        // _exit ends the child without running destructors or atexit handlers, so the copies of
        // the parent's objects, such as its temporary directories, are left alone.
        _exit(RunHeadless(args, server.Exe(), in, out, errOut));
    }
    // The parent closes its write end so that read returns 0 once the child has exited.
    close(errPipe[1]);
    char c;
    bool listening = false;
    // Reads one byte at a time until "listening on" shows up or the pipe reaches end of file;
    // without the check a server that started would keep this loop waiting forever.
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
    // For example, a child that exits with 1 gives 1, one ended by a signal gives -2, and one that
    // was listening gives -1, which no test expects.
    r.status = listening ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return r;
}

} // namespace

// One byte cut off a real configuration (with a secret and an allow-list):
// every command stops with status 1 and names the file, none writes to it.
TEST(HeadlessServer, DamagedConfigurationStopsEveryCommandAndStaysAsItWas)
{
    // The secret and the allow-list give the file real content, so the cut-off byte damages stored
    // settings and not an empty file.
    Server server;
    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    ASSERT_EQ(server.Call({"--set", "AllowedClients=10.1.0.0/16"}).status, SERVER_OK);
    std::vector<unsigned char> bytes = ReadBytes(server.ConfigFile());
    ASSERT_GT(bytes.size(), 10u);
    // Dropping the last byte leaves a file the loader has to refuse.
    bytes.pop_back();
    WriteBytes(server.ConfigFile(), bytes);
    TempDir logs;

    // Reading commands are here too: they must stop as well, not show defaults in place of the
    // damaged values.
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
        // "other\n" gives --set-secret a value, so it would have something to write if the damaged
        // file did not stop it.
        const Outcome r = server.Call(args, "other\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The bytes are compared after every command, so any write, even of the same settings,
        // fails here.
        EXPECT_EQ(ReadBytes(server.ConfigFile()), bytes);
    }

    // Port 0 on loopback, so a server that started in spite of the damage would not clash with
    // another one.
    const Outcome served = ServeInChild(server, {"--port", "0", "--address", "127.0.0.1", "--log-dir",
                                             logs.Path().utf8_string()});
    EXPECT_EQ(served.status, 1) << served.err;
    EXPECT_NE(served.err.find(file), std::string::npos) << served.err;
    EXPECT_NE(served.err.find("move it aside"), std::string::npos) << served.err;
    EXPECT_EQ(ReadBytes(server.ConfigFile()), bytes);

    // Moved aside, the server starts afresh with the defaults.
    ASSERT_TRUE(wxRenameFile(server.ConfigFile(), server.ConfigFile() + ".damaged"));
    // These defaults show the damaged file was not read at all once moved aside.
    EXPECT_EQ(server.Get("AllowedClients"), "127.0.0.0/8,::1\n");
    EXPECT_EQ(server.Get("SecretHash"), "not set\n");
}

// Each key takes what the server can use; a refused value stores nothing.
TEST(HeadlessServer, SetChecksEachKeyAndGetReadsItBack)
{
    const struct
    {
        const char* assignment;
        // A null `stored` means the value must be refused with SERVER_USAGE.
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
        // The key is everything before the first '=', so "Port2=" gives "Port2" and
        // "SilenceSeconds.Talk-3=0" keeps the client suffix.
        const std::string key = std::string(c.assignment).substr(0, std::string(c.assignment).find('='));
        // Read from a fresh home, so `before` is the default that a refused value must leave as it
        // is.
        const std::string before = server.Get(key);
        const Outcome r = server.Call({"--set", c.assignment});
        if (c.stored)
        {
            EXPECT_EQ(r.status, SERVER_OK) << r.err;
            // An accepted --set echoes the assignment exactly as given.
            EXPECT_EQ(r.out, std::string(c.assignment) + "\n");
            EXPECT_EQ(server.Get(key), std::string(c.stored) + "\n");
        }
        else
        {
            EXPECT_EQ(r.status, SERVER_USAGE);
            EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
            // Each case starts in a fresh home, so any file here would have to come from the
            // refused --set.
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
        // A key --set refuses must also be refused by --get, not read back as a default.
        EXPECT_EQ(server.Call({"--get", key}).status, SERVER_USAGE);
    }
    // A client's value stands beside the server's and can be taken back.
    {
        Server server;
        // Three --set options in one call; all are stored together.
        ASSERT_EQ(server.Call({"--set", "SilenceSeconds=45", "--set", "SilenceSeconds.Talk-3=0", "--set",
                               "LoudSeconds.Talk-3=120"})
                      .status,
                  SERVER_OK);
        EXPECT_EQ(server.Get("SilenceSeconds.Talk-3"), "0\n");
        // A client with no value of its own reads the server's, here 45.
        EXPECT_EQ(server.Get("SilenceSeconds.Studio1"), "45\n");
        const Outcome listed = server.Call({"--list"});
        // --list prints client values after the server keys, in the order they were set.
        EXPECT_NE(listed.out.find("\nSilenceSeconds.Talk-3=0\nLoudSeconds.Talk-3=120\n"), std::string::npos)
            << listed.out;
        // An empty value removes the client's own value: Talk-3's silence falls back to the
        // server's 45, and its LoudSeconds stays 120.
        ASSERT_EQ(server.Call({"--set", "SilenceSeconds.Talk-3="}).status, SERVER_OK);
        EXPECT_EQ(server.Get("SilenceSeconds.Talk-3"), "45\n");
        EXPECT_EQ(server.Get("LoudSeconds.Talk-3"), "120\n");
    }

    Server server;
    const Outcome secret = server.Call({"--set", "SecretHash=x"});
    // SecretHash cannot be assigned directly; the error points to --set-secret.
    EXPECT_NE(secret.err.find("--set-secret"), std::string::npos) << secret.err;
    // An assignment without '=' is a usage error.
    EXPECT_EQ(server.Call({"--set", "Port"}).status, SERVER_USAGE);
    EXPECT_EQ(server.Call({"--get", "Colour"}).status, SERVER_USAGE);
    const Outcome unknown = server.Call({"--set", "Colour=red"});
    EXPECT_EQ(unknown.status, SERVER_USAGE);
    EXPECT_NE(unknown.err.find("unknown key 'Colour'"), std::string::npos) << unknown.err;
    EXPECT_FALSE(wxFileExists(server.ConfigFile()));
    // --set cannot be combined with --list in one call.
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
    // --list on a fresh home must not create the configuration file.
    EXPECT_FALSE(wxFileExists(server.ConfigFile())) << "reading writes nothing";
    std::vector<std::string> keys;
    std::istringstream lines(fresh.out);
    // Each key is the text before '='; the order of the lines is checked, not only the set of
    // keys.
    for (std::string line; std::getline(lines, line);)
        keys.push_back(line.substr(0, line.find('=')));
    const std::vector<std::string> expected = {"Port",     "IP",        "Port2",          "IP2",
                                               "ActiveTCP/IPset", "LogPath", "AutoIP",   "AutoIP2",
                                               "AutoRun",  "AllowedClients", "SecretHash", "IdleTimeout",
                                               "IntroTimeout", "FlushInterval", "WebPort", "WebAddress",
                                               "WebAllowedClients", "WebCertificate", "WebKey", "WebPasswordHash",
                                               "MetricsPort",
                                               "SilenceSeconds", "LoudSeconds", "LoudMarginLU", "OversPerMinute",
                                               "StaleSeconds", "DiskMinMB", "ClockSkewSeconds", "Profile",
                                               "AlarmWebhook", "AlarmCommand"};
    EXPECT_EQ(keys, expected);
    // A fresh file shows the secret as "not set", never its hash.
    EXPECT_NE(fresh.out.find("\nSecretHash=not set\n"), std::string::npos) << fresh.out;

    ASSERT_EQ(server.Call({"--set-secret"}, "s3cret\n").status, SERVER_OK);
    const Outcome listed = server.Call({"--list"});
    EXPECT_NE(listed.out.find("\nSecretHash=set\n"), std::string::npos) << listed.out;
    // No part of the argon2 hash may show up once a secret is set.
    EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << listed.out;
    EXPECT_EQ(server.Get("SecretHash"), "set\n");
}

// The web view's password is stored as a hash that matches it, shown only as
// set or not, and cleared again.
TEST(HeadlessServer, TheWebPasswordIsStoredAsItsHash)
{
    Server server;
    // An empty password is refused, and nothing is stored.
    EXPECT_EQ(server.Call({"--set-web-password"}, "\n").status, SERVER_USAGE);
    EXPECT_EQ(server.Get("WebPasswordHash"), "not set\n");
    const Outcome set = server.Call({"--set-web-password"}, "correct horse\n");
    ASSERT_EQ(set.status, SERVER_OK) << set.err;
    EXPECT_EQ(server.Get("WebPasswordHash"), "set\n");
    EXPECT_EQ(server.Call({"--list"}).out.find("argon2"), std::string::npos);
    // Loads the file directly, with the program path and compression set, to reach the stored
    // hash, which the commands never print.
    KvtConfig config;
    config.SetAppPath(wxString::FromUTF8(server.Exe()));
    config.SetCompressed(true);
    ASSERT_TRUE(config.Load(wxString()));
    wxString hash;
    config.GetString("Internal", "WebPasswordHash", hash, false);
    EXPECT_TRUE(VerifySecret(hash.utf8_string(), "correct horse"));
    // A trailing space makes it a different password, so the hash does not match.
    EXPECT_FALSE(VerifySecret(hash.utf8_string(), "correct horse "));
    EXPECT_EQ(server.Call({"--clear-web-password"}).status, SERVER_OK);
    EXPECT_EQ(server.Get("WebPasswordHash"), "not set\n");
    // Two secret commands in one call are refused, even with input given.
    EXPECT_EQ(server.Call({"--set-web-password", "--set-secret"}, "x\n").status, SERVER_USAGE);
}
