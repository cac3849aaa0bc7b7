#include "recorder/ServerSettings.h"

#include "recorder/Recorder.h"

namespace
{

const wxString GROUP = "Internal";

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
