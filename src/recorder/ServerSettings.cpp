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

enum class KeyKind { Port, Address, Set, Path, Bool, AllowList, Seconds, PortOrOff, FileOrNone, Profile };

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
    {"WebKey", KeyKind::FileOrNone},   {"Profile", KeyKind::Profile},
};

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
    config.GetString(GROUP, "Profile", s.profile, true);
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
    const auto rule = std::find_if(std::begin(KEY_RULES), std::end(KEY_RULES),
                                   [&](const KeyRule& r) { return key == r.key; });
    if (rule == std::end(KEY_RULES))
    {
        error = "unknown key '" + key + "'; the keys are";
        for (const KeyRule& r : KEY_RULES)
            error += wxString(" ") + r.key + ",";
        error += " SecretHash and WebPasswordHash";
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
    case KeyKind::Profile:
        if (!FindProfile(value.utf8_string()))
        {
            error = key + ": unknown profile '" + value + "'; known:";
            for (const LoudnessProfile& p : LoudnessProfiles())
                error += wxString(" ") + p.key;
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

std::vector<std::pair<wxString, wxString>> ServerKeyTexts(const ServerSettings& s)
{
    auto flag = [](bool b) { return wxString(b ? "1" : "0"); };
    auto number = [](int n) { return wxString::Format("%d", n); };
    return {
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
        {"Profile", s.profile},
    };
}
