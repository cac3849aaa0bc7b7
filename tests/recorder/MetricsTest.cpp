/*
 * Tests that MetricsText renders a recorder's state as Prometheus text exposition. Sample() builds
 * one shared input with two clients, two alarms and server counters; each test renders it, or a
 * copy with changed rules, and looks for whole sample lines with Has. When /usr/bin/promtool
 * exists, RunCommand runs it on the rendered text and on the YAML blocks taken from
 * docs/monitoring.md. Without promtool those tests skip.
 */
#include "TestFiles.h"
#include "recorder/Metrics.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace
{

// nowMs is 08:00:10, so Studio1's newest record (08:00:09) is 1 s old, and Radio-2, present since
// 08:00:00 with no record, has waited 10 s.
MetricsInput Sample()
{
    MetricsInput in;
    // The quote and backslash test label escaping: the expected build_info line carries them as \"
    // and \\.
    in.version = "1.7 \"test\\build\"";
    in.listening = true;
    // The outer GetValue gives a wxLongLong of milliseconds; the inner one turns it into a native
    // integer.
    in.nowMs = wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 10).GetValue().GetValue();
    ClientStatus a;
    a.id = 1;
    a.name = "Studio1";
    a.file = "Studio1_2010-03-01_08-00-00.ldf";
    a.records = 1234;
    a.since = wxDateTime(1, wxDateTime::Mar, 2010, 7, 0, 0);
    a.lastRecord = wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 9);
    // The test expects samples for 3.5 and -23.25 but no ldf_client_qppm_dbfs line for this
    // client.
    a.levels = {{0, 3.5f}, {2, -200.0f}, {4, -23.25f}};
    a.protocol = 3;
    a.input = "rtp://239.1.1.1:5004";
    // Each Add counts as one fault of its kind, and the lost milliseconds sum to 40 + 1460 = 1500,
    // expected as 1.5 lost seconds. The unknown "made-up" kind still gets its own counter.
    a.faults.Add({"xrun", 40}, in.nowMs);
    a.faults.Add({"made-up", 1460}, in.nowMs);
    ClientStatus b;
    b.id = 2;
    b.name = "Radio-2";
    b.since = wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0);
    // Protocol 2 is the LDF/2 case, for which no input-fault series may appear.
    b.protocol = 2;
    in.clients = {a, b};
    ActiveAlarm lost;
    lost.kind = AlarmKind::MeterLost;
    lost.client = "Talk-3";
    // Alarm times are epoch milliseconds, exposed in seconds: 1267426805500 becomes 1267426805.5
    // for the disk alarm.
    lost.since = 1267426800000LL;
    ActiveAlarm disk;
    disk.kind = AlarmKind::Disk;
    disk.since = 1267426805500LL;
    in.alarms = {lost, disk};
    // The alarm kind, cast to an index, selects its raised counter.
    in.alarmsRaised[std::size_t(AlarmKind::MeterLost)] = 2;
    in.counters.refusals["address"] = 3;
    // 70 * 1234 = 86380, the value ldf_written_bytes_total must show.
    in.counters.bytesWritten = 70 * 1234;
    in.freeBytes = 123456789012LL;
    in.openDescriptors = 17;
    in.maxDescriptors = 1024;
    in.commandDropped = 4;
    return in;
}

// Runs a command, its output into `said`; its exit status.
int RunCommand(const std::string& command, std::string& said)
{
    // Appending 2>&1 sends the command's error messages into `said` as well, so promtool's
    // complaints reach the failure message.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    // fgets reads at most 511 characters a call; a longer line arrives in pieces, appended in
    // order.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        said += buffer;
    // pclose returns the wait status, which is 0 only for a normal exit with status 0.
    return ::pclose(p);
}

// The code block after the line "<!-- name -->" of a document.
std::string Block(const std::string& document, const std::string& name)
{
    // The fence search starts at the marker, so an earlier yaml block is skipped. The 8 used below
    // is the length of "```yaml\n", so the result excludes both fences.
    const std::size_t mark = document.find("<!-- " + name + " -->");
    const std::size_t start = document.find("```yaml\n", mark);
    const std::size_t end = document.find("```\n", start + 8);
    // All three positions are checked after the searches. A missing marker or fence gives an empty
    // string, which the callers reject with ASSERT_NE.
    if (mark == std::string::npos || start == std::string::npos || end == std::string::npos)
        return std::string();
    return document.substr(start + 8, end - start - 8);
}

// Requiring a newline on both sides matches whole lines only, so "... 1" cannot match "... 12".
// The last line needs a trailing newline from MetricsText to be found.
bool Has(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// The figures as samples: levels that exist, ages and staleness against
// StaleSeconds, every alarm of every known client as 0 or 1 (a lost client
// included), the server's counters.
TEST(Metrics, SamplesOfClientsAlarmsAndServer)
{
    // The leading newline lets Has find the very first line of the output.
    const std::string text = "\n" + MetricsText(Sample());
    for (const char* line : {
             "ldf_build_info{version=\"1.7 \\\"test\\\\build\\\"\"} 1",
             "ldf_clients_connected 2",
             "ldf_client_connected{client=\"Radio-2\"} 1",
             "ldf_client_connected{client=\"Talk-3\"} 0",
             "ldf_client_stale{client=\"Studio1\"} 0",
             "ldf_client_stale{client=\"Radio-2\"} 1",
             "ldf_client_last_record_age_seconds{client=\"Studio1\"} 1",
             "ldf_client_records_written_total{client=\"Studio1\"} 1234",
             "ldf_client_file_info{client=\"Studio1\",file=\"Studio1_2010-03-01_08-00-00.ldf\"} 1",
             "ldf_client_true_peak_dbtp{client=\"Studio1\"} 3.5",
             "ldf_client_momentary_loudness_lufs{client=\"Studio1\"} -23.25",
             "ldf_alarm_active{client=\"Talk-3\",alarm=\"meter-lost\"} 1",
             "ldf_alarm_active{client=\"Studio1\",alarm=\"silence\"} 0",
             "ldf_alarm_active{client=\"\",alarm=\"disk\"} 1",
             "ldf_alarm_since_timestamp_seconds{client=\"\",alarm=\"disk\"} 1267426805.5",
             "ldf_alarms_raised_total{alarm=\"meter-lost\"} 2",
             "ldf_refusals_total{reason=\"address\"} 3",
             "ldf_refusals_total{reason=\"secret\"} 0",
             "ldf_written_bytes_total 86380",
             "ldf_log_directory_free_bytes 123456789012",
             "ldf_alarm_command_dropped_total 4",
             "process_open_fds 17",
             "ldf_client_input_info{client=\"Studio1\",input=\"rtp://239.1.1.1:5004\"} 1",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"xrun\"} 1",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"made-up\"} 1",
             "ldf_client_input_faults_total{client=\"Studio1\",kind=\"overflow\"} 0",
             "ldf_client_input_lost_seconds_total{client=\"Studio1\"} 1.5",
             "ldf_alarm_active{client=\"Studio1\",alarm=\"input-faults\"} 0",
         })
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    // An LDF/2 meter cannot tell its input's faults: no zero that says it had none.
    EXPECT_EQ(text.find("client=\"Radio-2\",kind="), std::string::npos);
    // Radio-2 has no records, so it gets no age sample rather than a zero.
    EXPECT_EQ(text.find("ldf_client_input_lost_seconds_total{client=\"Radio-2\"}"), std::string::npos);
    // No reading yet: no sample, rather than a made-up level.
    EXPECT_EQ(text.find("ldf_client_qppm_dbfs{"), std::string::npos);
    EXPECT_EQ(text.find("ldf_client_last_record_age_seconds{client=\"Radio-2\"}"), std::string::npos);
}

// A client is stale after its own StaleSeconds (the server's unless it has
// one of its own), and never with 0, where its alarm is off.
TEST(Metrics, StaleByEachClientsOwnStaleSeconds)
{
    // In Sample(), Studio1's newest record is 1 s old; Radio-2 has sent
    // none in the 10 s since it came.
    const struct
    {
        // Label shown by SCOPED_TRACE when a case fails.
        const char* what;
        // Server-wide staleSeconds; 0 turns staleness off.
        int server;
        // Per-client overrides of staleSeconds, keyed by client name.
        std::map<std::string, int> own;
        // Expected ldf_client_stale values for the two clients.
        int studio1, radio2;
    } cases[] = {
        {"the server's 5 s", 5, {}, 0, 1},
        {"the server's 1 s", 1, {}, 1, 1},
        {"the server's 20 s", 20, {}, 0, 0},
        {"Radio-2's own 20 s", 5, {{"Radio-2", 20}}, 0, 0},
        {"Studio1's own 1 s", 5, {{"Studio1", 1}}, 1, 1},
        {"off for the server", 0, {}, 0, 0},
        {"off for Radio-2", 5, {{"Radio-2", 0}}, 0, 0},
        {"off but Studio1's own 1 s", 0, {{"Studio1", 1}}, 1, 0},
    };
    // Example: with "the server's 1 s", Studio1's record is exactly 1 s old and is expected stale,
    // so an age equal to the limit counts as stale.
    for (const auto& c : cases)
    {
        MetricsInput in = Sample();
        in.rules.limits.staleSeconds = c.server;
        for (const auto& [name, seconds] : c.own)
        {
            // Each override copies the server limits first, so only staleSeconds differs from the
            // server for that client.
            in.rules.clients[name] = in.rules.limits;
            in.rules.clients[name].staleSeconds = seconds;
        }
        // Each case renders a fresh copy of Sample(), so overrides never leak between cases.
        const std::string text = "\n" + MetricsText(in);
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Has(text, "ldf_client_stale{client=\"Studio1\"} " + std::to_string(c.studio1))) << text;
        EXPECT_TRUE(Has(text, "ldf_client_stale{client=\"Radio-2\"} " + std::to_string(c.radio2))) << text;
    }
}

// Prometheus' own checker takes the exposition without a complaint, with
// and without clients.
TEST(Metrics, PromtoolChecksTheText)
{
    if (!wxFileName::FileExists("/usr/bin/promtool"))
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    TempDir dir;
    MetricsInput empty;
    empty.version = "1.7";
    // The empty input checks that an exposition with no clients still passes promtool.
    for (const MetricsInput& in : {Sample(), empty})
    {
        const std::string path = dir.File("metrics.txt").utf8_string();
        // The temporary stream is flushed and closed at the end of this statement, before promtool
        // reads the file.
        std::ofstream(path) << MetricsText(in);
        std::string said;
        EXPECT_EQ(RunCommand("/usr/bin/promtool check metrics < '" + path + "'", said), 0) << said;
        // Empty output is required as well, so promtool warnings fail the test along with errors.
        EXPECT_EQ(said, "") << said;
    }
}

// The scrape configuration and the alerting rules of docs/monitoring.md are
// what Prometheus takes, and the rules fire on the boxes' alarms and on a
// box that cannot be scraped, not before.
TEST(Metrics, MonitoringDocumentsConfigurationAndRulesThatPrometheusTakes)
{
    if (!wxFileName::FileExists("/usr/bin/promtool"))
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    // LDF_SOURCE_DIR points at the source tree, so the test reads the document that ships with the
    // code.
    const std::string doc = ReadText(wxString(LDF_SOURCE_DIR) + "/docs/monitoring.md");
    const std::string config = Block(doc, "prometheus.yml");
    const std::string rules = Block(doc, "ldf-alarms.rules.yml");
    ASSERT_NE(config, "");
    ASSERT_NE(rules, "");
    TempDir dir;
    std::ofstream(dir.File("prometheus.yml").utf8_string()) << config;
    std::ofstream(dir.File("ldf-alarms.rules.yml").utf8_string()) << rules;
    // The series step every 15 s. The expectations pin the timing: LdfSilence is absent at 15 s,
    // fires at 45 s for Studio1 only and is gone at 75 s. LdfServerDown is still absent at 60 s
    // and fires at 90 s, after up dropped to 0 at 15 s. LdfDiskLow fires at 15 s only for box3,
    // whose 104857600 free bytes appear as 100MiB.
    std::ofstream(dir.File("test.yml").utf8_string()) << R"(rule_files: [ldf-alarms.rules.yml]
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'ldf_alarm_active{job="ldfserver",instance="box1:8080",client="Studio1",alarm="silence"}'
        values: '0 0 1 1 1 0'
      - series: 'ldf_alarm_active{job="ldfserver",instance="box1:8080",client="Talk-3",alarm="silence"}'
        values: '0 0 0 0 0 0'
      - series: 'up{job="ldfserver",instance="box2:8080"}'
        values: '1 0 0 0 0 0 0 0'
      - series: 'ldf_alarm_active{job="ldfserver",instance="box3:8080",alarm="disk"}'
        values: '1 1 1'
      - series: 'ldf_log_directory_free_bytes{job="ldfserver",instance="box1:8080"}'
        values: '5368709120 5368709120 5368709120'
      - series: 'ldf_log_directory_free_bytes{job="ldfserver",instance="box3:8080"}'
        values: '104857600 104857600 104857600'
    alert_rule_test:
      - eval_time: 15s
        alertname: LdfSilence
        exp_alerts: []
      - eval_time: 45s
        alertname: LdfSilence
        exp_alerts:
          - exp_labels: {severity: critical, job: ldfserver, instance: "box1:8080", client: Studio1, alarm: silence}
            exp_annotations:
              summary: 'Dead air on Studio1 (box1:8080)'
              description: 'The loudness of Studio1 has been below -60 LUFS for SilenceSeconds.'
      - eval_time: 75s
        alertname: LdfSilence
        exp_alerts: []
      - eval_time: 60s
        alertname: LdfServerDown
        exp_alerts: []
      - eval_time: 90s
        alertname: LdfServerDown
        exp_alerts:
          - exp_labels: {severity: critical, job: ldfserver, instance: "box2:8080"}
            exp_annotations:
              summary: 'Logging box box2:8080 cannot be scraped'
      - eval_time: 15s
        alertname: LdfDiskLow
        exp_alerts:
          - exp_labels: {severity: critical, job: ldfserver, instance: "box3:8080", alarm: disk}
            exp_annotations:
              summary: 'Little free space for the log files on box3:8080'
              description: '100MiB free'
)";
    // Changing into the directory lets rule_files find ldf-alarms.rules.yml by its relative name;
    // the path is single-quoted for the shell.
    const std::string in = "cd '" + dir.Path().utf8_string() + "' && /usr/bin/promtool ";
    std::string said;
    EXPECT_EQ(RunCommand(in + "check config prometheus.yml", said), 0) << said;
    // Clearing keeps each failure message limited to its own command's output.
    said.clear();
    EXPECT_EQ(RunCommand(in + "check rules ldf-alarms.rules.yml", said), 0) << said;
    said.clear();
    EXPECT_EQ(RunCommand(in + "test rules test.yml", said), 0) << said;
}
