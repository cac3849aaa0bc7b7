#pragma once
// The live user settings every window of the viewer reads. The application
// object carries them (and loads and saves them); the viewer finds them
// through TheSettings() without knowing which application runs it.

#include "config/KvtConfig.h"
#include "config/SettingsGroup.h"
#include "core/TypeColours.h"

#include <wx/colour.h>
#include <wx/string.h>

#include <optional>

struct LoudnessProfile;

class AppSettings
{
public:
    AppSettings();
    virtual ~AppSettings() = default;

    // The profile of m_profile; a key no profile has reads as "None".
    const LoudnessProfile& Profile() const;

    KvtConfig m_config;
    int m_port = 0;
    wxString m_ip;
    wxString m_logPath;
    int m_port2 = 0;
    wxString m_ip2;
    bool m_offset9dB = true;
    bool m_logScale = false;
    int m_rangeStart = 0;
    int m_rangeEnd = 0;
    bool m_showMarker = true;
    int m_markerPos = 0;
    bool m_autoIP = true;
    bool m_autoIP2 = true;
    bool m_showAsLUFS = false;
    // Key of the delivery profile the plots are judged against ("none").
    wxString m_profile;
    bool m_useFileselector = true;
    // Set while files given on the command line hold the file selector for
    // this run only: the stored mode, which the settings dialog offers.
    std::optional<bool> m_storedUseFileselector;
    bool m_autoRun = false;
    int m_activeSet = 0;
    int m_cmdLineSet = -1;
    wxColour m_typeColours[TYPE_COLOUR_COUNT];
};

// The settings of the running application, which must carry them.
AppSettings& TheSettings();

// A log type's colour as the settings have it; white for a type without one.
wxColour TypeColour(const AppSettings& settings, int type);
