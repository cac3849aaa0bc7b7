/*
 * Writes the web view's JSON answers by string concatenation, with levels through WebLevel, text
 * through JsonString and profiles through ProfileJson. CurvesJson reduces every channel of each
 * loaded file, and the file's momentary sub-values when it has any, to per-column lows and highs.
 * DayJson lists a day's files, skipped names and overall time span, and DaysJson lists dates with
 * their clients. FaultsJson describes one client's input faults for its tile.
 */
#include "web/WebJson.h"

#include "core/ColumnReduce.h"
#include "core/Compliance.h"
#include "core/LoudnessWindow.h"
#include "core/RangeExport.h"
#include "core/TypeColours.h"
#include "logfile/DataLogFile.h"
#include "web/LogDays.h"

#include <algorithm>
#include <cmath>

namespace
{

// The viewer's, for the viewer's black background.
std::string CurveColour(int type)
{
    return HexColour(DefaultTypeColour(type, {255, 255, 255}));
}

} // namespace

std::string WebLevel(float v)
{
    // Null for the no-value marker, NaN or infinity, and anything at or below MISSING_LEVEL; other
    // levels get one decimal.
    return v == FIGURE_NO_VALUE || !std::isfinite(v) || v <= MISSING_LEVEL ? "null" : JsonFixed(v, 1);
}

std::string WebString(const std::string& s)
{
    return JsonString(s);
}

std::string WebString(const wxString& s)
{
    return JsonString(s.utf8_string());
}

std::string WebProfile(const LoudnessProfile* profile)
{
    return profile ? ProfileJson(*profile) : std::string("null");
}

const char* TypeUnit(int type)
{
    // Types 3 and 4 share LUFS and type 0 is dBTP; every other code, unknown ones included, falls
    // to dBFS.
    switch (type)
    {
    case 0: return "dBTP";
    case 3:
    case 4: return "LUFS";
    default: return "dBFS";
    }
}

std::string TypeColourJson(int type)
{
    return WebString(CurveColour(type));
}

std::string TypeText(int type)
{
    // Clamped before narrowing, so -1 becomes 0 and 300 becomes 255 rather than wrapping to 44.
    return LogTypeName(std::uint8_t(std::clamp(type, 0, 255))).utf8_string();
}

std::string FaultsJson(const ClientStatus& c, const wxDateTime& now)
{
    // Clients below protocol 3 cannot report faults, so the tile gets null rather than zeros.
    if (c.protocol < 3)
        return "null";
    const InputFaults& f = c.faults;
    // now.GetValue() is milliseconds since the epoch, the instant LastMinute counts back from.
    const InputFaults::Minute minute = f.LastMinute(now.GetValue().GetValue());
    std::string kinds;
    // Written as the body of a JSON object, so each kind name becomes a key with its count.
    for (const auto& [kind, count] : f.ByKind())
        kinds += (kinds.empty() ? "" : ", ") + WebString(kind) + ": " + std::to_string(count);
    std::string last = "null";
    // A negative LastAtMs means no fault yet, and last stays null.
    if (f.LastAtMs() >= 0)
        last = "{\"kind\": " + WebString(f.LastKind()) + ", \"time\": " +
               WebString(wxDateTime(wxLongLong(f.LastAtMs())).Format("%H:%M:%S")) +
               ", \"lost_seconds\": " + JsonFixed(double(f.LastLostMs()) / 1000.0, 3) + "}";
    // Milliseconds become seconds with three decimals: 1500 ms lost is written 1.500.
    return "{\"total\": " + std::to_string(f.Total()) + ", \"lost_seconds\": " +
           JsonFixed(double(f.LostMs()) / 1000.0, 3) + ", \"last_minute\": " + std::to_string(minute.count) +
           ", \"last_minute_lost_seconds\": " + JsonFixed(double(minute.lostMs) / 1000.0, 3) + ", \"kinds\": {" +
           kinds + "}, \"last\": " + last + "}";
}

std::string CurvesJson(const LoadedDay& day, long long from, long long to, int width)
{
    std::string json = "{\"from\": " + std::to_string(from) + ", \"to\": " + std::to_string(to) +
                       ", \"width\": " + std::to_string(width) + ", \"curves\": [";
    std::vector<LevelSpan> spans;
    bool firstCurve = true;
    auto curve = [&](const std::string& file, const std::string& name, const std::string& colour, const int* times,
                     const float* levels, std::size_t n, long long scale) {
        ReduceToColumns(times, levels, n, scale, from, to, width, MISSING_LEVEL, spans);
        json += std::string(firstCurve ? "" : ", ") + "{\"file\": " + WebString(file) +
                ", \"name\": " + WebString(name) + ", \"colour\": " + WebString(colour) +
                ", \"low\": [";
        firstCurve = false;
        // The high array is collected beside low and appended after it, so both come from one pass
        // over the spans and have the same length.
        std::string high = "], \"high\": [";
        for (std::size_t c = 0; c < spans.size(); ++c)
        {
            if (c)
            {
                json += ',';
                high += ',';
            }
            // A column with no level is null in both arrays.
            json += spans[c].any ? JsonFixed(spans[c].low, 1) : "null";
            high += spans[c].any ? JsonFixed(spans[c].high, 1) : "null";
        }
        json += high + "]}";
    };
    for (std::size_t f = 0; f < day.files.size(); ++f)
    {
        const CurveListData& d = *day.files[f];
        const std::string file = day.names[f].utf8_string();
        for (int j = 0; j < d.m_channelCount; ++j)
        {
            // The smallest of the point count (clamped at zero) and both arrays' sizes, so neither
            // array is read past its end.
            const std::size_t n = std::min({std::size_t(std::max(d.m_numPoints, 0)), d.m_levels[j].size(),
                                            d.m_timeIndex[j].size()});
            const int type = d.m_channelTypes[j];
            // Each channel is its own curve, named and coloured by its type.
            curve(file, TypeText(type), CurveColour(type), d.m_timeIndex[j].data(), d.m_levels[j].data(), n, 500);
        }
        // The momentary sub-values the figures are taken from.
        if (d.m_subMode >= 0)
            curve(file, "LOUDNESS momentary", HexColour(MOMENTARY_COLOUR), d.m_subTimes.data(), d.m_subLevels.data(),
                  std::min(d.m_subTimes.size(), d.m_subLevels.size()), 1);
    }
    return json + "]}\n";
}

std::string DayJson(const LoadedDay& day, const std::string& client, const wxDateTime& date, bool today,
                    const LoudnessProfile* profile)
{
    std::string json = "{\"client\": " + WebString(client) + ", \"date\": " + WebString(date.Format("%Y-%m-%d")) +
                       ", \"today\": " + (today ? "true" : "false") + ", \"files\": [";
    // -1 marks no point seen: the first file with points sets firstMs, later ones can only lower
    // it, and lastMs takes the largest; both are written null when no file has points.
    int firstMs = -1, lastMs = -1;
    for (std::size_t i = 0; i < day.files.size(); ++i)
    {
        const CurveListData& d = *day.files[i];
        if (d.m_numPoints > 0)
        {
            firstMs = firstMs < 0 ? d.m_firstTimeMs : std::min(firstMs, d.m_firstTimeMs);
            lastMs = std::max(lastMs, d.m_lastTimeMs);
        }
        // A file without points still appears, with null first_ms and last_ms.
        json += std::string(i ? ", " : "") + "{\"name\": " + WebString(day.names[i]) +
                ", \"points\": " + std::to_string(d.m_numPoints) + ", \"sub_values\": " +
                std::to_string(d.m_subLevels.size()) + ", \"first_ms\": " +
                (d.m_numPoints > 0 ? std::to_string(d.m_firstTimeMs) : "null") +
                ", \"last_ms\": " + (d.m_numPoints > 0 ? std::to_string(d.m_lastTimeMs) : "null") + "}";
    }
    json += "], \"skipped\": [";
    for (std::size_t i = 0; i < day.skipped.size(); ++i)
        json += (i ? ", " : "") + WebString(day.skipped[i]);
    json += "], \"first_ms\": " + (firstMs >= 0 ? std::to_string(firstMs) : std::string("null")) +
            ", \"last_ms\": " + (lastMs >= 0 ? std::to_string(lastMs) : std::string("null")) +
            ", \"profile\": " + WebProfile(profile) + "}\n";
    return json;
}

std::string DaysJson(const wxDateTime& today,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& days,
                     const std::string& client)
{
    std::string json = "{\"today\": " + WebString(today.Format("%Y-%m-%d")) + ", \"days\": [";
    bool first = true;
    for (const auto& [date, clients] : days)
    {
        // With a client given, dates it has no files on are left out; because of these skips, the
        // first flag, not the index, decides the comma.
        if (!client.empty() && std::find(clients.begin(), clients.end(), client) == clients.end())
            continue;
        json += std::string(first ? "" : ", ") + "{\"date\": " + WebString(date) + ", \"clients\": [";
        first = false;
        for (std::size_t i = 0; i < clients.size(); ++i)
            json += (i ? ", " : "") + WebString(clients[i]);
        json += "]}";
    }
    return json + "]}\n";
}
