/*
 * Builds the metrics text and gathers its input. MetricsText writes families in a fixed order
 * through the local Family helper. Family writes a family's HELP and TYPE header only when its
 * first sample comes, so a family with no samples leaves nothing in the output. Connected and
 * alarm metrics cover every client that is connected or named by an alarm. Record, stale, file,
 * input and level metrics cover connected clients only. CollectMetrics fills the input from the
 * recorder's snapshot and counters, the alarm monitor if one is given, and the process's
 * descriptor counts.
 */
#include "recorder/Metrics.h"

#include "config/ProgramPaths.h"
#include "recorder/AlarmMonitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <sys/resource.h>

namespace
{

// Escapes backslash, double quote and newline for a quoted label value; for example a"b becomes
// a\"b.
std::string LabelValue(const std::string& v)
{
    std::string out;
    for (const char c : v)
    {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Value(double v)
{
    char text[40];
    // %.17g prints enough digits to bring the same double back, so 0.1 appears as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// One metric family: its help and type once, then the samples.
class Family
{
public:
    // Keeps a reference to the output string, so a Family must not outlive it.
    Family(std::string& out, const char* name, const char* type, const char* help)
        : m_out(out), m_name(name), m_type(type), m_help(help)
    {
    }
    // Appends one sample line; labels {{"client", "a"}} and value 1 give
    // ldf_client_connected{client="a"} 1. It returns itself so calls can be chained.
    Family& Sample(const std::vector<std::pair<const char*, std::string>>& labels, double value)
    {
        if (!m_started)
        {
            m_out += "# HELP " + m_name + " " + m_help + "\n# TYPE " + m_name + " " + m_type + "\n";
            m_started = true;
        }
        m_out += m_name;
        if (!labels.empty())
        {
            m_out += '{';
            bool first = true;
            for (const auto& [key, text] : labels)
            {
                if (!first)
                    m_out += ',';
                m_out += std::string(key) + "=\"" + LabelValue(text) + "\"";
                first = false;
            }
            m_out += '}';
        }
        m_out += " " + Value(value) + "\n";
        return *this;
    }

private:
    std::string& m_out;
    std::string m_name;
    std::string m_type;
    std::string m_help;
    bool m_started = false;
};

// Ties a TypeLevel type number to the name and help of its gauge.
struct LevelMetric
{
    int type;
    const char* name;
    const char* help;
};

// Each entry becomes a family of its own; a type number not listed here is not exported.
const LevelMetric LEVELS[] = {
    {0, "ldf_client_true_peak_dbtp", "Highest true peak of the newest record (PEAK), dBTP."},
    {1, "ldf_client_rms_dbfs", "Highest RMS level of the newest record, dBFS."},
    {2, "ldf_client_qppm_dbfs", "Highest QPPM reading of the newest record, dBFS."},
    {3, "ldf_client_loudness_irt_lufs", "Newest IRT loudness reading."},
    {4, "ldf_client_momentary_loudness_lufs", "Newest momentary loudness reading, LUFS."},
};

} // namespace

std::string MetricsText(const MetricsInput& in)
{
    std::string out;
    // The version is carried as a label on a constant 1.
    Family(out, "ldf_build_info", "gauge", "The server's version.").Sample({{"version", in.version}}, 1);
    Family(out, "ldf_listening", "gauge", "Whether the server accepts meters.").Sample({}, in.listening ? 1 : 0);
    Family(out, "ldf_clients_connected", "gauge", "Meter clients recording now.")
        .Sample({}, double(in.clients.size()));

    // Every client the alarms know (a lost one is not connected) and every
    // connected one.
    std::set<std::string> known;
    // std::set removes duplicates and sorts, so each client appears once and in name order; an
    // alarm with an empty client is the server's and adds no client.
    for (const ClientStatus& c : in.clients)
        known.insert(c.name);
    for (const ActiveAlarm& a : in.alarms)
        if (!a.client.empty())
            known.insert(a.client);

    Family connected(out, "ldf_client_connected", "gauge", "Whether the client is connected and recording.");
    for (const std::string& name : known)
    {
        // A client counts as connected only when its name is among the connected clients; one
        // known only from alarms gets 0.
        bool on = false;
        for (const ClientStatus& c : in.clients)
            on = on || c.name == name;
        connected.Sample({{"client", name}}, on ? 1 : 0);
    }
    Family stale(out, "ldf_client_stale", "gauge",
                 "Whether the client has sent no record for its StaleSeconds (never with 0).");
    Family age(out, "ldf_client_last_record_age_seconds", "gauge", "Time since the client's newest record.");
    Family records(out, "ldf_client_records_written_total", "counter",
                   "Records of the client's connection written to its log files.");
    Family file(out, "ldf_client_file_info", "gauge", "The log file the client records into.");
    for (const ClientStatus& c : in.clients)
    {
        // Age runs from the newest record, else from the connection's start, else it is 0. For
        // example, nowMs 10000 and a newest record at 7500 give 2.5 s, which is stale when
        // StaleSeconds is 2.
        const long long since = c.lastRecord.IsValid() ? c.lastRecord.GetValue().GetValue()
                                                       : (c.since.IsValid() ? c.since.GetValue().GetValue() : in.nowMs);
        const double seconds = double(in.nowMs - since) / 1000.0;
        const int staleSeconds = in.rules.For(c.name).staleSeconds;
        stale.Sample({{"client", c.name}}, staleSeconds > 0 && seconds >= staleSeconds ? 1 : 0);
        // Before the first record there is no age sample, though staleness is already measured
        // from the connection's start.
        if (c.lastRecord.IsValid())
            age.Sample({{"client", c.name}}, seconds);
        records.Sample({{"client", c.name}}, double(c.records));
        if (!c.file.empty())
            file.Sample({{"client", c.name}, {"file", c.file}}, 1);
    }
    // LDF/3 meters only: an older one cannot tell, and 0 would claim it can.
    Family input(out, "ldf_client_input_info", "gauge", "What the client's meter measures, as it says.");
    Family faults(out, "ldf_client_input_faults_total", "counter",
                  "Faults of the client's input its meter reported on this connection, by kind.");
    Family lost(out, "ldf_client_input_lost_seconds_total", "counter",
                "Audio the client's input lost, as its meter reported on this connection.");
    for (const ClientStatus& c : in.clients)
    {
        if (c.protocol < 3)
            continue;
        if (!c.input.empty())
            input.Sample({{"client", c.name}, {"input", c.input}}, 1);
        // ldfmeter's kinds from 0, so that a rate starts at the first fault.
        std::vector<std::pair<std::string, unsigned long long>> counts;
        // Every kind in FAULT_KINDS starts at 0 in that order; a kind the meter reports that is
        // not in that list is appended after them.
        for (const char* kind : FAULT_KINDS)
            counts.emplace_back(kind, 0);
        for (const auto& byKind : c.faults.ByKind())
        {
            const auto it = std::find_if(counts.begin(), counts.end(),
                                         [&byKind](const auto& k) { return k.first == byKind.first; });
            if (it == counts.end())
                counts.push_back(byKind);
            else
                it->second = byKind.second;
        }
        for (const auto& [kind, count] : counts)
            faults.Sample({{"client", c.name}, {"kind", kind}}, double(count));
        lost.Sample({{"client", c.name}}, double(c.faults.LostMs()) / 1000.0);
    }
    // Only readings above the -200 floor are exported, so a type that has had no value yet gives
    // no sample.
    for (const LevelMetric& m : LEVELS)
    {
        Family level(out, m.name, "gauge", m.help);
        for (const ClientStatus& c : in.clients)
            for (const TypeLevel& l : c.levels)
                if (l.type == m.type && l.level > -200.0f)
                    level.Sample({{"client", c.name}}, l.level);
    }

    // Every alarm of every known client, 0 or 1, so that rules can compare.
    Family active(out, "ldf_alarm_active", "gauge", "Whether the alarm is raised (client empty: the server's).");
    Family since(out, "ldf_alarm_since_timestamp_seconds", "gauge", "When the active alarm was raised.");
    // Finds the first active alarm for this client and kind, or null.
    const auto isActive = [&](const std::string& client, AlarmKind k) -> const ActiveAlarm* {
        for (const ActiveAlarm& a : in.alarms)
            if (a.client == client && a.kind == k)
                return &a;
        return nullptr;
    };
    // Six client alarm kinds for every known client, each 0 or 1; the Disk alarm is sampled once,
    // for the server's empty client name.
    for (const std::string& name : known)
        for (AlarmKind k : {AlarmKind::Silence, AlarmKind::Loud, AlarmKind::Overs, AlarmKind::MeterLost,
                            AlarmKind::Clock, AlarmKind::InputFaults})
            active.Sample({{"client", name}, {"alarm", AlarmName(k)}}, isActive(name, k) ? 1 : 0);
    active.Sample({{"client", ""}, {"alarm", AlarmName(AlarmKind::Disk)}}, isActive("", AlarmKind::Disk) ? 1 : 0);
    // Only raised alarms get a start time, converted from milliseconds to seconds.
    for (const ActiveAlarm& a : in.alarms)
        since.Sample({{"client", a.client}, {"alarm", AlarmName(a.kind)}}, double(a.since) / 1000.0);
    Family raised(out, "ldf_alarms_raised_total", "counter", "Alarms raised since the server started.");
    // One sample for every kind index from 0 to ALARM_KINDS - 1, zeros included.
    for (int k = 0; k < ALARM_KINDS; ++k)
        raised.Sample({{"alarm", AlarmName(AlarmKind(k))}}, double(in.alarmsRaised[std::size_t(k)]));

    Family refusals(out, "ldf_refusals_total", "counter", "Connections and clients refused, by reason.");
    // These reason keys match the ones the recorder counts, and listing them gives a 0 sample
    // before a reason first occurs; any other key in the map is not exported.
    for (const char* reason : {"address", "full", "pending", "secret", "name", "log-directory", "protocol"})
    {
        const auto it = in.counters.refusals.find(reason);
        refusals.Sample({{"reason", reason}}, it == in.counters.refusals.end() ? 0.0 : double(it->second));
    }
    Family(out, "ldf_written_bytes_total", "counter", "Bytes of records written into log files.")
        .Sample({}, double(in.counters.bytesWritten));
    // -1 means the free space is not known, and then the family is left out entirely.
    if (in.freeBytes >= 0)
        Family(out, "ldf_log_directory_free_bytes", "gauge", "Free space in the log directory for the server.")
            .Sample({}, double(in.freeBytes));
    Family(out, "ldf_webhook_delivered_total", "counter", "Alarm posts the webhook's receiver took.")
        .Sample({}, double(in.webhookDelivered));
    Family(out, "ldf_webhook_failed_total", "counter", "Alarm posts given up after every try.")
        .Sample({}, double(in.webhookFailed));
    Family(out, "ldf_webhook_dropped_total", "counter", "Alarm posts pushed out of a full queue or unsent at a stop.")
        .Sample({}, double(in.webhookDropped));
    Family(out, "ldf_alarm_command_runs_total", "counter", "Runs of the alarm command.")
        .Sample({}, double(in.commandRuns));
    Family(out, "ldf_alarm_command_failures_total", "counter",
           "Alarm command runs that could not start, were killed or failed.")
        .Sample({}, double(in.commandFailed));
    Family(out, "ldf_alarm_command_dropped_total", "counter",
           "Alarm command runs pushed out of a full queue or not made at a stop.")
        .Sample({}, double(in.commandDropped));
    // Either descriptor figure is left out when it could not be read.
    if (in.openDescriptors >= 0)
        Family(out, "process_open_fds", "gauge", "Number of open file descriptors.")
            .Sample({}, in.openDescriptors);
    if (in.maxDescriptors >= 0)
        Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.")
            .Sample({}, double(in.maxDescriptors));
    return out;
}

MetricsInput CollectMetrics(const Recorder& recorder, const AlarmMonitor* alarms, const AlarmSettings& rules)
{
    MetricsInput in;
    in.version = ProgramVersion();
    in.listening = recorder.Listening();
    // Wall-clock milliseconds since the Unix epoch, the same scale as the client timestamps
    // compared against it.
    in.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    in.clients = recorder.Snapshot();
    in.rules = rules;
    in.counters = recorder.Counters();
    // Without a monitor the alarm fields keep their defaults: no alarms, zero counts and unknown
    // free space.
    if (alarms)
    {
        in.alarms = alarms->Active();
        const AlarmMonitor::Counters c = alarms->Stats();
        in.alarmsRaised = c.raised;
        in.freeBytes = alarms->FreeBytes();
        in.webhookDelivered = c.webhook.delivered;
        in.webhookFailed = c.webhook.failed;
        in.webhookDropped = c.webhook.dropped;
        in.commandRuns = c.command.runs;
        in.commandFailed = c.command.failed;
        in.commandDropped = c.command.dropped;
    }
    std::error_code ec;
    int fds = 0;
    // Counts the entries of /proc/self/fd; if the directory cannot be read or iteration fails, the
    // count is reported as -1.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++fds;
    in.openDescriptors = ec ? -1 : fds;
    rlimit limit{};
    // An unlimited soft limit leaves maxDescriptors at -1, so no maximum is reported.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        in.maxDescriptors = (long long)limit.rlim_cur;
    return in;
}
