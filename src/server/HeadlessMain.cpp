/*
 * Runs the server without a window. The command line is parsed into one run's overrides and at
 * most one configuration command, and the configuration file is loaded. If a command was given, it
 * runs and its result is returned. Otherwise the settings are checked, saved, combined with the
 * overrides and handed to a ServerRuntime on one io_context, and the run lasts until SIGINT or
 * SIGTERM stops the runtime and, after a short grace timer, the io_context. A mutex local to
 * RunHeadless keeps the recorder's log lines, the web view's lines and the signal message from
 * interleaving on err.
 */
#include "server/HeadlessMain.h"

#include "config/ProgramPaths.h"
#include "recorder/ServerSettings.h"
#include "server/ServerCommands.h"
#include "server/ServerRuntime.h"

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

// Printed after an unknown argument; each line shows one way to call the program.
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

// What the command line may override for one run; nothing of it is stored.
struct RunOptions
{
    // Here and in port and webPort, -1 means the command line left the value alone; an empty
    // address or logDir means the same.
    int set = -1;
    int port = -1;
    std::string address;
    std::string logDir;
    int webPort = -1;
    // The commands on the configuration file itself.
    ServerCommand command;
};

// Walks the arguments once, left to right, so a later --port, --address or address set replaces an
// earlier one, while each --set appends a pair. Returns false with a message on err at the first
// bad argument.
bool ParseOptions(const std::vector<std::string>& args, RunOptions& o, std::ostream& err)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Takes the next argument as the flag's value and moves i past it. A flag that comes last
        // fails here, falls through every branch and is reported as an unknown argument.
        auto value = [&](std::string& to) {
            if (i + 1 >= args.size())
                return false;
            to = args[++i];
            return true;
        };
        std::string text;
        if (a == "0" || a == "1")
            o.set = a[0] - '0';
        else if (a == "--port" && value(text))
        {
            int port = -1;
            // The whole text must be a number in range: '8080x' stops short of the end, '-1' and
            // '70000' parse but fall outside 0 to 65535, and '99999999999' overflows int; each one
            // is an error.
            const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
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
            // 0 is accepted and, as the message says, turns the web view off.
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 0 || port > 65535)
            {
                err << "ldfserver: --web-port needs a number from 0 (off) to 65535, got '" << text << "'\n";
                return false;
            }
            o.webPort = port;
        }
        else if (a == "--set-web-password")
            o.command.setWebPassword = true;
        else if (a == "--clear-web-password")
            o.command.clearWebPassword = true;
        else if (a == "--address" && value(o.address))
            ;
        else if (a == "--log-dir" && value(o.logDir))
            ;
        else if (a == "--set-secret")
            o.command.setSecret = true;
        else if (a == "--clear-secret")
            o.command.clearSecret = true;
        else if (a == "--set" && value(text))
        {
            // The key is split at the first '=': 'a=b=c' stores key 'a' with value 'b=c', and
            // 'Port=' stores an empty value, while '=5' and 'Port' are refused.
            const std::size_t eq = text.find('=');
            if (eq == 0 || eq == std::string::npos)
            {
                err << "ldfserver: --set needs KEY=VALUE, got '" << text << "'\n";
                return false;
            }
            o.command.sets.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
        else if (a == "--get" && value(o.command.get))
            ;
        else if (a == "--list")
            o.command.list = true;
        else
        {
            err << "ldfserver: unknown argument '" << a << "'\n" << SERVER_USAGE_TEXT;
            return false;
        }
    }
    // Several configuration commands in one call are refused rather than run in some order.
    if (o.command.Count() > 1)
    {
        err << "ldfserver: one of --set-secret, --clear-secret, --set-web-password, --clear-web-password, --set, "
               "--get and --list at a time\n";
        return false;
    }
    return true;
}

} // namespace

int RunHeadless(const std::vector<std::string>& args, const std::string& exePath, std::istream& in,
                std::ostream& out, std::ostream& err)
{
    RunOptions options;
    if (!ParseOptions(args, options, err))
        return SERVER_USAGE;

    // The file's name comes from the program's path, and it is compressed and private; all of this
    // is set before Load and Save use it.
    KvtConfig config;
    config.SetAppPath(wxString::FromUTF8(exePath));
    config.SetCompressed(true);
    // The secret's hash answers a meter's challenge: for the server's user only.
    config.SetPrivate(true);
    {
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
    // The address set from the command line, or -1, goes to LoadServerSettings; the default log
    // directory is derived from the program's path.
    LoadServerSettings(config, DefaultLogDir(wxString::FromUTF8(exePath)), options.set, settings);

    // Commands run before CheckServerSettings, so that --set can replace a stored value that fails
    // the check, as the error below advises.
    if (options.command.Count() > 0)
        return RunServerCommand(options.command, config, settings, in, out, err);

    wxString badValue;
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
        config.Save(wxString());
    }

    RecorderSettings recorderSettings;
    ApplyServerSettings(settings, recorderSettings);
    // The command-line overrides go on top of the stored settings after Save has run, so they are
    // never written to the file.
    if (options.port >= 0)
        recorderSettings.port = options.port;
    if (!options.address.empty())
        recorderSettings.address = options.address;
    if (!options.logDir.empty())
        recorderSettings.logDir = wxString::FromUTF8(options.logDir);
    // The web view logs from its own thread.
    std::mutex errMutex;
    // Captures err and errMutex by reference; both outlive io.run, which returns before this
    // function does.
    recorderSettings.log = [&err, &errMutex](const std::string& line) {
        std::lock_guard lock(errMutex);
        err << LogLineStamp() << line << std::endl;
    };

    asio::io_context io;
    ServerRuntime runtime(io, recorderSettings);
    std::string error;
    // If the listener cannot start, nothing else is set up, and the error goes out with a time
    // stamp.
    if (!runtime.Start(error))
    {
        err << LogLineStamp() << error << std::endl;
        return SERVER_CANNOT_LISTEN;
    }
    // The web view reads the recorder's snapshots from its own thread.
    ServerSettings webKeys = settings;
    // The web port override goes into a copy, so settings stays as it was loaded.
    if (options.webPort >= 0)
        webKeys.webPort = options.webPort;
    runtime.StartWebView(webKeys);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer grace(io);
    signals.async_wait([&](asio::error_code ec, int signal) {
        // A cancelled or failed wait does nothing.
        if (ec)
            return;
        {
            std::lock_guard lock(errMutex);
            err << LogLineStamp() << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << ": closing every file" << std::endl;
        }
        runtime.Stop();
        // The clients get a moment to read why; their files are closed already.
        grace.expires_after(std::chrono::milliseconds(200));
        // io.stop ends io.run below even if the runtime still has work queued; the runtime is then
        // destroyed as the function returns.
        grace.async_wait([&](asio::error_code) { io.stop(); });
    });
    // Blocks this thread: every handler posted to io, the signal wait and the grace timer run
    // here.
    io.run();
    return SERVER_OK;
}
