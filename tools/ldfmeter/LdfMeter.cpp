#include "LdfMeter.h"

#include "config/ProgramPaths.h"
#include "meter/LogDirSink.h"
#include "meter/MeterRun.h"
#include "meter/ServerLink.h"

#include <wx/filename.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

const char* const METER_USAGE =
    "usage: ldfmeter FILE (--output [DIR] | --server HOST[:PORT]) --name NAME [options]\n"
    "       ldfmeter --raw FORMAT --rate HZ --channels N (--output [DIR] | --server HOST[:PORT]) --name NAME\n"
    "       ldfmeter --version\n"
    "Measures audio (a file libsndfile reads, or raw PCM on standard input) and\n"
    "logs true peak, QPPM and momentary loudness ten times a second.\n"
    "  --output [DIR]        write the log files into DIR; without DIR (last, or\n"
    "                        before another option) into the default log\n"
    "                        directory, which the viewer and the server share\n"
    "  --server HOST[:PORT]  send to a recording server (port 50001 by default);\n"
    "                        with both, both get the readings\n"
    "  --name NAME           the client name: 1 to 32 letters, digits and '-'\n"
    "  --raw FORMAT          s16le, s24le, s32le or f32le on standard input\n"
    "  --rate HZ, --channels N   of the raw input (1 to 8 channels)\n"
    "  --start \"YYYY-MM-DD HH:MM:SS\"  time of the first sample (default: now;\n"
    "                        raw input without it is stamped by the wall clock)\n"
    "  --realtime            pace a file as a live meter would\n"
    "  --step 3|0            10 values at 100 ms (3, default) or 5 at 200 ms (0)\n"
    "  --threads N           measure on N threads (default: one per core)\n"
    "  --secret-file FILE    the server's shared secret (first line of FILE);\n"
    "                        or set LDF_METER_SECRET\n"
    "  --tls                 connect to the server over TLS\n"
    "  --ca FILE             trust the certificate authorities in FILE (PEM)\n"
    "                        instead of the system's (implies --tls)\n"
    "  --allow-clear-secret  give the secret in clear to a server that speaks\n"
    "                        only the old protocol LDF/1 (over TLS it always is)\n"
    "Exit status: 0 done, 1 cannot open or write, or the server did not\n"
    "acknowledge every record, 2 not audio or unsupported,\n"
    "3 the file is cut short (what is there was measured), 64 usage.\n";

namespace
{

constexpr int METER_OK = 0;
constexpr int METER_CANNOT_OPEN = 1;
constexpr int METER_UNSUPPORTED = 2;
constexpr int METER_CUT_SHORT = 3;
constexpr int METER_USAGE_STATUS = 64;

struct MeterArgs
{
    std::string file;
    std::string raw;
    int rate = 0;
    int channels = 0;
    std::string output;
    bool defaultOutput = false;
    std::string server;
    std::string name;
    std::string start;
    std::string secretFile;
    bool realtime = false;
    bool tls = false;
    bool clearSecret = false;
    std::string caFile;
    int step = STEP_100MS;
    int threads = 0;
};

bool ParseInt(const std::string& text, int& value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int Usage(std::ostream& err, const std::string& problem)
{
    err << "ldfmeter: " << problem << '\n' << METER_USAGE;
    return METER_USAGE_STATUS;
}

int ParseArgs(const std::vector<std::string>& args, const std::string& defaultLogDir, MeterArgs& a,
              std::ostream& err)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& o = args[i];
        if (o == "--realtime")
        {
            a.realtime = true;
            continue;
        }
        if (o == "--tls")
        {
            a.tls = true;
            continue;
        }
        if (o == "--allow-clear-secret")
        {
            a.clearSecret = true;
            continue;
        }
        if (o == "--output" && (i + 1 >= args.size() || args[i + 1].starts_with("--")))
        {
            if (defaultLogDir.empty())
                return Usage(err, "--output needs a directory");
            a.output = defaultLogDir;
            a.defaultOutput = true;
            continue;
        }
        if (!o.starts_with("--"))
        {
            if (!a.file.empty())
                return Usage(err, "one audio file at a time");
            a.file = o;
            continue;
        }
        if (i + 1 >= args.size())
            return Usage(err, o + " needs a value");
        const std::string& v = args[++i];
        if (o == "--output")
            a.output = v;
        else if (o == "--server")
            a.server = v;
        else if (o == "--name")
            a.name = v;
        else if (o == "--raw")
            a.raw = v;
        else if (o == "--start")
            a.start = v;
        else if (o == "--secret-file")
            a.secretFile = v;
        else if (o == "--ca")
        {
            a.caFile = v;
            a.tls = true;
        }
        else if (o == "--rate")
        {
            if (!ParseInt(v, a.rate) || a.rate < 8000 || a.rate > 768000)
                return Usage(err, "--rate takes a sample rate from 8000 to 768000 Hz");
        }
        else if (o == "--channels")
        {
            if (!ParseInt(v, a.channels) || a.channels < 1 || a.channels > 8)
                return Usage(err, "--channels takes 1 to 8");
        }
        else if (o == "--threads")
        {
            if (!ParseInt(v, a.threads) || a.threads < 1 || a.threads > 64)
                return Usage(err, "--threads takes 1 to 64");
        }
        else if (o == "--step")
        {
            if (!ParseInt(v, a.step) || (a.step != STEP_100MS && a.step != STEP_200MS))
                return Usage(err, "--step takes 3 (100 ms) or 0 (200 ms)");
        }
        else
            return Usage(err, "unknown option " + o);
    }
    if (a.file.empty() == a.raw.empty())
        return Usage(err, "give an audio file or --raw");
    if (!a.raw.empty() && (a.rate == 0 || a.channels == 0))
        return Usage(err, "--raw needs --rate and --channels");
    if (a.output.empty() && a.server.empty())
        return Usage(err, "give --output DIR or --server HOST[:PORT]");
    if (!IsSafeClientName(a.name))
        return Usage(err, "--name must be 1 to 32 letters, digits or '-'");
    if (a.tls && a.server.empty())
        return Usage(err, "--tls and --ca are for --server");
    return METER_OK;
}

bool ParseStart(const std::string& text, wxDateTime& start)
{
    wxString::const_iterator end;
    const wxString t = wxString::FromUTF8(text);
    return start.ParseFormat(t, "%Y-%m-%d %H:%M:%S", &end) && end == t.end();
}

// The first line of the file, or the environment variable; never echoed.
bool ReadSecret(const MeterArgs& a, std::string& secret, std::ostream& err)
{
    if (!a.secretFile.empty())
    {
        std::ifstream in(a.secretFile);
        if (!in || !std::getline(in, secret))
        {
            err << "ldfmeter: " << a.secretFile << ": cannot read the secret\n";
            return false;
        }
        if (!secret.empty() && secret.back() == '\r')
            secret.pop_back();
    }
    else if (const char* env = std::getenv(METER_SECRET_ENV))
        secret = env;
    if (secret.find_first_of(" \t") != std::string::npos || secret.size() > 256)
    {
        err << "ldfmeter: the secret must be at most 256 characters without blanks\n";
        return false;
    }
    return true;
}

std::string Clock(double seconds)
{
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string Figure(float value, const char* unit)
{
    if (value == FIGURE_NO_VALUE || !std::isfinite(value))
        return std::string("---") + unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%s", double(value), unit);
    return text;
}

} // namespace

int RunLdfMeter(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                bool progress, const std::string& defaultLogDir)
{
    for (const std::string& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            out << METER_USAGE;
            return METER_OK;
        }
        if (a == "--version")
        {
            out << "ldfmeter " << ProgramVersion() << '\n';
            return METER_OK;
        }
    }
    MeterArgs a;
    if (const int status = ParseArgs(args, defaultLogDir, a, err); status != METER_OK)
        return status;

    MeterRunOptions options;
    options.format.step = a.step;
    options.threads = unsigned(a.threads);
    options.start = wxDateTime::Now();
    if (!a.start.empty() && !ParseStart(a.start, options.start))
        return Usage(err, "--start takes \"YYYY-MM-DD HH:MM:SS\"");
    options.start.SetMillisecond(0);
    options.live = !a.raw.empty() && a.start.empty();

    std::unique_ptr<AudioSource> source;
    if (!a.raw.empty())
    {
        PcmFormat format;
        if (!ParsePcmFormat(a.raw, format))
            return Usage(err, "--raw takes s16le, s24le, s32le or f32le");
        source = std::make_unique<RawPcmSource>(in, format, a.rate, a.channels);
    }
    else
    {
        std::string error;
        if (const int status = OpenAudioFile(a.file, source, error); status != AUDIO_OK)
        {
            err << "ldfmeter: " << error << '\n';
            return status == AUDIO_CANNOT_OPEN ? METER_CANNOT_OPEN : METER_UNSUPPORTED;
        }
    }
    if (const std::string warning = source->Warning(); !warning.empty())
        err << "ldfmeter: " << a.file << ": warning: " << warning << '\n';
    // The server link logs from its own thread.
    std::mutex errLock;

    const Introduction intro = MeterIntroduction(a.name, source->SampleRate(), options.format);
    std::vector<RecordSink*> sinks;
    std::unique_ptr<LogDirSink> dirSink;
    std::unique_ptr<ServerLink> link;
    if (!a.output.empty())
    {
        // The default directory is the programs' own: made on first use.
        if (a.defaultOutput && !wxFileName::DirExists(wxString::FromUTF8(a.output)))
            wxFileName::Mkdir(wxString::FromUTF8(a.output), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        if (!wxFileName::DirExists(wxString::FromUTF8(a.output)))
        {
            err << "ldfmeter: " << a.output << ": no such directory\n";
            return METER_CANNOT_OPEN;
        }
        dirSink = std::make_unique<LogDirSink>(wxString::FromUTF8(a.output), intro);
        sinks.push_back(dirSink.get());
    }
    if (!a.server.empty())
    {
        ServerLinkSettings s;
        if (!ParseServerAddress(a.server, s.host, s.port))
            return Usage(err, "--server takes HOST or HOST:PORT");
        s.intro = intro;
        if (!ReadSecret(a, s.intro.secret, err))
            return METER_CANNOT_OPEN;
        s.tls.enabled = a.tls;
        s.tls.caFile = a.caFile;
        s.clearSecretToOldServer = a.clearSecret;
        s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        s.log = [&err, &errLock](const std::string& line) {
            std::lock_guard<std::mutex> lock(errLock);
            err << "ldfmeter: " << line << '\n' << std::flush;
        };
        s.ownThread = true;
        link = std::make_unique<ServerLink>(std::move(s));
        sinks.push_back(link.get());
    }

    const auto began = std::chrono::steady_clock::now();
    const double rate = source->SampleRate();
    const long long total = source->TotalFrames();
    const bool bar = progress && total > 0;
    auto lastDraw = began;
    options.progress = [&](unsigned long long frames) {
        const double audio = double(frames) / rate;
        if (a.realtime)
        {
            std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(audio)));
        }
        const auto now = std::chrono::steady_clock::now();
        if (!bar || now - lastDraw < std::chrono::milliseconds(200))
            return;
        lastDraw = now;
        std::lock_guard<std::mutex> lock(errLock);
        const double elapsed = std::chrono::duration<double>(now - began).count();
        const double done = double(frames) / double(total);
        const double speed = elapsed > 0 ? audio / elapsed : 0.0;
        const int width = 30;
        const int filled = int(done * width);
        err << "\r[" << std::string(std::size_t(filled), '#') << std::string(std::size_t(width - filled), ' ')
            << "] " << int(done * 100) << "%  " << Figure(float(speed), "x") << "  "
            << Clock(speed > 0 ? (double(total - (long long)frames) / rate) / speed : 0.0) << " left" << std::flush;
    };

    MeterRunResult result;
    const bool ok = RunMeter(*source, sinks, options, result);
    std::lock_guard<std::mutex> lock(errLock);
    if (bar)
        err << '\r' << std::string(60, ' ') << '\r' << std::flush;
    if (!ok)
        err << "ldfmeter: " << result.error << '\n';
    if (!result.shortfall.empty())
        err << "ldfmeter: " << a.file << ": " << result.shortfall << "; measured what is there\n";

    const RangeFigures& f = result.figures;
    out << a.name << ": " << Clock(double(result.frames) / rate) << " of audio in " << result.records
        << " records; integrated " << Figure(f.ituNoGate[1], " LUFS") << ", LRA "
        << Figure(f.ituNoGate[2], " LU") << ", true peak max " << Figure(f.tpMax, " dBTP") << '\n';
    if (link)
        out << a.name << ": " << link->Summary() << '\n';
    if (!ok)
        return METER_CANNOT_OPEN;
    return result.shortfall.empty() ? METER_OK : METER_CUT_SHORT;
}
