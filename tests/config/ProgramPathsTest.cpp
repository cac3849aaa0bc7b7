// Where the programs keep their log files: the build tree's own folder, the
// shared data folder once installed, and a stored "LogPath" over both.

#include "TestFiles.h"
#include "config/KvtConfig.h"
#include "config/ProgramPaths.h"
#include "recorder/ServerSettings.h"
#include "LdfMeter.h"
#include "LdfTool.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <regex>
#include <sstream>

namespace
{

// A program folder as the build leaves it, or as an install does.
wxString ProgramFolder(const TempDir& root, const wxString& name, bool marked)
{
    // Each program folder sits directly under the test's temporary root, so its name alone keeps
    // the build and the install cases apart.
    const wxString dir = root.File(name);
    wxMkdir(dir);
    // The marker file is what tells a build folder from an installed one: the cases below expect
    // the marked folder to keep its logs and the unmarked one to use the shared folder.
    if (marked)
        WriteBytes(dir + "/" + BUILD_TREE_MARKER, {'x'});
    return dir;
}

} // namespace

TEST(ProgramPaths, TheBuildTreeKeepsTheProgramFolderAndAnInstallTheSharedOne)
{
    TempDir root;
    // The data home is pointed into the temporary root so the shared log folder can be spelled out
    // exactly and nothing is written under the real data home.
    ScopedEnv data("XDG_DATA_HOME", root.File("data"));
    const wxString shared = root.File("data") + "/" + SHARED_DATA_NAME + "/logs";
    // ASSERT rather than EXPECT, since every installed case below compares against this same path.
    ASSERT_EQ(SharedLogDir(), shared);

    const wxString build = ProgramFolder(root, "build-bin", true);
    const wxString installed = ProgramFolder(root, "usr-bin", false);
    // Each case gives an executable path, whether its folder counts as installed, and the log
    // folder it must get.
    const struct
    {
        wxString exe;
        bool installed;
        wxString logDir;
    } cases[] = {
        {build + "/ldfviewer", false, build},
        {installed + "/ldfviewer", true, shared},
        {root.File("missing") + "/ldfserver", true, shared},
        {"ldfmeter", true, shared}, // no folder at all
        {"", true, shared},         // the path could not be found out
    };
    for (const auto& c : cases)
    {
        // GetPath keeps only the folder part, which is empty for a bare "ldfmeter" and for "", and
        // both of those count as installed.
        EXPECT_EQ(IsInstalledProgramDir(wxFileName(c.exe).GetPath()), c.installed) << c.exe;
        EXPECT_EQ(DefaultLogDir(c.exe), c.logDir) << c.exe;
    }
}

TEST(ProgramPaths, TheTestsRunFromAMarkedBuildTree)
{
    // The build writes the marker; without it scripts/run would log into ~/.local.
    const wxString exe = wxStandardPaths::Get().GetExecutablePath();
    // The test binary itself must count as not installed, so its logs stay next to it.
    EXPECT_FALSE(IsInstalledProgramDir(wxFileName(exe).GetPath())) << exe;
    EXPECT_EQ(DefaultLogDir(exe), wxFileName(exe).GetPath());
}

TEST(ProgramPaths, TheSharedFolderFollowsTheDataHomeOrFallsBackToTheHome)
{
    TempDir home;
    // HOME goes to a temporary folder, so the fallback below is predictable and nothing lands in
    // the real home.
    ScopedEnv homeEnv("HOME", home.Path());
    const wxString fallback = home.Path() + "/.local/share/" + SHARED_DATA_NAME + "/logs";
    const struct
    {
        wxString dataHome;
        wxString expected;
    } cases[] = {
        {"/srv/data", wxString("/srv/data/") + SHARED_DATA_NAME + "/logs"},
        {"/srv/data/", wxString("/srv/data/") + SHARED_DATA_NAME + "/logs"},
        {"", fallback},                // unset counts the same
        {"relative/data", fallback},   // only absolute paths count
    };
    for (const auto& c : cases)
    {
        // The trailing slash in "/srv/data/" must not give a doubled separator: both spellings
        // expect the same folder.
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(SharedLogDir(), c.expected) << "XDG_DATA_HOME=" << c.dataHome;
    }
}

TEST(ProgramPaths, OnlyTheSharedFolderIsCreated)
{
    TempDir root;
    ScopedEnv data("XDG_DATA_HOME", root.File("data"));
    const wxString chosen = root.File("chosen");
    // PrepareLogDir reports success for a folder that does not exist yet without creating it.
    EXPECT_TRUE(PrepareLogDir(chosen));
    EXPECT_FALSE(wxDirExists(chosen)) << "a folder the operator chose is left alone";

    EXPECT_TRUE(PrepareLogDir(SharedLogDir()));
    EXPECT_TRUE(wxDirExists(SharedLogDir()));
    // A folder that already exists is still a success.
    EXPECT_TRUE(PrepareLogDir(SharedLogDir())) << "a second time finds it";

    WriteBytes(root.File("file"), {'x'});
    // With the data home set to a regular file, SharedLogDir now lies below that file, so creating
    // it must fail and PrepareLogDir returns false.
    ScopedEnv blocked("XDG_DATA_HOME", root.File("file"));
    EXPECT_FALSE(PrepareLogDir(SharedLogDir())) << "below a file no folder can be made";
}

TEST(ProgramPaths, AStoredLogPathWinsOverTheServersDefault)
{
    // Two separate configs are used, so the LogPath written by the first load cannot reach the
    // second.
    KvtConfig fresh{wxString()};
    ServerSettings first;
    LoadServerSettings(fresh, "/shared/logs", -1, first);
    EXPECT_EQ(first.logPath, "/shared/logs");
    wxString written;
    // With nothing stored, the default is written back under Internal/LogPath as well as used.
    EXPECT_EQ(fresh.GetString("Internal", "LogPath", written, false), "/shared/logs");

    KvtConfig stored{wxString()};
    // A value stored before loading overrides the default passed to LoadServerSettings.
    stored.SetString("Internal", "LogPath", "/srv/loudness");
    ServerSettings second;
    LoadServerSettings(stored, "/shared/logs", -1, second);
    EXPECT_EQ(second.logPath, "/srv/loudness");
}

TEST(ProgramPaths, TheCommandLineProgramsTellTheOneVersion)
{
    // The version must be two or three dot-separated numbers, such as "3.1" or "3.1.4".
    EXPECT_TRUE(std::regex_match(ProgramVersion(), std::regex(R"(\d+\.\d+(\.\d+)?)"))) << ProgramVersion();
    std::ostringstream toolOut, toolErr, meterOut, meterErr;
    // RunLdfMeter takes an input stream; an empty one is enough for --version.
    std::istringstream noInput;
    EXPECT_EQ(RunLdfTool({"--version"}, toolOut, toolErr), 0);
    // The output is exactly the program name, one space, the shared version and a newline, with
    // the exit code 0.
    EXPECT_EQ(toolOut.str(), std::string("ldftool ") + ProgramVersion() + "\n");
    EXPECT_EQ(RunLdfMeter({"--version"}, noInput, meterOut, meterErr), 0);
    EXPECT_EQ(meterOut.str(), std::string("ldfmeter ") + ProgramVersion() + "\n");
}
