// The server window over a real recorder on a free loopback port, with a
// meter client talking to it through a socket from the test.

#include "TestFiles.h"
#include "logfile/DataLogFile.h"
#include "server/LevelMeter.h"
#include "server/ServerFrame.h"
#include "server/ServerIds.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <functional>
#include <string>

namespace
{

using asio::ip::tcp;

// A loopback port that was free a moment ago.
int FreeLoopbackPort(asio::io_context& io)
{
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// Runs the window's event loop (its timer brings the recorder's news in)
// until `done`; false when it never came within a generous number of rounds.
bool PumpUntil(const std::function<bool()>& done)
{
    for (int round = 0; round < 3000; ++round)
    {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle(); // deletes closed windows
        if (done())
            return true;
        wxMilliSleep(5);
    }
    return false;
}

class ServerFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_settings.port = 0; // any free port
        m_settings.autoIP = false;
        m_settings.ip = "127.0.0.1";
        m_settings.logPath = m_dir.Path();
        // No test but the web view's own opens its port.
        m_settings.webPort = 0;
    }

    void TearDown() override
    {
        if (m_frame)
            CloseFrame();
    }

    // As the user closes it; true once the window is gone.
    bool CloseFrame()
    {
        wxWeakRef<wxWindow> frame(m_frame);
        m_frame->Close(true);
        m_frame = nullptr;
        return PumpUntil([&] { return !frame; });
    }

    ServerFrame* Open()
    {
        m_frame = new ServerFrame(nullptr, m_config, m_settings);
        m_frame->Show();
        return m_frame;
    }

    wxString Status(int field = 0) const { return m_frame->GetStatusBar()->GetStatusText(field); }

    bool Enabled(int id) const
    {
        m_frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        wxWindow* button = m_frame->FindWindow(id);
        return button && button->IsEnabled();
    }

    wxString Cell(long row, int column) const { return m_frame->GetClientList()->GetItemText(row, column); }

    wxEventLoop m_loop;
    wxEventLoopActivator m_activate{&m_loop};
    TempDir m_dir;
    KvtConfig m_config;
    ServerSettings m_settings;
    ServerFrame* m_frame = nullptr;
};

std::string ReadLine(tcp::socket& socket)
{
    std::string text;
    asio::read_until(socket, asio::dynamic_buffer(text), '\n');
    return text.substr(0, text.find('\n'));
}

// What the client list says of a meter's input: nothing for a meter that
// cannot tell, "none" before the first fault, then the faults and the audio
// lost.
TEST(ServerFrameTexts, TheInputAndItsFaults)
{
    const wxDateTime now(1, wxDateTime::Mar, 2010, 9, 0, 30);
    const long long ms = now.GetValue().GetValue();
    ClientStatus c;
    c.protocol = 2;
    EXPECT_EQ(InputFaultsText(c), "");
    c.protocol = 3;
    EXPECT_EQ(InputFaultsText(c), "none");
    c.faults.Add({"xrun", 40}, ms - 90000);
    EXPECT_EQ(InputFaultsText(c), "1 fault, 40 ms lost");
    c.faults.Add({"stall", 1200}, ms - 5000);
    c.faults.Add({"xrun", 0}, ms);
    c.input = "alsa:hw:1,0";
    const ClientRowTexts texts = ClientColumnTexts(c, now);
    EXPECT_EQ(texts[COL_INPUT], "alsa:hw:1,0");
    EXPECT_EQ(texts[COL_FAULTS], "3 faults, 1.2 s lost");

    ActiveAlarm a;
    a.kind = AlarmKind::InputFaults;
    a.client = "Studio1";
    a.value = 3;
    EXPECT_EQ(AlarmRowTexts(a)[3], "3 input faults within a minute");
    a.value = 1;
    EXPECT_EQ(AlarmRowTexts(a)[3], "1 input fault within a minute");
}

TEST_F(ServerFrameTest, ShowsARecordingClientUntilItLeaves)
{
    m_settings.autoRun = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetListenerState().listening; })) << Status().utf8_string();
    const int port = m_frame->GetListenerState().port;
    ASSERT_GT(port, 0);
    EXPECT_EQ(Status(), wxString::Format("Listening on 127.0.0.1:%d", port));
    EXPECT_FALSE(Enabled(ID_SERVER_START));
    EXPECT_TRUE(Enabled(ID_SERVER_STOP));

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    asio::write(socket, asio::buffer(std::string(
                            "HELLO LDF/1 name=Studio1 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5 "
                            "date=2010-03-01\n")));
    ASSERT_EQ(ReadLine(socket), "OK LDF/1");
    asio::write(socket, asio::buffer(std::string("08:30:00.000 -1.0;-2.0;-3.0;-4.0;-5.0;-23.0;-23.1;-23.2;-23.3;-23.4\n"
                                                 "08:30:01.000 -6.0;-2.5;-3.0;-4.0;-5.0;-22.0;-22.1;-22.2;-22.3;-22.4\n"
                                                 "08:30:02.000 -7.0;-8.0;-3.5;-9.0;-5.0;-24.0;-24.1;-24.2;-24.3;-21.5\n")));

    wxListCtrl* list = m_frame->GetClientList();
    ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 1 && Cell(0, COL_RECORDS) == "3"; }));
    EXPECT_EQ(Cell(0, COL_NAME), "Studio1");
    EXPECT_TRUE(Cell(0, COL_ADDRESS).StartsWith("127.0.0.1:"));
    EXPECT_EQ(Cell(0, COL_KIND), SenderName(2));
    EXPECT_EQ(Cell(0, COL_MODE), LogModeName(4));
    EXPECT_FALSE(Cell(0, COL_SINCE).empty());
    EXPECT_EQ(Cell(0, COL_FILE), "Studio1_2010-03-01_08-30-00.ldf");
    EXPECT_EQ(Status(1), "1 of 8 clients");

    // The newest record's levels: the largest peak, the last loudness value.
    const std::vector<LevelMeter*> meters = m_frame->GetMeters();
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_EQ(meters[0]->GetClientName(), "Studio1");
    ASSERT_EQ(meters[0]->GetLevels().size(), 2u);
    EXPECT_EQ(meters[0]->GetLevels()[0].type, 0);
    EXPECT_FLOAT_EQ(meters[0]->GetLevels()[0].level, -3.5f);
    EXPECT_EQ(meters[0]->GetLevels()[1].type, 4);
    EXPECT_FLOAT_EQ(meters[0]->GetLevels()[1].level, -21.5f);

    EXPECT_NE(m_frame->GetLogText()->GetValue().Find("Studio1: writing Studio1_2010-03-01_08-30-00.ldf"),
              wxNOT_FOUND);

    // Gone without a word: row and meter go with it.
    socket.close();
    ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 0 && m_frame->GetMeters().empty(); }));
    EXPECT_EQ(Status(1), "0 of 8 clients");
    EXPECT_NE(m_frame->GetLogText()->GetValue().Find("Studio1 (127.0.0.1:"), wxNOT_FOUND);

    DataLogFile file;
    ASSERT_TRUE(file.Open(m_dir.File("Studio1_2010-03-01_08-30-00.ldf"), 1));
    ASSERT_EQ(file.ReadHeader(), LOG_OK);
    EXPECT_EQ(file.m_recordCount, 3);
}

// Dead air from a meter: the alarm is listed with its time, the client's row
// and meter take its colour and the window alerts until acknowledged; the
// colours stay until the alarm clears. The newest record's age, the free
// disk space; and a taller window gives its height to the event pane.
TEST_F(ServerFrameTest, AnAlarmColoursTheClientAndAlertsUntilAcknowledged)
{
    m_settings.autoRun = true;
    m_settings.silenceSeconds = 1;
    m_settings.clockSkewSeconds = 0; // the records' times are not today's
    Open();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetListenerState().listening; }));
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(m_frame->GetListenerState().port)));
    asio::write(socket, asio::buffer(std::string("HELLO LDF/1 name=Studio1 kind=2 rate=48000 mode=4 step=0 types=0,4 "
                                                 "values=1 date=2010-03-01\n")));
    ASSERT_EQ(ReadLine(socket), "OK LDF/1");
    int second = 0;
    auto sendEvery = [&](int& round, const char* values) {
        if (round++ % 20 == 0)
        {
            const std::string line = wxString::Format("08:%02d:%02d.000 %s\n", second / 60, second % 60, values).utf8_string();
            asio::write(socket, asio::buffer(line));
            ++second;
        }
    };
    wxListCtrl* alarms = m_frame->GetAlarmList();
    int round = 0;
    ASSERT_TRUE(PumpUntil([&] {
        sendEvery(round, "-90.0;-80.0");
        return alarms->GetItemCount() == 1;
    }));
    EXPECT_EQ(alarms->GetItemText(0, 1), "silence");
    EXPECT_EQ(alarms->GetItemText(0, 2), "Studio1");
    EXPECT_EQ(alarms->GetItemText(0, 3), "-80.0 LUFS");
    const wxColour red = AlarmColour(AlarmKind::Silence);
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetMeters().size() == 1; }));
    EXPECT_EQ(m_frame->GetClientList()->GetItemBackgroundColour(0), red);
    EXPECT_EQ(m_frame->GetMeters()[0]->GetAlarmColour(), red);
    EXPECT_TRUE(m_frame->IsAlerting());
    EXPECT_NE(m_frame->GetLogText()->GetValue().Find("alarm raised: silence: Studio1: silence"), wxNOT_FOUND);
    EXPECT_TRUE(Cell(0, COL_AGE).EndsWith("s ago")) << Cell(0, COL_AGE);
    EXPECT_TRUE(PumpUntil([&] { return Status(3).StartsWith("Free: "); })) << Status(3);

    m_frame->Acknowledge();
    EXPECT_FALSE(m_frame->IsAlerting());
    m_frame->Poll();
    EXPECT_FALSE(m_frame->IsAlerting());
    EXPECT_EQ(alarms->GetItemCount(), 1) << "acknowledged, not cleared";
    EXPECT_EQ(m_frame->GetMeters()[0]->GetAlarmColour(), red);

    round = 0;
    ASSERT_TRUE(PumpUntil([&] {
        sendEvery(round, "-9.0;-23.0");
        return alarms->GetItemCount() == 0;
    }));
    EXPECT_FALSE(m_frame->GetMeters()[0]->GetAlarmColour().IsOk());
    EXPECT_NE(m_frame->GetClientList()->GetItemBackgroundColour(0), red);

    const int listHeight = m_frame->GetClientList()->GetSize().y;
    const int logHeight = m_frame->GetLogText()->GetSize().y;
    m_frame->SetSize(m_frame->GetSize() + wxSize(0, 300));
    m_frame->Layout();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetLogText()->GetSize().y != logHeight; }));
    EXPECT_GE(m_frame->GetLogText()->GetSize().y, logHeight + 250);
    EXPECT_EQ(m_frame->GetClientList()->GetSize().y, listHeight);
}

TEST_F(ServerFrameTest, ClosingTheWindowClosesTheFilesAndTheListener)
{
    m_settings.autoRun = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetListenerState().listening; }));
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(m_frame->GetListenerState().port));

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(endpoint);
    asio::write(socket, asio::buffer(std::string("HELLO LDF/1 name=Late kind=2 rate=48000 mode=4 step=0 types=0 "
                                                 "values=1 date=2010-03-01\n23:59:59.000 -1.0\n")));
    ASSERT_EQ(ReadLine(socket), "OK LDF/1");
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetClientList()->GetItemCount() == 1 && Cell(0, COL_RECORDS) == "1"; }));

    ASSERT_TRUE(CloseFrame());

    // The client was told why before the connection went.
    std::string reason;
    EXPECT_NO_THROW(reason = ReadLine(socket));
    EXPECT_EQ(reason, "ERR the server is stopping");
    tcp::socket again(io);
    asio::error_code refused;
    again.connect(endpoint, refused);
    EXPECT_TRUE(refused) << "nobody listens any more";

    DataLogFile file;
    ASSERT_TRUE(file.Open(m_dir.File("Late_2010-03-01_23-59-59.ldf"), 1));
    ASSERT_EQ(file.ReadHeader(), LOG_OK);
    EXPECT_EQ(file.m_recordCount, 1);
    EXPECT_TRUE(file.IsComplete());
}

TEST_F(ServerFrameTest, NoAutoRunAndAPortInUseSayWhy)
{
    asio::io_context io;
    tcp::acceptor busy(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    m_settings.port = busy.local_endpoint().port();
    m_settings.autoRun = false;
    Open();
    m_frame->Poll();
    EXPECT_FALSE(m_frame->GetListenerState().starting);
    EXPECT_EQ(Status(), "Not listening");
    EXPECT_TRUE(Enabled(ID_SERVER_START));
    EXPECT_FALSE(Enabled(ID_SERVER_STOP));

    m_frame->StartListening();
    ASSERT_TRUE(PumpUntil([&] { return !m_frame->GetListenerState().starting; }));
    EXPECT_FALSE(m_frame->GetListenerState().listening);
    const wxString expected = wxString::Format("Not listening: cannot listen on 127.0.0.1:%d: ", m_settings.port);
    EXPECT_TRUE(Status().StartsWith(expected)) << Status().utf8_string();
    EXPECT_TRUE(Enabled(ID_SERVER_START));
    EXPECT_FALSE(Enabled(ID_SERVER_STOP));
    EXPECT_NE(m_frame->GetLogText()->GetValue().Find(expected.Mid(15)), wxNOT_FOUND) << "the reason is logged too";
}

// A log directory no meter could record into: the window says why and does
// not listen, rather than take meters in and drop them at their first record.
TEST_F(ServerFrameTest, ALogDirectoryThatIsAFileIsNotListenedFor)
{
    WriteBytes(m_dir.File("plain"), {'x'});
    m_settings.logPath = m_dir.File("plain");
    m_settings.autoRun = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return !m_frame->GetListenerState().starting; }));
    EXPECT_FALSE(m_frame->GetListenerState().listening);
    EXPECT_EQ(Status(), "Not listening: the log directory " + m_dir.File("plain") + " is not a directory");
    EXPECT_TRUE(Enabled(ID_SERVER_START));
}

// A configuration file that could not be read: the settings in the window
// are not the stored ones (no allow-list, no secret), so it does not listen,
// even with AutoRun, and says why.
TEST_F(ServerFrameTest, UnreadableConfigurationNeverListens)
{
    const wxString file = m_dir.File("ldfserver.kvtc");
    WriteBytes(file, {0x78, 0x9c, 0x01});
    m_config.SetCompressed(true);
    {
        wxLogNull quiet;
        ASSERT_FALSE(m_config.Load(file));
    }
    m_settings.autoRun = true;
    Open();
    m_frame->Poll();
    EXPECT_FALSE(m_frame->GetListenerState().starting);
    EXPECT_FALSE(m_frame->GetListenerState().listening);
    EXPECT_TRUE(Status().StartsWith("Not listening: Can't read the configuration \"" + file + "\""))
        << Status().utf8_string();
    EXPECT_FALSE(Enabled(ID_SERVER_START));
    EXPECT_FALSE(Enabled(ID_SERVER_SETTINGS));
    EXPECT_NE(m_frame->GetLogText()->GetValue().Find(file), wxNOT_FOUND);

    m_frame->StartListening();
    m_frame->Poll();
    EXPECT_FALSE(m_frame->GetListenerState().starting);
    EXPECT_FALSE(m_frame->GetListenerState().listening);
    EXPECT_EQ(ReadBytes(file), (std::vector<unsigned char>{0x78, 0x9c, 0x01}));
}

// The web view runs with the window, listening or not, and the log says
// where; it ends with the window.
TEST_F(ServerFrameTest, ServesTheWebViewWhileItIsOpen)
{
    asio::io_context io;
    const int webPort = FreeLoopbackPort(io);
    m_settings.webPort = webPort;
    Open();
    const wxString address = wxString::Format("web view on http://127.0.0.1:%d/", webPort);
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetLogText()->GetValue().Find(address) != wxNOT_FOUND; }))
        << m_frame->GetLogText()->GetValue().utf8_string();

    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(webPort)));
    asio::write(socket, asio::buffer(std::string("GET /api/days HTTP/1.0\r\n\r\n")));
    EXPECT_EQ(ReadLine(socket).substr(8, 4), " 200");
    socket.close();

    ASSERT_TRUE(CloseFrame());
    tcp::socket after(io);
    asio::error_code refused;
    after.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(webPort)), refused);
    EXPECT_TRUE(refused) << "the port is closed with the window";
}

// A log directory changed in the settings reaches the pages when the
// listener starts again, as it reaches the recorder.
TEST_F(ServerFrameTest, TheWebViewFollowsTheLogDirectoryToTheListener)
{
    asio::io_context io;
    const int webPort = FreeLoopbackPort(io);
    m_settings.webPort = webPort;
    // Listed by name alone.
    WriteBytes(m_dir.File("Old_2010-03-01_09-00-00.ldf"), {});
    TempDir moved;
    WriteBytes(moved.File("New_2010-03-02_09-00-00.ldf"), {});
    auto days = [&] {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(webPort)));
        asio::write(socket, asio::buffer(std::string("GET /api/days HTTP/1.0\r\n\r\n")));
        std::string reply;
        asio::error_code end;
        asio::read(socket, asio::dynamic_buffer(reply), end);
        return reply;
    };
    Open();
    EXPECT_NE(days().find("\"Old\""), std::string::npos);

    m_settings.logPath = moved.Path();
    m_frame->StartListening();
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetListenerState().listening; })) << Status().utf8_string();
    const std::string after = days();
    EXPECT_NE(after.find("\"New\""), std::string::npos) << after;
    EXPECT_EQ(after.find("\"Old\""), std::string::npos) << after;
}

} // namespace
