/*
 * Gives the viewer its settings through the running application object, which must derive from
 * AppSettings. An unknown profile key resolves to NoProfile, and a colour type out of range reads
 * as white.
 */
#include "viewer/AppSettings.h"

#include "core/Compliance.h"

#include <wx/app.h>

AppSettings::AppSettings()
    : m_config(wxString())
{
}

const LoudnessProfile& AppSettings::Profile() const
{
    const LoudnessProfile* profile = FindProfile(m_profile.utf8_string());
    return profile ? *profile : NoProfile();
}

AppSettings& TheSettings()
{
    auto* settings = dynamic_cast<AppSettings*>(wxApp::GetInstance());
    wxASSERT_MSG(settings, "the application carries no viewer settings");
    return *settings;
}

wxColour TypeColour(const AppSettings& settings, int type)
{
    return type >= 0 && type < TYPE_COLOUR_COUNT ? settings.m_typeColours[type] : *wxWHITE;
}
