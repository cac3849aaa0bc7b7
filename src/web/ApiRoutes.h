#pragma once
// The web view's read-only API over the log directory: the days, a day's
// files and curves, a range's figures and export, the files themselves and
// the day's report.

#include "core/DayReportWriter.h"
#include "web/WebRequest.h"

#include <wx/datetime.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class LogDays;
struct LoadedDay;
struct LoudnessProfile;

class ApiRoutes
{
public:
    // `clients` answers /api/clients. `days` outlives the routes.
    ApiRoutes(LogDays& days, const LoudnessProfile* profile, std::function<std::string()> clients);

    // The routes (path, handler); they call back into this object.
    std::vector<std::pair<std::string, WebHandler>> Routes();

private:
    // A range of a day and the profile it is judged by.
    struct Range
    {
        wxDateTime date;
        int from = 0;
        int to = 0;
        const LoudnessProfile* profile = nullptr;
    };

    // Request helpers; a false return filled `reply`.
    bool RangeQueryOf(const WebRequest& r, Range& q, WebReply& reply);
    bool DateOf(const WebRequest& r, wxDateTime& date, WebReply& reply);
    bool RangeOf(const WebRequest& r, int& from, int& to, WebReply& reply);
    bool ProfileOf(const WebRequest& r, const LoudnessProfile*& profile, WebReply& reply);
    // `answer` of the client's day, the days locked meanwhile; 404 when it
    // has no readable file that day.
    template <typename Answer>
    WebReply WithDay(const WebRequest& r, const wxDateTime& date, Answer answer);

    WebReply Days(const WebRequest& r);
    WebReply Day(const WebRequest& r);
    WebReply Curves(const WebRequest& r);
    WebReply Stats(const WebRequest& r);
    WebReply Export(const WebRequest& r);
    WebReply File(const WebRequest& r);
    WebReply Report(const WebRequest& r, ReportFormat format);

    LogDays& m_days;
    const LoudnessProfile* m_profile;
    std::function<std::string()> m_clients;
};
