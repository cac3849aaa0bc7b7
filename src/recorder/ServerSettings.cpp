#include "recorder/ServerSettings.h"

#include "core/Compliance.h"
#include "recorder/Recorder.h"

#include <asio/ip/address.hpp>

#include <wx/filename.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <iterator>
#include <type_traits>
#include <variant>

namespace
{

const wxString GROUP = "Internal";

bool ParseInt(const wxString& text, int lowest, int highest, int& value)
{
    const std::string s = text.utf8_string();
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && value >= lowest &&
           value <= highest;
}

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

enum class KeyKind { Port, Address, Set, Path, Bool, AllowList, Seconds, PortOrOff, FileOrNone, AlarmSeconds, Margin,
                     Count, Megabytes, Profile, Url, Program, ClientAlarms, Hash };

// The member of ServerSettings a key fills; its type is also the type the
// key is stored with.
using Field = std::variant<int ServerSettings::*, bool ServerSettings::*, double ServerSettings::*,
                           wxString ServerSettings::*>;

struct KeyRule
{
    const char* key;
    KeyKind kind;
    Field field;
};

// In the order of the file.
constexpr KeyRule KEY_RULES[] = {
    {"Port", KeyKind::Port, &ServerSettings::port},
    {"IP", KeyKind::Address, &ServerSettings::ip},
    {"Port2", KeyKind::Port, &ServerSettings::port2},
    {"IP2", KeyKind::Address, &ServerSettings::ip2},
    {"ActiveTCP/IPset", KeyKind::Set, &ServerSettings::activeSet},
    {"LogPath", KeyKind::Path, &ServerSettings::logPath},
    {"AutoIP", KeyKind::Bool, &ServerSettings::autoIP},
    {"AutoIP2", KeyKind::Bool, &ServerSettings::autoIP2},
    {"AutoRun", KeyKind::Bool, &ServerSettings::autoRun},
    {"AllowedClients", KeyKind::AllowList, &ServerSettings::allowedClients},
    {"SecretHash", KeyKind::Hash, &ServerSettings::secretHash},
    {"AllowClearSecret", KeyKind::Bool, &ServerSettings::allowClearSecret},
    {"MeterCertificate", KeyKind::FileOrNone, &ServerSettings::meterCertificate},
    {"MeterKey", KeyKind::FileOrNone, &ServerSettings::meterKey},
    {"IdleTimeout", KeyKind::Seconds, &ServerSettings::idleTimeout},
    {"IntroTimeout", KeyKind::Seconds, &ServerSettings::introTimeout},
    {"FlushInterval", KeyKind::Seconds, &ServerSettings::flushInterval},
    {"WebPort", KeyKind::PortOrOff, &ServerSettings::webPort},
    {"WebAddress", KeyKind::Address, &ServerSettings::webAddress},
    {"WebAllowedClients", KeyKind::AllowList, &ServerSettings::webAllowedClients},
    {"WebCertificate", KeyKind::FileOrNone, &ServerSettings::webCertificate},
    {"WebKey", KeyKind::FileOrNone, &ServerSettings::webKey},
    {"WebPasswordHash", KeyKind::Hash, &ServerSettings::webPasswordHash},
    {"MetricsPort", KeyKind::PortOrOff, &ServerSettings::metricsPort},
    {"SilenceSeconds", KeyKind::AlarmSeconds, &ServerSettings::silenceSeconds},
    {"LoudSeconds", KeyKind::AlarmSeconds, &ServerSettings::loudSeconds},
    {"LoudMarginLU", KeyKind::Margin, &ServerSettings::loudMarginLU},
    {"OversPerMinute", KeyKind::Count, &ServerSettings::oversPerMinute},
    {"StaleSeconds", KeyKind::AlarmSeconds, &ServerSettings::staleSeconds},
    {"DiskMinMB", KeyKind::Megabytes, &ServerSettings::diskMinMB},
    {"ClockSkewSeconds", KeyKind::AlarmSeconds, &ServerSettings::clockSkewSeconds},
    {"InputFaultsPerMinute", KeyKind::Count, &ServerSettings::inputFaultsPerMinute},
    {"Profile", KeyKind::Profile, &ServerSettings::profile},
    {"AlarmWebhook", KeyKind::Url, &ServerSettings::alarmWebhook},
    {"AlarmCommand", KeyKind::Program, &ServerSettings::alarmCommand},
    {"ClientAlarms", KeyKind::ClientAlarms, &ServerSettings::clientAlarms},
};

// The index in Field of what a kind of key holds.
constexpr std::size_t FieldIndex(KeyKind kind)
{
    switch (kind)
    {
    case KeyKind::Port: case KeyKind::Set: case KeyKind::Seconds: case KeyKind::PortOrOff:
    case KeyKind::AlarmSeconds: case KeyKind::Count: case KeyKind::Megabytes:
        return 0;
    case KeyKind::Bool:
        return 1;
    case KeyKind::Margin:
        return 2;
    default:
        return 3;
    }
}

constexpr bool RulesFitTheirFields()
{
    for (const KeyRule& r : KEY_RULES)
        if (r.field.index() != FieldIndex(r.kind))
            return false;
    return true;
}
static_assert(RulesFitTheirFields(), "a key's kind and the member it fills disagree on the type");

// The keys a client may have a value of its own for, as "<Key>.<client>".
bool PerClientKey(const wxString& key)
{
    return key == "SilenceSeconds" || key == "LoudSeconds" || key == "LoudMarginLU" || key == "OversPerMinute" ||
           key == "StaleSeconds" || key == "ClockSkewSeconds" || key == "InputFaultsPerMinute" || key == "Profile";
}

bool ParseMargin(const wxString& text, double& value)
{
    const std::string s = text.utf8_string();
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && value >= 0.0 && value <= 60.0;
}

// Checks one value of an alarm key (the server's or a client's); false with
// the reason.
bool CheckAlarmValue(const wxString& key, KeyKind kind, const wxString& value, wxString& error)
{
    int number = 0;
    double margin = 0.0;
    switch (kind)
    {
    case KeyKind::AlarmSeconds:
        if (ParseInt(value, 0, 86400, number))
            return true;
        error = key + " needs a whole number of seconds from 0 (off) to 86400, got '" + value + "'";
        return false;
    case KeyKind::Margin:
        if (ParseMargin(value, margin))
            return true;
        error = key + " needs a number of LU from 0 to 60, got '" + value + "'";
        return false;
    case KeyKind::Count:
    {
        const int highest = key.StartsWith("InputFaultsPerMinute") ? MAX_INPUT_FAULTS_PER_MINUTE : MAX_OVERS_PER_MINUTE;
        if (ParseInt(value, 0, highest, number))
            return true;
        error = key + " needs a whole number from 0 (off) to " + wxString::Format("%d", highest) + ", got '" +
                value + "'";
        return false;
    }
    case KeyKind::Profile:
        if (FindProfile(value.utf8_string()))
            return true;
        error = key + " needs a profile key:";
        for (const LoudnessProfile& p : LoudnessProfiles())
            error += wxString(" ") + p.key;
        error += ", got '" + value + "'";
        return false;
    default:
        return false;
    }
}

KeyKind KindOf(const wxString& key)
{
    for (const KeyRule& r : KEY_RULES)
        if (key == r.key)
            return r.kind;
    return KeyKind::Seconds;
}

// The entries of ClientAlarms in their order; bad ones are skipped.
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

// ClientAlarms as stored: every entry must be one --set would have made.
bool CheckClientAlarms(const wxString& text, wxString& error)
{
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
        if (!CheckClientAlarmKey(key, value, error))
        {
            error = "ClientAlarms: " + error;
            return false;
        }
    }
    return true;
}

template <typename T>
void Assign(const KeyRule& rule, ServerSettings& s, const T& value)
{
    s.*std::get<T ServerSettings::*>(rule.field) = value;
}

// The listener takes an address, not a name to look up.
bool IsAddress(const wxString& text)
{
    asio::error_code ec;
    asio::ip::make_address(text.utf8_string(), ec);
    return !ec;
}

bool IsHttpUrl(const wxString& text)
{
    const wxString lower = text.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

// Checks `value` for `rule` as the server would take it and puts it into its
// member of `s`; false with `error` saying why, `s` unchanged.
bool TakeValue(const KeyRule& rule, const wxString& value, ServerSettings& s, wxString& error)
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
    switch (rule.kind)
    {
    case KeyKind::Port:
        return number(1, 65535, "a port number from 1 to 65535");
    case KeyKind::PortOrOff:
        return number(0, 65535, "a port number from 1 to 65535, or 0 for off");
    case KeyKind::Set:
        return number(0, 1, "0 or 1");
    case KeyKind::Seconds:
        return number(1, INT_MAX, "a whole number of seconds, 1 or more");
    case KeyKind::Megabytes:
        return number(0, INT_MAX, "a whole number of megabytes, 0 (off) or more");
    case KeyKind::Bool:
    {
        bool flag = false;
        if (!ParseBool(value, flag))
            return refuse("1 or 0 (true or false, on or off)");
        Assign(rule, s, flag);
        return true;
    }
    case KeyKind::Address:
        return text(IsAddress(value), "an IPv4 or IPv6 address");
    case KeyKind::Path:
        return text(absolute, "an absolute path");
    case KeyKind::FileOrNone:
        return text(value.empty() || absolute, "an absolute path or nothing");
    case KeyKind::Program:
        return text(value.empty() || absolute, "the absolute path of a program, or nothing");
    case KeyKind::Url:
        return text(value.empty() || IsHttpUrl(value), "an http:// or https:// URL, or nothing");
    case KeyKind::AlarmSeconds:
    case KeyKind::Count:
    {
        int n = 0;
        if (!CheckAlarmValue(key, rule.kind, value, error) || !ParseInt(value, 0, INT_MAX, n))
            return false;
        Assign(rule, s, n);
        return true;
    }
    case KeyKind::Margin:
    {
        double margin = 0.0;
        if (!CheckAlarmValue(key, rule.kind, value, error) || !ParseMargin(value, margin))
            return false;
        Assign(rule, s, margin);
        return true;
    }
    case KeyKind::Profile:
        return CheckAlarmValue(key, rule.kind, value, error) && text(true, wxString());
    case KeyKind::AllowList:
    {
        std::string why;
        if (!Recorder::CheckAllowList(value.utf8_string(), why))
        {
            error = key + ": " + wxString::FromUTF8(why);
            return false;
        }
        return text(true, wxString());
    }
    case KeyKind::ClientAlarms:
        return CheckClientAlarms(value, error) && text(true, wxString());
    case KeyKind::Hash:
        // Made by the program itself (--set-secret); a damaged one fails
        // every check against it, which refuses rather than admits.
        return text(true, wxString());
    }
    return false;
}

KvtConfig::Type StoredType(const KeyRule& rule)
{
    static constexpr KvtConfig::Type types[] = {KvtConfig::Int, KvtConfig::Bool, KvtConfig::Double, KvtConfig::String};
    static_assert(std::size(types) == std::variant_size_v<Field>);
    return types[rule.field.index()];
}

// Writes the key's member of `s` with the type it is stored with.
void StoreField(KvtConfig& config, const KeyRule& rule, const ServerSettings& s)
{
    std::visit(
        [&](auto member) {
            const auto& value = s.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int>)
                config.SetInt(GROUP, rule.key, value);
            else if constexpr (std::is_same_v<T, bool>)
                config.SetBool(GROUP, rule.key, value);
            else if constexpr (std::is_same_v<T, double>)
                config.SetDouble(GROUP, rule.key, value);
            else
                config.SetString(GROUP, rule.key, value);
        },
        rule.field);
}

enum class Stored { Missing, Taken, Refused };

// One key of the file into `s`: the value must pass as --set would take it
// and be stored with the type --set writes. The store's own getters would
// read "abc" as 0 and a text where a number belongs as whatever it starts with.
Stored ReadKey(KvtConfig& config, const KeyRule& rule, ServerSettings& s, wxString& error)
{
    KvtConfig::Type type = KvtConfig::TypeCount;
    wxString text;
    if (!config.GetStored(GROUP, rule.key, type, text))
        return Stored::Missing;
    ServerSettings checked;
    if (!TakeValue(rule, text, checked, error))
        return Stored::Refused;
    const KvtConfig::Type expected = StoredType(rule);
    if (type != expected)
    {
        const wxString stored = type == KvtConfig::TypeCount ? wxString("an unknown type") : KvtConfig::TypeName(type);
        error = wxString(rule.key) + " is stored as " + stored + " where the server keeps " +
                KvtConfig::TypeName(expected) + ", with '" + text + "'";
        return Stored::Refused;
    }
    std::visit([&](auto member) { s.*member = checked.*member; }, rule.field);
    return Stored::Taken;
}

} // namespace

std::string ServerSettings::ListenAddress() const
{
    const bool second = activeSet == 1;
    if (second ? autoIP2 : autoIP)
        return "::";
    return (second ? ip2 : ip).utf8_string();
}

int ServerSettings::ListenPort() const
{
    return activeSet == 1 ? port2 : port;
}

void LoadServerSettings(KvtConfig& config, const wxString& defaultLogDir, int cmdLineSet,
                        ServerSettings& s)
{
    // The viewer's default too, so that both programs meet in one directory.
    s.logPath = defaultLogDir;
    for (const KeyRule& rule : KEY_RULES)
    {
        wxString refused;
        if (ReadKey(config, rule, s, refused) == Stored::Missing)
            StoreField(config, rule, s);
    }
    if (cmdLineSet != -1)
        s.activeSet = cmdLineSet;
}

bool CheckServerSettings(KvtConfig& config, wxString& error)
{
    ServerSettings scratch;
    for (const KeyRule& rule : KEY_RULES)
    {
        wxString problem;
        if (ReadKey(config, rule, scratch, problem) == Stored::Refused)
        {
            error = wxString::Format("The configuration \"%s\" holds a value the server does not take: %s.",
                                     config.GetLoadedFileName(), problem);
            return false;
        }
    }
    return true;
}

namespace
{

void ApplyProfile(const wxString& key, AlarmLimits& l)
{
    const LoudnessProfile* p = FindProfile(key.utf8_string());
    l.target = p && !IsNoProfile(*p) ? p->target : -23.0;
    l.ceiling = p && p->maxTruePeak != FIGURE_NO_VALUE ? p->maxTruePeak : -1.0;
}

// One value of a key onto limits; a value out of range leaves them.
void ApplyAlarmKey(const wxString& key, const wxString& value, AlarmLimits& l)
{
    wxString error;
    const KeyKind kind = KindOf(key);
    if (!PerClientKey(key) || !CheckAlarmValue(key, kind, value, error))
        return;
    int n = 0;
    double margin = 0.0;
    if (key == "Profile")
        ApplyProfile(value, l);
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

} // namespace

void ApplyAlarmSettings(const ServerSettings& s, AlarmConfig& a)
{
    // Values from a file edited by hand are taken as --set would take them;
    // others fall back to their default.
    const AlarmLimits defaults;
    AlarmLimits& l = a.rules.limits;
    l = defaults;
    auto pick = [](int value, int lowest, int highest, int fallback) {
        return value >= lowest && value <= highest ? value : fallback;
    };
    l.silenceSeconds = pick(s.silenceSeconds, 0, 86400, defaults.silenceSeconds);
    l.loudSeconds = pick(s.loudSeconds, 0, 86400, defaults.loudSeconds);
    l.loudMarginLU = s.loudMarginLU >= 0.0 && s.loudMarginLU <= 60.0 ? s.loudMarginLU : defaults.loudMarginLU;
    l.oversPerMinute = pick(s.oversPerMinute, 0, MAX_OVERS_PER_MINUTE, defaults.oversPerMinute);
    l.staleSeconds = pick(s.staleSeconds, 0, 86400, defaults.staleSeconds);
    l.clockSkewSeconds = pick(s.clockSkewSeconds, 0, 86400, defaults.clockSkewSeconds);
    l.inputFaultsPerMinute =
        pick(s.inputFaultsPerMinute, 0, MAX_INPUT_FAULTS_PER_MINUTE, defaults.inputFaultsPerMinute);
    ApplyProfile(s.profile, l);
    a.rules.diskMinMB = s.diskMinMB >= 0 ? s.diskMinMB : 500;
    a.rules.clients.clear();
    for (const auto& [key, value] : ClientAlarmEntries(s.clientAlarms))
    {
        const std::string client = key.AfterFirst('.').utf8_string();
        if (!IsSafeClientName(client))
            continue;
        auto [it, added] = a.rules.clients.try_emplace(client, l);
        ApplyAlarmKey(key.BeforeFirst('.'), value, it->second);
    }
    const wxString url = s.alarmWebhook.Lower();
    a.webhook = url.StartsWith("http://") || url.StartsWith("https://") ? s.alarmWebhook.utf8_string() : "";
    a.command = wxIsAbsolutePath(s.alarmCommand) ? s.alarmCommand.utf8_string() : "";
}

void ApplyServerSettings(const ServerSettings& s, RecorderSettings& r)
{
    r.address = s.ListenAddress();
    r.port = s.ListenPort();
    r.logDir = s.logPath;
    r.allowedClients = s.allowedClients.utf8_string();
    r.secretHash = s.secretHash.utf8_string();
    r.allowClearSecret = s.allowClearSecret;
    r.tlsCertificate = s.meterCertificate.utf8_string();
    r.tlsKey = s.meterKey.utf8_string();
    const RecorderSettings defaults;
    auto seconds = [](int value, std::chrono::milliseconds fallback) {
        return value > 0 ? std::chrono::milliseconds(std::chrono::seconds(value)) : fallback;
    };
    r.idleTimeout = seconds(s.idleTimeout, defaults.idleTimeout);
    r.introTimeout = seconds(s.introTimeout, defaults.introTimeout);
    r.flushInterval = seconds(s.flushInterval, defaults.flushInterval);
    ApplyAlarmSettings(s, r.alarms);
}

bool SetServerKey(KvtConfig& config, const wxString& key, const wxString& value, wxString& error)
{
    if (key == "SecretHash")
    {
        error = "SecretHash is not set by hand: use --set-secret (reads the secret from stdin) or --clear-secret";
        return false;
    }
    if (key == "WebPasswordHash")
    {
        error = "WebPasswordHash is not set by hand: use --set-web-password (reads the password from stdin) or "
                "--clear-web-password";
        return false;
    }
    if (key.Contains("."))
    {
        if (!CheckClientAlarmKey(key, value, error))
            return false;
        wxString entries;
        wxString kept;
        for (const auto& [k, v] : ClientAlarmEntries(config.GetString(GROUP, "ClientAlarms", kept, false)))
            if (k != key)
                entries += (entries.empty() ? "" : ";") + k + "=" + v;
        if (!value.empty())
            entries += (entries.empty() ? "" : ";") + key + "=" + value;
        config.SetString(GROUP, "ClientAlarms", entries);
        return true;
    }
    const auto rule = std::find_if(std::begin(KEY_RULES), std::end(KEY_RULES),
                                   [&](const KeyRule& r) { return key == r.key; });
    if (rule == std::end(KEY_RULES) || rule->kind == KeyKind::ClientAlarms)
    {
        error = "unknown key '" + key + "'; the keys are";
        for (const KeyRule& r : KEY_RULES)
            if (r.kind != KeyKind::ClientAlarms)
                error += wxString(" ") + r.key + ",";
        error += " and <Key>.<client> for a client's own alarm values";
        return false;
    }
    ServerSettings checked;
    if (!TakeValue(*rule, value, checked, error))
        return false;
    StoreField(config, *rule, checked);
    return true;
}

bool IsClientAlarmKey(const wxString& key, wxString& error)
{
    return CheckClientAlarmKey(key, wxString(), error);
}

std::vector<std::pair<wxString, wxString>> ServerKeyTexts(const ServerSettings& s)
{
    auto flag = [](bool b) { return wxString(b ? "1" : "0"); };
    auto number = [](int n) { return wxString::Format("%d", n); };
    std::vector<std::pair<wxString, wxString>> texts = {
        {"Port", number(s.port)},
        {"IP", s.ip},
        {"Port2", number(s.port2)},
        {"IP2", s.ip2},
        {"ActiveTCP/IPset", number(s.activeSet)},
        {"LogPath", s.logPath},
        {"AutoIP", flag(s.autoIP)},
        {"AutoIP2", flag(s.autoIP2)},
        {"AutoRun", flag(s.autoRun)},
        {"AllowedClients", s.allowedClients},
        {"SecretHash", s.secretHash.empty() ? "not set" : "set"},
        {"AllowClearSecret", flag(s.allowClearSecret)},
        {"MeterCertificate", s.meterCertificate},
        {"MeterKey", s.meterKey},
        {"IdleTimeout", number(s.idleTimeout)},
        {"IntroTimeout", number(s.introTimeout)},
        {"FlushInterval", number(s.flushInterval)},
        {"WebPort", number(s.webPort)},
        {"WebAddress", s.webAddress},
        {"WebAllowedClients", s.webAllowedClients},
        {"WebCertificate", s.webCertificate},
        {"WebKey", s.webKey},
        {"WebPasswordHash", s.webPasswordHash.empty() ? "not set" : "set"},
        {"MetricsPort", number(s.metricsPort)},
        {"SilenceSeconds", number(s.silenceSeconds)},
        {"LoudSeconds", number(s.loudSeconds)},
        {"LoudMarginLU", wxString::FromCDouble(s.loudMarginLU)},
        {"OversPerMinute", number(s.oversPerMinute)},
        {"StaleSeconds", number(s.staleSeconds)},
        {"DiskMinMB", number(s.diskMinMB)},
        {"ClockSkewSeconds", number(s.clockSkewSeconds)},
        {"InputFaultsPerMinute", number(s.inputFaultsPerMinute)},
        {"Profile", s.profile},
        {"AlarmWebhook", s.alarmWebhook},
        {"AlarmCommand", s.alarmCommand},
    };
    for (const auto& [key, value] : ClientAlarmEntries(s.clientAlarms))
        texts.emplace_back(key, value);
    return texts;
}
