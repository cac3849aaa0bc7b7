#pragma once
// The log directory as the web view reads it: which clients have files on
// which days, and a client's day loaded as the viewer loads it (same loader,
// same smoothing), followed while its files grow. Names and dates from a
// request only select among the files the directory listing found; they
// never become part of a path. Not thread-safe: callers hold Mutex().

#include "core/CurveFollower.h"
#include "core/CurveListData.h"
#include "core/RangeFigures.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DataLogFile;

struct LoadedDay
{
    std::string client;
    wxDateTime date;
    wxArrayString listed; // the listing it was loaded from
    wxArrayString names;  // file names in plot order, as listed
    std::vector<std::unique_ptr<CurveListData>> data;
    std::vector<std::unique_ptr<CurveFollower>> followers;
    PlotFiles files;
    std::vector<std::string> skipped; // listed but not readable
};

class LogDays
{
public:
    LogDays(wxString dir, std::function<wxDateTime()> now);

    const wxString& Dir() const { return m_dir; }
    std::mutex& Mutex() { return m_mutex; }
    wxDateTime Today() const { return m_now().GetDateOnly(); }

    // The client of a log file name: its first "_" field.
    static std::string ClientOf(const wxString& name);
    // "YYYY-MM-DD" exactly, as a date; false otherwise.
    static bool ParseDate(const std::string& text, wxDateTime& date);

    // The clients with files on `date`, in name order.
    std::vector<std::string> Clients(const wxDateTime& date);
    // Every date with files, newest first, with its clients.
    std::vector<std::pair<std::string, std::vector<std::string>>> Days();
    // The files of `client` on `date` as the viewer's day list groups them;
    // empty when it has none.
    wxArrayString FilesOf(const std::string& client, const wxDateTime& date);
    // The day loaded and brought up to date; null when the client has
    // no readable file that day. Valid until the next call.
    LoadedDay* Day(const std::string& client, const wxDateTime& date);

private:
    bool Load(LoadedDay& day, const wxArrayString& names);
    // A listed file opened and its header read.
    bool OpenListed(const wxString& name, DataLogFile& file) const;

    wxString m_dir;
    std::function<wxDateTime()> m_now;
    std::mutex m_mutex;
    // Most recently used first; past days beyond a few are dropped.
    std::list<std::unique_ptr<LoadedDay>> m_days;
};
