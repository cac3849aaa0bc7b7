#pragma once
// The viewer's tests start from the application as on a first run: its
// defaults, its settings stored in a temporary folder and its logs in another.

#include "TestFiles.h"
#include "app/MuraServerApp.h"
#include "viewer/MuraViewerDlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class ViewerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MuraServerApp& app = wxGetApp();
        app.m_config = KvtConfig(wxString());
        app.SetDefaults();
        app.m_logPath = m_logs.Path();
        m_env = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", m_config.Path());
    }
    void TearDown() override
    {
        if (m_viewer)
            m_viewer->Destroy();
        wxGetApp().SetDefaults();
    }

    TempDir m_logs;
    TempDir m_config;
    std::unique_ptr<ScopedEnv> m_env;
    // Made by the test or its fixture, destroyed here.
    MuraViewerDlg* m_viewer = nullptr;
    std::vector<wxString> m_errors;
};
