/*
 * Reads, checks and writes the server's keys in one group of a KvtConfig through the rule table,
 * then turns the loaded ServerSettings into the recorder's and the alarms' settings. Loading and
 * checking both go through ReadKey. It takes a stored value only when TakeServerKey accepts its
 * text and its stored type matches the rule's, so a hand-edited file cannot bring in a value --set
 * would refuse. LoadServerSettings writes defaults for missing keys, while CheckServerSettings
 * stops at the first refused key. SetServerKey is the --set path and folds per-client keys into
 * the single ClientAlarms string.
 */
#include "recorder/ServerSettings.h"

#include "core/Compliance.h"
#include "recorder/Recorder.h"
#include "recorder/ServerSettingKeys.h"

#include <wx/filename.h>

#include <type_traits>
#include <variant>

namespace
{

// Every key is read from and written to this one group.
const wxString GROUP = "Internal";

// Writes the key's member of `s` with the type it is stored with.
void StoreField(KvtConfig& config, const ServerKeyRule& rule, const ServerSettings& s)
{
    // The member's type picks the setter, the same mapping ServerKeyType gives, so a key written
    // here reads back with the type ReadKey expects.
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

// Missing lets LoadServerSettings write the default. Refused leaves the stored value in the file
// untouched.
enum class Stored { Missing, Taken, Refused };

// One key of the file into `s`: the value must pass as --set would take it
// and be stored with the type --set writes. The store's own getters would
// read "abc" as 0 and a text where a number belongs as whatever it starts with.
Stored ReadKey(KvtConfig& config, const ServerKeyRule& rule, ServerSettings& s, wxString& error)
{
    // TypeCount stays as the marker for a type the store could not name; the message below reports
    // it as unknown.
    KvtConfig::Type type = KvtConfig::TypeCount;
    wxString text;
    if (!config.GetStored(GROUP, rule.key, type, text))
        return Stored::Missing;
    // A scratch ServerSettings keeps a refused value away from `s`. Only the rule's member is
    // copied across once both checks pass.
    ServerSettings checked;
    // The text is checked before the type, so a bad value is reported ahead of a wrong type.
    if (!TakeServerKey(rule, text, checked, error))
        return Stored::Refused;
    const KvtConfig::Type expected = ServerKeyType(rule);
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

// An Auto flag overrides the set's IP. Any activeSet other than 1, including a command-line value,
// uses the first set.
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

// logPath is set before the loop, so a missing LogPath both takes and stores defaultLogDir. A
// refused key keeps its default and is not rewritten. The command-line set is applied after the
// loop, so the stored ActiveTCP/IPset is not changed by it.
void LoadServerSettings(KvtConfig& config, const wxString& defaultLogDir, int cmdLineSet,
                        ServerSettings& s)
{
    // The viewer's default too, so that both programs meet in one directory.
    s.logPath = defaultLogDir;
    for (const ServerKeyRule& rule : ServerKeyRules())
    {
        wxString refused;
        if (ReadKey(config, rule, s, refused) == Stored::Missing)
            StoreField(config, rule, s);
    }
    if (cmdLineSet != -1)
        s.activeSet = cmdLineSet;
}

// The scratch settings are discarded; only the verdict matters.
bool CheckServerSettings(KvtConfig& config, wxString& error)
{
    ServerSettings scratch;
    for (const ServerKeyRule& rule : ServerKeyRules())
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

// Limits are rebuilt from defaults on each call, and clients are cleared so earlier calls leave
// nothing behind. The server profile is applied before the clients, so each client starts from a
// copy of the server's limits. try_emplace keeps a client's limits once made, so its later entries
// add up field by field, and for a repeated key the last entry wins.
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
    // For example, a hand-edited silenceSeconds of 90000 falls outside 0..86400 and takes the
    // AlarmLimits default.
    l.silenceSeconds = pick(s.silenceSeconds, 0, 86400, defaults.silenceSeconds);
    l.loudSeconds = pick(s.loudSeconds, 0, 86400, defaults.loudSeconds);
    l.loudMarginLU = s.loudMarginLU >= 0.0 && s.loudMarginLU <= 60.0 ? s.loudMarginLU : defaults.loudMarginLU;
    l.oversPerMinute = pick(s.oversPerMinute, 0, MAX_OVERS_PER_MINUTE, defaults.oversPerMinute);
    l.staleSeconds = pick(s.staleSeconds, 0, 86400, defaults.staleSeconds);
    l.clockSkewSeconds = pick(s.clockSkewSeconds, 0, 86400, defaults.clockSkewSeconds);
    l.inputFaultsPerMinute =
        pick(s.inputFaultsPerMinute, 0, MAX_INPUT_FAULTS_PER_MINUTE, defaults.inputFaultsPerMinute);
    ApplyProfileKey(s.profile, l);
    a.rules.diskMinMB = s.diskMinMB >= 0 ? s.diskMinMB : 500;
    a.rules.clients.clear();
    for (const auto& [key, value] : ClientAlarmEntries(s.clientAlarms))
    {
        const std::string client = key.AfterFirst('.').utf8_string();
        if (!IsSafeClientName(client))
            continue;
        auto [it, added] = a.rules.clients.try_emplace(client, l);
        ApplyClientAlarmKey(key.BeforeFirst('.'), value, it->second);
    }
    // A webhook without an http or https scheme, or a command that is not an absolute path,
    // becomes an empty string.
    const wxString url = s.alarmWebhook.Lower();
    a.webhook = url.StartsWith("http://") || url.StartsWith("https://") ? s.alarmWebhook.utf8_string() : "";
    a.command = wxIsAbsolutePath(s.alarmCommand) ? s.alarmCommand.utf8_string() : "";
}

// The seconds lambda turns 30 into 30000 ms. A value of 0 or less takes RecorderSettings' own
// default.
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

// The hash keys are refused first, before any other handling. A key containing '.' is per-client.
// Its old entry is removed and the new one appended, so "SilenceSeconds.A=0;LoudSeconds.A=90" set
// to 10 becomes "LoudSeconds.A=90;SilenceSeconds.A=10". An empty value only removes. Malformed
// stored entries are dropped from the rewritten string.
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
    const ServerKeyRule* rule = FindServerKey(key);
    // ClientAlarms cannot be set as a whole, so it is left out of the listed keys.
    if (!rule || rule->kind == ServerKeyKind::ClientAlarms)
    {
        error = "unknown key '" + key + "'; the keys are";
        for (const ServerKeyRule& r : ServerKeyRules())
            if (r.kind != ServerKeyKind::ClientAlarms)
                error += wxString(" ") + r.key + ",";
        error += " and <Key>.<client> for a client's own alarm values";
        return false;
    }
    ServerSettings checked;
    if (!TakeServerKey(*rule, value, checked, error))
        return false;
    // Written with the rule's type, so ReadKey accepts it at the next load.
    StoreField(config, *rule, checked);
    return true;
}

// The empty value skips the value check, leaving only the key name and client name to be judged.
bool IsClientAlarmKey(const wxString& key, wxString& error)
{
    return CheckClientAlarmKey(key, wxString(), error);
}

// ClientAlarms is not printed as one string. Its entries follow the table keys, one pair each, in
// stored order.
std::vector<std::pair<wxString, wxString>> ServerKeyTexts(const ServerSettings& s)
{
    std::vector<std::pair<wxString, wxString>> texts;
    for (const ServerKeyRule& rule : ServerKeyRules())
        if (rule.kind != ServerKeyKind::ClientAlarms)
            texts.emplace_back(rule.key, ServerKeyText(rule, s));
    for (const auto& [key, value] : ClientAlarmEntries(s.clientAlarms))
        texts.emplace_back(key, value);
    return texts;
}
