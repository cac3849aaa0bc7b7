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
class wxButton;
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
    COL_AGE,
    COL_INPUT,
    COL_FAULTS,
    CLIENT_COLUMN_COUNT
};

using ClientRowTexts = std::array<wxString, CLIENT_COLUMN_COUNT>;

// What the list shows of a client at `now`; a client without a record for
// `staleSeconds` is shown as stale.
ClientRowTexts ClientColumnTexts(const ClientStatus& client, const wxDateTime& now = wxDateTime::Now(),
                                 int staleSeconds = 5);
// An LDF/3 client's input faults: "3 faults, 240 ms lost", "none"; empty for
// a client that cannot tell.
wxString InputFaultsText(const ClientStatus& client);
// "3 s ago", "stale: 12 s ago", "none yet".
wxString RecordAgeText(const ClientStatus& client, const wxDateTime& now, int staleSeconds);
// The colour of an alarm in the window: red for what stops a programme,
// orange for what spoils it.
wxColour AlarmColour(AlarmKind kind);
// One alarm in the window's list: since, alarm, client, value.
std::array<wxString, 4> AlarmRowTexts(const ActiveAlarm& alarm);
// Free space for the status line: "Free: 12.3 GB"; empty when not known.
wxString FreeDiskText(long long bytes);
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
    wxListCtrl* GetAlarmList() const { return m_alarmList; }
    // Stops the sound and the blink; the alarms stay until they clear.
    void Acknowledge();
    // Whether the window is blinking for an alarm nobody has acknowledged.
    bool IsAlerting() const { return m_alerting; }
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
    void UpdateAlarms(const std::vector<ClientStatus>& clients);
    void OnAcknowledge(wxCommandEvent& event);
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
    // Started anew with the listener, from the settings as they are then.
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
    wxListCtrl* m_alarmList = nullptr;
    wxButton* m_acknowledge = nullptr;
    wxColour m_acknowledgeColour;
    unsigned long long m_alarmChanges = ~0ull;
    std::vector<ActiveAlarm> m_alarms;
    bool m_alerting = false;
    int m_blinkTick = 0;

    std::vector<Row> m_rows;
    unsigned m_generation = 0;
    std::deque<wxString> m_logLines;

    wxDECLARE_EVENT_TABLE();
};
