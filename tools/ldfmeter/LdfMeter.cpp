/*
 * Implements the ldfmeter command line, which measures audio from a file, raw PCM on standard
 * input, or a live input, and sends the readings to log files, a server, or both. RunLdfMeter
 * first expands any --config file into arguments, answers --list-inputs, --help and --version at
 * once, and then checks everything with ParseArgs. Live inputs go to RunLiveInput, which splits
 * the input's channels into one or more named programmes, each with its own sinks. Files and raw
 * PCM go through RunMeter with an optional progress bar on the error stream. Each path prints a
 * summary and returns one of the METER_ exit statuses.
 */
#include "LdfMeter.h"

#include "config/ProgramPaths.h"
#include "meter/GstInput.h"
#include "meter/JackPorts.h"
#include "meter/LiveRun.h"
#include "meter/LogDirSink.h"
#include "meter/MeterRun.h"
#include "meter/RtpInput.h"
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

#include <csignal>

// Printed in full after every usage error and for --help or -h.
const char* const METER_USAGE =
    "usage: ldfmeter FILE (--output [DIR] | --server HOST[:PORT]) --name NAME [options]\n"
    "       ldfmeter --input URI (--output [DIR] | --server HOST[:PORT]) (--name NAME | --program NAME=CH,...)...\n"
    "       ldfmeter --raw FORMAT --rate HZ --channels N (--output [DIR] | --server HOST[:PORT]) --name NAME\n"
    "       ldfmeter --config FILE\n"
    "       ldfmeter --list-inputs | --version\n"
    "Measures audio (a file libsndfile reads, a live input, or raw PCM on\n"
    "standard input) and logs true peak, QPPM and momentary loudness ten times\n"
    "a second.\n"
    "  --input URI           a live input: alsa:DEVICE, jack:[PORT,...],\n"
    "                        pulse:[SOURCE], sdp:FILE, sap:NAME,\n"
    "                        rtp://ADDRESS:PORT?rate=48000&channels=2&format=L24,\n"
    "                        http://... or https://..., srt://HOST:PORT[?...]\n"
    "  --program NAME=CH,... measure the input's channels CH (from 1) as the\n"
    "                        client NAME; once for each programme\n"
    "  --list-inputs         list the sound cards, JACK ports, PulseAudio or\n"
    "                        PipeWire sources and SAP sessions, with their URIs\n"
    "  --config FILE         the options from FILE, one a line (\"server logbox\"\n"
    "                        or \"--server logbox\"); '#' starts a comment\n"
    "  --output [DIR]        write the log files into DIR; without DIR (last, or\n"
    "                        before another option) into the default log\n"
    "                        directory, which the viewer and the server share\n"
    "  --server HOST[:PORT]  send to a recording server (port 50001 by default);\n"
    "                        with both, both get the readings\n"
    "  --name NAME           the client name: 1 to 32 letters, digits and '-'\n"
    "  --raw FORMAT          s16le, s24le, s32le or f32le on standard input\n"
    "  --rate HZ, --channels N   of the raw input (1 to 8 channels), or of a\n"
    "                        sound card's or PulseAudio input (48000, 2)\n"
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
    "A live input runs until SIGTERM or SIGINT, then sends what it measured\n"
    "and says goodbye to the server.\n"
    "Exit status: 0 done, 1 cannot open or write, an input that failed, or the\n"
    "server did not acknowledge every record, 2 not audio or unsupported,\n"
    "3 the file is cut short (what is there was measured), 64 usage.\n";

namespace
{

// The process exit statuses that the usage text lists; Usage() returns the last one.
constexpr int METER_OK = 0;
constexpr int METER_CANNOT_OPEN = 1;
constexpr int METER_UNSUPPORTED = 2;
constexpr int METER_CUT_SHORT = 3;
constexpr int METER_USAGE_STATUS = 64;

// One client to measure: its name and the input channels it takes, filled by ParseProgramme or,
// without --program, with all of a live input's channels.
struct ProgrammeArg
{
    std::string name;
    std::vector<int> channels; // from 0
};

// The parsed command line. An empty string or a zero means the option was not given. defaultOutput
// marks an output directory taken from defaultLogDir, which MakeSinks may create.
struct MeterArgs
{
    std::string file;
    std::string input;
    std::vector<ProgrammeArg> programmes;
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
    // The whole text must be a number: from_chars takes no leading blank or '+', so "48k", " 5"
    // and "" are all refused.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

int Usage(std::ostream& err, const std::string& problem)
{
    // Returns the usage status so that callers can write return Usage(...).
    err << "ldfmeter: " << problem << '\n' << METER_USAGE;
    return METER_USAGE_STATUS;
}

// NAME=1,2: the client name and the input's channels, counted from 1.
bool ParseProgramme(const std::string& text, ProgrammeArg& p)
{
    // For example, "desk=1,2" gives the name "desk" and channels {0, 1}. Each field must be a
    // whole number from 1 to 64.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    p.name = text.substr(0, eq);
    std::size_t start = eq + 1;
    // The loop runs while start <= size so the last field is read. A trailing comma leaves an
    // empty field, which ParseInt refuses, so "desk=1," fails.
    while (start <= text.size())
    {
        // When no comma remains, find returns npos and the field runs to the end of the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        int channel = 0;
        if (!ParseInt(text.substr(start, comma - start), channel) || channel < 1 || channel > 64)
            return false;
        p.channels.push_back(channel - 1);
        start = comma + 1;
    }
    // Beyond the per-field range, the name must pass IsSafeClientName and the count must be
    // between 1 and MAX_METER_CHANNELS.
    return IsSafeClientName(p.name) && !p.channels.empty() && int(p.channels.size()) <= MAX_METER_CHANNELS;
}

int ParseArgs(const std::vector<std::string>& args, const std::string& defaultLogDir, MeterArgs& a,
              std::ostream& err)
{
    // Flag options and the bare form of --output are handled before any option consumes a value,
    // and any argument not starting with "--" is taken as the audio file.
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
        // --output with nothing after it, or followed by another option, means the default log
        // directory; with no default known it is a usage error.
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
        // Every other option takes the next argument as its value, whatever it looks like.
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
        else if (o == "--input")
            a.input = v;
        else if (o == "--program")
        {
            ProgrammeArg p;
            if (!ParseProgramme(v, p))
                return Usage(err, "--program takes NAME=CH,... (a client name, then 1 to 8 channels from 1)");
            // A programme name may appear only once, because each becomes its own client.
            for (const ProgrammeArg& other : a.programmes)
            {
                if (other.name == p.name)
                    return Usage(err, "--program " + p.name + " given twice");
            }
            a.programmes.push_back(p);
        }
        else if (o == "--start")
            a.start = v;
        else if (o == "--secret-file")
            a.secretFile = v;
        else if (o == "--ca")
        {
            // Giving a CA file turns TLS on, as the usage text says.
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
            if (!ParseInt(v, a.channels) || a.channels < 1 || a.channels > 64)
                return Usage(err, "--channels takes 1 to 64");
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
    // Exactly one source: an audio file, a raw stream or a live input.
    if (int(!a.file.empty()) + int(!a.raw.empty()) + int(!a.input.empty()) != 1)
        return Usage(err, "give an audio file, --input URI or --raw");
    if (!a.raw.empty() && (a.rate == 0 || a.channels == 0))
        return Usage(err, "--raw needs --rate and --channels");
    if (!a.raw.empty() && a.channels > MAX_METER_CHANNELS)
        return Usage(err, "--raw takes 1 to 8 channels");
    if (a.output.empty() && a.server.empty())
        return Usage(err, "give --output DIR or --server HOST[:PORT]");
    if (!a.programmes.empty() && a.input.empty())
        return Usage(err, "--program is for --input");
    if (!a.programmes.empty() && !a.name.empty())
        return Usage(err, "give --name or --program, not both");
    // Without programmes, --name is required and must be a safe client name.
    if (a.programmes.empty() && !IsSafeClientName(a.name))
        return Usage(err, "--name must be 1 to 32 letters, digits or '-'");
    if (a.tls && a.server.empty())
        return Usage(err, "--tls and --ca are for --server");
    // Said now, not after a live input has taken its time to start.
    std::string host;
    // host and port are thrown away here; MakeSinks parses the address again into its settings.
    int port = 0;
    if (!a.server.empty() && !ParseServerAddress(a.server, host, port))
        return Usage(err, "--server takes HOST or HOST:PORT");
    return METER_OK;
}

bool ParseStart(const std::string& text, wxDateTime& start)
{
    wxString::const_iterator end;
    const wxString t = wxString::FromUTF8(text);
    // end must reach the end of the text, so any trailing characters make the date invalid.
    return start.ParseFormat(t, "%Y-%m-%d %H:%M:%S", &end) && end == t.end();
}

// The first line of the file, or the environment variable; never echoed.
bool ReadSecret(const MeterArgs& a, std::string& secret, std::ostream& err)
{
    // The file takes precedence over the environment variable; with neither, the secret is left as
    // passed in.
    if (!a.secretFile.empty())
    {
        std::ifstream in(a.secretFile);
        if (!in || !std::getline(in, secret))
        {
            err << "ldfmeter: " << a.secretFile << ": cannot read the secret\n";
            return false;
        }
        // Strips the carriage return left by a file saved with CRLF line ends.
        if (!secret.empty() && secret.back() == '\r')
            secret.pop_back();
    }
    else if (const char* env = std::getenv(METER_SECRET_ENV))
        secret = env;
    // Applies to either source; an empty secret passes.
    if (secret.find_first_of(" \t") != std::string::npos || secret.size() > 256)
    {
        err << "ldfmeter: the secret must be at most 256 characters without blanks\n";
        return false;
    }
    return true;
}

std::string Clock(double seconds)
{
    // Negative durations show as zero. For example, 3725.4 s rounds to 3725 and prints as 1:02:05,
    // and hours are not limited to two digits.
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string Figure(float value, const char* unit)
{
    // The FIGURE_NO_VALUE marker and NaN or infinite values print as "---" plus the unit;
    // otherwise one decimal place, for example -23.04 with " LUFS" gives "-23.0 LUFS".
    if (value == FIGURE_NO_VALUE || !std::isfinite(value))
        return std::string("---") + unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%s", double(value), unit);
    return text;
}

// The sinks of one client: its log files, its server connection, or both.
struct ClientSinks
{
    // all holds non-owning pointers to the objects that dir and link own, log directory first, so
    // a ClientSinks must outlive every use of all.
    std::unique_ptr<LogDirSink> dir;
    std::unique_ptr<ServerLink> link;
    std::vector<RecordSink*> all;
};

int MakeSinks(const MeterArgs& a, const std::string& name, int rate, const MeterFormat& format,
              const std::string& input, std::mutex& errLock, std::ostream& err, ClientSinks& sinks)
{
    // Every sink of this client gets the same introduction, naming the client, rate, format and
    // input description.
    Introduction intro = MeterIntroduction(name, rate, format);
    intro.input = input;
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
        sinks.dir = std::make_unique<LogDirSink>(wxString::FromUTF8(a.output), intro);
        sinks.all.push_back(sinks.dir.get());
    }
    if (!a.server.empty())
    {
        ServerLinkSettings s;
        if (!ParseServerAddress(a.server, s.host, s.port))
            return Usage(err, "--server takes HOST or HOST:PORT");
        s.intro = intro;
        // The secret is read once for each client, so with several programmes the secret file is
        // read again for each of them.
        if (!ReadSecret(a, s.intro.secret, err))
            return METER_CANNOT_OPEN;
        s.tls.enabled = a.tls;
        s.tls.caFile = a.caFile;
        s.clearSecretToOldServer = a.clearSecret;
        s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        // Several programmes share the error stream: each line says whose.
        const std::string who = a.programmes.empty() ? std::string() : name + ": ";
        // Captures err and errLock by reference, so both must outlive the link, whose own thread
        // calls this.
        s.log = [&err, &errLock, who](const std::string& line) {
            std::lock_guard<std::mutex> lock(errLock);
            err << "ldfmeter: " << who << line << '\n' << std::flush;
        };
        s.ownThread = true;
        sinks.link = std::make_unique<ServerLink>(std::move(s));
        sinks.all.push_back(sinks.link.get());
    }
    return METER_OK;
}

std::atomic<bool> g_stopRequested{false};

// The first asks for a clean end; a second (Ctrl-C again) ends at once.
extern "C" void RequestStop(int signal)
{
    // exchange returns the previous value, so the first signal only sets the flag. A second one
    // restores the default action and raises the signal again, ending the process as if no handler
    // had been installed.
    if (g_stopRequested.exchange(true))
    {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// SIGTERM and SIGINT end a live run cleanly while it lasts.
class StopSignals
{
public:
    // While an object lives, SIGTERM and SIGINT set g_stopRequested instead of ending the process.
    // The constructor clears the flag and keeps the previous actions, and the destructor puts them
    // back.
    StopSignals()
    {
        g_stopRequested = false;
        struct sigaction sa{};
        sa.sa_handler = RequestStop;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &m_term);
        sigaction(SIGINT, &sa, &m_int);
    }
    ~StopSignals()
    {
        sigaction(SIGTERM, &m_term, nullptr);
        sigaction(SIGINT, &m_int, nullptr);
    }

private:
    struct sigaction m_term{};
    struct sigaction m_int{};
};

int ListInputs(std::ostream& out)
{
    out << "Sound cards and PulseAudio/PipeWire sources:\n";
    // Three sections in turn: GStreamer-visible devices, JACK ports (or the note explaining why
    // there are none), and SAP sessions; the status is always METER_OK.
    const std::vector<SeenInput> seen = ListGstInputs();
    if (seen.empty())
        out << "  (none seen)\n";
    for (const SeenInput& i : seen)
        out << "  " << i.uri << "\t" << i.description << '\n';
    out << "JACK output ports (jack: alone makes ports of its own):\n";
    std::string note;
    const std::vector<std::string> ports = ListJackPorts(note);
    if (ports.empty())
        out << "  (" << (note.empty() ? "none" : note) << ")\n";
    for (const std::string& port : ports)
        out << "  jack:" << port << '\n';
    out << "SAP sessions (listened for 3 s):\n";
    // Blocks for 3000 ms to hear announcements.
    const auto sessions = ListSapSessions(3000);
    if (sessions.empty())
        out << "  (none announced)\n";
    for (const auto& [name, sdp] : sessions)
    {
        RtpStream stream;
        std::string error;
        // Each session shows its decoded stream parameters, or the SDP parser's error if it cannot
        // be read.
        std::string what = ParseSdp(sdp, stream, error)
                               ? stream.encoding + " " + std::to_string(stream.rate) + " Hz, " +
                                     std::to_string(stream.channels) + " channels, " + stream.address + ":" +
                                     std::to_string(stream.port)
                               : error;
        // Anyone on the network may announce: no control characters reach
        // the terminal.
        std::string shown = name;
        // Bytes below space and DEL become '?'; bytes above 127 pass through.
        for (char& c : shown)
            c = (unsigned char)c < ' ' || c == 127 ? '?' : c;
        out << "  sap:" << shown << "\t" << what << '\n';
    }
    return METER_OK;
}

int RunLiveInput(const MeterArgs& a, const MeterFormat& format, std::ostream& out, std::ostream& err)
{
    InputSpec spec;
    std::string error;
    // The --rate and --channels values go in as the defaults for inputs that need them.
    if (!ParseInputUri(a.input, a.rate, a.channels, spec, error))
        return Usage(err, error);
    std::mutex errLock;
    auto log = [&err, &errLock](const std::string& line) {
        std::lock_guard<std::mutex> lock(errLock);
        err << "ldfmeter: " << line << '\n' << std::flush;
    };
    // The first programme's name identifies the client; only the GStreamer input takes it.
    const std::string clientName = "ldfmeter-" + (a.programmes.empty() ? a.name : a.programmes.front().name);
    // RTP of linear PCM is read directly; the rest through GStreamer.
    std::unique_ptr<LiveInput> opened;
    // RTP, SDP and SAP inputs are read with RtpInput, every other kind with GstInput.
    if (spec.kind == InputKind::RTP || spec.kind == InputKind::SDP || spec.kind == InputKind::SAP)
        opened = std::make_unique<RtpInput>(spec, log);
    else
        opened = std::make_unique<GstInput>(spec, clientName, log);
    LiveInput& input = *opened;
    // Installed before Start so that Ctrl-C during a slow start cancels it through the cancel
    // callback; the old signal actions return when the function ends.
    StopSignals signals;
    input.SetCancel([] { return g_stopRequested.load(); });
    if (!input.Start(error))
    {
        // A failed start after a stop request counts as a normal end, status 0.
        if (g_stopRequested)
        {
            // Stopped before there was anything to measure: that is all.
            err << "ldfmeter: " << spec.Describe() << ": stopped before the input started\n";
            return METER_OK;
        }
        err << "ldfmeter: " << spec.Describe() << ": " << error << '\n';
        return METER_CANNOT_OPEN;
    }
    const int channels = input.Channels();
    std::vector<ProgrammeArg> programmes = a.programmes;
    if (programmes.empty())
    {
        // Without --program, the whole input becomes one programme under --name, which only works
        // up to MAX_METER_CHANNELS channels.
        if (channels > MAX_METER_CHANNELS)
        {
            err << "ldfmeter: " << spec.Describe() << " has " << channels
                << " channels; measure them as programmes of up to 8 with --program NAME=CH,...\n";
            return METER_UNSUPPORTED;
        }
        ProgrammeArg p;
        p.name = a.name;
        for (int c = 0; c < channels; ++c)
            p.channels.push_back(c);
        programmes.push_back(p);
    }
    for (const ProgrammeArg& p : programmes)
    {
        for (int c : p.channels)
        {
            // Channels are stored from 0, so on a 2-channel input "--program b=3,4" gives indices
            // 2 and 3, both too high, and the run is refused with status 2.
            if (c >= channels)
            {
                err << "ldfmeter: --program " << p.name << ": the input has " << channels << " channels\n";
                return METER_UNSUPPORTED;
            }
        }
    }
    log(spec.Describe() + ": " + std::to_string(input.SampleRate()) + " Hz, " + std::to_string(channels) +
        " channels");

    // One ClientSinks for each programme, kept here so the sinks that runs point to stay alive
    // through RunLive and the summary.
    std::vector<ClientSinks> sinks(programmes.size());
    std::vector<Programme> runs;
    for (std::size_t i = 0; i < programmes.size(); ++i)
    {
        // If one programme's sinks fail, the function returns before anything is measured, and the
        // sinks already made are destroyed.
        if (const int status = MakeSinks(a, programmes[i].name, input.SampleRate(), format, spec.Describe(), errLock,
                                         err, sinks[i]);
            status != METER_OK)
            return status;
        runs.push_back({programmes[i].name, programmes[i].channels, sinks[i].all});
    }
    LiveRunOptions options;
    options.format = format;
    options.log = log;
    options.stopRequested = [] { return g_stopRequested.load(); };
    LiveRunResult result;
    const bool ok = RunLive(input, runs, options, result);

    // Held to the end, so lines logged by the server links' threads cannot interleave with the
    // summary. It is declared after sinks, so it is released before the links are destroyed.
    std::lock_guard<std::mutex> lock(errLock);
    if (!result.ended.empty())
        err << "ldfmeter: " << spec.Describe() << ": " << result.ended << '\n';
    if (!result.error.empty())
        err << "ldfmeter: " << result.error << '\n';
    // Bounded by both vectors, so a result with fewer programmes than runs prints only those it
    // has.
    for (std::size_t i = 0; i < runs.size() && i < result.programmes.size(); ++i)
    {
        const ProgrammeResult& r = result.programmes[i];
        const RangeFigures& f = r.figures;
        // ituNoGate[1] is printed as the integrated loudness and ituNoGate[2] as the LRA; the
        // duration is frames divided by the input's sample rate.
        out << runs[i].name << ": " << Clock(double(r.frames) / input.SampleRate()) << " of audio in " << r.records
            << " records; integrated " << Figure(f.ituNoGate[1], " LUFS") << ", LRA "
            << Figure(f.ituNoGate[2], " LU") << ", true peak max " << Figure(f.tpMax, " dBTP") << '\n';
        if (sinks[i].link)
            out << runs[i].name << ": " << sinks[i].link->Summary() << '\n';
    }
    const std::string faults = FaultSummary(result);
    out << spec.Describe() << ": " << (faults.empty() ? "no input faults" : "input faults: " + faults) << '\n';
    // A run that reported failure gives status 1, even after the summary has been printed.
    return ok ? METER_OK : METER_CANNOT_OPEN;
}

// --config FILE: its lines put in its place, "key value" or "--key value".
int ExpandConfig(const std::vector<std::string>& args, std::vector<std::string>& expanded, std::ostream& err)
{
    // For example, the line "  server logbox:50001  " becomes "--server" and "logbox:50001", and
    // "realtime" becomes "--realtime" alone. Only a line whose first non-blank character is '#' is
    // a comment; a later '#' stays in the value.
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] != "--config")
        {
            expanded.push_back(args[i]);
            continue;
        }
        if (i + 1 >= args.size())
            return Usage(err, "--config needs a file");
        const std::string& path = args[++i];
        std::ifstream in(path);
        if (!in)
        {
            err << "ldfmeter: " << path << ": cannot read the configuration\n";
            return METER_CANNOT_OPEN;
        }
        std::string line;
        while (std::getline(in, line))
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::size_t first = line.find_first_not_of(" \t");
            // Blank lines and comment lines are skipped.
            if (first == std::string::npos || line[first] == '#')
                continue;
            line.erase(0, first);
            const std::size_t blank = line.find_first_of(" \t");
            std::string key = line.substr(0, blank);
            if (!key.starts_with("--"))
                key = "--" + key;
            // A nested --config is refused, which also rules out endless inclusion.
            if (key == "--config")
                return Usage(err, path + ": a configuration does not include another");
            expanded.push_back(key);
            // The value is everything after the blanks that follow the key, so it may contain
            // spaces; only trailing blanks are trimmed.
            const std::size_t valueAt = blank == std::string::npos ? blank : line.find_first_not_of(" \t", blank);
            if (valueAt != std::string::npos)
            {
                std::string value = line.substr(valueAt);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.pop_back();
                if (!value.empty())
                    expanded.push_back(value);
            }
        }
    }
    return METER_OK;
}

} // namespace

// Runs one ldfmeter command and returns its exit status; progress asks for the bar on err when the
// file's length is known.
int RunLdfMeter(const std::vector<std::string>& given, std::istream& in, std::ostream& out, std::ostream& err,
                bool progress, const std::string& defaultLogDir)
{
    std::vector<std::string> args;
    if (const int status = ExpandConfig(given, args, err); status != METER_OK)
        return status;
    // Checked across all arguments, including those from a config file, before ParseArgs, so these
    // work even when the other arguments are incomplete.
    for (const std::string& a : args)
    {
        if (a == "--list-inputs")
            return ListInputs(out);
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
    // Without --start, the first sample is stamped now; milliseconds are cleared either way.
    options.start = wxDateTime::Now();
    if (!a.start.empty() && !ParseStart(a.start, options.start))
        return Usage(err, "--start takes \"YYYY-MM-DD HH:MM:SS\"");
    options.start.SetMillisecond(0);
    // Raw input without --start is live, stamped by the wall clock as it arrives.
    options.live = !a.raw.empty() && a.start.empty();
    if (!a.input.empty())
    {
        // A live input stamps readings by its own clock, so --start and --realtime are refused
        // with it.
        if (!a.start.empty() || a.realtime)
            return Usage(err, "a live input is stamped by its own clock: no --start nor --realtime");
        return RunLiveInput(a, options.format, out, err);
    }

    std::unique_ptr<AudioSource> source;
    if (!a.raw.empty())
    {
        PcmFormat format;
        if (!ParsePcmFormat(a.raw, format))
            return Usage(err, "--raw takes s16le, s24le, s32le or f32le");
        // The raw source reads from the in stream passed to this function, normally standard
        // input.
        source = std::make_unique<RawPcmSource>(in, format, a.rate, a.channels);
    }
    else
    {
        std::string error;
        if (const int status = OpenAudioFile(a.file, source, error); status != AUDIO_OK)
        {
            err << "ldfmeter: " << error << '\n';
            // Only AUDIO_CANNOT_OPEN maps to status 1; every other failure means not audio or
            // unsupported, status 2.
            return status == AUDIO_CANNOT_OPEN ? METER_CANNOT_OPEN : METER_UNSUPPORTED;
        }
    }
    if (const std::string warning = source->Warning(); !warning.empty())
        err << "ldfmeter: " << a.file << ": warning: " << warning << '\n';
    // The server link logs from its own thread.
    std::mutex errLock;

    // Declared after errLock so it is destroyed first; its server link logs through that mutex.
    ClientSinks client;
    if (const int status = MakeSinks(a, a.name, source->SampleRate(), options.format, {}, errLock, err, client);
        status != METER_OK)
        return status;
    const std::vector<RecordSink*>& sinks = client.all;
    ServerLink* link = client.link.get();

    const auto began = std::chrono::steady_clock::now();
    const double rate = source->SampleRate();
    const long long total = source->TotalFrames();
    const bool bar = progress && total > 0;
    auto lastDraw = began;
    // Called by RunMeter with the frames measured so far; it paces --realtime runs and draws the
    // bar.
    options.progress = [&](unsigned long long frames) {
        const double audio = double(frames) / rate;
        if (a.realtime)
        {
            // Sleeps until the audio time measured has passed since the start; for example, after
            // 48000 frames at 48 kHz it waits until one second after began.
            std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(audio)));
        }
        const auto now = std::chrono::steady_clock::now();
        // The bar is redrawn at most every 200 ms, and only when it was asked for and the total
        // length is known.
        if (!bar || now - lastDraw < std::chrono::milliseconds(200))
            return;
        lastDraw = now;
        std::lock_guard<std::mutex> lock(errLock);
        const double elapsed = std::chrono::duration<double>(now - began).count();
        const double done = double(frames) / double(total);
        const double speed = elapsed > 0 ? audio / elapsed : 0.0;
        const int width = 30;
        // For example, half done fills 15 of the 30 cells. At 4x speed with 300 s of audio left,
        // the remaining time is 75 s, shown as 0:01:15.
        const int filled = int(done * width);
        err << "\r[" << std::string(std::size_t(filled), '#') << std::string(std::size_t(width - filled), ' ')
            << "] " << int(done * 100) << "%  " << Figure(float(speed), "x") << "  "
            << Clock(speed > 0 ? (double(total - (long long)frames) / rate) / speed : 0.0) << " left" << std::flush;
    };

    MeterRunResult result;
    const bool ok = RunMeter(*source, sinks, options, result);
    std::lock_guard<std::mutex> lock(errLock);
    // Overwrites the bar with 60 blanks and returns the cursor, so later messages start on a clean
    // line.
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
    // A run that succeeded but came up short still printed its figures, and returns 3.
    return result.shortfall.empty() ? METER_OK : METER_CUT_SHORT;
}
