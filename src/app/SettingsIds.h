#pragma once
// Ids of the settings dialog and its controls. Their values are fixed: the
// viewer and the event table refer to them by number, and ids above
// wxID_HIGHEST cannot collide with the toolkit's own.

#include <wx/defs.h>

#include <algorithm>
#include <iterator>

constexpr int ID_SETTINGS_DIALOG = 10006;
constexpr int ID_SETTINGS_LOGPATH = 10000;
constexpr int ID_SETTINGS_LOGPATH_BUTTON = 10001;
constexpr int ID_SETTINGS_LOGSCALE = 10034;
constexpr int ID_SETTINGS_MARKER_LEVEL = 10035;
constexpr int ID_SETTINGS_SHOW_MARKER = 10036;
constexpr int ID_SETTINGS_OFFSET9DB = 10038;
constexpr int ID_SETTINGS_LUFS_MODE = 10046;
constexpr int ID_SETTINGS_FILE_MODE = 10049;
constexpr int ID_SETTINGS_PROFILE = 10052;
// The recording server's rows.
constexpr int ID_SETTINGS_IP = 10039;
constexpr int ID_SETTINGS_IP_MODE = 10040;
constexpr int ID_SETTINGS_PORT = 10008;
constexpr int ID_SETTINGS_ACTIVE = 10051;
constexpr int ID_SETTINGS_IP2 = 10003;
constexpr int ID_SETTINGS_IP_MODE2 = 10004;
constexpr int ID_SETTINGS_PORT2 = 10005;
constexpr int ID_SETTINGS_ACTIVE2 = 10002;
constexpr int ID_SETTINGS_AUTORUN = 10050;

namespace settings_ids_check {
constexpr int ALL[] = {ID_SETTINGS_DIALOG,    ID_SETTINGS_LOGPATH,      ID_SETTINGS_LOGPATH_BUTTON,
                       ID_SETTINGS_LOGSCALE,  ID_SETTINGS_MARKER_LEVEL, ID_SETTINGS_SHOW_MARKER,
                       ID_SETTINGS_OFFSET9DB, ID_SETTINGS_LUFS_MODE,    ID_SETTINGS_FILE_MODE,
                       ID_SETTINGS_IP,        ID_SETTINGS_IP_MODE,      ID_SETTINGS_PORT,
                       ID_SETTINGS_ACTIVE,    ID_SETTINGS_IP2,          ID_SETTINGS_IP_MODE2,
                       ID_SETTINGS_PORT2,     ID_SETTINGS_ACTIVE2,      ID_SETTINGS_AUTORUN,
                       ID_SETTINGS_PROFILE};
static_assert(std::ranges::all_of(ALL, [](int id) { return id > wxID_HIGHEST; }));
// The dialog finds its controls by id: no two may share one.
static_assert([] {
    for (std::size_t i = 0; i < std::size(ALL); ++i)
        for (std::size_t j = i + 1; j < std::size(ALL); ++j)
            if (ALL[i] == ALL[j])
                return false;
    return true;
}());
} // namespace settings_ids_check
