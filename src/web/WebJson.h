#pragma once
// The web view's JSON answers over the log directory, and the pieces they
// are written with.

#include "recorder/Recorder.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

struct LoadedDay;
struct LoudnessProfile;

// /api/curves: each curve of the day (per file its channels, then its
// loudness sub-values) reduced to `width` columns from `fromMs` to `toMs`,
// the lowest and highest level of each column, null where it has none.
std::string CurvesJson(const LoadedDay& day, long long fromMs, long long toMs, int width);

// /api/day: the files of a client's day and the time they cover.
std::string DayJson(const LoadedDay& day, const std::string& client, const wxDateTime& date, bool today,
                    const LoudnessProfile* profile);
// /api/days: every date with files and its clients; only the dates of
// `client` unless it is empty.
std::string DaysJson(const wxDateTime& today,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& days,
                     const std::string& client);

// An LDF/3 client's input faults for its tile; null for a client that
// cannot report them.
std::string FaultsJson(const ClientStatus& client, const wxDateTime& now);

// A level to one decimal; null for no value or silence.
std::string WebLevel(float v);
std::string WebString(const std::string& s);
std::string WebString(const wxString& s);
// The profile object, or null.
std::string WebProfile(const LoudnessProfile* profile);
// A type's colour as the viewer draws it, a JSON string.
std::string TypeColourJson(int type);
// The name and the unit of a log type.
std::string TypeText(int type);
const char* TypeUnit(int type);
