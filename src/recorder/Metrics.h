#pragma once
// The server's state in the Prometheus text exposition format (version
// 0.0.4), for /metrics: per client its latest levels, records, connected and
// stale state, alarms, current file and its input's faults; per server the
// clients, refusals, bytes written, free disk and descriptors. No I/O: the
// caller gathers the input (CollectMetrics does it from a recorder and its
// alarm monitor).

#include "recorder/Alarms.h"
#include "recorder/Recorder.h"

#include <array>
#include <string>
#include <vector>

class AlarmMonitor;

struct MetricsInput
{
    std::string version;
    bool listening = false;
    // Milliseconds since 1970 (UTC), for the age of the newest records.
    long long nowMs = 0;
    std::vector<ClientStatus> clients;
    // A client without a record for its StaleSeconds is stale; with 0 never.
    AlarmSettings rules;
    std::vector<ActiveAlarm> alarms;
    std::array<unsigned long long, ALARM_KINDS> alarmsRaised{};
    RecorderCounters counters;
    long long freeBytes = -1; // -1: not known
    int openDescriptors = -1;
    long long maxDescriptors = -1;
    unsigned long long webhookDelivered = 0, webhookFailed = 0, webhookDropped = 0;
    unsigned long long commandRuns = 0, commandFailed = 0, commandDropped = 0;
};

std::string MetricsText(const MetricsInput& input);

// The content type /metrics answers with.
constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// Everything MetricsText needs, read from a running recorder (from any
// thread), its monitor (may be null) and this process.
MetricsInput CollectMetrics(const Recorder& recorder, const AlarmMonitor* alarms, const AlarmSettings& rules);
