#include "server/ServerSettingsDialog.h"

#include "app/Settings.h"

namespace
{

const wxString GROUP = "Internal";

int PortFromText(const wxString& text, int fallback)
{
    long port = 0;
    return IsPortText(text) && text.ToLong(&port) ? int(port) : fallback;
}

} // namespace

void FillServerSettingsDialog(Settings& dialog, const ServerSettings& s)
{
    dialog.m_ip = s.ip;
    dialog.m_portText = wxString::Format("%d", s.port);
    dialog.m_ipMode = s.autoIP ? 0 : 1;
    dialog.m_ip2 = s.ip2;
    dialog.m_port2Text = wxString::Format("%d", s.port2);
    dialog.m_ipMode2 = s.autoIP2 ? 0 : 1;
    dialog.m_activeSet = s.activeSet == 1 ? 1 : 0;
    dialog.m_logPath = s.logPath;
    dialog.m_autoRun = s.autoRun;
}

void ApplyServerSettingsDialog(const Settings& dialog, ServerSettings& s, KvtConfig& config)
{
    const int shownSet = s.activeSet == 1 ? 1 : 0;
    s.port = PortFromText(dialog.m_portText, s.port);
    s.ip = dialog.m_ip;
    s.port2 = PortFromText(dialog.m_port2Text, s.port2);
    s.ip2 = dialog.m_ip2;
    s.autoIP = dialog.m_ipMode == 0;
    s.autoIP2 = dialog.m_ipMode2 == 0;
    s.logPath = LogPathWithoutTrailingSeparator(dialog.m_logPath);
    s.autoRun = dialog.m_autoRun;

    config.SetInt(GROUP, "Port", s.port);
    config.SetString(GROUP, "IP", s.ip);
    config.SetInt(GROUP, "Port2", s.port2);
    config.SetString(GROUP, "IP2", s.ip2);
    if (dialog.m_activeSet != shownSet)
    {
        s.activeSet = dialog.m_activeSet;
        config.SetInt(GROUP, "ActiveTCP/IPset", s.activeSet);
    }
    config.SetBool(GROUP, "AutoIP", s.autoIP);
    config.SetBool(GROUP, "AutoIP2", s.autoIP2);
    config.SetString(GROUP, "LogPath", s.logPath);
    config.SetBool(GROUP, "AutoRun", s.autoRun);
}
