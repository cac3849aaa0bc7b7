/*
 * Ties each configuration key to a kind of value and a pointer to the ServerSettings member it
 * fills, using one table in file order. TakeServerKey uses the kind to check the text, then writes
 * it through that pointer with Assign. A static_assert makes sure each kind and its member agree
 * on the type. ServerKeyText and ServerKeyType read the same pointer back to print and store the
 * value. Per-client alarm values live as "<Key>.<client>=<value>" entries in one string and are
 * checked by the same CheckAlarmValue that the server-wide alarm keys use.
 */
#include "recorder/ServerSettingKeys.h"

#include "core/Compliance.h"
#include "recorder/Alarms.h"
#include "recorder/AllowList.h"

#include <asio/ip/address.hpp>

#include <wx/filename.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <iterator>
#include <type_traits>

namespace
{

// Accepts only when from_chars consumes the whole text and the number lies in [lowest, highest].
// "12x" stops at the x and " 5" fails on the leading space. "70000" against a highest of 65535
// writes 70000 into `value` but returns false, so callers ignore `value` on false.
bool ParseInt(const wxString& text, int lowest, int highest, int& value)
{
    const std::string s = text.utf8_string();
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && value >= lowest &&
           value <= highest;
}

// Case-insensitive, so "TRUE" and "Off" pass. Any other text returns false and leaves `value` as
// it was.
bool ParseBool(const wxString& text, bool& value)
{
    const wxString t = text.Lower();
    if (t == "1" || t == "true" || t == "on" || t == "yes")
        value = true;
    else if (t == "0" || t == "false" || t == "off" || t == "no")
        value = false;
    else
        return false;
    return true;
}

// In the order of the file.
constexpr ServerKeyRule KEY_RULES[] = {
    {"Port", ServerKeyKind::Port, &ServerSettings::port},
    {"IP", ServerKeyKind::Address, &ServerSettings::ip},
    {"Port2", ServerKeyKind::Port, &ServerSettings::port2},
    {"IP2", ServerKeyKind::Address, &ServerSettings::ip2},
    {"ActiveTCP/IPset", ServerKeyKind::Set, &ServerSettings::activeSet},
    {"LogPath", ServerKeyKind::Path, &ServerSettings::logPath},
    {"AutoIP", ServerKeyKind::Bool, &ServerSettings::autoIP},
    {"AutoIP2", ServerKeyKind::Bool, &ServerSettings::autoIP2},
    {"AutoRun", ServerKeyKind::Bool, &ServerSettings::autoRun},
    {"AllowedClients", ServerKeyKind::AllowList, &ServerSettings::allowedClients},
    {"SecretHash", ServerKeyKind::Hash, &ServerSettings::secretHash},
    {"AllowClearSecret", ServerKeyKind::Bool, &ServerSettings::allowClearSecret},
    {"MeterCertificate", ServerKeyKind::FileOrNone, &ServerSettings::meterCertificate},
    {"MeterKey", ServerKeyKind::FileOrNone, &ServerSettings::meterKey},
    {"IdleTimeout", ServerKeyKind::Seconds, &ServerSettings::idleTimeout},
    {"IntroTimeout", ServerKeyKind::Seconds, &ServerSettings::introTimeout},
    {"FlushInterval", ServerKeyKind::Seconds, &ServerSettings::flushInterval},
    {"WebPort", ServerKeyKind::PortOrOff, &ServerSettings::webPort},
    {"WebAddress", ServerKeyKind::Address, &ServerSettings::webAddress},
    {"WebAllowedClients", ServerKeyKind::AllowList, &ServerSettings::webAllowedClients},
    {"WebCertificate", ServerKeyKind::FileOrNone, &ServerSettings::webCertificate},
    {"WebKey", ServerKeyKind::FileOrNone, &ServerSettings::webKey},
    {"WebPasswordHash", ServerKeyKind::Hash, &ServerSettings::webPasswordHash},
    {"MetricsPort", ServerKeyKind::PortOrOff, &ServerSettings::metricsPort},
    {"SilenceSeconds", ServerKeyKind::AlarmSeconds, &ServerSettings::silenceSeconds},
    {"LoudSeconds", ServerKeyKind::AlarmSeconds, &ServerSettings::loudSeconds},
    {"LoudMarginLU", ServerKeyKind::Margin, &ServerSettings::loudMarginLU},
    {"OversPerMinute", ServerKeyKind::Count, &ServerSettings::oversPerMinute},
    {"StaleSeconds", ServerKeyKind::AlarmSeconds, &ServerSettings::staleSeconds},
    {"DiskMinMB", ServerKeyKind::Megabytes, &ServerSettings::diskMinMB},
    {"ClockSkewSeconds", ServerKeyKind::AlarmSeconds, &ServerSettings::clockSkewSeconds},
    {"InputFaultsPerMinute", ServerKeyKind::Count, &ServerSettings::inputFaultsPerMinute},
    {"Profile", ServerKeyKind::Profile, &ServerSettings::profile},
    {"AlarmWebhook", ServerKeyKind::Url, &ServerSettings::alarmWebhook},
    {"AlarmCommand", ServerKeyKind::Program, &ServerSettings::alarmCommand},
    {"ClientAlarms", ServerKeyKind::ClientAlarms, &ServerSettings::clientAlarms},
};

// The index in Field of what a kind of key holds.
constexpr std::size_t FieldIndex(ServerKeyKind kind)
{
    // The returned index must follow the order of ServerKeyField's alternatives: int, bool,
    // double, wxString. Every kind not listed (Address, Path, AllowList, Hash and so on) falls to
    // 3, the wxString member.
    switch (kind)
    {
    case ServerKeyKind::Port: case ServerKeyKind::Set: case ServerKeyKind::Seconds: case ServerKeyKind::PortOrOff:
    case ServerKeyKind::AlarmSeconds: case ServerKeyKind::Count: case ServerKeyKind::Megabytes:
        return 0;
    case ServerKeyKind::Bool:
        return 1;
    case ServerKeyKind::Margin:
        return 2;
    default:
        return 3;
    }
}

// Runs at compile time through the static_assert below. A rule whose kind expects an int but
// points at a wxString member stops the build, instead of making std::get in Assign throw
// bad_variant_access at run time.
constexpr bool RulesFitTheirFields()
{
    for (const ServerKeyRule& r : KEY_RULES)
        if (r.field.index() != FieldIndex(r.kind))
            return false;
    return true;
}
static_assert(RulesFitTheirFields(), "a key's kind and the member it fills disagree on the type");

// The keys a client may have a value of its own for, as "<Key>.<client>".
bool PerClientKey(const wxString& key)
{
    // These are exactly the table's keys of kind AlarmSeconds, Margin, Count and Profile.
    // DiskMinMB has no per-client form.
    return key == "SilenceSeconds" || key == "LoudSeconds" || key == "LoudMarginLU" || key == "OversPerMinute" ||
           key == "StaleSeconds" || key == "ClockSkewSeconds" || key == "InputFaultsPerMinute" || key == "Profile";
}

// from_chars takes forms such as "8.5" or "1e1", but the whole text must be consumed. "nan" parses
// but fails both comparisons, and "inf" is above 60, so both are refused.
bool ParseMargin(const wxString& text, double& value)
{
    const std::string s = text.utf8_string();
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && value >= 0.0 && value <= 60.0;
}

// Checks one value of an alarm key (the server's or a client's); false with
// the reason.
bool CheckAlarmValue(const wxString& key, ServerKeyKind kind, const wxString& value, wxString& error)
{
    // Only the four alarm kinds are handled. On success `error` is left untouched.
    int number = 0;
    double margin = 0.0;
    switch (kind)
    {
    case ServerKeyKind::AlarmSeconds:
        if (ParseInt(value, 0, 86400, number))
            return true;
        error = key + " needs a whole number of seconds from 0 (off) to 86400, got '" + value + "'";
        return false;
    case ServerKeyKind::Margin:
        if (ParseMargin(value, margin))
            return true;
        error = key + " needs a number of LU from 0 to 60, got '" + value + "'";
        return false;
    case ServerKeyKind::Count:
    {
        // The key may be a client's, such as "InputFaultsPerMinute.Studio1", which is why
        // StartsWith is used rather than equality.
        const int highest = key.StartsWith("InputFaultsPerMinute") ? MAX_INPUT_FAULTS_PER_MINUTE : MAX_OVERS_PER_MINUTE;
        if (ParseInt(value, 0, highest, number))
            return true;
        error = key + " needs a whole number from 0 (off) to " + wxString::Format("%d", highest) + ", got '" +
                value + "'";
        return false;
    }
    case ServerKeyKind::Profile:
        if (FindProfile(value.utf8_string()))
            return true;
        error = key + " needs a profile key:";
        for (const LoudnessProfile& p : LoudnessProfiles())
            error += wxString(" ") + p.key;
        error += ", got '" + value + "'";
        return false;
    // A non-alarm kind returns false without setting `error`. Callers reach this only through
    // KindOf with a per-client base key, so it does not come up.
    default:
        return false;
    }
}

// Falls back to Seconds for a name not in the table, and CheckAlarmValue refuses that kind. Every
// per-client base key is in the table.
ServerKeyKind KindOf(const wxString& key)
{
    for (const ServerKeyRule& r : KEY_RULES)
        if (key == r.key)
            return r.kind;
    return ServerKeyKind::Seconds;
}

// ClientAlarms as stored: every entry must be one --set would have made.
bool CheckClientAlarms(const wxString& text, wxString& error)
{
    // Splits at ';' and trims each entry, so blank entries from "a=1;;b=2" or a trailing ';' are
    // skipped. Each remaining entry needs an '=', a '.' in the part before it and a non-empty
    // value. An empty value means removal under --set, so it never belongs in the stored string.
    wxString rest = text;
    while (!rest.empty())
    {
        wxString entry = rest.BeforeFirst(';');
        rest = rest.AfterFirst(';');
        entry.Trim(true).Trim(false);
        if (entry.empty())
            continue;
        const wxString key = entry.BeforeFirst('=');
        const wxString value = entry.AfterFirst('=');
        if (!entry.Contains("=") || !key.Contains(".") || value.empty())
        {
            error = "ClientAlarms needs entries <Key>.<client>=<value>, got '" + entry + "'";
            return false;
        }
        // CheckClientAlarmKey has already written the reason; the prefix names the key it came
        // from.
        if (!CheckClientAlarmKey(key, value, error))
        {
            error = "ClientAlarms: " + error;
            return false;
        }
    }
    return true;
}

// T must be the member's exact type, or std::get throws. Every call in TakeServerKey passes the
// type its kind maps to in FieldIndex.
template <typename T>
void Assign(const ServerKeyRule& rule, ServerSettings& s, const T& value)
{
    s.*std::get<T ServerSettings::*>(rule.field) = value;
}

// The listener takes an address, not a name to look up.
bool IsAddress(const wxString& text)
{
    // make_address accepts only literal IPv4 or IPv6 text, so "localhost" is refused. The
    // error_code overload reports failure instead of throwing.
    asio::error_code ec;
    asio::ip::make_address(text.utf8_string(), ec);
    return !ec;
}

bool IsHttpUrl(const wxString& text)
{
    const wxString lower = text.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

} // namespace

// A span over the static table, so it stays valid for the program's whole run.
std::span<const ServerKeyRule> ServerKeyRules()
{
    return KEY_RULES;
}

// Matching is exact and case-sensitive, so "port" finds no rule.
const ServerKeyRule* FindServerKey(const wxString& key)
{
    const auto rule = std::find_if(std::begin(KEY_RULES), std::end(KEY_RULES),
                                   [&](const ServerKeyRule& r) { return key == r.key; });
    return rule == std::end(KEY_RULES) ? nullptr : &*rule;
}

// `s` is written only through Assign, after the value's check has passed, so a refused value
// leaves `s` as it was. The three lambdas share the error format of `refuse`.
bool TakeServerKey(const ServerKeyRule& rule, const wxString& value, ServerSettings& s, wxString& error)
{
    const wxString key = rule.key;
    auto refuse = [&](const wxString& needs) {
        error = key + " needs " + needs + ", got '" + value + "'";
        return false;
    };
    auto number = [&](int lowest, int highest, const wxString& needs) {
        int n = 0;
        if (!ParseInt(value, lowest, highest, n))
            return refuse(needs);
        Assign(rule, s, n);
        return true;
    };
    auto text = [&](bool ok, const wxString& needs) {
        if (!ok)
            return refuse(needs);
        Assign(rule, s, value);
        return true;
    };
    // Paths are read at each start: relative ones would depend on where the
    // service happens to start. The command runs without a shell or PATH.
    const bool absolute = !value.empty() && wxIsAbsolutePath(value);
    // Every enumerator has its own case below.
    switch (rule.kind)
    {
    case ServerKeyKind::Port:
        return number(1, 65535, "a port number from 1 to 65535");
    case ServerKeyKind::PortOrOff:
        return number(0, 65535, "a port number from 1 to 65535, or 0 for off");
    case ServerKeyKind::Set:
        // Selects which address set ListenAddress and ListenPort use: 1 for the second set, 0 for
        // the first.
        return number(0, 1, "0 or 1");
    case ServerKeyKind::Seconds:
        return number(1, INT_MAX, "a whole number of seconds, 1 or more");
    case ServerKeyKind::Megabytes:
        return number(0, INT_MAX, "a whole number of megabytes, 0 (off) or more");
    case ServerKeyKind::Bool:
    {
        bool flag = false;
        if (!ParseBool(value, flag))
            return refuse("1 or 0 (true or false, on or off)");
        Assign(rule, s, flag);
        return true;
    }
    case ServerKeyKind::Address:
        return text(IsAddress(value), "an IPv4 or IPv6 address");
    case ServerKeyKind::Path:
        return text(absolute, "an absolute path");
    case ServerKeyKind::FileOrNone:
        return text(value.empty() || absolute, "an absolute path or nothing");
    case ServerKeyKind::Program:
        return text(value.empty() || absolute, "the absolute path of a program, or nothing");
    case ServerKeyKind::Url:
        return text(value.empty() || IsHttpUrl(value), "an http:// or https:// URL, or nothing");
    case ServerKeyKind::AlarmSeconds:
    case ServerKeyKind::Count:
    {
        int n = 0;
        // CheckAlarmValue applies the key's own range and writes the reason. ParseInt then only
        // converts a value already known to be in range.
        if (!CheckAlarmValue(key, rule.kind, value, error) || !ParseInt(value, 0, INT_MAX, n))
            return false;
        Assign(rule, s, n);
        return true;
    }
    case ServerKeyKind::Margin:
    {
        double margin = 0.0;
        if (!CheckAlarmValue(key, rule.kind, value, error) || !ParseMargin(value, margin))
            return false;
        Assign(rule, s, margin);
        return true;
    }
    case ServerKeyKind::Profile:
        // `text(true, …)` just stores the value; the profile was checked by CheckAlarmValue, and
        // the && stops the store when that check fails.
        return CheckAlarmValue(key, rule.kind, value, error) && text(true, wxString());
    case ServerKeyKind::AllowList:
    {
        std::string why;
        // The list is parsed into a throwaway AllowList only to validate it. The text itself is
        // what gets stored.
        if (!AllowList().Parse(value.utf8_string(), why))
        {
            error = key + ": " + wxString::FromUTF8(why);
            return false;
        }
        return text(true, wxString());
    }
    case ServerKeyKind::ClientAlarms:
        return CheckClientAlarms(value, error) && text(true, wxString());
    case ServerKeyKind::Hash:
        // Made by the program itself (--set-secret); a damaged one fails
        // every check against it, which refuses rather than admits.
        return text(true, wxString());
    }
    // Reached only for a value outside the named enumerators.
    return false;
}

// A Hash key never shows its text. For the other members the generic lambda is instantiated per
// alternative. FromCDouble uses the C locale, so the decimal point is '.', which ParseMargin reads
// back.
wxString ServerKeyText(const ServerKeyRule& rule, const ServerSettings& s)
{
    if (rule.kind == ServerKeyKind::Hash)
        return (s.*std::get<wxString ServerSettings::*>(rule.field)).empty() ? "not set" : "set";
    return std::visit(
        [&](auto member) -> wxString {
            const auto& value = s.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int>)
                return wxString::Format("%d", value);
            else if constexpr (std::is_same_v<T, bool>)
                return value ? "1" : "0";
            else if constexpr (std::is_same_v<T, double>)
                return wxString::FromCDouble(value);
            else
                return value;
        },
        rule.field);
}

// The array follows the variant's alternative order (int, bool, double, wxString). The
// static_assert checks only the count, so a reordering must be mirrored here by hand.
KvtConfig::Type ServerKeyType(const ServerKeyRule& rule)
{
    static constexpr KvtConfig::Type types[] = {KvtConfig::Int, KvtConfig::Bool, KvtConfig::Double, KvtConfig::String};
    static_assert(std::size(types) == std::variant_size_v<ServerKeyField>);
    return types[rule.field.index()];
}

// Looser than CheckClientAlarms: values are not checked and empty values are kept. Entries without
// '=', or without '.' in the key, are dropped. For example "A.x=1;junk;B.y=" gives ("A.x","1") and
// ("B.y","").
std::vector<std::pair<wxString, wxString>> ClientAlarmEntries(const wxString& text)
{
    std::vector<std::pair<wxString, wxString>> entries;
    wxString rest = text;
    while (!rest.empty())
    {
        wxString entry = rest.BeforeFirst(';');
        rest = rest.AfterFirst(';');
        entry.Trim(true).Trim(false);
        const wxString key = entry.BeforeFirst('=');
        if (!entry.Contains("=") || !key.Contains("."))
            continue;
        entries.emplace_back(key, entry.AfterFirst('='));
    }
    return entries;
}

// Splits at the first '.', so "SilenceSeconds.a.b" gives the client "a.b" for IsSafeClientName to
// judge. An empty value passes once the name checks hold, which is how --set removes an entry.
bool CheckClientAlarmKey(const wxString& key, const wxString& value, wxString& error)
{
    const wxString base = key.BeforeFirst('.');
    const wxString client = key.AfterFirst('.');
    if (!PerClientKey(base))
    {
        error = key + ": a client's own value is taken for SilenceSeconds, LoudSeconds, LoudMarginLU, OversPerMinute, "
                "StaleSeconds, ClockSkewSeconds, InputFaultsPerMinute and Profile, not for '" + base + "'";
        return false;
    }
    if (!IsSafeClientName(client.utf8_string()))
    {
        error = key + ": '" + client + "' is not a client name (letters, digits and '-')";
        return false;
    }
    return value.empty() || CheckAlarmValue(key, KindOf(base), value, error);
}

// An unknown key, or the no-profile entry, sets target to -23.0. A profile without a true-peak
// figure, or an unknown key, sets the ceiling to -1.0.
void ApplyProfileKey(const wxString& key, AlarmLimits& l)
{
    const LoudnessProfile* p = FindProfile(key.utf8_string());
    l.target = p && !IsNoProfile(*p) ? p->target : -23.0;
    l.ceiling = p && p->maxTruePeak != FIGURE_NO_VALUE ? p->maxTruePeak : -1.0;
}

// `key` is the base name without the client part. A value that fails the key's own range is
// ignored without a message, and the limits stay as they were. Integer keys are then converted
// within 0..86400.
void ApplyClientAlarmKey(const wxString& key, const wxString& value, AlarmLimits& l)
{
    wxString error;
    const ServerKeyKind kind = KindOf(key);
    if (!PerClientKey(key) || !CheckAlarmValue(key, kind, value, error))
        return;
    int n = 0;
    double margin = 0.0;
    if (key == "Profile")
        ApplyProfileKey(value, l);
    else if (key == "LoudMarginLU" && ParseMargin(value, margin))
        l.loudMarginLU = margin;
    else if (ParseInt(value, 0, 86400, n))
    {
        if (key == "SilenceSeconds") l.silenceSeconds = n;
        else if (key == "LoudSeconds") l.loudSeconds = n;
        else if (key == "OversPerMinute") l.oversPerMinute = n;
        else if (key == "StaleSeconds") l.staleSeconds = n;
        else if (key == "ClockSkewSeconds") l.clockSkewSeconds = n;
        else if (key == "InputFaultsPerMinute") l.inputFaultsPerMinute = n;
    }
}
