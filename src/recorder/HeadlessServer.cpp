#include "recorder/HeadlessServer.h"

#include "config/ProgramPaths.h"
#include "recorder/Recorder.h"
#include "recorder/Secret.h"
#include "recorder/ServerSettings.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <charconv>
#include <cstdlib>
#include <istream>
#include <ostream>

const char* const SERVER_USAGE_TEXT =
    "usage: ldfserver [0|1]                  the server window (address set 0 or 1)\n"
    "       ldfserver --headless [0|1] [--port N] [--address A] [--log-dir DIR]\n"
    "                                         record without a window; stop with SIGTERM\n"
    "       ldfserver --set-secret            read a shared secret from stdin, store its hash\n"
    "       ldfserver --clear-secret          accept clients without a secret\n"
    "       ldfserver --version               print the version\n";

namespace
{

// What the command line may override for one run; nothing of it is stored.
struct RunOptions
{
    int set = -1;
    int port = -1;
    std::string address;
    std::string logDir;
    bool setSecret = false;
    bool clearSecret = false;
};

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
        if (a == "0" || a == "1")
            o.set = a[0] - '0';
        else if (a == "--port" && value(text))
        {
            int port = -1;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 0 || port > 65535)
            {
                err << "ldfserver: --port needs a number from 0 to 65535, got '" << text << "'\n";
                return false;
            }
            o.port = port;
        }
        else if (a == "--address" && value(o.address))
            ;
        else if (a == "--log-dir" && value(o.logDir))
            ;
        else if (a == "--set-secret")
            o.setSecret = true;
        else if (a == "--clear-secret")
            o.clearSecret = true;
        else
        {
            err << "ldfserver: unknown argument '" << a << "'\n" << SERVER_USAGE_TEXT;
            return false;
        }
    }
    return true;
}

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
    config.Load(wxString());
    ServerSettings settings;
    LoadServerSettings(config, DefaultLogDir(wxString::FromUTF8(exePath)), options.set, settings);

    if (options.setSecret || options.clearSecret)
    {
        wxString hash;
        if (options.setSecret)
        {
            std::string secret;
            std::getline(in, secret);
            if (!secret.empty() && secret.back() == '\r')
                secret.pop_back();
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
        if (!config.Save(wxString()))
        {
            err << "ldfserver: cannot write the configuration file\n";
            return SERVER_USAGE;
        }
        out << (hash.empty() ? "Clients are accepted without a secret.\n"
                             : "The secret's hash is stored; clients must send secret=...\n");
        return SERVER_OK;
    }
    // A new file shows every key with its default, to be edited.
    config.Save(wxString());

    RecorderSettings recorderSettings;
    ApplyServerSettings(settings, recorderSettings);
    if (options.port >= 0)
        recorderSettings.port = options.port;
    if (!options.address.empty())
        recorderSettings.address = options.address;
    if (!options.logDir.empty())
        recorderSettings.logDir = wxString::FromUTF8(options.logDir);
    recorderSettings.log = [&err](const std::string& line) { err << Stamp() << line << std::endl; };

    asio::io_context io;
    Recorder recorder(io, recorderSettings);
    std::string error;
    if (!recorder.Start(error))
    {
        err << Stamp() << error << std::endl;
        return SERVER_CANNOT_LISTEN;
    }

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer grace(io);
    signals.async_wait([&](asio::error_code ec, int signal) {
        if (ec)
            return;
        err << Stamp() << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << ": closing every file"
            << std::endl;
        recorder.Stop();
        // The clients get a moment to read why; their files are closed already.
        grace.expires_after(std::chrono::milliseconds(200));
        grace.async_wait([&](asio::error_code) { io.stop(); });
    });
    io.run();
    return SERVER_OK;
}
