#include "recorder/ServerSettings.h"

#include "core/Compliance.h"
#include "recorder/Recorder.h"

#include <asio/ip/address.hpp>

#include <wx/filename.h>

#include <algorithm>
#include <charconv>
#include <climits>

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
                     Count, Megabytes, Profile, Url, Program, ClientAlarms };

struct KeyRule
{
    const char* key;
    KeyKind kind;
};

// In the order of the file.
const KeyRule KEY_RULES[] = {
    {"Port", KeyKind::Port},           {"IP", KeyKind::Address},
    {"Port2", KeyKind::Port},          {"IP2", KeyKind::Address},
    {"ActiveTCP/IPset", KeyKind::Set}, {"LogPath", KeyKind::Path},
    {"AutoIP", KeyKind::Bool},         {"AutoIP2", KeyKind::Bool},
    {"AutoRun", KeyKind::Bool},        {"AllowedClients", KeyKind::AllowList},
    {"IdleTimeout", KeyKind::Seconds}, {"IntroTimeout", KeyKind::Seconds},
    {"FlushInterval", KeyKind::Seconds},
    {"WebPort", KeyKind::PortOrOff},   {"WebAddress", KeyKind::Address},
    {"WebAllowedClients", KeyKind::AllowList}, {"WebCertificate", KeyKind::FileOrNone},
    {"WebKey", KeyKind::FileOrNone},   {"MetricsPort", KeyKind::PortOrOff},
    {"SilenceSeconds", KeyKind::AlarmSeconds}, {"LoudSeconds", KeyKind::AlarmSeconds},
    {"LoudMarginLU", KeyKind::Margin},         {"OversPerMinute", KeyKind::Count},
    {"StaleSeconds", KeyKind::AlarmSeconds},   {"DiskMinMB", KeyKind::Megabytes},
    {"ClockSkewSeconds", KeyKind::AlarmSeconds}, {"Profile", KeyKind::Profile},
    {"AlarmWebhook", KeyKind::Url},            {"AlarmCommand", KeyKind::Program},
    {"ClientAlarms", KeyKind::ClientAlarms},
};

// The keys a client may have a value of its own for, as "<Key>.<client>".
bool PerClientKey(const wxString& key)
{
    return key == "SilenceSeconds" || key == "LoudSeconds" || key == "LoudMarginLU" || key == "OversPerMinute" ||
           key == "StaleSeconds" || key == "ClockSkewSeconds" || key == "Profile";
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
        if (ParseInt(value, 0, MAX_OVERS_PER_MINUTE, number))
            return true;
        error = key + " needs a whole number from 0 (off) to " + wxString::Format("%d", MAX_OVERS_PER_MINUTE) +
                ", got '" + value + "'";
        return false;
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
                "StaleSeconds, ClockSkewSeconds and Profile, not for '" + base + "'";
        return false;
    }
    if (!IsSafeClientName(client.utf8_string()))
    {
        error = key + ": '" + client + "' is not a client name (letters, digits and '-')";
        return false;
    }
    return value.empty() || CheckAlarmValue(key, KindOf(base), value, error);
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
    config.GetInt(GROUP, "Port", s.port, true);
    config.GetString(GROUP, "IP", s.ip, true);
    config.GetInt(GROUP, "Port2", s.port2, true);
    config.GetString(GROUP, "IP2", s.ip2, true);
    config.GetInt(GROUP, "ActiveTCP/IPset", s.activeSet, true);
    if (cmdLineSet != -1)
        s.activeSet = cmdLineSet;
    // The viewer's default too, so that both programs meet in one directory.
    s.logPath = defaultLogDir;
    config.GetString(GROUP, "LogPath", s.logPath, true);
    config.GetBool(GROUP, "AutoIP", s.autoIP, true);
    config.GetBool(GROUP, "AutoIP2", s.autoIP2, true);
    config.GetBool(GROUP, "AutoRun", s.autoRun, true);
    config.GetString(GROUP, "AllowedClients", s.allowedClients, true);
    config.GetString(GROUP, "SecretHash", s.secretHash, true);
    config.GetInt(GROUP, "IdleTimeout", s.idleTimeout, true);
    config.GetInt(GROUP, "IntroTimeout", s.introTimeout, true);
    config.GetInt(GROUP, "FlushInterval", s.flushInterval, true);
    config.GetInt(GROUP, "WebPort", s.webPort, true);
    config.GetString(GROUP, "WebAddress", s.webAddress, true);
    config.GetString(GROUP, "WebAllowedClients", s.webAllowedClients, true);
    config.GetString(GROUP, "WebCertificate", s.webCertificate, true);
    config.GetString(GROUP, "WebKey", s.webKey, true);
    config.GetString(GROUP, "WebPasswordHash", s.webPasswordHash, true);
    config.GetInt(GROUP, "MetricsPort", s.metricsPort, true);
    config.GetInt(GROUP, "SilenceSeconds", s.silenceSeconds, true);
    config.GetInt(GROUP, "LoudSeconds", s.loudSeconds, true);
    config.GetDouble(GROUP, "LoudMarginLU", s.loudMarginLU, true);
    config.GetInt(GROUP, "OversPerMinute", s.oversPerMinute, true);
    config.GetInt(GROUP, "StaleSeconds", s.staleSeconds, true);
    config.GetInt(GROUP, "DiskMinMB", s.diskMinMB, true);
    config.GetInt(GROUP, "ClockSkewSeconds", s.clockSkewSeconds, true);
    config.GetString(GROUP, "Profile", s.profile, true);
    config.GetString(GROUP, "AlarmWebhook", s.alarmWebhook, true);
    config.GetString(GROUP, "AlarmCommand", s.alarmCommand, true);
    config.GetString(GROUP, "ClientAlarms", s.clientAlarms, true);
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
            error += wxString(" ") + r.key + ",";
        error += " SecretHash, WebPasswordHash, and <Key>.<client> for a client's own alarm values";
        return false;
    }
    int number = 0;
    bool flag = false;
    switch (rule->kind)
    {
    case KeyKind::Port:
        if (!ParseInt(value, 1, 65535, number))
        {
            error = key + " needs a port number from 1 to 65535, got '" + value + "'";
            return false;
        }
        config.SetInt(GROUP, key, number);
        return true;
    case KeyKind::PortOrOff:
        if (!ParseInt(value, 0, 65535, number))
        {
            error = key + " needs a port number from 1 to 65535, or 0 for off, got '" + value + "'";
            return false;
        }
        config.SetInt(GROUP, key, number);
        return true;
    case KeyKind::FileOrNone:
        // Read at each start; relative paths would depend on where it starts.
        if (!value.empty() && !wxIsAbsolutePath(value))
        {
            error = key + " needs an absolute path or nothing, got '" + value + "'";
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    case KeyKind::Set:
        if (!ParseInt(value, 0, 1, number))
        {
            error = key + " needs 0 or 1, got '" + value + "'";
            return false;
        }
        config.SetInt(GROUP, key, number);
        return true;
    case KeyKind::Seconds:
        if (!ParseInt(value, 1, INT_MAX, number))
        {
            error = key + " needs a whole number of seconds, 1 or more, got '" + value + "'";
            return false;
        }
        config.SetInt(GROUP, key, number);
        return true;
    case KeyKind::Bool:
        if (!ParseBool(value, flag))
        {
            error = key + " needs 1 or 0 (true or false, on or off), got '" + value + "'";
            return false;
        }
        config.SetBool(GROUP, key, flag);
        return true;
    case KeyKind::Address:
    {
        // The listener takes an address, not a name to look up.
        asio::error_code ec;
        asio::ip::make_address(value.utf8_string(), ec);
        if (ec)
        {
            error = key + " needs an IPv4 or IPv6 address, got '" + value + "'";
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    }
    case KeyKind::Path:
        // A relative path would depend on where the service happens to start.
        if (value.empty() || !wxIsAbsolutePath(value))
        {
            error = key + " needs an absolute path, got '" + value + "'";
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    case KeyKind::AlarmSeconds:
    case KeyKind::Count:
    case KeyKind::Profile:
        if (!CheckAlarmValue(key, rule->kind, value, error))
            return false;
        if (rule->kind == KeyKind::Profile)
            config.SetString(GROUP, key, value);
        else
            config.SetInt(GROUP, key, ParseInt(value, 0, INT_MAX, number) ? number : 0);
        return true;
    case KeyKind::Margin:
    {
        double margin = 0.0;
        if (!CheckAlarmValue(key, rule->kind, value, error) || !ParseMargin(value, margin))
            return false;
        config.SetDouble(GROUP, key, margin);
        return true;
    }
    case KeyKind::Megabytes:
        if (!ParseInt(value, 0, INT_MAX, number))
        {
            error = key + " needs a whole number of megabytes, 0 (off) or more, got '" + value + "'";
            return false;
        }
        config.SetInt(GROUP, key, number);
        return true;
    case KeyKind::Url:
    {
        const wxString lower = value.Lower();
        if (!value.empty() && !lower.StartsWith("http://") && !lower.StartsWith("https://"))
        {
            error = key + " needs an http:// or https:// URL, or nothing, got '" + value + "'";
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    }
    case KeyKind::Program:
        // Run as it is, without a shell or a search of PATH.
        if (!value.empty() && !wxIsAbsolutePath(value))
        {
            error = key + " needs the absolute path of a program, or nothing, got '" + value + "'";
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    case KeyKind::ClientAlarms:
        return false;
    case KeyKind::AllowList:
    {
        std::string why;
        if (!Recorder::CheckAllowList(value.utf8_string(), why))
        {
            error = key + ": " + wxString::FromUTF8(why);
            return false;
        }
        config.SetString(GROUP, key, value);
        return true;
    }
    }
    return false;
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
        {"Profile", s.profile},
        {"AlarmWebhook", s.alarmWebhook},
        {"AlarmCommand", s.alarmCommand},
    };
    for (const auto& [key, value] : ClientAlarmEntries(s.clientAlarms))
        texts.emplace_back(key, value);
    return texts;
}
