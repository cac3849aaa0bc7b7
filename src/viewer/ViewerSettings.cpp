// The viewer's use of the settings dialog: from the application's settings
// into the dialog, and back with the keys the viewer writes.

#include "app/Settings.h"
#include "core/Compliance.h"
#include "viewer/AppSettings.h"

// Fills the dialog's fields from the application's settings. ApplySettingsDialog reads the same
// fields back in reverse, so a field's encoding here must match how Apply decodes it.
void FillSettingsDialog(Settings& dialog, const AppSettings& app)
{
    dialog.m_portText = wxString::Format("%d", app.m_port);
    dialog.m_logPath = app.m_logPath;
    dialog.m_logScale = app.m_logScale;
    dialog.m_showMarker = app.m_showMarker;
    dialog.m_offset9dB = app.m_offset9dB;
    // Apply reads only the value 1 as LUFS, so this mapping and that test must change together.
    dialog.m_lufsMode = app.m_showAsLUFS ? 1 : 0;
    // A stored value, when present, takes precedence over m_useFileselector. Apply clears it, so
    // after one OK the dialog shows the live value.
    dialog.m_fileMode = app.m_storedUseFileselector.value_or(app.m_useFileselector) ? 1 : 0;
    dialog.m_markerText = MarkerLevelText(app.m_markerPos, app.m_offset9dB);
    // Cleared first, so filling the same dialog twice does not list each profile twice.
    dialog.m_profileNames.clear();
    for (const LoudnessProfile& profile : LoudnessProfiles())
        dialog.m_profileNames.Add(wxString::FromUTF8(profile.name));
    dialog.m_profileName = wxString::FromUTF8(app.Profile().name);
}

SettingsResult ApplySettingsDialog(const Settings& dialog, AppSettings& app)
{
    SettingsResult result;
    const bool useFileselector = dialog.m_fileMode != 0;
    // Must be computed before the next line overwrites m_useFileselector, or it would always be
    // false.
    result.fileSelectorChanged = useFileselector != app.m_useFileselector;
    app.m_useFileselector = useFileselector;
    app.m_storedUseFileselector.reset();
    app.m_showAsLUFS = dialog.m_lufsMode == 1;
    app.m_logScale = dialog.m_logScale;
    app.m_showMarker = dialog.m_showMarker;
    app.m_offset9dB = dialog.m_offset9dB;
    // Runs after m_offset9dB is set from the dialog, so the text is read with the offset the user
    // just chose, matching how Fill wrote it.
    app.m_markerPos = MarkerLevelFromText(dialog.m_markerText, app.m_offset9dB);
    app.m_logPath = LogPathWithoutTrailingSeparator(dialog.m_logPath);
    const LoudnessProfile* profile = FindProfile(dialog.m_profileName.utf8_string());
    // A name that matches no profile falls back to the NoProfile key rather than leaving the old
    // profile.
    app.m_profile = profile ? profile->key : NoProfile().key;

    KvtConfig& config = app.m_config;
    config.SetString(SETTINGS_GROUP, "LogPath", app.m_logPath);
    config.SetBool(SETTINGS_GROUP, "LogScale", app.m_logScale);
    config.SetBool(SETTINGS_GROUP, "ShowMarker", app.m_showMarker);
    config.SetInt(SETTINGS_GROUP, "MarkerPos", app.m_markerPos);
    config.SetBool(SETTINGS_GROUP, "Offset9dB", app.m_offset9dB);
    config.SetBool(SETTINGS_GROUP, "ShowAsLUFS", app.m_showAsLUFS);
    config.SetBool(SETTINGS_GROUP, "UseFileselector", app.m_useFileselector);
    config.SetString(SETTINGS_GROUP, "Profile", app.m_profile);
    return result;
}
