/*
 * The server's main window: it builds the menus, buttons, client list, level meters, alarm list
 * and event pane, then polls the recorder thread every POLL_MS and redraws only what changed. The
 * constructor checks the loaded configuration first; a non-empty m_refusal keeps the listener, the
 * Start button and the settings dialog off for the whole run. Each Poll reads the recorder's
 * state, a client snapshot with its generation and the pending log lines, then updates the status
 * bar, the rows with their meters, and the alarms. A row's position in m_rows is also its index in
 * the client list and its order in the meter grid, and RemoveRow and UpdateClients keep these in
 * step. The free functions turn client, alarm, disk and listener data into the texts and colours
 * shown.
 */
#include "server/ServerFrame.h"

#include "core/Compliance.h"
#include "logfile/DataLogFile.h"
#include "server/AboutDialog.h"
#include "server/LevelMeter.h"
#include "server/ServerIds.h"
#include "server/ServerSettingsDialog.h"
#include "web/WebSetup.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace
{

// Ten times a second: the meters look live, and a busy server costs the
// window next to nothing.
constexpr int POLL_MS = 100;

// Indexes of the status bar's fields; STATUS_FIELD_COUNT sizes both the bar and its widths array.
enum StatusField
{
    STATUS_LISTENER,
    STATUS_CLIENTS,
    STATUS_LOG_DIR,
    STATUS_DISK,
    STATUS_FIELD_COUNT
};

// One client column: its untranslated title, its width in device-independent pixels and its
// alignment.
struct ColumnInfo
{
    const char* title;
    int width;
    wxListColumnFormat format;
};

// Entry c titles the column that ClientColumnTexts fills with texts[c], so the order must match
// the COL_ indexes.
const ColumnInfo COLUMNS[] = {
    {"Name", 100, wxLIST_FORMAT_LEFT},           {"Address", 130, wxLIST_FORMAT_LEFT},
    {"Meter", 90, wxLIST_FORMAT_LEFT},           {"Log mode", 150, wxLIST_FORMAT_LEFT},
    {"Connected since", 140, wxLIST_FORMAT_LEFT}, {"Current file", 250, wxLIST_FORMAT_LEFT},
    {"Records", 70, wxLIST_FORMAT_RIGHT},        {"Newest record", 120, wxLIST_FORMAT_LEFT},
    {"Input", 150, wxLIST_FORMAT_LEFT},          {"Input faults", 220, wxLIST_FORMAT_LEFT},
};
// Polls between two changes of the blink, and between two bells.
constexpr int BLINK_POLLS = 5;
// At POLL_MS 100 the button changes every 0.5 s and the bell repeats every 5 s while an alarm is
// unacknowledged.
constexpr int BELL_POLLS = 50;
// The client list's height in rows: every client fits, the rest of a taller
// window goes to the event pane.
constexpr int LIST_ROWS = MAX_CLIENTS + 1;
// A column added to the client texts without a layout here fails the build instead of shifting
// every column after it.
static_assert(std::size(COLUMNS) == CLIENT_COLUMN_COUNT, "a column layout for every column");

// Brackets an address that contains a colon, so the port after it stays readable: "::1" with port
// 4000 shows as "[::1]:4000".
wxString HostText(const std::string& address)
{
    const wxString text = wxString::FromUTF8(address);
    return text.Contains(":") ? "[" + text + "]" : text;
}

// A client has no name until it introduces itself, so its address captions the meter until then.
wxString MeterCaption(const ClientStatus& client)
{
    return client.name.empty() ? wxString::FromUTF8(client.address) : wxString::FromUTF8(client.name);
}

} // namespace

// Builds every cell of a client's row. A negative kind or mode and an invalid connection time
// leave their cells empty. UpdateClients compares the result with the row's cached texts and sets
// only the cells that differ.
ClientRowTexts ClientColumnTexts(const ClientStatus& c, const wxDateTime& now, int staleSeconds)
{
    ClientRowTexts texts;
    texts[COL_NAME] = c.name.empty() ? wxString(_("(introducing)")) : wxString::FromUTF8(c.name);
    texts[COL_ADDRESS] = wxString::FromUTF8(c.address);
    texts[COL_KIND] = c.kind < 0 ? wxString() : SenderName(std::uint8_t(c.kind));
    texts[COL_MODE] = c.mode < 0 ? wxString() : LogModeName(std::uint8_t(c.mode));
    texts[COL_SINCE] = c.since.IsValid() ? c.since.Format("%Y-%m-%d %H:%M:%S") : wxString();
    texts[COL_FILE] = wxString::FromUTF8(c.file);
    texts[COL_RECORDS] = wxString::Format("%llu", c.records);
    texts[COL_AGE] = RecordAgeText(c, now, staleSeconds);
    texts[COL_INPUT] = wxString::FromUTF8(c.input);
    texts[COL_FAULTS] = InputFaultsText(c);
    return texts;
}

// Clients below protocol 3 get an empty cell, and a zero fault total reads "none". Otherwise the
// cell gives the count with the right plural, followed by the lost audio.
wxString InputFaultsText(const ClientStatus& c)
{
    if (c.protocol < 3)
        return wxString();
    const unsigned long long total = c.faults.Total();
    if (total == 0)
        return _("none");
    return wxString::Format(wxPLURAL("%llu fault, %s lost", "%llu faults, %s lost", total), total,
                            wxString::FromUTF8(LostAudioText(c.faults.LostMs())));
}

// Age of the newest record in whole seconds, or of the connection before any record. A
// staleSeconds of 0 or less turns the stale mark off. With staleSeconds 30 and a record 45 s old
// the text is "stale: 45 s ago"; with no record after 10 s it is "none yet".
wxString RecordAgeText(const ClientStatus& c, const wxDateTime& now, int staleSeconds)
{
    // Before the first record the time since the connection counts.
    const wxDateTime& from = c.lastRecord.IsValid() ? c.lastRecord : c.since;
    if (!from.IsValid() || !now.IsValid())
        return wxString();
    // The difference is in milliseconds; a clock that stepped back gives 0 instead of a negative
    // age.
    const long long seconds = std::max<long long>(0, (now - from).GetValue().GetValue() / 1000);
    const bool stale = staleSeconds > 0 && seconds >= staleSeconds;
    if (!c.lastRecord.IsValid())
        return stale ? wxString::Format(_("stale: none in %lld s"), seconds) : wxString(_("none yet"));
    return wxString::Format(stale ? _("stale: %lld s ago") : _("%lld s ago"), seconds);
}

// Red for silence, a lost meter and the disk; orange for every other kind.
wxColour AlarmColour(AlarmKind kind)
{
    switch (kind)
    {
    case AlarmKind::Silence:
    case AlarmKind::MeterLost:
    case AlarmKind::Disk:
        return wxColour(220, 40, 40);
    default:
        return wxColour(235, 140, 0);
    }
}

// The alarm's since is taken as milliseconds since the epoch, as wxDateTime's wxLongLong
// constructor reads it. The value defaults to number and unit, and some kinds get a sentence of
// their own. An empty client marks an alarm of the server itself.
std::array<wxString, 4> AlarmRowTexts(const ActiveAlarm& a)
{
    wxDateTime since(wxLongLong(a.since));
    wxString value = wxString::Format("%.1f %s", a.value, a.unit);
    if (a.kind == AlarmKind::Overs)
        value = wxString::Format(_("%.0f overs a minute"), a.value);
    else if (a.kind == AlarmKind::MeterLost)
        value = wxString::Format(_("%.0f s without a record"), a.value);
    else if (a.kind == AlarmKind::Clock)
        value = wxString::Format(_("%+.1f s off"), a.value);
    else if (a.kind == AlarmKind::InputFaults)
    {
        // Clamped at zero before the cast, since a negative double converted to unsigned is
        // undefined.
        const unsigned faults = unsigned(std::max(0.0, a.value));
        value = wxString::Format(wxPLURAL("%u input fault within a minute", "%u input faults within a minute", faults),
                                 faults);
    }
    return {since.Format("%Y-%m-%d %H:%M:%S"), wxString(AlarmName(a.kind)),
            a.client.empty() ? wxString(_("(server)")) : wxString::FromUTF8(a.client), value};
}

// A negative count means the free space is unknown and gives an empty field. Below 1 GiB the value
// is shown in MB: 536870912 bytes gives "Free: 512 MB".
wxString FreeDiskText(long long bytes)
{
    if (bytes < 0)
        return wxString();
    const double gb = double(bytes) / (1024.0 * 1024.0 * 1024.0);
    return gb >= 1.0 ? wxString::Format(_("Free: %.1f GB"), gb)
                     : wxString::Format(_("Free: %.0f MB"), double(bytes) / (1024.0 * 1024.0));
}

// Starting wins over listening, and listening wins over an error; without any of them the plain
// text shows.
wxString ListenerStatusText(const RecorderThread::State& state)
{
    if (state.starting)
        return _("Starting...");
    if (state.listening)
        return wxString::Format(_("Listening on %s:%d"), HostText(state.address), state.port);
    if (!state.error.empty())
        return _("Not listening: ") + wxString::FromUTF8(state.error);
    return _("Not listening");
}

// Each button shares its id with a menu item, so one handler serves both and each update-UI
// handler enables or disables both together.
wxBEGIN_EVENT_TABLE(ServerFrame, wxFrame)
    EVT_BUTTON(ID_SERVER_START,        ServerFrame::OnStart)
    EVT_MENU(ID_SERVER_START,          ServerFrame::OnStart)
    EVT_BUTTON(ID_SERVER_STOP,         ServerFrame::OnStop)
    EVT_MENU(ID_SERVER_STOP,           ServerFrame::OnStop)
    EVT_BUTTON(ID_SERVER_SETTINGS,     ServerFrame::OnSettings)
    EVT_MENU(ID_SERVER_SETTINGS,       ServerFrame::OnSettings)
    EVT_BUTTON(wxID_ABOUT,             ServerFrame::OnAbout)
    EVT_MENU(wxID_ABOUT,               ServerFrame::OnAbout)
    EVT_MENU(wxID_EXIT,                ServerFrame::OnQuit)
    EVT_TIMER(ID_SERVER_TIMER,         ServerFrame::OnTimer)
    EVT_BUTTON(ID_SERVER_ACKNOWLEDGE,  ServerFrame::OnAcknowledge)
    EVT_CLOSE(                         ServerFrame::OnClose)
    EVT_UPDATE_UI(ID_SERVER_START,     ServerFrame::OnUpdateStart)
    EVT_UPDATE_UI(ID_SERVER_STOP,      ServerFrame::OnUpdateStop)
    EVT_UPDATE_UI(ID_SERVER_SETTINGS,  ServerFrame::OnUpdateSettings)
wxEND_EVENT_TABLE()

ServerFrame::ServerFrame(wxWindow* parent, KvtConfig& config, ServerSettings& settings)
    : wxFrame(parent, ID_SERVER_FRAME, _("Loudness Recorder"), wxDefaultPosition, wxSize(1120, 900)),
      m_config(config), m_settings(settings), m_timer(this, ID_SERVER_TIMER)
{
    // The controls exist before anything below logs, shows state or starts the timer.
    CreateControls();
    SetMinClientSize(FromDIP(wxSize(640, 480)));
    wxString badValue;
    // Two cases keep the server from listening: a file that could not be read, and a value
    // CheckServerSettings rejects. Either way the file is left as it is.
    if (m_config.GetLoadResult() == KvtConfig::Unreadable)
        m_refusal = m_config.GetLoadError() + " " +
                    _("The server does not listen and leaves the file as it is; move it aside to start with "
                      "the defaults.");
    else if (!CheckServerSettings(m_config, badValue))
        m_refusal = badValue + " " +
                    _("The server does not listen and leaves the file as it is; set the key anew with "
                      "ldfserver --set KEY=VALUE.");
    // Logged through the recorder, so the reason reaches the event pane at the first poll like any
    // other line. A refused configuration also starts no web view.
    if (!m_refusal.empty())
        m_recorder.Log(m_refusal.utf8_string());
    else if (!m_settings.autoRun)
        StartWebView(); // else with the listener
    // Fills the status bar from the default state before the first poll.
    ShowState(m_state);
    if (m_settings.autoRun)
        StartListening();
    // Started last, so no poll runs before the controls and the listener are ready.
    m_timer.Start(POLL_MS);
}

// The timer stops first so that no poll runs during teardown. The web view reads from m_recorder,
// so it stops before the recorder shuts down.
ServerFrame::~ServerFrame()
{
    m_timer.Stop();
    if (m_web)
        m_web->Stop();
    m_recorder.Shutdown();
}

void ServerFrame::CreateControls()
{
    auto* serverMenu = new wxMenu;
    serverMenu->Append(ID_SERVER_START, _("&Start\tCtrl-R"), _("Start listening for meters"));
    serverMenu->Append(ID_SERVER_STOP, _("St&op\tCtrl-T"), _("Stop listening and close every file"));
    serverMenu->AppendSeparator();
    serverMenu->Append(ID_SERVER_SETTINGS, _("&Settings..."), _("Addresses, log directory, meters, alarms and the web view"));
    serverMenu->AppendSeparator();
    serverMenu->Append(wxID_EXIT, _("&Quit\tCtrl-Q"));
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About..."));
    auto* menuBar = new wxMenuBar;
    menuBar->Append(serverMenu, _("&Server"));
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);

    // Relative widths 3:1:4:1 give the listener and log-directory texts most of the room.
    CreateStatusBar(STATUS_FIELD_COUNT);
    const int widths[STATUS_FIELD_COUNT] = {-3, -1, -4, -1};
    SetStatusWidths(STATUS_FIELD_COUNT, widths);

    auto* panel = new wxPanel(this, wxID_ANY);
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(panel, ID_SERVER_START, _("&Start")), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(panel, ID_SERVER_STOP, _("St&op")), 0, wxRIGHT, 20);
    buttons->Add(new wxButton(panel, ID_SERVER_SETTINGS, _("S&ettings...")), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(panel, wxID_ABOUT, _("&About...")), 0);
    top->Add(buttons, 0, wxALL, 8);

    auto* clients = new wxStaticBoxSizer(wxVERTICAL, panel, _("Clients"));
    m_list = new wxListCtrl(clients->GetStaticBox(), ID_SERVER_CLIENTS, wxDefaultPosition, wxSize(-1, 150),
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    for (int c = 0; c < CLIENT_COLUMN_COUNT; ++c)
        m_list->AppendColumn(wxGetTranslation(COLUMNS[c].title), COLUMNS[c].format, FromDIP(COLUMNS[c].width));
    // Room for every client and the header, whatever the font.
    m_list->SetMinSize(wxSize(-1, (LIST_ROWS + 1) * (GetCharHeight() + FromDIP(5))));
    clients->Add(m_list, 1, wxEXPAND | wxALL, 4);
    top->Add(clients, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* levels = new wxStaticBoxSizer(wxVERTICAL, panel, _("Levels"));
    m_meterBox = levels->GetStaticBox();
    m_noClients = new wxStaticText(m_meterBox, wxID_STATIC, _("No meter is connected."));
    levels->Add(m_noClients, 0, wxALL, 6);
    // Two columns that grow equally, so the meters fill the box two abreast.
    m_meterSizer = new wxFlexGridSizer(2, 6, 6);
    m_meterSizer->AddGrowableCol(0, 1);
    m_meterSizer->AddGrowableCol(1, 1);
    levels->Add(m_meterSizer, 0, wxEXPAND | wxALL, 4);
    top->Add(levels, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    auto* alarms = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Alarms"));
    // About four rows high at the current font.
    m_alarmList = new wxListCtrl(alarms->GetStaticBox(), ID_SERVER_ALARMS, wxDefaultPosition,
                                 wxSize(-1, 4 * (GetCharHeight() + FromDIP(8))), wxLC_REPORT | wxLC_SINGLE_SEL);
    m_alarmList->AppendColumn(_("Since"), wxLIST_FORMAT_LEFT, FromDIP(150));
    m_alarmList->AppendColumn(_("Alarm"), wxLIST_FORMAT_LEFT, FromDIP(100));
    m_alarmList->AppendColumn(_("Client"), wxLIST_FORMAT_LEFT, FromDIP(120));
    m_alarmList->AppendColumn(_("Value"), wxLIST_FORMAT_LEFT, FromDIP(200));
    alarms->Add(m_alarmList, 1, wxEXPAND | wxALL, 4);
    m_acknowledge = new wxButton(alarms->GetStaticBox(), ID_SERVER_ACKNOWLEDGE, _("&Acknowledge"));
    m_acknowledge->SetToolTip(_("Stop the sound and the blinking; the alarms stay until they clear"));
    // Kept so that the blinking can put the button's own colour back.
    m_acknowledgeColour = m_acknowledge->GetBackgroundColour();
    alarms->Add(m_acknowledge, 0, wxALIGN_TOP | wxALL, 4);
    top->Add(alarms, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    auto* events = new wxStaticBoxSizer(wxVERTICAL, panel, _("Events"));
    m_log = new wxTextCtrl(events->GetStaticBox(), ID_SERVER_LOG, wxString(), wxDefaultPosition, wxSize(-1, 120),
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    events->Add(m_log, 1, wxEXPAND | wxALL, 4);
    top->Add(events, 1, wxEXPAND | wxALL, 8);

    panel->SetSizer(top);
}

// The meters in row order, which is the order of the client ids.
std::vector<LevelMeter*> ServerFrame::GetMeters() const
{
    std::vector<LevelMeter*> meters;
    for (const Row& row : m_rows)
        meters.push_back(row.meter);
    return meters;
}

// The web view's callbacks capture a pointer to m_recorder, which lives as long as the window. The
// alarm rules for the metrics are copied from the settings at this call, so later edits reach them
// only when the web view starts again.
void ServerFrame::StartWebView()
{
    // The old one frees its port first.
    m_web.reset();
    // Through the thread: the recorder it reads is replaced at every start.
    RecorderThread* recorder = &m_recorder;
    WebSources sources;
    sources.snapshot = [recorder] {
        std::vector<ClientStatus> clients;
        recorder->Snapshot(clients);
        return clients;
    };
    sources.log = [recorder](const std::string& line) { recorder->Log(line); };
    sources.alarms = [recorder] { return recorder->ActiveAlarms(); };
    RecorderSettings keys;
    ApplyServerSettings(m_settings, keys);
    sources.metrics = [recorder, rules = keys.alarms.rules] { return recorder->MetricsText(rules); };
    // The global StartWebView is called, not this member; it returns the view that m_web owns.
    m_web = ::StartWebView(m_settings, m_settings.logPath, std::move(sources));
}

// Does nothing while the configuration is refused.
void ServerFrame::StartListening()
{
    if (!m_refusal.empty())
        return;
    RecorderSettings settings;
    ApplyServerSettings(m_settings, settings);
    // The pages show the directory the recorder now writes to, with the
    // settings it starts with.
    StartWebView();
    // The recorder creates and checks the log directory; when it cannot be
    // written, the status line says why and nothing listens.
    m_recorder.Start(std::move(settings));
    // Polls at once, so the status line shows the start or its failure without waiting for the
    // timer.
    Poll();
}

void ServerFrame::StopListening()
{
    m_recorder.Stop();
    Poll();
}

// Called by the timer, after Start, Stop and Acknowledge, and after a settings edit, so every
// change shows at once.
void ServerFrame::Poll()
{
    // The lines last: whatever the state and the clients show was logged
    // before they were taken, so the log is never behind them.
    const RecorderThread::State state = m_recorder.GetState();
    std::vector<ClientStatus> clients;
    const unsigned generation = m_recorder.Snapshot(clients);
    AppendLog(m_recorder.TakeLogLines());
    ShowState(state);
    UpdateClients(clients, generation);
    UpdateAlarms(clients);
}

// Rebuilds the alarm list only when the recorder's change counter moves. It rings and restarts the
// blink when the new set is not empty and not acknowledged. It colours each client's row and
// meter, drives the blinking button, and refreshes the free-space field.
void ServerFrame::UpdateAlarms(const std::vector<ClientStatus>& clients)
{
    unsigned long long changes = 0;
    std::vector<ActiveAlarm> active = m_recorder.ActiveAlarms(&changes);
    if (changes != m_alarmChanges)
    {
        m_alarmChanges = changes;
        m_alarms = std::move(active);
        m_alarmList->DeleteAllItems();
        for (std::size_t i = 0; i < m_alarms.size(); ++i)
        {
            const auto texts = AlarmRowTexts(m_alarms[i]);
            const long row = m_alarmList->InsertItem(long(i), texts[0]);
            for (int c = 1; c < 4; ++c)
                m_alarmList->SetItem(row, c, texts[std::size_t(c)]);
            m_alarmList->SetItemTextColour(row, AlarmColour(m_alarms[i].kind));
        }
        if (!m_alarms.empty() && m_recorder.AlarmUnacknowledged())
        {
            wxBell();
            m_blinkTick = 0;
        }
    }
    // A client's row and meter in the colour of its first alarm.
    for (std::size_t r = 0; r < m_rows.size(); ++r)
    {
        const auto client = std::find_if(clients.begin(), clients.end(),
                                         [&](const ClientStatus& c) { return c.id == m_rows[r].id; });
        wxColour colour;
        // The first alarm whose client equals the client's name decides the colour; an invalid
        // colour means no alarm.
        if (client != clients.end())
            for (const ActiveAlarm& a : m_alarms)
                if (a.client == client->name)
                {
                    colour = AlarmColour(a.kind);
                    break;
                }
        const wxColour& shown = m_rows[r].meter->GetAlarmColour();
        // Skips the row when both have no colour or both have the same one, so an unchanged row is
        // not repainted ten times a second.
        if (colour.IsOk() == shown.IsOk() && (!colour.IsOk() || colour == shown))
            continue;
        m_list->SetItemBackgroundColour(long(r), colour.IsOk() ? colour : m_list->GetBackgroundColour());
        m_rows[r].meter->SetAlarmColour(colour);
    }
    // m_blinkTick counts the polls since the last ring. Ticks 1 to 4 are lit, 5 to 9 dark, and so
    // on, and tick 50 rings again.
    const bool alerting = !m_alarms.empty() && m_recorder.AlarmUnacknowledged();
    if (alerting)
    {
        ++m_blinkTick;
        if (m_blinkTick % BELL_POLLS == 0)
            wxBell();
        const bool lit = m_blinkTick / BLINK_POLLS % 2 == 0;
        m_acknowledge->SetBackgroundColour(lit ? AlarmColour(m_alarms.front().kind) : m_acknowledgeColour);
        m_acknowledge->Refresh();
    }
    else if (m_alerting)
    {
        m_acknowledge->SetBackgroundColour(m_acknowledgeColour);
        m_acknowledge->Refresh();
    }
    m_alerting = alerting;
    // Rewritten only when the text differs.
    const wxString disk = FreeDiskText(m_recorder.FreeDiskBytes());
    if (GetStatusBar()->GetStatusText(STATUS_DISK) != disk)
        SetStatusText(disk, STATUS_DISK);
}

// Polls at once, so the blinking and the bell stop without waiting for the timer.
void ServerFrame::Acknowledge()
{
    m_recorder.AcknowledgeAlarms();
    Poll();
}

void ServerFrame::OnAcknowledge(wxCommandEvent& /*event*/)
{
    Acknowledge();
}

// Keeps the state for the update-UI handlers and for EditSettings. A refusal replaces the listener
// text. Each field is written only when its text changes.
void ServerFrame::ShowState(const RecorderThread::State& state)
{
    m_state = state;
    const wxString text = m_refusal.empty() ? ListenerStatusText(state) : _("Not listening: ") + m_refusal;
    if (text != m_statusText)
    {
        m_statusText = text;
        SetStatusText(text, STATUS_LISTENER);
    }
    const wxString clients = wxString::Format(_("%zu of %d clients"), m_rows.size(), MAX_CLIENTS);
    if (GetStatusBar()->GetStatusText(STATUS_CLIENTS) != clients)
        SetStatusText(clients, STATUS_CLIENTS);
    const wxString dir = _("Log directory: ") + m_settings.logPath;
    if (GetStatusBar()->GetStatusText(STATUS_LOG_DIR) != dir)
        SetStatusText(dir, STATUS_LOG_DIR);
}

// Removes the rows of clients that are gone and adds rows for new clients. It updates only the
// cells that changed and feeds each meter its levels. Layout runs only when rows appear or go or a
// meter's number of levels changes.
void ServerFrame::UpdateClients(const std::vector<ClientStatus>& clients, unsigned generation)
{
    bool relayout = false;
    if (generation != m_generation)
    {
        // A new recorder numbers its clients afresh.
        while (!m_rows.empty())
            RemoveRow(m_rows.size() - 1);
        m_generation = generation;
        relayout = true;
    }
    // Walks backwards so that removing row i shifts only rows already visited.
    for (std::size_t i = m_rows.size(); i-- > 0;)
        if (std::none_of(clients.begin(), clients.end(), [&](const ClientStatus& c) { return c.id == m_rows[i].id; }))
        {
            RemoveRow(i);
            relayout = true;
        }

    const wxDateTime now = wxDateTime::Now();
    const LoudnessProfile* profile = FindProfile(m_settings.profile.utf8_string());
    // -23 is the target when the settings name no profile or name the no-profile entry.
    const double target = profile && !IsNoProfile(*profile) ? profile->target : -23.0;
    // Both in the order of the ids, and a new client has the highest yet:
    // new rows go to the end.
    for (const ClientStatus& client : clients)
    {
        auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.id == client.id; });
        if (row == m_rows.end())
        {
            Row added;
            added.id = client.id;
            added.meter = new LevelMeter(m_meterBox);
            m_meterSizer->Add(added.meter, 1, wxEXPAND);
            // An empty list item at the end matches the row about to be pushed, so both keep the
            // same index.
            m_list->InsertItem(long(m_rows.size()), wxString());
            m_rows.push_back(added);
            row = m_rows.end() - 1;
            relayout = true;
        }
        const long index = long(row - m_rows.begin());
        const ClientRowTexts texts = ClientColumnTexts(client, now, m_settings.staleSeconds);
        for (int c = 0; c < CLIENT_COLUMN_COUNT; ++c)
            if (texts[c] != row->texts[c])
            {
                m_list->SetItem(index, c, texts[c]);
                row->texts[c] = texts[c];
            }
        // A meter that gains or loses a level changes its height, so the panel needs a new layout.
        const std::size_t rowsBefore = row->meter->GetLevels().size();
        row->meter->SetTarget(target);
        row->meter->SetClient(MeterCaption(client), client.levels);
        relayout = relayout || rowsBefore != row->meter->GetLevels().size();
    }

    if (relayout)
    {
        m_noClients->Show(m_rows.empty());
        // More meters than the window holds: it grows rather than let the
        // meters cover the alarms and the events.
        wxWindow* panel = m_meterBox->GetParent();
        // The panel sizer's minimum covers every meter, the list and the fixed boxes.
        const wxSize need = panel->GetSizer()->GetMinSize();
        const wxSize have = GetClientSize();
        if (need.y > have.y || need.x > have.x)
            SetClientSize(std::max(need.x, have.x), std::max(need.y, have.y));
        panel->Layout();
        // Updates the "n of MAX_CLIENTS" field to the new number of rows.
        ShowState(m_state);
    }
}

// Deletes the list item, the meter and the row at the same index, keeping the three in step. The
// meter leaves the sizer before it is destroyed, so the sizer never holds a destroyed window.
void ServerFrame::RemoveRow(std::size_t index)
{
    m_list->DeleteItem(long(index));
    m_meterSizer->Detach(m_rows[index].meter);
    m_rows[index].meter->Destroy();
    m_rows.erase(m_rows.begin() + std::ptrdiff_t(index));
}

// Keeps at most MAX_LOG_LINES lines. Under the limit the new lines are appended. Over it the
// oldest are dropped, the whole text is replaced and the view scrolls to the end.
void ServerFrame::AppendLog(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    wxString added;
    for (const std::string& line : lines)
    {
        m_logLines.push_back(wxString::FromUTF8(line));
        added += m_logLines.back() + "\n";
    }
    if (m_logLines.size() <= MAX_LOG_LINES)
    {
        m_log->AppendText(added);
        return;
    }
    while (m_logLines.size() > MAX_LOG_LINES)
        m_logLines.pop_front();
    wxString all;
    for (const wxString& line : m_logLines)
        all += line + "\n";
    m_log->ChangeValue(all);
    m_log->SetInsertionPointEnd();
    m_log->ShowPosition(m_log->GetLastPosition());
}

// Nothing changes on Cancel. On OK the changed keys are logged as "settings changed (a, b)". A
// running or starting listener keeps its old settings until it starts again, and the log line says
// so.
void ServerFrame::EditSettings()
{
    ServerSettingsDialog dialog(this);
    FillServerSettingsDialog(dialog, m_settings);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::vector<wxString> changed = ApplyServerSettingsDialog(dialog, m_settings, m_config);
    wxString keys;
    for (const wxString& key : changed)
        keys += (keys.empty() ? " (" : ", ") + key;
    if (!keys.empty())
        keys += ")";
    m_recorder.Log((m_state.listening || m_state.starting
                        ? "settings changed" + keys + "; they take effect when the listener starts again"
                        : "settings changed" + keys)
                       .utf8_string());
    // Polls so that the new log line and log directory show at once.
    Poll();
}

void ServerFrame::OnStart(wxCommandEvent& /*event*/)
{
    StartListening();
}

void ServerFrame::OnStop(wxCommandEvent& /*event*/)
{
    StopListening();
}

void ServerFrame::OnSettings(wxCommandEvent& /*event*/)
{
    EditSettings();
}

void ServerFrame::OnAbout(wxCommandEvent& /*event*/)
{
    AboutDialog about(this);
    about.ShowModal();
}

void ServerFrame::OnQuit(wxCommandEvent& /*event*/)
{
    Close();
}

void ServerFrame::OnTimer(wxTimerEvent& /*event*/)
{
    Poll();
}

// Asks before closing while any client row exists, unless the close cannot be vetoed. The default
// button keeps recording.
void ServerFrame::OnClose(wxCloseEvent& event)
{
    // Closing by mistake would end the recording of every meter.
    if (event.CanVeto() && !m_rows.empty())
    {
        wxMessageDialog ask(this,
                            wxString::Format(wxPLURAL("%zu meter is recording. Stop recording and close the window?",
                                                      "%zu meters are recording. Stop recording and close the window?",
                                                      m_rows.size()),
                                             m_rows.size()),
                            _("Loudness Recorder"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        ask.SetYesNoLabels(_("Stop and close"), _("Keep recording"));
        if (ask.ShowModal() != wxID_YES)
        {
            event.Veto();
            return;
        }
    }
    // The files close before the window goes; the worker ends with it.
    m_timer.Stop();
    m_recorder.Shutdown();
    Destroy();
}

// Start is off while the configuration is refused and while the listener is listening or starting.
void ServerFrame::OnUpdateStart(wxUpdateUIEvent& event)
{
    event.Enable(m_refusal.empty() && !m_state.listening && !m_state.starting);
}

void ServerFrame::OnUpdateSettings(wxUpdateUIEvent& event)
{
    // Nothing edited could be stored.
    event.Enable(m_refusal.empty());
}

// Stop is on only while listening, not while starting.
void ServerFrame::OnUpdateStop(wxUpdateUIEvent& event)
{
    event.Enable(m_state.listening);
}
