/*
 * Formats an alarm event for the outside world. The webhook gets a JSON object with a fixed field
 * order. The command gets nine positional arguments, plus an environment built from the same nine
 * strings and the server name. Times are written as UTC ISO 8601 with milliseconds, and numbers
 * with one decimal.
 */
#include "recorder/AlarmPayload.h"

#include "core/RangeExport.h"

#include <cstdio>
#include <ctime>

namespace
{

std::string Number(double v)
{
    return JsonFixed(v, 1);
}

} // namespace

std::string IsoTime(long long epochMs)
{
    // Negative times round down toward earlier times, so the millisecond part is never negative.
    // For -1, seconds is -1 and the milliseconds 999, printed as 1969-12-31T23:59:59.999Z; 1500
    // gives 1 and 500.
    const long long seconds = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(epochMs - seconds * 1000));
    return text;
}

std::string AlarmJson(const AlarmEvent& e, const std::string& server)
{
    return "{\"alarm\":" + JsonString(AlarmName(e.kind)) + ",\"client\":" + JsonString(e.client) +
           ",\"state\":" + JsonString(e.raised ? "raised" : "cleared") + ",\"time\":" + JsonString(IsoTime(e.at)) +
           ",\"since\":" + JsonString(IsoTime(e.since)) + ",\"value\":" + Number(e.value) +
           ",\"threshold\":" + Number(e.threshold) + ",\"unit\":" + JsonString(e.unit) +
           ",\"text\":" + JsonString(e.text) + ",\"server\":" + JsonString(server) + "}";
}

std::vector<std::string> AlarmArguments(const AlarmEvent& e)
{
    // The order is fixed and positional: state, name, client, value, threshold, unit, since, time,
    // text.
    return {e.raised ? "raised" : "cleared", AlarmName(e.kind), e.client, Number(e.value),
            Number(e.threshold), e.unit, IsoTime(e.since), IsoTime(e.at), e.text};
}

std::vector<std::string> AlarmEnvironment(const AlarmEvent& e, const std::string& server)
{
    const auto a = AlarmArguments(e);
    // Built from AlarmArguments by index, so each variable matches its argument; PATH and LANG
    // take fixed values.
    return {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "LANG=C.UTF-8",
            "LDF_ALARM_STATE=" + a[0],
            "LDF_ALARM=" + a[1],
            "LDF_ALARM_CLIENT=" + a[2],
            "LDF_ALARM_VALUE=" + a[3],
            "LDF_ALARM_THRESHOLD=" + a[4],
            "LDF_ALARM_UNIT=" + a[5],
            "LDF_ALARM_SINCE=" + a[6],
            "LDF_ALARM_TIME=" + a[7],
            "LDF_ALARM_TEXT=" + a[8],
            "LDF_SERVER=" + server};
}
