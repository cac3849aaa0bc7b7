#pragma once
// The server's use of the settings dialog: its rows filled from the server's
// settings, and after OK the settings and their keys updated.

#include "recorder/ServerSettings.h"

class Settings;

void FillServerSettingsDialog(Settings& dialog, const ServerSettings& settings);

// After OK: copies the dialog's values into `settings` and writes "Port",
// "IP", "Port2", "IP2", "ActiveTCP/IPset", "AutoIP", "AutoIP2", "LogPath" and
// "AutoRun", in that order. The active set is written only when the user
// changed it: the one shown may be the command line's, which is for one run.
void ApplyServerSettingsDialog(const Settings& dialog, ServerSettings& settings, KvtConfig& config);
