// The viewer installed: its log directory in the shared data folder, a stored
// one over it, and log files handed over on the command line.

#include "TestFiles.h"
#include "app/GivenFiles.h"
#include "app/MuraServerApp.h"
#include "app/Settings.h"
#include "config/ProgramPaths.h"
#include "logfile/LogFixtures.h"
#include "viewer/MuraViewerDlg.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <memory>

namespace {

class InstalledViewerTest : public ::testing::Test
{
protected:
    // Each test gets its own configuration and data folders inside the temporary root, so settings
    // are read and written there and not in the user's home.
    void SetUp() override
    {
        m_configEnv = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", m_root.File("config"));
        m_dataEnv = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_root.File("data"));
        wxMkdir(m_root.File("usr-bin"));
        MuraServerApp& app = wxGetApp();
        // A fresh configuration replaces whatever an earlier test left on the shared application
        // object before SetDefaults fills its fields.
        app.m_config = KvtConfig(wxString());
        app.SetDefaults();
        // A program folder without the build tree's marker, as an install leaves it.
        app.m_config.SetAppPath(m_root.File("usr-bin") + "/ldfviewer");
        app.m_config.SetCompressed(true);
    }
    void TearDown() override
    {
        // The viewer is created with new and no parent, so the fixture must destroy it.
        if (m_viewer)
            m_viewer->Destroy();
        // The application object outlives this test, so its configuration and defaults are reset
        // for the next one.
        wxGetApp().m_config = KvtConfig(wxString());
        wxGetApp().SetDefaults();
    }

    // Declared before the two ScopedEnv members, the root is destroyed after them: the variables
    // are restored first, then the folder is removed.
    TempDir m_root;
    std::unique_ptr<ScopedEnv> m_configEnv;
    std::unique_ptr<ScopedEnv> m_dataEnv;
    MuraViewerDlg* m_viewer = nullptr;
};

} // namespace

TEST_F(InstalledViewerTest, LogsIntoTheSharedFolderMadeOnFirstUseUnlessOneIsStored)
{
    MuraServerApp& app = wxGetApp();
    const wxString shared = m_root.File("data") + "/" + SHARED_DATA_NAME + "/logs";
    // The folder must be absent beforehand so the test shows that LoadSettings creates it.
    ASSERT_FALSE(wxDirExists(shared));
    app.LoadSettings();
    EXPECT_EQ(app.m_logPath, shared);
    EXPECT_TRUE(wxDirExists(shared));

    app.m_config.SetString(SETTINGS_GROUP, "LogPath", "/srv/loudness");
    ASSERT_TRUE(app.m_config.Save(wxString()));
    // A new configuration object, set up as in SetUp, makes LoadSettings take the stored path from
    // the saved file and not from values still in memory.
    app.m_config = KvtConfig(wxString());
    app.m_config.SetAppPath(m_root.File("usr-bin") + "/ldfviewer");
    app.m_config.SetCompressed(true);
    app.LoadSettings();
    EXPECT_EQ(app.m_logPath, "/srv/loudness");
}

TEST_F(InstalledViewerTest, FilesOnTheCommandLineAreListedAndTheFirstIsPlotted)
{
    logtest::LogLayout layout;
    logtest::LogRecords records;
    for (int s = 0; s < 30; ++s)
        records.emplace_back(logtest::At(8, 30, s), "-12.5;-23.0");
    const wxString first = m_root.File("Studio1_2010-03-01_08-30-00.ldf");
    const wxString second = m_root.File("Studio1_2010-03-01_09-00-00.ldf");
    logtest::WriteLogFile(first, layout, records);
    logtest::WriteLogFile(second, layout, records);

    wxArrayString args;
    // Given as on a command line: the set number, a file that does not exist and a folder must all
    // be dropped, leaving the two log files in the order given.
    for (const wxString& a : {wxString("1"), first, m_root.File("missing.ldf"), m_root.Path(), second})
        args.Add(a);
    const wxArrayString files = GivenFiles(args);
    ASSERT_EQ(files.size(), 2u) << "the set, a missing file and a folder are no files to show";

    MuraServerApp& app = wxGetApp();
    app.m_useFileselector = false;
    app.m_logPath = m_root.File("logs");
    m_viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, "Loudness Viewer", wxDefaultPosition,
                                 wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX);
    m_viewer->m_logDir = app.m_logPath;
    std::vector<wxString> errors;
    // Errors are collected instead of shown in a message box, which would block the run.
    m_viewer->m_showError = [&errors](const wxString& message) { errors.push_back(message); };
    // The dialog is initialised before the files are handed over so its controls exist and are
    // filled.
    m_viewer->InitDialog();

    ShowGivenFiles(*m_viewer, files);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(m_viewer->m_fileList->GetCount(), 2u);
    EXPECT_EQ(m_viewer->m_fileList->GetString(0), first);
    EXPECT_EQ(m_viewer->m_fileList->GetString(1), second);
    // Only the first given file is plotted, so plot 1 holds exactly one entry.
    ASSERT_EQ(m_viewer->PlotFiles(1)->GetCount(), 1u);
    EXPECT_EQ(m_viewer->PlottedPath(1, 0), first);
    EXPECT_FALSE(m_viewer->m_fileInfo->GetLabel().empty());

    wxString stored;
    // The stored LogPath key must stay empty even though the viewer was pointed at other files.
    app.m_config.GetString(SETTINGS_GROUP, "LogPath", stored, false);
    EXPECT_TRUE(stored.empty()) << "opening files from outside moves no stored log directory: " << stored;

    // The settings dialog offers the stored mode, not the one of this run.
    Settings dialog;
    // The dialog is filled from the application after the files were shown, so the mode it offers
    // can be compared with the one set for this run.
    FillSettingsDialog(dialog, app);
    EXPECT_EQ(dialog.m_fileMode, 0);
    EXPECT_TRUE(app.m_useFileselector);
}
