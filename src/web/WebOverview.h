#pragma once
// The overview the pages show and the event stream sends: the clients now,
// with today's figures of each taken from its log files.

#include "recorder/Alarms.h"
#include "recorder/Recorder.h"

#include <wx/datetime.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class LogDays;
struct LoudnessProfile;

// A connected client without a record for longer is stale.
constexpr int WEB_STALE_MS = 3000;

// Today's figures of each client, taken anew at most every second, and late
// in a long day no more often than keeps their cost (a pass over the day for
// each of eight clients) at a fraction of one core.
class TodayFigures
{
public:
    TodayFigures(LogDays& days, const LoudnessProfile* profile);
    // The tile's figure members, each led by ", "; `lastMs` the time of the
    // client's newest point today, -1 without one.
    std::string Of(const std::string& client, int& lastMs);

private:
    struct Taken
    {
        wxDateTime date; // the day they are of
        std::chrono::steady_clock::time_point taken;
        std::chrono::steady_clock::duration cost{};
        std::string json;
        int lastMs = -1;
    };

    LogDays& m_days;
    const LoudnessProfile* m_profile;
    std::map<std::string, Taken> m_taken;
};

class WebOverview
{
public:
    WebOverview(LogDays& days, const LoudnessProfile* profile, std::function<wxDateTime()> now,
                std::function<std::vector<ActiveAlarm>()> alarms);
    // /api/clients and the stream's event: the clients given, then today's
    // others that have files.
    std::string Json(const std::vector<ClientStatus>& clients);

private:
    LogDays& m_days;
    const LoudnessProfile* m_profile;
    std::function<wxDateTime()> m_now;
    std::function<std::vector<ActiveAlarm>()> m_alarms;
    TodayFigures m_today;
};
