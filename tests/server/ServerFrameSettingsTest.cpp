// The server window on a configuration that holds a value the server does
// not take: as with a file it cannot read, it says why and never listens.

#include "TestFiles.h"
#include "server/ServerFrame.h"
#include "server/ServerIds.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <functional>

// Each case saves a compressed configuration with AutoRun on and one value the server refuses,
// then loads it as the window would. The window must not listen, must disable Start and Settings,
// and must show the problem in its status and log. It must also leave the file byte for byte as it
// was.
TEST(ServerFrameSettings, AStoredValueTheServerRefusesKeepsItFromListening)
{
    const struct
    {
        const char* name;
        // store writes the refused value; problem is the text expected in both the status and the
        // log.
        std::function<void(KvtConfig&)> store;
        const char* problem;
    } cases[] = {
        {"a timeout of 0", [](KvtConfig& c) { c.SetInt("Internal", "IdleTimeout", 0); },
         "IdleTimeout needs a whole number of seconds, 1 or more, got '0'"},
        {"a port stored as text", [](KvtConfig& c) { c.SetString("Internal", "Port", "abc"); },
         "Port needs a port number from 1 to 65535, got 'abc'"},
    };
    // Keeps an event loop active for the frame's windows throughout.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString file = dir.File("ldfserver.kvtc");
        {
            KvtConfig stored;
            stored.SetCompressed(true);
            stored.SetBool("Internal", "AutoRun", true);
            c.store(stored);
            ASSERT_TRUE(stored.Save(file));
        }
        // Kept to check that the file is unchanged once the frame is gone.
        const std::vector<unsigned char> bytes = ReadBytes(file);
        KvtConfig config;
        config.SetCompressed(true);
        ASSERT_TRUE(config.Load(file));
        ServerSettings settings;
        LoadServerSettings(config, dir.Path(), -1, settings);
        // AutoRun still loads despite the bad value, so not listening is the frame's refusal, not
        // AutoRun being off.
        ASSERT_TRUE(settings.autoRun);
        // Should it listen after all, then on ports of no consequence.
        settings.port = 0;
        settings.webPort = 0;

        auto* frame = new ServerFrame(nullptr, config, settings);
        frame->Show();
        // One Poll gives the frame its chance to start; it must be neither starting nor listening
        // after it.
        frame->Poll();
        EXPECT_FALSE(frame->GetListenerState().starting);
        EXPECT_FALSE(frame->GetListenerState().listening);
        const wxString status = frame->GetStatusBar()->GetStatusText(0);
        EXPECT_TRUE(status.StartsWith("Not listening: The configuration \"" + file + "\" holds a value the server "
                                      "does not take: " + c.problem))
            << status.utf8_string();
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        for (int id : {ID_SERVER_START, ID_SERVER_SETTINGS})
        {
            wxWindow* button = frame->FindWindow(id);
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->IsEnabled()) << id;
        }
        EXPECT_NE(frame->GetLogText()->GetValue().Find(c.problem), wxNOT_FOUND);

        // An explicit start is refused the same way.
        frame->StartListening();
        frame->Poll();
        EXPECT_FALSE(frame->GetListenerState().starting);
        EXPECT_FALSE(frame->GetListenerState().listening);
        frame->Destroy();
        // ProcessIdle deletes the destroyed frame, so anything it writes on closing is in the file
        // before the bytes are compared.
        wxTheApp->ProcessIdle();
        EXPECT_EQ(ReadBytes(file), bytes);
    }
}
