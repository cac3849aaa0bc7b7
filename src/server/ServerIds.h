#pragma once
// Ids of the server window's commands and controls. Fixed values above
// wxID_HIGHEST, so that they cannot collide with the toolkit's own, and apart
// from the settings dialog's, which the window opens.

#include <wx/defs.h>

#include <algorithm>

constexpr int ID_SERVER_FRAME = 10200;
constexpr int ID_SERVER_START = 10201;
constexpr int ID_SERVER_STOP = 10202;
constexpr int ID_SERVER_SETTINGS = 10203;
constexpr int ID_SERVER_CLIENTS = 10204;
constexpr int ID_SERVER_LOG = 10205;
constexpr int ID_SERVER_TIMER = 10206;
constexpr int ID_SERVER_ALARMS = 10207;
constexpr int ID_SERVER_ACKNOWLEDGE = 10208;

namespace server_ids_check
{
constexpr int ALL[] = {ID_SERVER_FRAME,   ID_SERVER_START, ID_SERVER_STOP, ID_SERVER_SETTINGS,
                       ID_SERVER_CLIENTS, ID_SERVER_LOG,   ID_SERVER_TIMER, ID_SERVER_ALARMS,
                       ID_SERVER_ACKNOWLEDGE};
static_assert(std::ranges::all_of(ALL, [](int id) { return id > wxID_HIGHEST; }));
} // namespace server_ids_check
