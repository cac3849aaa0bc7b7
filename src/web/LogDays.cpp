#include "web/LogDays.h"

#include "core/CurveLoader.h"
#include "core/DayReport.h"
#include "core/LoudnessWindow.h"
#include "core/Smoothing.h"
#include "logfile/DataLogFile.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace
{

// Past days kept loaded for the next request (zooming, a range); today's
// days of every client stay besides.
constexpr std::size_t KEPT_PAST_DAYS = 4;

} // namespace

LogDays::LogDays(wxString dir, std::function<wxDateTime()> now) : m_dir(std::move(dir)), m_now(std::move(now)) {}

std::string LogDays::ClientOf(const wxString& name)
{
    return name.BeforeFirst('_').utf8_string();
}

bool LogDays::ParseDate(const std::string& text, wxDateTime& date)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    wxString::const_iterator end;
    const wxString t = wxString::FromUTF8(text);
    wxDateTime d;
    if (!d.ParseFormat(t, "%Y-%m-%d", &end) || end != t.end() || !d.IsValid())
        return false;
    // wxDateTime rolls 2026-02-31 over; a date must read back as written.
    if (d.Format("%Y-%m-%d").utf8_string() != text)
        return false;
    date = d.GetDateOnly();
    return true;
}

std::vector<std::string> LogDays::Clients(const wxDateTime& date)
{
    std::vector<std::string> clients;
    for (const wxArrayString& group : DayFileGroups(m_dir, date))
        clients.push_back(ClientOf(group[0]));
    return clients;
}

std::vector<std::pair<std::string, std::vector<std::string>>> LogDays::Days()
{
    std::map<std::string, std::set<std::string>, std::greater<>> days;
    wxLogNull quiet;
    wxDir listing(m_dir);
    wxString name;
    for (bool more = listing.IsOpened() && listing.GetFirst(&name, "*.ldf", wxDIR_FILES); more;
         more = listing.GetNext(&name))
    {
        // Client_YYYY-MM-DD_HH-MM-SS.ldf: the date is the second field.
        const std::string date = name.AfterFirst('_').BeforeFirst('_').utf8_string();
        wxDateTime d;
        if (ParseDate(date, d))
            days[date].insert(ClientOf(name));
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& [date, clients] : days)
        out.emplace_back(date, std::vector<std::string>(clients.begin(), clients.end()));
    return out;
}

wxArrayString LogDays::FilesOf(const std::string& client, const wxDateTime& date)
{
    for (wxArrayString& group : DayFileGroups(m_dir, date))
        if (ClientOf(group[0]) == client)
            return group;
    return {};
}

bool LogDays::OpenListed(const wxString& name, DataLogFile& file) const
{
    // The listing's own name joined to the directory: nothing of the request.
    return file.Open(wxFileName(m_dir, name).GetFullPath(), 1) && file.ReadHeader() == LOG_OK;
}

bool LogDays::Load(LoadedDay& day, const wxArrayString& names)
{
    day.listed = names;
    day.names.clear();
    day.data.clear();
    day.followers.clear();
    day.files.clear();
    day.skipped.clear();
    for (const wxString& name : names)
    {
        DataLogFile file;
        if (!OpenListed(name, file))
        {
            day.skipped.push_back(name.utf8_string());
            continue;
        }
        auto data = NewCurveListData(file);
        auto follower = std::make_unique<CurveFollower>();
        // As the viewer loads a file with the average window off, and ldftool.
        follower->Load(*data, file, wxFileName(m_dir, name).GetFullPath(), AverageWindowFor("Off", file.m_logMode, file.m_step));
        day.names.Add(name);
        day.files.push_back(data.get());
        day.data.push_back(std::move(data));
        day.followers.push_back(std::move(follower));
    }
    return !day.files.empty();
}

LoadedDay* LogDays::Day(const std::string& client, const wxDateTime& date)
{
    const wxDateTime day = date.GetDateOnly();
    auto it = std::find_if(m_days.begin(), m_days.end(), [&](const auto& d) {
        return d->client == client && d->date == day;
    });
    if (it != m_days.end())
    {
        m_days.splice(m_days.begin(), m_days, it);
        LoadedDay& d = *m_days.front();
        // Past days too: a day loaded as today goes on growing after
        // midnight, and a meter whose clock is behind writes into one.
        // Another listing (a reconnect, a file gone), a skipped file now
        // readable (listed before its header was written) or a file changed
        // under its name: load the day afresh; else read what the files gained.
        const wxArrayString names = FilesOf(client, day);
        bool reload = names != d.listed;
        for (std::size_t i = 0; !reload && i < d.skipped.size(); ++i)
        {
            DataLogFile file;
            reload = OpenListed(wxString::FromUTF8(d.skipped[i]), file);
        }
        for (std::size_t i = 0; !reload && i < d.followers.size(); ++i)
        {
            const FollowResult r = d.followers[i]->Step();
            reload = r == FollowResult::Reload;
        }
        if (reload)
            Load(d, names);
        return d.files.empty() ? nullptr : &d;
    }
    const wxArrayString names = FilesOf(client, day);
    if (names.empty())
        return nullptr;
    auto loaded = std::make_unique<LoadedDay>();
    loaded->client = client;
    loaded->date = day;
    Load(*loaded, names);
    m_days.push_front(std::move(loaded));
    // Keep today's days, and the few past days used last.
    std::size_t past = 0;
    const wxDateTime todayDate = Today();
    for (auto i = m_days.begin(); i != m_days.end();)
    {
        if ((*i)->date != todayDate && ++past > KEPT_PAST_DAYS)
            i = m_days.erase(i);
        else
            ++i;
    }
    return m_days.front()->files.empty() ? nullptr : m_days.front().get();
}
