#pragma once
// The keys of the server's configuration: each key's name, the member of
// ServerSettings it fills (whose default is the key's), what it accepts
// and how it is written for --get and --list. ServerSettings.cpp loads and
// saves the file with it; `ldfserver --set` checks with it.

#include "config/KvtConfig.h"
#include "recorder/ServerSettings.h"

#include <wx/string.h>

#include <span>
#include <utility>
#include <variant>
#include <vector>

struct AlarmLimits;

enum class ServerKeyKind { Port, Address, Set, Path, Bool, AllowList, Seconds, PortOrOff, FileOrNone, AlarmSeconds,
                           Margin, Count, Megabytes, Profile, Url, Program, ClientAlarms, Hash };

// The member of ServerSettings a key fills; its type is also the type the
// key is stored with.
using ServerKeyField = std::variant<int ServerSettings::*, bool ServerSettings::*, double ServerSettings::*,
                                    wxString ServerSettings::*>;

struct ServerKeyRule
{
    const char* key;
    ServerKeyKind kind;
    ServerKeyField field;
};

// Every key, in the order of the file.
std::span<const ServerKeyRule> ServerKeyRules();
// The rule of `key`; null for none.
const ServerKeyRule* FindServerKey(const wxString& key);

// Checks `value` for `rule` as the server would take it and puts it into its
// member of `s`; false with `error` saying why, `s` unchanged.
bool TakeServerKey(const ServerKeyRule& rule, const wxString& value, ServerSettings& s, wxString& error);
// The member's value as --get prints it; a hash only as "set" or "not set".
wxString ServerKeyText(const ServerKeyRule& rule, const ServerSettings& s);
// The type the key is stored with.
KvtConfig::Type ServerKeyType(const ServerKeyRule& rule);

// The entries of ClientAlarms ("<Key>.<client>=<value>;...") in their
// order; bad ones are skipped.
std::vector<std::pair<wxString, wxString>> ClientAlarmEntries(const wxString& text);
// Checks a client's own alarm key and its value (empty: removed).
bool CheckClientAlarmKey(const wxString& key, const wxString& value, wxString& error);
// A profile's target and ceiling onto alarm limits.
void ApplyProfileKey(const wxString& profile, AlarmLimits& limits);
// One value of a per-client alarm key onto limits; a value out of range
// leaves them.
void ApplyClientAlarmKey(const wxString& key, const wxString& value, AlarmLimits& limits);
