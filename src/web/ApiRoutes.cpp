/*
 * Maps each web API path to a handler that answers from the shared LogDays. Most handlers first
 * read query parameters through DateOf, RangeOf and ProfileOf; on a bad value each of these fills
 * a 400 reply and returns false. Handlers that need a client's loaded day then go through WithDay.
 * It holds the LogDays mutex while it looks up the day and builds the answer, and it returns 404
 * when the client has no readable file that day. Report is different: it builds its page from the
 * log directory through BuildDayReport. File is also different: it only names a listed file, and
 * HttpServer streams that file.
 */
#include "web/ApiRoutes.h"

#include "core/Compliance.h"
#include "core/RangeExport.h"
#include "core/RangeStats.h"
#include "web/LogDays.h"
#include "web/WebJson.h"

#include <microhttpd.h>

#include <wx/filename.h>

#include <charconv>
#include <map>
#include <sstream>

namespace
{

// The `to` bound defaults to this value, so a range with no `to` reaches the next midnight.
constexpr int DAY_END = 172800; // time index of the next midnight
// 24 × 60 × 60 × 1000 milliseconds, the upper limit for the curves' `to`.
constexpr long long DAY_MS = 86400000;
// Upper limit for the curves' `width`.
constexpr int MAX_WIDTH = 8192;

} // namespace

ApiRoutes::ApiRoutes(LogDays& days, const LoudnessProfile* profile, std::function<std::string()> clients)
    : m_days(days), m_profile(profile), m_clients(std::move(clients))
{
}

std::vector<std::pair<std::string, WebHandler>> ApiRoutes::Routes()
{
    // Builds a handler that keeps one fixed format. /report uses it for HTML; /api/report instead
    // picks the format from the query.
    auto report = [this](ReportFormat f) { return [this, f](const WebRequest& r) { return Report(r, f); }; };
    return {
        {"/api/clients", [this](const WebRequest&) { return WebReply::Json(m_clients()); }},
        {"/api/days", [this](const WebRequest& r) { return Days(r); }},
        {"/api/day", [this](const WebRequest& r) { return Day(r); }},
        {"/api/curves", [this](const WebRequest& r) { return Curves(r); }},
        {"/api/stats", [this](const WebRequest& r) { return Stats(r); }},
        {"/api/export", [this](const WebRequest& r) { return Export(r); }},
        {"/api/file", [this](const WebRequest& r) { return File(r); }},
        {"/report", report(ReportFormat::Html)},
        {"/api/report",
         [this](const WebRequest& r) {
             // Built once on the first request. A missing `format` defaults to json, and any other
             // value gets 400.
             static const std::map<std::string, ReportFormat> formats = {{"html", ReportFormat::Html},
                                                                         {"json", ReportFormat::Json},
                                                                         {"csv", ReportFormat::Csv},
                                                                         {"md", ReportFormat::Markdown}};
             const auto it = formats.find(r.Get("format", "json"));
             if (it == formats.end())
                 return WebReply::Error(MHD_HTTP_BAD_REQUEST, "format must be json, html, csv or md");
             return Report(r, it->second);
         }},
    };
}

bool ApiRoutes::DateOf(const WebRequest& r, wxDateTime& date, WebReply& reply)
{
    // A missing or empty date means LogDays' today.
    const std::string text = r.Get("date");
    if (text.empty())
    {
        date = m_days.Today();
        return true;
    }
    if (LogDays::ParseDate(text, date))
        return true;
    reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "date must be YYYY-MM-DD");
    return false;
}

bool ApiRoutes::RangeOf(const WebRequest& r, int& from, int& to, WebReply& reply)
{
    // Defaults to the whole day, 0 to DAY_END. Each bound is parsed only when given, and `to`
    // passes true to ParseRangeTime.
    from = 0;
    to = DAY_END;
    const std::string f = r.Get("from"), t = r.Get("to");
    if ((!f.empty() && !ParseRangeTime(f, false, from)) || (!t.empty() && !ParseRangeTime(t, true, to)))
    {
        reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "from and to must be HH:MM:SS or HH:MM:SS.5");
        return false;
    }
    // Equal bounds pass, so an empty range is accepted; only a start after the end is refused.
    if (from > to)
    {
        reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "the range starts after it ends");
        return false;
    }
    return true;
}

bool ApiRoutes::ProfileOf(const WebRequest& r, const LoudnessProfile*& profile, WebReply& reply)
{
    // Uses find, not Get, so that only a missing parameter falls back to the server's profile
    // m_profile. A parameter that is present always goes through FindProfile.
    const auto it = r.query.find("profile");
    if (it == r.query.end())
    {
        profile = m_profile;
        return true;
    }
    profile = FindProfile(it->second);
    if (profile)
        return true;
    // Builds the list of keys separated by spaces for the error, e.g. "a b c" for keys a, b and c.
    std::string known;
    for (const LoudnessProfile& p : LoudnessProfiles())
        known += std::string(known.empty() ? "" : " ") + p.key;
    reply = WebReply::Error(MHD_HTTP_BAD_REQUEST, "unknown profile; known: " + known);
    return false;
}

bool ApiRoutes::RangeQueryOf(const WebRequest& r, Range& q, WebReply& reply)
{
    // Short-circuits: the reply of the first helper that fails is kept, and the later helpers do
    // not run.
    return DateOf(r, q.date, reply) && RangeOf(r, q.from, q.to, reply) && ProfileOf(r, q.profile, reply);
}

template <typename Answer>
WebReply ApiRoutes::WithDay(const WebRequest& r, const wxDateTime& date, Answer answer)
{
    // The lock covers both the lookup and the whole `answer`, so the LoadedDay reference stays
    // under the mutex for as long as it is used.
    std::lock_guard lock(m_days.Mutex());
    const LoadedDay* day = m_days.Day(r.Get("client"), date);
    if (!day)
        return WebReply::Error(MHD_HTTP_NOT_FOUND, "no readable log file of this client and day");
    return answer(*day);
}

WebReply ApiRoutes::Days(const WebRequest& r)
{
    // Locked while the list of days is read and turned into JSON.
    std::lock_guard lock(m_days.Mutex());
    return WebReply::Json(DaysJson(m_days.Today(), m_days.Days(), r.Get("client")));
}

WebReply ApiRoutes::Day(const WebRequest& r)
{
    WebReply reply;
    wxDateTime date;
    if (!DateOf(r, date, reply))
        return reply;
    return WithDay(r, date, [&](const LoadedDay& day) {
        // The day counts as today when its date equals LogDays' today.
        return WebReply::Json(DayJson(day, r.Get("client"), date, date == m_days.Today(), m_profile));
    });
}

WebReply ApiRoutes::Curves(const WebRequest& r)
{
    WebReply reply;
    wxDateTime date;
    if (!DateOf(r, date, reply))
        return reply;
    // Curves use milliseconds of the day, not the range units: the defaults are the whole day at a
    // width of 1600.
    long long from = 0, to = DAY_MS, width = 1600;
    // Accepts only a string that is a number from end to end: "", "12x" and values that overflow
    // long long are all refused.
    auto number = [](const std::string& s, long long& v) {
        const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
    };
    // count tells apart a missing parameter (default kept) from a present but unusable one (400).
    // For example, from=5000 and to=5000 fails on from >= to, and width=9000 fails above
    // MAX_WIDTH.
    if ((r.query.count("from") && !number(r.Get("from"), from)) || (r.query.count("to") && !number(r.Get("to"), to)) ||
        (r.query.count("width") && !number(r.Get("width"), width)) || from < 0 || to > DAY_MS || from >= to ||
        width < 1 || width > MAX_WIDTH)
        return WebReply::Error(MHD_HTTP_BAD_REQUEST,
                               "from < to in ms of the day (0 to 86400000), width 1 to " + std::to_string(MAX_WIDTH));
    // After the check, width is between 1 and 8192, so the int cast cannot overflow.
    return WithDay(r, date, [&](const LoadedDay& day) { return WebReply::Json(CurvesJson(day, from, to, int(width))); });
}

WebReply ApiRoutes::Stats(const WebRequest& r)
{
    WebReply reply;
    Range q;
    if (!RangeQueryOf(r, q, reply))
        return reply;
    return WithDay(r, q.date, [&](const LoadedDay& day) {
        return WebReply::Json(RangeStatsJson(ComputeRangeStats(day.files, q.from, q.to, true, q.profile)));
    });
}

WebReply ApiRoutes::Export(const WebRequest& r)
{
    WebReply reply;
    Range q;
    if (!RangeQueryOf(r, q, reply))
        return reply;
    // The format is checked before the lock is taken, so a bad format costs no day lookup.
    const std::string format = r.Get("format", "csv");
    if (format != "csv" && format != "json")
        return WebReply::Error(MHD_HTTP_BAD_REQUEST, "format must be csv or json");
    return WithDay(r, q.date, [&](const LoadedDay& day) {
        std::ostringstream out;
        if (format == "json")
        {
            RangeJsonOptions options;
            options.profile = q.profile;
            WriteRangeJson(day.files, day.names, q.from, q.to, options, out);
        }
        else
            WriteRangeCsv(day.files, day.names, q.from, q.to, out);
        WebReply e = WebReply::Text(out.str(), format == "json" ? "application/json" : "text/csv; charset=utf-8");
        // The download is named "<client>_<YYYY-MM-DD>_range.csv" or ".json"; Queue replaces
        // quotes and control characters in it.
        e.attachment = r.Get("client") + "_" + q.date.Format("%Y-%m-%d").utf8_string() + "_range." + format;
        return e;
    });
}

WebReply ApiRoutes::File(const WebRequest& r)
{
    WebReply reply;
    wxDateTime date;
    if (!DateOf(r, date, reply))
        return reply;
    // Only a name that equals one that FilesOf lists is served. The path is then joined from the
    // listed name and Dir(), never from the request text, so any other name gets 404.
    const std::string name = r.Get("name");
    std::lock_guard lock(m_days.Mutex());
    for (const wxString& listed : m_days.FilesOf(r.Get("client"), date))
    {
        if (listed.utf8_string() != name)
            continue;
        WebReply f;
        f.contentType = "application/octet-stream";
        // The reply carries a path instead of a body; HttpServer::Queue opens that path and
        // streams the file.
        f.filePath = wxFileName(m_days.Dir(), listed).GetFullPath().utf8_string();
        f.attachment = name;
        return f;
    }
    return WebReply::Error(MHD_HTTP_NOT_FOUND, "no such file of this client and day");
}

WebReply ApiRoutes::Report(const WebRequest& r, ReportFormat format)
{
    WebReply reply;
    wxDateTime date;
    const LoudnessProfile* profile = nullptr;
    // No `from`/`to` is read here: the report covers the whole date.
    if (!DateOf(r, date, reply) || !ProfileOf(r, profile, reply))
        return reply;
    DayReportOptions options;
    options.profile = profile;
    // Hourly only for the exact value "1".
    options.hourly = r.Get("hourly") == "1";
    // Picture columns are set only for the HTML form.
    if (format == ReportFormat::Html)
        options.pictureColumns = REPORT_PICTURE_COLUMNS;
    DayReport dayReport;
    wxString error;
    // The report is built from the log directory without the days lock. Its error text goes out
    // with a 500.
    if (BuildDayReport(m_days.Dir(), date, options, dayReport, error) != REPORT_OK)
        return WebReply::Error(MHD_HTTP_INTERNAL_SERVER_ERROR, error.utf8_string());
    std::ostringstream out;
    WriteDayReport(dayReport, format, out);
    static const std::map<ReportFormat, const char*> types = {{ReportFormat::Html, "text/html; charset=utf-8"},
                                                              {ReportFormat::Json, "application/json"},
                                                              {ReportFormat::Csv, "text/csv; charset=utf-8"},
                                                              {ReportFormat::Markdown, "text/markdown; charset=utf-8"}};
    // at() needs an entry for each format, and each of the four formats Routes can pass has one.
    WebReply page = WebReply::Text(out.str(), types.at(format));
    // Makes Queue send REPORT_CSP, which permits the report's inline styles.
    page.inlineStyles = format == ReportFormat::Html;
    return page;
}
