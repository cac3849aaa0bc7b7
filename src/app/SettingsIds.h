#pragma once
// Ids of the settings dialog and its controls. Their values are fixed: the
// viewer and the event table refer to them by number, and ids above
// wxID_HIGHEST cannot collide with the toolkit's own.

#include <wx/defs.h>

#include <algorithm>

constexpr int ID_SETTINGS_DIALOG = 10006;
constexpr int ID_SETTINGS_LOGPATH = 10000;
constexpr int ID_SETTINGS_LOGPATH_BUTTON = 10001;
constexpr int ID_SETTINGS_LOGSCALE = 10034;
constexpr int ID_SETTINGS_MARKER_LEVEL = 10035;
constexpr int ID_SETTINGS_SHOW_MARKER = 10036;
constexpr int ID_SETTINGS_OFFSET9DB = 10038;
constexpr int ID_SETTINGS_LUFS_MODE = 10046;
constexpr int ID_SETTINGS_FILE_MODE = 10049;

namespace settings_ids_check {
constexpr int ALL[] = {ID_SETTINGS_DIALOG,       ID_SETTINGS_LOGPATH,     ID_SETTINGS_LOGPATH_BUTTON,
                       ID_SETTINGS_LOGSCALE,     ID_SETTINGS_MARKER_LEVEL, ID_SETTINGS_SHOW_MARKER,
                       ID_SETTINGS_OFFSET9DB,    ID_SETTINGS_LUFS_MODE,   ID_SETTINGS_FILE_MODE};
static_assert(std::ranges::all_of(ALL, [](int id) { return id > wxID_HIGHEST; }));
} // namespace settings_ids_check
