/*
 * Checks the settings dialog helpers: marker-level lists and text on the plain and +9 dB scales,
 * log path trimming, and the round trip from the application's fields through FillSettingsDialog,
 * the dialog's controls and ApplySettingsDialog back into the application and its configuration.
 * The application object is shared by every test, so a guard snapshots its fields and
 * configuration before each dialog test and restores them afterwards. Button presses and checkbox
 * clicks are sent as events through the control itself, so the dialog's own handlers and data
 * transfer run as they would for a user.
 */
#include "app/Settings.h"

#include "app/MuraServerApp.h"
#include "core/Compliance.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/xml/xml.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(SettingsMarker, ItemsOnBothScales)
{
    // Both lists hold the levels -1 to -24 dB; the shifted list adds 9 to each, so index 0 reads 8
    // dB, index 8 reads 0 dB and index 23 reads -15 dB.
    const wxArrayString plain = MarkerLevelItems(false);
    const wxArrayString shifted = MarkerLevelItems(true);
    ASSERT_EQ(plain.size(), 24u);
    ASSERT_EQ(shifted.size(), 24u);
    EXPECT_EQ(plain[0], "-1 dB");
    EXPECT_EQ(plain[8], "-9 dB");
    EXPECT_EQ(plain[23], "-24 dB");
    EXPECT_EQ(shifted[0], "8 dB");
    EXPECT_EQ(shifted[8], "0 dB");
    EXPECT_EQ(shifted[23], "-15 dB");
}

TEST(SettingsMarker, TextAndStoredLevel)
{
    struct Case
    {
        const char* text;
        bool offset9dB;
        int level;
    };
    // Shown text maps back to the stored level by undoing the shift: "0 dB" on the +9 dB scale is
    // 0 - 9 = -9, "8 dB" is -1. Text with no number counts as 0, which becomes 0 on the plain
    // scale and -9 on the shifted one.
    const Case cases[] = {
        {"0 dB", true, -9},   {"-9 dB", false, -9}, {"8 dB", true, -1},  {"-15 dB", true, -24},
        {"-24 dB", false, -24}, {"", false, 0},       {"", true, -9},      {"dB", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkerLevelFromText(c.text, c.offset9dB), c.level) << '"' << c.text << "\" " << c.offset9dB;
    EXPECT_EQ(MarkerLevelText(-9, true), "0 dB");
    EXPECT_EQ(MarkerLevelText(-18, true), "-9 dB");
    EXPECT_EQ(MarkerLevelText(-9, false), "-9 dB");
}

TEST(SettingsLogPath, TrailingSeparatorIsDropped)
{
    struct Case
    {
        const char* chosen;
        const char* stored;
    };
    // A lone root separator is kept, since dropping it would leave an empty path.
    const Case cases[] = {
        {"/data/logs/", "/data/logs"},
        {"/data/logs", "/data/logs"},
        {"/", "/"}, // the root stays a path
        {"", ""},
        {"logs/", "logs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogPathWithoutTrailingSeparator(c.chosen), c.stored) << c.chosen;
}

// Puts the application's settings and configuration back after a test.
class AppSettingsGuard
{
public:
    // m_saved is declared before m_config, so the snapshot of the fields is taken first and the
    // configuration copy second, both before the test changes anything.
    AppSettingsGuard()
        : m_saved(Snapshot())
        , m_config(wxGetApp().m_config)
    {
    }
    ~AppSettingsGuard()
    {
        MuraServerApp& app = wxGetApp();
        app.m_logPath = m_saved.logPath;
        app.m_port = m_saved.port;
        app.m_offset9dB = m_saved.offset9dB;
        app.m_logScale = m_saved.logScale;
        app.m_showMarker = m_saved.showMarker;
        app.m_markerPos = m_saved.markerPos;
        app.m_showAsLUFS = m_saved.showAsLUFS;
        app.m_useFileselector = m_saved.useFileselector;
        app.m_profile = m_saved.profile;
        // The whole configuration object is assigned back, undoing every key the test wrote.
        app.m_config = m_config;
    }

private:
    struct Values
    {
        wxString logPath;
        int port;
        bool offset9dB, logScale, showMarker;
        int markerPos;
        bool showAsLUFS, useFileselector;
        wxString profile;
    };
    static Values Snapshot()
    {
        const MuraServerApp& app = wxGetApp();
        return {app.m_logPath,    app.m_port,      app.m_offset9dB,  app.m_logScale,
                app.m_showMarker, app.m_markerPos, app.m_showAsLUFS, app.m_useFileselector,
                app.m_profile};
    }

    Values m_saved;
    KvtConfig m_config;
};

class SettingsDialogTest : public testing::Test
{
protected:
    // The guard is a member, so it is constructed before SetUp overwrites the application's fields
    // and destroyed after the test body.
    AppSettingsGuard guard;
    MuraServerApp& app = wxGetApp();

    void SetUp() override
    {
        // A default-constructed configuration holds no keys, so StoredKeys sees only what the
        // dialog writes.
        app.m_config = KvtConfig();
        app.m_logPath = "/srv/logs";
        app.m_port = 50001;
        app.m_offset9dB = true;
        app.m_logScale = false;
        app.m_showMarker = true;
        app.m_markerPos = -9;
        app.m_showAsLUFS = false;
        app.m_useFileselector = true;
        app.m_profile = "none";
    }

    // The viewer's Settings command up to the modal show.
    static void Open(Settings& dialog)
    {
        FillSettingsDialog(dialog, wxGetApp());
        // InitDialog sends the init-dialog event, whose default handling transfers the dialog's
        // data members into its controls.
        dialog.InitDialog();
    }

    template <typename T>
    static T* Control(Settings& dialog, int id)
    {
        // dynamic_cast gives null both for a missing id and for a window of another type; the
        // expectation names the id in either case.
        T* control = dynamic_cast<T*>(dialog.FindWindow(id));
        EXPECT_NE(control, nullptr) << "id " << id;
        return control;
    }

    static void Press(Settings& dialog, int id)
    {
        wxWindow* button = dialog.FindWindow(id);
        // The ASSERT returns only from this helper, not from the calling test.
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        // Sending the event through the button runs the dialog's standard handling: for wxID_OK
        // that validates and transfers the controls back into the dialog's members, while
        // wxID_CANCEL transfers nothing.
        button->ProcessWindowEvent(event);
    }

    static void ClickOffset9dB(Settings& dialog, bool checked)
    {
        auto* box = Control<wxCheckBox>(dialog, ID_SETTINGS_OFFSET9DB);
        box->SetValue(checked);
        // SetValue raises no checkbox event, so one is built by hand with the new state in its
        // int, as a real click would carry it.
        wxCommandEvent event(wxEVT_CHECKBOX, ID_SETTINGS_OFFSET9DB);
        event.SetInt(checked ? 1 : 0);
        event.SetEventObject(box);
        box->ProcessWindowEvent(event);
    }

    // The keys of the settings group in file order, as "name type val".
    std::vector<std::string> StoredKeys() const
    {
        std::vector<std::string> keys;
        // Walks the root's groups to find the settings group, then records each key's name with
        // its type and val attributes.
        for (const wxXmlNode* group = app.m_config.Document().GetRoot()->GetChildren(); group;
             group = group->GetNext())
            if (group->GetName() == SETTINGS_GROUP)
                for (const wxXmlNode* key = group->GetChildren(); key; key = key->GetNext())
                    keys.push_back((key->GetName() + " " + key->GetAttribute("type") + " " +
                                    key->GetAttribute("val"))
                                       .utf8_string());
        return keys;
    }
};

TEST_F(SettingsDialogTest, OpensOnTheSettings)
{
    // Each value differs from SetUp, so every control shows whether it was filled from the
    // application.
    app.m_markerPos = -18;
    app.m_showAsLUFS = true;
    app.m_useFileselector = false;
    app.m_logScale = true;
    app.m_showMarker = false;
    Settings dialog(nullptr);
    Open(dialog);

    EXPECT_EQ(dialog.m_portText, "50001");
    // Offset9dB is on from SetUp, so the stored -18 shows as -18 + 9 = -9 dB.
    EXPECT_EQ(dialog.m_markerText, "-9 dB");
    EXPECT_EQ(Control<wxChoice>(dialog, ID_SETTINGS_MARKER_LEVEL)->GetStringSelection(), "-9 dB");
    // ShowAsLUFS on selects index 1; the file selector off selects file mode 0.
    EXPECT_EQ(Control<wxChoice>(dialog, ID_SETTINGS_LUFS_MODE)->GetSelection(), 1);
    EXPECT_EQ(Control<wxRadioBox>(dialog, ID_SETTINGS_FILE_MODE)->GetSelection(), 0);
    EXPECT_TRUE(Control<wxCheckBox>(dialog, ID_SETTINGS_LOGSCALE)->GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(dialog, ID_SETTINGS_SHOW_MARKER)->GetValue());
    EXPECT_TRUE(Control<wxCheckBox>(dialog, ID_SETTINGS_OFFSET9DB)->GetValue());
    EXPECT_EQ(Control<wxTextCtrl>(dialog, ID_SETTINGS_LOGPATH)->GetValue(), "/srv/logs");
    // The log path can only be changed through SetChosenLogPath, not by typing.
    EXPECT_FALSE(Control<wxTextCtrl>(dialog, ID_SETTINGS_LOGPATH)->IsEditable());

    Press(dialog, wxID_OK);
    const SettingsResult result = ApplySettingsDialog(dialog, app);
    // OK with the list untouched stores -18 back unchanged, and the file mode, equal to the stored
    // one, is reported as unchanged.
    EXPECT_EQ(app.m_markerPos, -18);
    EXPECT_FALSE(result.fileSelectorChanged);
    EXPECT_FALSE(app.m_useFileselector);
    EXPECT_TRUE(app.m_showAsLUFS);
}

TEST_F(SettingsDialogTest, NineDbScaleOpensOnZeroAndOkKeepsTheMarker)
{
    Settings dialog(nullptr);
    Open(dialog);
    wxChoice* marker = Control<wxChoice>(dialog, ID_SETTINGS_MARKER_LEVEL);
    // -9 on the shifted scale is index 8, which that scale labels 0 dB.
    EXPECT_EQ(marker->GetSelection(), 8);
    EXPECT_EQ(marker->GetStringSelection(), "0 dB");

    Press(dialog, wxID_OK);
    ApplySettingsDialog(dialog, app);
    EXPECT_EQ(app.m_markerPos, -9);
    EXPECT_TRUE(app.m_offset9dB);
}

TEST_F(SettingsDialogTest, SwitchingTheNineDbScaleKeepsTheIndex)
{
    Settings dialog(nullptr);
    Open(dialog);
    wxChoice* marker = Control<wxChoice>(dialog, ID_SETTINGS_MARKER_LEVEL);

    ClickOffset9dB(dialog, false);
    // Unchecking rebuilds the list on the plain scale but keeps index 8, now labelled -9 dB; since
    // index 8 stands for -9 on both scales the stored level stays -9.
    EXPECT_EQ(marker->GetSelection(), 8);
    EXPECT_EQ(marker->GetStringSelection(), "-9 dB");
    EXPECT_EQ(marker->GetString(0), "-1 dB");

    Press(dialog, wxID_OK);
    ApplySettingsDialog(dialog, app);
    EXPECT_EQ(app.m_markerPos, -9);
    EXPECT_FALSE(app.m_offset9dB);
    int markerPos = 0;
    bool offset9dB = true;
    // The values checked here are the ones written to the configuration by OK, not only the
    // application's fields.
    EXPECT_EQ(app.m_config.GetInt(SETTINGS_GROUP, "MarkerPos", markerPos, false), -9);
    EXPECT_FALSE(app.m_config.GetBool(SETTINGS_GROUP, "Offset9dB", offset9dB, false));

    // And back: the other item under the same index, on the shifted scale.
    ClickOffset9dB(dialog, true);
    // Index 0 on the shifted scale is 8 dB; after switching back to plain the same index reads -1
    // dB.
    marker->SetSelection(0);
    ClickOffset9dB(dialog, false);
    EXPECT_EQ(marker->GetStringSelection(), "-1 dB");
}

TEST_F(SettingsDialogTest, MarkerOutsideTheListSelectsNothing)
{
    struct Case
    {
        int stored;
        bool offset9dB;
        int afterOk;
    };
    const Case cases[] = {
        {0, false, 0}, {-25, false, 0}, {5, true, -9}, {-30, true, -9}, {-24, true, -24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stored << (c.offset9dB ? " on +9 dB" : ""));
        app.m_markerPos = c.stored;
        app.m_offset9dB = c.offset9dB;
        Settings dialog(nullptr);
        Open(dialog);
        // Only -1 to -24 are in the list. An unlisted level leaves no selection, so OK stores what
        // empty text gives: 0 on the plain scale, -9 on the shifted one; -24 on the shifted scale
        // is listed at index 23 and kept.
        const bool listed = c.stored <= -1 && c.stored >= -24;
        EXPECT_EQ(Control<wxChoice>(dialog, ID_SETTINGS_MARKER_LEVEL)->GetSelection() != wxNOT_FOUND, listed);
        Press(dialog, wxID_OK);
        ApplySettingsDialog(dialog, app);
        EXPECT_EQ(app.m_markerPos, c.afterOk);
    }
}

TEST_F(SettingsDialogTest, OkWritesTheViewerKeysInOrder)
{
    Settings dialog(nullptr);
    Open(dialog);
    Control<wxChoice>(dialog, ID_SETTINGS_LUFS_MODE)->SetSelection(1);
    Press(dialog, wxID_OK);
    const SettingsResult result = ApplySettingsDialog(dialog, app);

    EXPECT_FALSE(result.fileSelectorChanged);
    // Exactly these keys in this order; changing the LUFS mode to index 1 shows up as ShowAsLUFS
    // 1.
    const std::vector<std::string> expected = {
        "LogPath String /srv/logs", "LogScale Bool 0",   "ShowMarker Bool 1",     "MarkerPos Int -9",
        "Offset9dB Bool 1",         "ShowAsLUFS Bool 1", "UseFileselector Bool 1", "Profile String none",
    };
    EXPECT_EQ(StoredKeys(), expected) << "no server key is ever written";
}

// The profile by name in the dialog, by key in the settings; a stored key no
// profile has opens as "None".
TEST_F(SettingsDialogTest, ProfileRoundTrips)
{
    struct Case
    {
        const char* stored;
        const char* shown;
        const char* chosen; // nullptr: OK without touching the choice
        const char* key;
    };
    // Each case gives the stored key, the name the choice opens on, the name picked before OK and
    // the key that must end up stored; an unknown or empty stored key opens on None and, left
    // untouched, is stored as none.
    const Case cases[] = {
        {"none", "None", "EBU R128", "ebu-r128"},
        {"atsc-a85", "ATSC A/85", nullptr, "atsc-a85"},
        {"ebu-r128-live", "EBU R128 live", "None", "none"},
        {"no-such-profile", "None", nullptr, "none"},
        {"", "None", "Streaming -16 LUFS", "streaming-16"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        app.m_profile = c.stored;
        Settings dialog(nullptr);
        Open(dialog);
        wxChoice* choice = Control<wxChoice>(dialog, ID_SETTINGS_PROFILE);
        // One choice item per profile, with None first.
        ASSERT_EQ(choice->GetCount(), LoudnessProfiles().size());
        EXPECT_EQ(choice->GetString(0), "None");
        EXPECT_EQ(choice->GetStringSelection(), c.shown);
        if (c.chosen)
        {
            ASSERT_TRUE(choice->SetStringSelection(c.chosen));
        }
        Press(dialog, wxID_OK);
        ApplySettingsDialog(dialog, app);
        EXPECT_EQ(app.m_profile, c.key);
        EXPECT_STREQ(app.Profile().key, c.key);
        wxString stored;
        EXPECT_EQ(app.m_config.GetString(SETTINGS_GROUP, "Profile", stored, false), c.key);
    }
}

TEST_F(SettingsDialogTest, FileModeChangeIsReported)
{
    Settings dialog(nullptr);
    Open(dialog);
    // SetUp stores the file selector as on, so picking mode 0 is a change that OK must report.
    Control<wxRadioBox>(dialog, ID_SETTINGS_FILE_MODE)->SetSelection(0);
    Press(dialog, wxID_OK);
    EXPECT_TRUE(ApplySettingsDialog(dialog, app).fileSelectorChanged);
    EXPECT_FALSE(app.m_useFileselector);
}

TEST_F(SettingsDialogTest, ChosenDirectoryIsStoredWithoutTrailingSeparator)
{
    Settings dialog(nullptr);
    Open(dialog);
    dialog.SetChosenLogPath("/media/usb/");
    // The control shows the path as chosen; the trailing separator is dropped only when OK applies
    // it.
    EXPECT_EQ(Control<wxTextCtrl>(dialog, ID_SETTINGS_LOGPATH)->GetValue(), "/media/usb/");
    Press(dialog, wxID_OK);
    ApplySettingsDialog(dialog, app);
    EXPECT_EQ(app.m_logPath, "/media/usb");
    wxString stored;
    EXPECT_EQ(app.m_config.GetString(SETTINGS_GROUP, "LogPath", stored, false), "/media/usb");
}

TEST_F(SettingsDialogTest, CancelTakesNothingFromTheControls)
{
    Settings dialog(nullptr);
    Open(dialog);
    Control<wxCheckBox>(dialog, ID_SETTINGS_LOGSCALE)->SetValue(true);
    Control<wxCheckBox>(dialog, ID_SETTINGS_SHOW_MARKER)->SetValue(false);
    Control<wxChoice>(dialog, ID_SETTINGS_MARKER_LEVEL)->SetSelection(0);
    Control<wxChoice>(dialog, ID_SETTINGS_LUFS_MODE)->SetSelection(1);
    Control<wxRadioBox>(dialog, ID_SETTINGS_FILE_MODE)->SetSelection(0);
    dialog.SetChosenLogPath("/tmp");
    Press(dialog, wxID_CANCEL);

    // After Cancel the members still hold what FillSettingsDialog gave them: the marker at -9 on
    // the shifted scale reads 0 dB and file mode 1 is the file selector that SetUp turned on.
    EXPECT_FALSE(dialog.m_logScale);
    EXPECT_TRUE(dialog.m_showMarker);
    EXPECT_EQ(dialog.m_markerText, "0 dB");
    EXPECT_EQ(dialog.m_lufsMode, 0);
    EXPECT_EQ(dialog.m_fileMode, 1);
}

} // namespace
