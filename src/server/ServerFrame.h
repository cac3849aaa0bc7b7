#pragma once
// The recording server's window: the clients in a list with a level meter
// each, Start and Stop of the listener, its state in the status line, and the
// event log. The recorder runs on its own thread; a timer brings its news in.

#include "recorder/ServerSettings.h"
#include "server/RecorderThread.h"
#include "web/WebServer.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

class LevelMeter;
class wxFlexGridSizer;
class wxListCtrl;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

enum ClientColumn
{
    COL_NAME,
    COL_ADDRESS,
    COL_KIND,
    COL_MODE,
    COL_SINCE,
    COL_FILE,
    COL_RECORDS,
    CLIENT_COLUMN_COUNT
};

using ClientRowTexts = std::array<wxString, CLIENT_COLUMN_COUNT>;

// What the list shows of a client.
ClientRowTexts ClientColumnTexts(const ClientStatus& client);
// The status line's first field.
wxString ListenerStatusText(const RecorderThread::State& state);

// Event lines kept in the window; older ones are dropped.
constexpr std::size_t MAX_LOG_LINES = 500;

class ServerFrame : public wxFrame
{
public:
    // The window edits `settings` and writes them into `config`; both must
    // outlive it. When the configuration's file could not be read, the
    // window says so and never listens: its settings are not the stored ones.
    ServerFrame(wxWindow* parent, KvtConfig& config, ServerSettings& settings);
    ~ServerFrame() override;

    // Both take effect on the recorder's thread; Poll shows the outcome.
    void StartListening();
    void StopListening();
    // Takes the recorder's state, clients and log lines into the window,
    // touching only what changed. The timer calls it ten times a second.
    void Poll();
    void EditSettings();

    wxListCtrl* GetClientList() const { return m_list; }
    // In the order of the list's rows.
    std::vector<LevelMeter*> GetMeters() const;
    wxTextCtrl* GetLogText() const { return m_log; }
    const RecorderThread::State& GetListenerState() const { return m_state; }

private:
    struct Row
    {
        int id = 0;
        ClientRowTexts texts;
        LevelMeter* meter = nullptr;
    };

    void CreateControls();
    void ShowState(const RecorderThread::State& state);
    void UpdateClients(const std::vector<ClientStatus>& clients, unsigned generation);
    void RemoveRow(std::size_t index);
    void AppendLog(const std::vector<std::string>& lines);

    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void StartWebView();
    void OnClose(wxCloseEvent& event);
    void OnUpdateStart(wxUpdateUIEvent& event);
    void OnUpdateStop(wxUpdateUIEvent& event);
    void OnUpdateSettings(wxUpdateUIEvent& event);

    KvtConfig& m_config;
    ServerSettings& m_settings;
    RecorderThread m_recorder;
    // Runs while the window lives, listening or not: the days stay readable.
    std::unique_ptr<WebServer> m_web;
    RecorderThread::State m_state;
    wxString m_statusText;
    // Why the window does not listen at all; empty when it may.
    wxString m_refusal;
    wxTimer m_timer;

    wxListCtrl* m_list = nullptr;
    wxStaticBox* m_meterBox = nullptr;
    wxFlexGridSizer* m_meterSizer = nullptr;
    wxStaticText* m_noClients = nullptr;
    wxTextCtrl* m_log = nullptr;

    std::vector<Row> m_rows;
    unsigned m_generation = 0;
    std::deque<wxString> m_logLines;

    wxDECLARE_EVENT_TABLE();
};
