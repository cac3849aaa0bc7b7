/*
 * Builds the overview event's JSON: the time, the profile, its true-peak ceiling, the active
 * alarms and one tile per client. Clients the recorder reports come first, in its order, then
 * clients with files today that it does not report, shown as disconnected. Each tile ends with
 * today's figures from TodayFigures. TodayFigures loads the client's day through LogDays under its
 * mutex and keeps the result as a JSON fragment, reused for at least a second and longer when it
 * was slow to compute.
 */
#include "web/WebOverview.h"

#include "core/Compliance.h"
#include "core/RangeExport.h"
#include "core/RangeStats.h"
#include "web/LogDays.h"
#include "web/WebJson.h"

#include <set>

namespace
{

constexpr int DAY_END = 172800; // time index of the next midnight
constexpr std::chrono::milliseconds FIGURES_INTERVAL{1000};
// A computation that took c is reused for at least c×800: 5 ms of work is kept for 4 s, while 1 ms
// gets the 1 s floor of FIGURES_INTERVAL.
constexpr int FIGURES_COST_FACTOR = 800;

} // namespace

TodayFigures::TodayFigures(LogDays& days, const LoudnessProfile* profile) : m_days(days), m_profile(profile) {}

std::string TodayFigures::Of(const std::string& client, int& lastMs)
{
    // Held for the whole call: the cache and LogDays::Day both rely on it, and the LoadedDay
    // returned is valid only until the next Day call.
    std::lock_guard lock(m_days.Mutex());
    Taken& t = m_taken[client];
    const auto now = std::chrono::steady_clock::now();
    // Past midnight the figures taken before are yesterday's.
    const wxDateTime today = m_days.Today();
    // Reused only when filled, from today and young enough, so the first call after midnight
    // always recomputes.
    if (!t.json.empty() && t.date == today &&
        now - t.taken < std::max<std::chrono::steady_clock::duration>(FIGURES_INTERVAL, t.cost * FIGURES_COST_FACTOR))
    {
        lastMs = t.lastMs;
        return t.json;
    }
    // taken is set before the work, so cost below includes loading and following the day's files.
    t.taken = now;
    t.date = today;
    LoadedDay* day = m_days.Day(client, today);
    float shortTerm = FIGURE_NO_VALUE;
    float momentary = FIGURE_NO_VALUE;
    // Stays -1 when the client has no file with points today.
    t.lastMs = -1;
    RangeStats stats;
    if (day)
    {
        for (const CurveListData* d : day->files)
        {
            if (d->m_numPoints > 0)
                t.lastMs = std::max(t.lastMs, d->m_lastTimeMs);
        }
        // The newest file holds the newest values.
        const CurveListData& last = *day->files.back();
        // The short-term level is the last point of the newest file's first channel of type 4, or
        // of type 3 when it has none.
        int loudness = FirstChannelOf(last, 4);
        if (loudness < 0)
            loudness = FirstChannelOf(last, 3);
        if (loudness >= 0 && last.m_numPoints > 0)
            shortTerm = last.m_levels[loudness][std::size_t(last.m_numPoints - 1)];
        if (!last.m_subLevels.empty())
            momentary = last.m_subLevels.back();
        // The whole day, from time index 0 to the next midnight, over every file of the day.
        stats = ComputeRangeStats(day->files, 0, DAY_END, true, m_profile);
    }
    t.cost = std::chrono::steady_clock::now() - now;
    // A fragment that begins with a comma, appended to the tile object after its levels array;
    // verdict is null without a profile.
    t.json = ", \"momentary\": " + WebLevel(momentary) + ", \"short_term\": " + WebLevel(shortTerm) +
             ", \"integrated\": " + WebLevel(stats.figures.ituNoGate[1]) + ", \"verdict\": " +
             (m_profile ? WebString(std::string(VerdictWord(stats.verdict.kind))) : std::string("null")) +
             ", \"reasons\": [";
    for (std::size_t i = 0; i < stats.verdict.reasons.size(); ++i)
        t.json += (i ? ", " : "") + WebString(stats.verdict.reasons[i]);
    t.json += "]";
    lastMs = t.lastMs;
    return t.json;
}

WebOverview::WebOverview(LogDays& days, const LoudnessProfile* profile, std::function<wxDateTime()> now,
                         std::function<std::vector<ActiveAlarm>()> alarms)
    : m_days(days), m_profile(profile), m_now(std::move(now)), m_alarms(std::move(alarms)), m_today(days, profile)
{
}

std::string WebOverview::Json(const std::vector<ClientStatus>& clients)
{
    const wxDateTime now = m_now();
    std::vector<std::string> todays;
    {
        std::lock_guard lock(m_days.Mutex());
        todays = m_days.Clients(m_days.Today());
    }
    // 0.0 when there is no profile or its maxTruePeak is unset.
    const float ceiling = m_profile && m_profile->maxTruePeak != FIGURE_NO_VALUE ? m_profile->maxTruePeak : 0.0f;
    std::string json = "{\"time\": " + WebString(now.Format("%Y-%m-%d %H:%M:%S")) +
                       ", \"date\": " + WebString(now.Format("%Y-%m-%d")) + ", \"profile\": " +
                       WebProfile(m_profile) + ", \"ceiling\": " + JsonFixed(ceiling, 1);
    const std::vector<ActiveAlarm> alarms = m_alarms();
    json += ", \"alarms\": [";
    for (std::size_t i = 0; i < alarms.size(); ++i)
    {
        const ActiveAlarm& a = alarms[i];
        const wxDateTime since(wxLongLong(a.since));
        json += std::string(i ? ", " : "") + "{\"alarm\": " + WebString(std::string(AlarmName(a.kind))) +
                ", \"client\": " + WebString(a.client) + ", \"since\": " + WebString(since.Format("%H:%M:%S")) +
                ", \"text\": " + WebString(a.text) + "}";
    }
    json += "], \"clients\": [";
    std::set<std::string> shown;
    bool first = true;
    auto client = [&](const std::string& name, const ClientStatus* status) {
        int lastMs = -1;
        const std::string figures = m_today.Of(name, lastMs);
        // Only a client with an unfinished status is recording or stale; any other stays
        // disconnected, its since time taken from its last record, else from the first five
        // characters of the newest time in today's files.
        std::string state = "disconnected";
        std::string since = "null";
        if (status && !status->finished)
        {
            const bool fresh = status->lastRecord.IsValid() &&
                               (now - status->lastRecord).GetMilliseconds().GetValue() <= WEB_STALE_MS;
            state = fresh ? "recording" : "stale";
        }
        else if (status && status->lastRecord.IsValid())
            since = WebString(status->lastRecord.Format("%H:%M"));
        else if (lastMs >= 0)
            since = WebString(TimeOfDayMs(lastMs).substr(0, 5));
        std::string own;
        for (const ActiveAlarm& a : alarms)
            if (a.client == name)
                own += std::string(own.empty() ? "" : ", ") + WebString(std::string(AlarmName(a.kind)));
        // Input, faults and levels appear only while connected; a disconnected tile has nulls and
        // an empty levels list.
        const bool connected = status && !status->finished;
        json += std::string(first ? "" : ", ") + "{\"name\": " + WebString(name) + ", \"state\": " +
                WebString(state) + ", \"since\": " + since +
                ", \"records\": " + std::to_string(status ? status->records : 0) + ", \"input\": " +
                (connected && !status->input.empty() ? WebString(status->input) : std::string("null")) +
                ", \"faults\": " + (connected ? FaultsJson(*status, now) : std::string("null")) +
                ", \"alarms\": [" + own + "], \"levels\": [";
        first = false;
        if (connected)
        {
            for (std::size_t i = 0; i < status->levels.size(); ++i)
            {
                const TypeLevel& l = status->levels[i];
                json += std::string(i ? ", " : "") + "{\"type\": " + WebString(TypeText(l.type)) +
                        ", \"code\": " + std::to_string(l.type) +
                        ", \"unit\": " + WebString(std::string(TypeUnit(l.type))) +
                        ", \"colour\": " + TypeColourJson(l.type) +
                        ", \"level\": " + WebLevel(l.level) + "}";
            }
        }
        json += "]" + figures + "}";
    };
    for (const ClientStatus& c : clients)
    {
        // Empty names are skipped, and a name reported twice keeps only its first status.
        if (c.name.empty() || !shown.insert(c.name).second)
            continue;
        client(c.name, &c);
    }
    // Clients with files today but no status get a disconnected tile.
    for (const std::string& name : todays)
        if (shown.insert(name).second)
            client(name, nullptr);
    json += "]}";
    return json;
}
