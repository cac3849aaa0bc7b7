#pragma once
// The recording server's parts built from its settings: the recorder, the
// alarm monitor that watches it, its metrics, and the web view over them.
// The window runs one on its worker thread (a new one at every start), the
// headless program one on its main thread; both build it here.

#include "recorder/AlarmMonitor.h"
#include "recorder/Recorder.h"
#include "recorder/ServerSettings.h"
#include "web/WebSetup.h"

#include <asio/io_context.hpp>

#include <memory>
#include <string>

class ServerRuntime
{
public:
    // `settings` as ApplyServerSettings made them, with the command line's
    // overrides; their log function is the runtime's too.
    ServerRuntime(asio::io_context& io, RecorderSettings settings);
    ~ServerRuntime();
    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    // Listens; the alarm monitor starts with it. False and the reason when
    // the recorder cannot listen (then nothing runs).
    bool Start(std::string& error);
    // The web view of `keys` over this runtime (WebPort 0: the metrics alone
    // or nothing). Logs where it serves or why it could not start; the
    // recorder runs on either way.
    void StartWebView(const ServerSettings& keys);
    // The web view first, then the monitor, then the recorder: every client
    // is told and its file closed. Posts nothing else afterwards.
    void Stop();

    Recorder& GetRecorder() { return *m_recorder; }
    const Recorder& GetRecorder() const { return *m_recorder; }
    AlarmMonitor& Alarms() { return *m_alarms; }
    const AlarmMonitor& Alarms() const { return *m_alarms; }
    // /metrics of this runtime.
    std::string MetricsText() const;
    // Where a web view reads this runtime.
    WebSources Sources();

private:
    RecorderSettings m_settings;
    // Destroyed in reverse: the web view, then the recorder, whose clients
    // leave through the monitor, then the monitor.
    std::unique_ptr<AlarmMonitor> m_alarms;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<WebServer> m_web;
};

// The time stamp in front of every log line of the server.
std::string LogLineStamp();
