/*
 * Defines the settings group name that the header declares.
 */
#include "config/SettingsGroup.h"

const wxString SETTINGS_GROUP = "Internal";
