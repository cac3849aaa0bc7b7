/*
 * Builds the alarm monitor first and lets it attach to a copy of the settings, which then goes to
 * the recorder, while m_settings keeps them as passed in. Start runs the monitor only once the
 * recorder listens. Stop takes down the web view, the monitor and then the recorder; the
 * destructor frees the web view, the recorder and then the monitor.
 */
#include "server/ServerRuntime.h"

#include "recorder/Metrics.h"

#include <wx/datetime.h>

ServerRuntime::ServerRuntime(asio::io_context& io, RecorderSettings settings) : m_settings(std::move(settings))
{
    AlarmMonitorOptions alarmOptions;
    alarmOptions.config = m_settings.alarms;
    alarmOptions.logDir = m_settings.logDir;
    alarmOptions.log = m_settings.log;
    m_alarms = std::make_unique<AlarmMonitor>(io, alarmOptions);
    RecorderSettings recorderSettings = m_settings;
    m_alarms->Attach(recorderSettings);
    m_recorder = std::make_unique<Recorder>(io, std::move(recorderSettings));
}

ServerRuntime::~ServerRuntime()
{
    m_web.reset();
    m_recorder.reset();
    m_alarms.reset();
}

bool ServerRuntime::Start(std::string& error)
{
    if (!m_recorder->Start(error))
        return false;
    m_alarms->Start();
    return true;
}

void ServerRuntime::StartWebView(const ServerSettings& keys)
{
    // The old view is released before the new one is built, so the two never exist at once.
    m_web.reset();
    m_web = ::StartWebView(keys, m_settings.logDir, Sources());
}

void ServerRuntime::Stop()
{
    if (m_web)
        m_web->Stop();
    m_alarms->Stop();
    m_recorder->Stop();
}

std::string ServerRuntime::MetricsText() const
{
    return ::MetricsText(CollectMetrics(*m_recorder, m_alarms.get(), m_settings.alarms.rules));
}

WebSources ServerRuntime::Sources()
{
    WebSources sources;
    // These lambdas capture this, so a web view built from them must not outlive the runtime; the
    // destructor resets m_web first for that reason.
    sources.snapshot = [this] { return m_recorder->Snapshot(); };
    sources.alarms = [this] { return m_alarms->Active(); };
    sources.metrics = [this] { return MetricsText(); };
    sources.log = m_settings.log;
    return sources;
}

std::string LogLineStamp()
{
    return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S ").utf8_string();
}
