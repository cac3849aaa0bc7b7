// The recording server's settings dialog, beside the viewer's.

#include "app/Settings.h"
#include "server/ServerSettingsDialog.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>
#include <wx/xml/xml.h>

#include <string>
#include <vector>

namespace
{

// Tests the recording server's settings dialog: which rows each program shows, the text checks on
// ports and IPv4 addresses, and the round trip of a ServerSettings through the dialog and into the
// KvtConfig. The fixture fills a fresh dialog from fixed settings and calls InitDialog before each
// test. Tests then edit controls directly, send a button event with Press, and read the result
// from the dialog's members, the settings struct or the config's XML document. The order the tests
// keep is Fill, InitDialog, edits, Press(wxID_OK), then ApplyServerSettingsDialog. Nothing reaches
// the settings or the config before the Apply call.
constexpr int SERVER_ONLY[] = {ID_SETTINGS_IP,  ID_SETTINGS_IP_MODE,  ID_SETTINGS_PORT,  ID_SETTINGS_ACTIVE,
                               ID_SETTINGS_IP2, ID_SETTINGS_IP_MODE2, ID_SETTINGS_PORT2, ID_SETTINGS_ACTIVE2,
                               ID_SETTINGS_AUTORUN};
// Rows that the viewer's Settings dialog shows and the server's dialog hides.
constexpr int VIEWER_ONLY[] = {ID_SETTINGS_SHOW_MARKER, ID_SETTINGS_MARKER_LEVEL, ID_SETTINGS_LOGSCALE,
                               ID_SETTINGS_OFFSET9DB,   ID_SETTINGS_LUFS_MODE,    ID_SETTINGS_FILE_MODE,
                               ID_SETTINGS_PROFILE};
// Shown in both dialogs, including the standard OK and Cancel buttons.
constexpr int BOTH[] = {ID_SETTINGS_LOGPATH, ID_SETTINGS_LOGPATH_BUTTON, wxID_OK, wxID_CANCEL};

TEST(SettingsRowsOfEachProgram, ServerRowsOnlyInTheServer)
{
    // The viewer's dialog builds the server's rows and keeps them hidden.
    Settings viewer(nullptr);
    ServerSettingsDialog server(nullptr);
    for (const bool isServer : {false, true})
    {
        SCOPED_TRACE(isServer ? "server" : "viewer");
        // The cast gives both arms of the conditional one type, so either dialog binds to the same
        // reference.
        wxDialog& dialog = isServer ? static_cast<wxDialog&>(server) : viewer;
        // This counts a missing control the same as a hidden one. So the VIEWER_ONLY check passes
        // in the server dialog whether those rows are absent or only hidden.
        auto shown = [&](int id) {
            wxWindow* control = dialog.FindWindow(id);
            return control && control->IsShown();
        };
        for (int id : SERVER_ONLY)
        {
            // Existence is checked on its own here, because shown() alone cannot tell a missing
            // server row from a hidden one.
            EXPECT_NE(dialog.FindWindow(id), nullptr) << "id " << id;
            EXPECT_EQ(shown(id), isServer) << "id " << id;
        }
        for (int id : VIEWER_ONLY)
            EXPECT_EQ(shown(id), !isServer) << "id " << id;
        for (int id : BOTH)
            EXPECT_TRUE(shown(id)) << "id " << id;
    }
}

TEST(SettingsServerFields, PortsAndAddresses)
{
    struct Case
    {
        const char* text;
        bool port;
        bool address;
    };
    const Case cases[] = {
        {"1", true, false},           {"50001", true, false},      {"65535", true, false},
        {"0", false, false},          {"65536", false, false},     {"", false, false},
        {"-1", false, false},         {"5e3", false, false},       {"999999", false, false},
        {"127.0.0.1", false, true},   {"0.0.0.0", false, true},    {"255.255.255.255", false, true},
        {"256.1.1.1", false, false},  {"1.2.3", false, false},     {"1..2.3", false, false},
        {"1.2.3.4.", false, false},   {"01.2.3.4", false, false},  {"1.2.3.-4", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsPortText(c.text), c.port) << '"' << c.text << '"';
        EXPECT_EQ(IsIPv4Text(c.text), c.address) << '"' << c.text << '"';
    }
}

class ServerSettingsDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_settings.port = 50001;
        m_settings.ip = "0.0.0.0";
        m_settings.port2 = 50002;
        m_settings.ip2 = "10.0.0.5";
        m_settings.autoIP = true;
        m_settings.autoIP2 = false;
        m_settings.activeSet = 0;
        m_settings.logPath = "/srv/ldf";
        m_settings.autoRun = false;
        // Fill only loads the dialog. InitDialog then runs the wxWidgets transfer to the windows,
        // and the tests read the controls only after that.
        FillServerSettingsDialog(m_dialog, m_settings);
        m_dialog.InitDialog();
    }

    template <typename T>
    T* Control(int id)
    {
        // Gives null both for a missing id and for a control of another type. The failure is
        // recorded, but the null is still returned to the caller.
        T* control = dynamic_cast<T*>(m_dialog.FindWindow(id));
        EXPECT_NE(control, nullptr) << "id " << id;
        return control;
    }

    bool Enabled(int id)
    {
        // Sends update-UI events through the whole dialog first. That way an enable state that
        // depends on another control, such as the address field on its mode choice, is current
        // after a change like the one in OpensOnTheServerSettings.
        m_dialog.UpdateWindowUI(wxUPDATE_UI_RECURSE);
        return m_dialog.FindWindow(id)->IsEnabled();
    }

    void Press(int id)
    {
        wxWindow* button = m_dialog.FindWindow(id);
        ASSERT_NE(button, nullptr);
        // The event carries the button's id and the button as its object and is processed on the
        // button. Handlers bound on the dialog therefore receive it by propagation, as they would
        // from a click.
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // The keys of the group in file order, as "name type val"; a key with a
    // slash is the element path.
    std::vector<std::string> StoredKeys() const
    {
        std::vector<std::string> keys;
        const wxXmlNode* root = m_config.Document().GetRoot();
        // Every child of the root is taken as a group, and every child of a group as a key.
        for (const wxXmlNode* group = root ? root->GetChildren() : nullptr; group; group = group->GetNext())
            for (const wxXmlNode* key = group->GetChildren(); key; key = key->GetNext())
            {
                // A key element with a child is reported by its first child, and type and val are
                // read from that leaf. For example, "ActiveTCP/IPset Int 1" is an ActiveTCP
                // element holding IPset.
                const wxXmlNode* leaf = key->GetChildren() ? key->GetChildren() : key;
                const wxString name = leaf == key ? key->GetName() : key->GetName() + "/" + leaf->GetName();
                keys.push_back((name + " " + leaf->GetAttribute("type") + " " + leaf->GetAttribute("val")).utf8_string());
            }
        return keys;
    }

    ServerSettings m_settings;
    // gtest builds a new fixture for each test, so each test starts with an empty config.
    KvtConfig m_config;
    ServerSettingsDialog m_dialog{nullptr};
};

TEST_F(ServerSettingsDialogTest, OpensOnTheServerSettings)
{
    EXPECT_EQ(Control<wxTextCtrl>(ID_SETTINGS_IP)->GetValue(), "0.0.0.0");
    EXPECT_EQ(Control<wxTextCtrl>(ID_SETTINGS_PORT)->GetValue(), "50001");
    // "Auto" comes from autoIP true and "Manual" from autoIP2 false.
    EXPECT_EQ(Control<wxChoice>(ID_SETTINGS_IP_MODE)->GetStringSelection(), "Auto");
    EXPECT_EQ(Control<wxTextCtrl>(ID_SETTINGS_IP2)->GetValue(), "10.0.0.5");
    EXPECT_EQ(Control<wxTextCtrl>(ID_SETTINGS_PORT2)->GetValue(), "50002");
    EXPECT_EQ(Control<wxChoice>(ID_SETTINGS_IP_MODE2)->GetStringSelection(), "Manual");
    // activeSet 0 selects the first radio button.
    EXPECT_TRUE(Control<wxRadioButton>(ID_SETTINGS_ACTIVE)->GetValue());
    EXPECT_FALSE(Control<wxRadioButton>(ID_SETTINGS_ACTIVE2)->GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(ID_SETTINGS_AUTORUN)->GetValue());
    EXPECT_EQ(Control<wxTextCtrl>(ID_SETTINGS_LOGPATH)->GetValue(), "/srv/ldf");
    // An address is typed only for "Manual".
    EXPECT_FALSE(Enabled(ID_SETTINGS_IP));
    EXPECT_TRUE(Enabled(ID_SETTINGS_IP2));
    // Index 1 is "Manual", the entry the second mode choice shows for autoIP2 false.
    Control<wxChoice>(ID_SETTINGS_IP_MODE)->SetSelection(1);
    EXPECT_TRUE(Enabled(ID_SETTINGS_IP));
}

TEST_F(ServerSettingsDialogTest, FieldsRefuseWhatCannotBeListenedOn)
{
    struct Case
    {
        int id;
        const char* good;
        const char* bad;
    };
    const Case cases[] = {
        {ID_SETTINGS_IP, "192.168.1.20", "192.168.1"}, {ID_SETTINGS_PORT, "50001", "70000"},
        {ID_SETTINGS_IP2, "10.0.0.5", "10.0.0.256"},   {ID_SETTINGS_PORT2, "1", "0"},
    };
    for (const Case& c : cases)
    {
        auto* validator = dynamic_cast<wxTextValidator*>(m_dialog.FindWindow(c.id)->GetValidator());
        ASSERT_NE(validator, nullptr) << "id " << c.id;
        // IsValid returns an empty message for good text and a non-empty one for bad text.
        EXPECT_TRUE(validator->IsValid(c.good).empty()) << "id " << c.id << " " << c.good;
        EXPECT_FALSE(validator->IsValid(c.bad).empty()) << "id " << c.id << " " << c.bad;
        // "1a" is refused in all four fields, address and port alike.
        EXPECT_FALSE(validator->IsValid("1a").empty()) << "id " << c.id << ": the numeric filter";
    }
}

TEST_F(ServerSettingsDialogTest, OkWritesTheServerKeysInOrder)
{
    Control<wxChoice>(ID_SETTINGS_IP_MODE)->SetSelection(1);
    Control<wxTextCtrl>(ID_SETTINGS_IP)->ChangeValue("192.168.1.20");
    Control<wxTextCtrl>(ID_SETTINGS_PORT2)->ChangeValue("50010");
    Control<wxRadioButton>(ID_SETTINGS_ACTIVE2)->SetValue(true);
    Control<wxCheckBox>(ID_SETTINGS_AUTORUN)->SetValue(true);
    // The trailing slash is stripped when the value is stored, as the logPath check below shows.
    m_dialog.SetChosenLogPath("/media/usb/");
    Press(wxID_OK);
    ApplyServerSettingsDialog(m_dialog, m_settings, m_config);

    EXPECT_EQ(m_settings.ListenAddress(), "10.0.0.5");
    EXPECT_EQ(m_settings.ListenPort(), 50010);
    EXPECT_FALSE(m_settings.autoIP);
    EXPECT_EQ(m_settings.ip, "192.168.1.20");
    EXPECT_TRUE(m_settings.autoRun);
    EXPECT_EQ(m_settings.logPath, "/media/usb");
    // Nine keys in a fixed order. Port keeps 50001 because it was not edited. ActiveTCP/IPset is
    // written as 1 because the active set moved from 0.
    const std::vector<std::string> expected = {
        "Port Int 50001",    "IP String 192.168.1.20", "Port2 Int 50010",          "IP2 String 10.0.0.5",
        "ActiveTCP/IPset Int 1", "AutoIP Bool 0",      "AutoIP2 Bool 0",           "LogPath String /media/usb",
        "AutoRun Bool 1",
    };
    EXPECT_EQ(StoredKeys(), expected);
}

TEST_F(ServerSettingsDialogTest, TheActiveSetIsWrittenOnlyWhenChanged)
{
    // The set shown came from the command line for this run.
    m_settings.activeSet = 1;
    FillServerSettingsDialog(m_dialog, m_settings);
    m_dialog.InitDialog();
    EXPECT_TRUE(Control<wxRadioButton>(ID_SETTINGS_ACTIVE2)->GetValue());
    Press(wxID_OK);
    ApplyServerSettingsDialog(m_dialog, m_settings, m_config);
    // activeSet was already 1 when the dialog opened, so OK leaves it at 1.
    EXPECT_EQ(m_settings.activeSet, 1);
    int stored = -1;
    // Getting back the -1 passed in shows that no ActiveTCP/IPset key is stored.
    EXPECT_EQ(m_config.GetInt("Internal", "ActiveTCP/IPset", stored, false), -1) << "not written";
    // The nine keys of OkWritesTheServerKeysInOrder, minus the active set.
    EXPECT_EQ(StoredKeys().size(), 8u);
}

TEST_F(ServerSettingsDialogTest, CancelTakesNothingFromTheControls)
{
    Control<wxTextCtrl>(ID_SETTINGS_PORT)->ChangeValue("4000");
    Control<wxChoice>(ID_SETTINGS_IP_MODE2)->SetSelection(0);
    Control<wxRadioButton>(ID_SETTINGS_ACTIVE2)->SetValue(true);
    Control<wxCheckBox>(ID_SETTINGS_AUTORUN)->SetValue(true);
    Press(wxID_CANCEL);
    // The dialog's members keep the values Fill gave them: port 50001, the manual mode index 1,
    // set 0 and autorun off.
    EXPECT_EQ(m_dialog.m_portText, "50001");
    EXPECT_EQ(m_dialog.m_ipMode2, 1);
    EXPECT_EQ(m_dialog.m_activeSet, 0);
    EXPECT_FALSE(m_dialog.m_autoRun);
}

TEST_F(ServerSettingsDialogTest, AlarmAndWebKeysAreCheckedAsSetChecksThem)
{
    m_settings.silenceSeconds = 30;
    m_settings.webPort = 8080;
    FillServerSettingsDialog(m_dialog, m_settings);
    m_dialog.InitDialog();
    // KeyText looks up the text field that edits one config key by name, and gives null for a key
    // the dialog has no field for.
    ASSERT_NE(m_dialog.KeyText("SilenceSeconds"), nullptr);
    EXPECT_EQ(m_dialog.KeyText("SilenceSeconds")->GetValue(), "30");
    EXPECT_EQ(m_dialog.KeyText("WebPort")->GetValue(), "8080");
    EXPECT_EQ(m_dialog.KeyText("SecretHash"), nullptr) << "stored by --set-secret only";

    std::vector<wxString> errors;
    // Collects messages here instead of showing them, so the test can compare their text.
    m_dialog.m_showError = [&](const wxString& text) { errors.push_back(text); };
    m_dialog.KeyText("SilenceSeconds")->ChangeValue("soon");
    Press(wxID_OK);
    ASSERT_EQ(errors.size(), 1u);
    wxString expected;
    KvtConfig scratch;
    // SetServerKey on a scratch config fails for "soon" and fills in the message. The dialog's one
    // error must match that text word for word.
    ASSERT_FALSE(SetServerKey(scratch, "SilenceSeconds", "soon", expected));
    EXPECT_EQ(errors[0], expected);

    m_dialog.KeyText("SilenceSeconds")->ChangeValue("12");
    m_dialog.KeyText("WebPort")->ChangeValue("0");
    Press(wxID_OK);
    // A web port of 0 is accepted, so the count of errors stays at one.
    EXPECT_EQ(errors.size(), 1u);
    const std::vector<wxString> changed = ApplyServerSettingsDialog(m_dialog, m_settings, m_config);
    // The names of the changed keys come back in this order, WebPort before SilenceSeconds.
    EXPECT_EQ(changed, (std::vector<wxString>{"WebPort", "SilenceSeconds"}));
    EXPECT_EQ(m_settings.silenceSeconds, 12);
    EXPECT_EQ(m_settings.webPort, 0);
    int stored = -1;
    EXPECT_EQ(m_config.GetInt("Internal", "SilenceSeconds", stored, false), 12);
    EXPECT_EQ(m_settings.logPath, "/srv/ldf") << "the settings read back keep the dialog's";
}

} // namespace
