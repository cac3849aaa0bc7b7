#pragma once
// What an alarm's change says to the outside: the webhook's JSON document,
// and the command's arguments and environment.

#include "recorder/Alarms.h"

#include <string>
#include <vector>

// Milliseconds since 1970 (UTC) as "2026-12-13T08:30:00.000Z".
std::string IsoTime(long long epochMs);
// The webhook's document for one change (docs/alarms.md); times are the
// engine's clock read as milliseconds since 1970.
std::string AlarmJson(const AlarmEvent& event, const std::string& server);
// The command's arguments after the program, and its environment.
std::vector<std::string> AlarmArguments(const AlarmEvent& event);
std::vector<std::string> AlarmEnvironment(const AlarmEvent& event, const std::string& server);
