/*
 * Runs the server from the command line in one of two ways. It either performs a single command on
 * its configuration file (set, get or list keys; store or clear the secret's or the web password's
 * hash) and returns, or it records without a window. RunHeadless parses the arguments into
 * RunOptions, loads the configuration and its ServerSettings, and dispatches. A recording run
 * checks the stored values, layers the command-line overrides onto RecorderSettings, and starts
 * the alarm monitor, the recorder and the optional web view on one asio io_context until SIGINT or
 * SIGTERM.
 */
#include "recorder/HeadlessServer.h"

#include "config/ProgramPaths.h"
#include "recorder/AlarmMonitor.h"
#include "recorder/Metrics.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"
#include "recorder/ServerSettings.h"
#include "web/WebSetup.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <ostream>

// Written to `err` after an unknown argument.
const char* const SERVER_USAGE_TEXT =
    "usage: ldfserver [0|1]                  the server window (address set 0 or 1)\n"
    "       ldfserver --headless [0|1] [--port N] [--address A] [--log-dir DIR] [--web-port N]\n"
    "                                         record without a window; stop with SIGTERM\n"
    "       ldfserver --set-secret            read a shared secret from stdin, store its hash\n"
    "       ldfserver --clear-secret          accept clients without a secret\n"
    "       ldfserver --set-web-password      read the web view's password from stdin, store its hash\n"
    "       ldfserver --clear-web-password    open the web view without a login\n"
    "       ldfserver --set KEY=VALUE [--set KEY=VALUE]...\n"
    "                                         check and store settings (--set Port=50010)\n"
    "       ldfserver --get KEY               print one setting\n"
    "       ldfserver --list                  print every setting\n"
    "       ldfserver --version               print the version\n";

namespace
{

// Takes the toolkit's log lines while it lives, so that they reach `err`
// in the program's own words instead of the toolkit's format.
class CollectLog : public wxLog
{
public:
    // Installs itself as the toolkit's active log target and puts the previous one back on
    // destruction, so collection lasts exactly as long as the object's scope.
    CollectLog() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~CollectLog() override { wxLog::SetActiveTarget(m_previous); }
    const std::string& Text() const { return m_text; }

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        // wxLOG_Warning and the more severe levels have the lower numbers, so warnings and errors
        // are kept and info or debug lines dropped. The kept messages are joined by single spaces
        // into one line for `err`.
        if (level <= wxLOG_Warning)
            m_text += (m_text.empty() ? "" : " ") + msg.utf8_string();
    }

private:
    wxLog* m_previous;
    std::string m_text;
};

// Saves to the configuration's default file (the empty name). On failure, the collected toolkit
// warnings become the reason given after the file name.
bool SaveConfig(KvtConfig& config, std::ostream& err)
{
    CollectLog log;
    if (config.Save(wxString()))
        return true;
    err << "ldfserver: cannot write the configuration file " << config.DefaultFileName().utf8_string() << ": "
        << log.Text() << '\n';
    return false;
}

// What the command line may override for one run; nothing of it is stored.
struct RunOptions
{
    // -1 or empty means the option was not given, so the stored setting holds. `set` is the
    // address set, 0 or 1.
    int set = -1;
    int port = -1;
    std::string address;
    std::string logDir;
    int webPort = -1;
    bool setSecret = false;
    bool clearSecret = false;
    bool setWebPassword = false;
    bool clearWebPassword = false;
    // The commands on the configuration file itself.
    std::vector<std::pair<std::string, std::string>> sets;
    std::string get;
    bool list = false;
};

// `value` consumes the following argument as an option's value. An option that needs a value but
// comes last fails its `&& value(...)` test and falls through to the unknown-argument branch, so a
// trailing '--port' is reported as an unknown argument.
bool ParseOptions(const std::vector<std::string>& args, RunOptions& o, std::ostream& err)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        auto value = [&](std::string& to) {
            if (i + 1 >= args.size())
                return false;
            to = args[++i];
            return true;
        };
        std::string text;
        // A bare 0 or 1 picks the address set; if given twice, the later one wins.
        if (a == "0" || a == "1")
            o.set = a[0] - '0';
        else if (a == "--port" && value(text))
        {
            int port = -1;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
            // from_chars must consume the whole text. '80x' stops early, '-1' parses but is below
            // 0, and '70000' is above 65535, so all three are refused; 0 is accepted.
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 0 || port > 65535)
            {
                err << "ldfserver: --port needs a number from 0 to 65535, got '" << text << "'\n";
                return false;
            }
            o.port = port;
        }
        else if (a == "--web-port" && value(text))
        {
            int port = -1;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 0 || port > 65535)
            {
                err << "ldfserver: --web-port needs a number from 0 (off) to 65535, got '" << text << "'\n";
                return false;
            }
            o.webPort = port;
        }
        else if (a == "--set-web-password")
            o.setWebPassword = true;
        else if (a == "--clear-web-password")
            o.clearWebPassword = true;
        else if (a == "--address" && value(o.address))
            ;
        else if (a == "--log-dir" && value(o.logDir))
            ;
        else if (a == "--set-secret")
            o.setSecret = true;
        else if (a == "--clear-secret")
            o.clearSecret = true;
        else if (a == "--set" && value(text))
        {
            const std::size_t eq = text.find('=');
            // eq == 0 refuses '=5', which has no key. 'Key=' is accepted with an empty value, and
            // only the first '=' splits, so a value may itself contain '='.
            if (eq == 0 || eq == std::string::npos)
            {
                err << "ldfserver: --set needs KEY=VALUE, got '" << text << "'\n";
                return false;
            }
            o.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
        else if (a == "--get" && value(o.get))
            ;
        else if (a == "--list")
            o.list = true;
        else
        {
            err << "ldfserver: unknown argument '" << a << "'\n" << SERVER_USAGE_TEXT;
            return false;
        }
    }
    // Counts command groups, not flags. --set-secret together with --clear-secret is one group and
    // passes, and the secret branch then prefers setting. '--set Port=1 --list' counts 2 and is
    // refused. The run-only options are not counted.
    const int commands = (o.setSecret || o.clearSecret) + (o.setWebPassword || o.clearWebPassword) +
                         !o.sets.empty() + !o.get.empty() + o.list;
    if (commands > 1)
    {
        err << "ldfserver: one of --set-secret, --clear-secret, --set-web-password, --clear-web-password, --set, "
               "--get and --list at a time\n";
        return false;
    }
    return true;
}

// The commands on the file still work on a file the server refuses, so that
// it can be mended; they say what keeps the server from starting.
void NoteRefusedValue(KvtConfig& config, std::ostream& err)
{
    // Reports on `err` what CheckServerSettings refuses, without stopping the command.
    wxString problem;
    if (!CheckServerSettings(config, problem))
        err << "ldfserver: " << problem.utf8_string() << " The server does not start until the key is set anew.\n";
}

// --set, --get and --list; the configuration has been read.
int ConfigCommand(const RunOptions& o, KvtConfig& config, const ServerSettings& settings, std::ostream& out,
                  std::ostream& err)
{
    // Key and text pairs of the loaded settings; --get and --list read only these.
    const auto texts = ServerKeyTexts(settings);
    if (!o.get.empty())
    {
        auto key = std::find_if(texts.begin(), texts.end(),
                                [&](const auto& t) { return t.first.utf8_string() == o.get; });
        // A client without a value of its own has the server's.
        wxString why;
        const wxString asked = wxString::FromUTF8(o.get);
        // Used only when no key matches exactly. A dotted name that IsClientAlarmKey accepts falls
        // back to the server key before the first dot.
        if (key == texts.end() && asked.Contains(".") && IsClientAlarmKey(asked, why))
            key = std::find_if(texts.begin(), texts.end(),
                               [&](const auto& t) { return t.first == asked.BeforeFirst('.'); });
        if (key == texts.end())
        {
            err << "ldfserver: unknown key '" << o.get << "'\n";
            return SERVER_USAGE;
        }
        // The note goes to `err` while the value still goes to `out`, so a script reading `out`
        // gets the value line either way.
        NoteRefusedValue(config, err);
        out << key->second.utf8_string() << '\n';
        return SERVER_OK;
    }
    if (o.list)
    {
        NoteRefusedValue(config, err);
        for (const auto& [key, text] : texts)
            out << key.utf8_string() << '=' << text.utf8_string() << '\n';
        return SERVER_OK;
    }
    // All or nothing: one refused value stores none of them.
    for (const auto& [key, value] : o.sets)
    {
        wxString error;
        if (!SetServerKey(config, wxString::FromUTF8(key), wxString::FromUTF8(value), error))
        {
            err << "ldfserver: " << error.utf8_string() << '\n';
            return SERVER_USAGE;
        }
    }
    if (!SaveConfig(config, err))
        return SERVER_USAGE;
    for (const auto& [key, value] : o.sets)
        out << key << '=' << value << '\n';
    // Checked after saving, so the note reflects the file as now stored: a --set that mends a
    // refused key silences it.
    NoteRefusedValue(config, err);
    return SERVER_OK;
}

// Local wall-clock time with a trailing space, put before each line the run logs.
std::string Stamp()
{
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S ").utf8_string();
}

} // namespace

int RunHeadless(const std::vector<std::string>& args, const std::string& exePath, std::istream& in,
                std::ostream& out, std::ostream& err)
{
    RunOptions options;
    if (!ParseOptions(args, options, err))
        return SERVER_USAGE;

    KvtConfig config;
    config.SetAppPath(wxString::FromUTF8(exePath));
    config.SetCompressed(true);
    // The secret's hash answers a meter's challenge: for the server's user only.
    config.SetPrivate(true);
    {
        // Load messages are collected and dropped here. Only the Unreadable result stops the
        // program; any other result goes on.
        CollectLog quiet;
        config.Load(wxString());
    }
    if (config.GetLoadResult() == KvtConfig::Unreadable)
    {
        // Defaults in its place would drop the allow-list and the secret.
        err << "ldfserver: " << config.GetLoadError().utf8_string()
            << " Nothing was started and the file is left as it is; move it aside to start with the defaults.\n";
        return SERVER_BAD_CONFIG;
    }
    ServerSettings settings;
    // options.set picks which address set is loaded. The default log directory is derived from the
    // executable's path.
    LoadServerSettings(config, DefaultLogDir(wxString::FromUTF8(exePath)), options.set, settings);

    // Configuration commands return before the secret commands and before the stored values are
    // checked, so they work on a file the server refuses.
    if (!options.sets.empty() || !options.get.empty() || options.list)
        return ConfigCommand(options, config, settings, out, err);

    if (options.setWebPassword || options.clearWebPassword)
    {
        wxString hash;
        if (options.setWebPassword)
        {
            std::string password;
            // Only the first line of stdin is read. A trailing '\r' from CRLF input is dropped so
            // it does not become part of the password.
            std::getline(in, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            if (password.empty() || password.size() > 256 || !IsPrintableAscii(password))
            {
                err << "ldfserver: the password must be 1 to 256 printable characters\n";
                return SERVER_USAGE;
            }
            hash = wxString::FromUTF8(HashSecret(password));
            // An empty hash must be refused, because storing an empty value is what
            // --clear-web-password does; a hashing failure would otherwise open the view without a
            // login.
            if (hash.empty())
            {
                err << "ldfserver: cannot hash the password\n";
                return SERVER_USAGE;
            }
        }
        // With --clear-web-password `hash` is still empty, so this same line clears the stored
        // hash.
        config.SetString("Internal", "WebPasswordHash", hash);
        if (!SaveConfig(config, err))
            return SERVER_USAGE;
        out << (hash.empty() ? "The web view opens without a login.\n"
                             : "The web view's password hash is stored; browsers log in with any user name.\n");
        return SERVER_OK;
    }
    if (options.setSecret || options.clearSecret)
    {
        wxString hash;
        if (options.setSecret)
        {
            std::string secret;
            std::getline(in, secret);
            if (!secret.empty() && secret.back() == '\r')
                secret.pop_back();
            // Unlike the web password, the secret may not contain blanks or tabs.
            if (secret.empty() || secret.size() > 256 || secret.find_first_of(" \t") != std::string::npos ||
                !IsPrintableAscii(secret))
            {
                err << "ldfserver: the secret must be 1 to 256 printable characters without blanks\n";
                return SERVER_USAGE;
            }
            hash = wxString::FromUTF8(HashSecret(secret));
            if (hash.empty())
            {
                err << "ldfserver: cannot hash the secret\n";
                return SERVER_USAGE;
            }
        }
        config.SetString("Internal", "SecretHash", hash);
        if (!SaveConfig(config, err))
            return SERVER_USAGE;
        out << (hash.empty() ? "Clients are accepted without a secret.\n"
                             : "The secret's hash is stored; clients must send secret=...\n");
        return SERVER_OK;
    }
    wxString badValue;
    // Checked only after every command has returned, so a bad stored value stops a recording run
    // but not a command.
    if (!CheckServerSettings(config, badValue))
    {
        // Its default in its place would be a setting nobody chose.
        err << "ldfserver: " << badValue.utf8_string()
            << " Nothing was started and the file is left as it is; set the key anew with ldfserver --set "
               "KEY=VALUE.\n";
        return SERVER_BAD_CONFIG;
    }
    // A new file shows every key with its default, to be edited.
    {
        CollectLog quiet;
        // The save's result is not checked: a file that cannot be written does not stop the run,
        // and the collector swallows its messages.
        config.Save(wxString());
    }

    RecorderSettings recorderSettings;
    ApplyServerSettings(settings, recorderSettings);
    // Applied after ApplyServerSettings so they win, and kept only in recorderSettings; the file
    // is not changed.
    if (options.port >= 0)
        recorderSettings.port = options.port;
    if (!options.address.empty())
        recorderSettings.address = options.address;
    if (!options.logDir.empty())
        recorderSettings.logDir = wxString::FromUTF8(options.logDir);
    // The web view logs from its own thread.
    std::mutex errMutex;
    recorderSettings.log = [&err, &errMutex](const std::string& line) {
        std::lock_guard lock(errMutex);
        err << Stamp() << line << std::endl;
    };

    asio::io_context io;
    AlarmMonitorOptions alarmOptions;
    // Copied after the --log-dir override, so the alarm monitor is given the same log directory
    // the recorder writes to.
    alarmOptions.config = recorderSettings.alarms;
    alarmOptions.logDir = recorderSettings.logDir;
    alarmOptions.log = recorderSettings.log;
    AlarmMonitor alarms(io, alarmOptions);
    alarms.Attach(recorderSettings);
    Recorder recorder(io, recorderSettings);
    std::string error;
    // A failed start returns before alarms.Start, so the alarm monitor is never started for a
    // server that does not listen.
    if (!recorder.Start(error))
    {
        err << Stamp() << error << std::endl;
        return SERVER_CANNOT_LISTEN;
    }
    alarms.Start();

    // The web view reads the recorder's snapshots from its own thread.
    ServerSettings webKeys = settings;
    if (options.webPort >= 0)
        webKeys.webPort = options.webPort;
    WebSettings webSettings;
    // Declared after recorder and alarms, so it is destroyed before them; its callbacks hold
    // references to both.
    std::unique_ptr<WebServer> web;
    // A web view that cannot be set up is only logged. Recording goes on without it, and `web`
    // stays empty.
    if (!MakeWebSettings(webKeys, recorderSettings.logDir, webSettings, error))
        err << Stamp() << error << std::endl;
    else
    {
        webSettings.snapshot = [&recorder] { return recorder.Snapshot(); };
        webSettings.alarms = [&alarms] { return alarms.Active(); };
        AddMetricsRoute(webSettings, [&recorder, &alarms, rules = recorderSettings.alarms.rules] {
            return MetricsText(CollectMetrics(recorder, &alarms, rules));
        });
        webSettings.log = [&err, &errMutex](const std::string& line) {
            std::lock_guard lock(errMutex);
            err << Stamp() << line << std::endl;
        };
        web = StartWebView(webSettings, error);
    }

    // SIGINT and SIGTERM are the two signals that end the run.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer grace(io);
    // A cancelled wait arrives with `ec` set and does nothing.
    signals.async_wait([&](asio::error_code ec, int signal) {
        if (ec)
            return;
        {
            std::lock_guard lock(errMutex);
            err << Stamp() << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << ": closing every file" << std::endl;
        }
        // Stops in this order: the web view first, so it stops asking for snapshots, then the
        // alarm monitor, then the recorder.
        if (web)
            web->Stop();
        alarms.Stop();
        recorder.Stop();
        // The clients get a moment to read why; their files are closed already.
        grace.expires_after(std::chrono::milliseconds(200));
        grace.async_wait([&](asio::error_code) { io.stop(); });
    });
    io.run();
    // Reached only after io.run returns, so a run ended by a signal exits with SERVER_OK.
    return SERVER_OK;
}
