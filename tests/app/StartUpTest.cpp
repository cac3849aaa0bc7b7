// Start-up and shutdown of the application object, run as in the program:
// OnInit shows the viewer modally; a timer closes it as the operator would.

#include "TestFiles.h"
#include "app/MuraServerApp.h"
#include "core/Compliance.h"
#include "viewer/MuraViewerDlg.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>

#include <vector>

namespace {

// Closes the modal viewer as soon as it shows, noting what it saw.
class ViewerCloser : public wxTimer
{
public:
    // Runs inside the modal loop that OnInit's ShowModal starts; EndModal makes that ShowModal
    // return, so OnInit can finish. What the viewer was built with is copied before it closes.
    void Notify() override
    {
        for (wxWindow* w : wxTopLevelWindows)
        {
            auto* viewer = dynamic_cast<MuraViewerDlg*>(w);
            if (viewer && viewer->IsModal())
            {
                ++m_closed;
                m_id = viewer->GetId();
                m_style = viewer->GetWindowStyleFlag();
                m_logDir = viewer->m_logDir;
                viewer->EndModal(wxID_CANCEL);
            }
        }
    }
    int m_closed = 0;
    int m_id = 0;
    long m_style = 0;
    wxString m_logDir;
};

// Runs OnInit with the given command-line arguments and a fresh store.
bool RunOnce(const std::vector<const char*>& args, ViewerCloser& closer)
{
    MuraServerApp& app = wxGetApp();
    // A fresh configuration and defaults make each run start only from what the stored file holds.
    app.m_config = KvtConfig(wxString());
    app.SetDefaults();
    std::vector<char*> argv{const_cast<char*>("ldfviewer")};
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // argc leaves out the terminating null that argv.Init expects at the end of the array.
    app.argc = static_cast<int>(argv.size()) - 1;
    app.argv.Init(app.argc, argv.data());
    // The timer must be running before OnInit, which blocks in the modal viewer; each tick closes
    // any modal viewer, and it is stopped once OnInit returns.
    closer.Start(20);
    const bool result = app.OnInit();
    closer.Stop();
    return result;
}

wxString ProgramDir()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

// The stored file lies under the given directory in a folder named after the executable, with the
// same name and a .kvtc extension.
wxString ConfigFile(const TempDir& dir)
{
    const wxString name = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName();
    return dir.Path() + "/" + name + "/" + name + ".kvtc";
}

std::vector<wxString> ChildNames(const wxXmlNode* node)
{
    std::vector<wxString> names;
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext())
        names.push_back(c->GetName());
    return names;
}

} // namespace

TEST(StartUp, FirstRunSavesEveryKeyOnceTheViewerCloses)
{
    TempDir dir;
    ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
    ViewerCloser closer;

    MuraServerApp::s_viewerClosed = false;
    // OnInit returning false means the program ends when the viewer closes instead of entering a
    // main loop.
    EXPECT_FALSE(RunOnce({}, closer)) << "OnInit must end the program";
    EXPECT_TRUE(MuraServerApp::s_viewerClosed) << "a closed viewer is a program that ends well";
    EXPECT_EQ(closer.m_closed, 1);
    EXPECT_EQ(closer.m_id, 10005);
    EXPECT_EQ(closer.m_style & wxMINIMIZE_BOX, 0);
    EXPECT_NE(closer.m_style & wxMAXIMIZE_BOX, 0);
    // Without a stored log path the viewer looks in the program's own folder.
    EXPECT_EQ(closer.m_logDir, ProgramDir());

    KvtConfig stored{wxString()};
    // The file is read compressed, as the application wrote it.
    stored.SetCompressed(true);
    ASSERT_TRUE(stored.Load(ConfigFile(dir)));
    const wxXmlNode* group = stored.Document().GetRoot()->GetChildren();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetName(), "Internal");
    // Keys in the order they are first written, including the last two, which the viewer reads
    // while it is built.
    const std::vector<wxString> expected{"Port", "IP", "Port2", "IP2", "ActiveTCP", "LogPath",
                                         "RangeStart", "RangeEnd", "LogScale", "ShowMarker",
                                         "Offset9dB", "AutoIP", "AutoIP2", "MarkerPos",
                                         "ShowAsLUFS", "Profile", "UseFileselector", "AutoRun",
                                         "IrtAverage"}; // read by the viewer as it is built
    EXPECT_EQ(ChildNames(group), expected);

    // A slash in a key marks nesting: ActiveTCP/IPset is an IPset node inside an ActiveTCP node.
    struct { const char* key; const char* type; wxString val; } const keys[] = {
        {"Port", "Int", "50001"},        {"IP", "String", "0.0.0.0"},
        {"Port2", "Int", "50002"},       {"IP2", "String", "0.0.0.0"},
        {"ActiveTCP/IPset", "Int", "0"}, {"LogPath", "String", ProgramDir()},
        {"RangeStart", "Int", "0"},      {"RangeEnd", "Int", "180"},
        {"LogScale", "Bool", "0"},       {"ShowMarker", "Bool", "1"},
        {"Offset9dB", "Bool", "1"},      {"AutoIP", "Bool", "1"},
        {"AutoIP2", "Bool", "1"},        {"MarkerPos", "Int", "-9"},
        {"ShowAsLUFS", "Bool", "0"},     {"Profile", "String", "none"},
        {"UseFileselector", "Bool", "1"},
        {"AutoRun", "Bool", "0"},        {"IrtAverage", "Int", "0"},
    };
    for (const auto& k : keys)
    {
        const wxXmlNode* node = group;
        for (const wxString& part : wxSplit(k.key, '/'))
        {
            node = node->GetChildren();
            // At each level the siblings are searched by name before descending.
            while (node && node->GetName() != part)
                node = node->GetNext();
            ASSERT_NE(node, nullptr) << k.key;
        }
        EXPECT_EQ(node->GetAttribute("type"), k.type) << k.key;
        EXPECT_EQ(node->GetAttribute("val"), k.val) << k.key;
    }
}

TEST(StartUp, StoredValuesWinAndTheArgumentOnlyChangesTheRun)
{
    TempDir dir;
    ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
    ViewerCloser closer;
    RunOnce({}, closer);

    KvtConfig edit{wxString()};
    edit.SetCompressed(true);
    ASSERT_TRUE(edit.Load(ConfigFile(dir)));
    // The stored file is edited between two runs, so the second must read these values.
    edit.SetInt("Internal", "Port", 4711);
    edit.SetString("Internal", "LogPath", "/srv/logs");
    edit.SetBool("Internal", "Offset9dB", false);
    ASSERT_TRUE(edit.Save(ConfigFile(dir)));

    RunOnce({"1"}, closer);
    const MuraServerApp& app = wxGetApp();
    EXPECT_EQ(app.m_port, 4711);
    EXPECT_EQ(app.m_logPath, "/srv/logs");
    EXPECT_EQ(closer.m_logDir, "/srv/logs");
    EXPECT_FALSE(app.m_offset9dB);
    // The argument 1 changes the active set for this run only; the file keeps 0.
    EXPECT_EQ(app.m_activeSet, 1);

    KvtConfig after{wxString()};
    after.SetCompressed(true);
    ASSERT_TRUE(after.Load(ConfigFile(dir)));
    int storedSet = -1;
    EXPECT_EQ(after.GetInt("Internal", "ActiveTCP/IPset", storedSet, false), 0)
        << "the command-line set is not written back";
}

// A stored file that cannot be read (one byte cut off): the viewer runs on
// its defaults and leaves the file exactly as it was when it closes.
TEST(StartUp, UnreadableConfigurationIsNeverWrittenOver)
{
    TempDir dir;
    ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
    ViewerCloser closer;
    RunOnce({}, closer);
    KvtConfig edit{wxString()};
    edit.SetCompressed(true);
    ASSERT_TRUE(edit.Load(ConfigFile(dir)));
    edit.SetInt("Internal", "Port", 4711);
    ASSERT_TRUE(edit.Save(ConfigFile(dir)));
    std::vector<unsigned char> damaged = ReadBytes(ConfigFile(dir));
    // Cutting the last byte makes the file fail to load.
    damaged.pop_back();
    WriteBytes(ConfigFile(dir), damaged);

    MuraServerApp::s_viewerClosed = false;
    EXPECT_FALSE(RunOnce({}, closer));
    EXPECT_TRUE(MuraServerApp::s_viewerClosed);
    MuraServerApp& app = wxGetApp();
    // The port falls back to the default, not the 4711 written before the damage.
    EXPECT_EQ(app.m_port, 50001);
    EXPECT_EQ(app.m_config.GetLoadResult(), KvtConfig::Unreadable);
    app.SaveSettings(); // what OnExit does
    // Saving after an unreadable load leaves the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(ConfigFile(dir)), damaged);
}

// The profile key as stored is the profile of the run; one no profile has
// is kept in the file but reads as "None".
TEST(StartUp, StoredProfileIsReadAndAnUnknownOneIsNone)
{
    TempDir dir;
    ScopedEnv env("XDG_CONFIG_HOME", dir.Path());
    ViewerCloser closer;
    RunOnce({}, closer);
    // Stored keys match regardless of case, so ATSC-A85 gives atsc-a85; unknown or empty ones give
    // none, and the file keeps the text as it was written.
    const struct { const char* stored; const char* profile; } cases[] = {
        {"ebu-r128", "ebu-r128"}, {"ATSC-A85", "atsc-a85"}, {"retired-profile", "none"}, {"", "none"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        KvtConfig edit{wxString()};
        edit.SetCompressed(true);
        ASSERT_TRUE(edit.Load(ConfigFile(dir)));
        edit.SetString("Internal", "Profile", c.stored);
        ASSERT_TRUE(edit.Save(ConfigFile(dir)));

        RunOnce({}, closer);
        EXPECT_STREQ(wxGetApp().Profile().key, c.profile);
        KvtConfig after{wxString()};
        after.SetCompressed(true);
        ASSERT_TRUE(after.Load(ConfigFile(dir)));
        wxString stored;
        EXPECT_EQ(after.GetString("Internal", "Profile", stored, false), c.stored);
    }
}

TEST(StartUp, CommandLineArgumentTakesOnlyZeroOrOne)
{
    // Leading blanks are skipped and trailing text is ignored, so " 1" and "1abc" give 1; text
    // with no number, including empty text, gives 0; any number other than 0 or 1 gives -1.
    const struct { const char* arg; int set; } cases[] = {
        {"1", 1}, {"0", 0}, {"abc", 0}, {"2", -1}, {"-1", -1}, {"1abc", 1}, {"", 0}, {" 1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineSet(c.arg), c.set) << "argument '" << c.arg << "'";
}

TEST(StartUp, TypeColoursFollowTheTypeCode)
{
    const MuraServerApp& app = wxGetApp();
    EXPECT_EQ(app.m_typeColours[0], wxColour(255, 0, 0));
    // Some type codes share a colour: 1 with 2, and 4 with 6.
    EXPECT_EQ(app.m_typeColours[1], app.m_typeColours[2]);
    EXPECT_EQ(app.m_typeColours[4], wxColour(0, 255, 255));
    EXPECT_EQ(app.m_typeColours[4], app.m_typeColours[6]);
    EXPECT_EQ(app.m_typeColours[15], wxColour(128, 64, 0));
}
