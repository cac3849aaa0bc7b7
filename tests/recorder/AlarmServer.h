/*
 * Builds a recorder and an alarm monitor on one io_context, hooks the monitor into the recorder's
 * settings before the recorder is made from them, and runs the context on a thread of its own.
 * Both write to one log callback, which stores lines under a mutex so the test thread can search
 * them with Lines(). Teardown runs Stop and both destructions on the loop thread, waits for them,
 * and only then lets the loop end.
 */
#pragma once
// A recorder with its alarm monitor on a free loopback port, on its own
// thread, as the server runs them; the monitor's clock is the test's.

#include "RecorderFixtures.h"
#include "recorder/AlarmMonitor.h"
#include "recorder/Metrics.h"
#include "recorder/Recorder.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rectest
{

class AlarmServer
{
public:
    // `change` adjusts the settings of both before they are made.
    AlarmServer(const wxString& dir, AlarmConfig config, std::function<long long()> clock,
                const std::function<void(RecorderSettings&, AlarmMonitorOptions&)>& change = {})
    {
        using namespace std::chrono_literals;
        RecorderSettings s;
        s.address = "127.0.0.1";
        // Port 0 lets the system pick a free port; Port() reads the real one back once Start has
        // run.
        s.port = 0;
        s.logDir = dir;
        // The recorder's clock is pinned to one fixed moment, while the monitor reads the test's
        // clock through nowMs.
        s.now = [] { return wxDateTime(1, wxDateTime::Mar, 2010, 8, 0, 0); };
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back(line);
        };
        AlarmMonitorOptions o;
        o.config = std::move(config);
        o.logDir = dir;
        o.nowMs = std::move(clock);
        o.log = s.log;
        o.server = "box-1";
        o.webhook.timeout = 60s;
        o.webhook.queueLimit = 16;
        // A receiver that hangs holds up the end no longer.
        o.webhook.drain = 1s;
        if (change)
            change(s, o);
        // Copied after `change` has run, so Metrics() judges by the rules the monitor was given.
        m_rules = o.config.rules;
        m_alarms = std::make_unique<AlarmMonitor>(m_io, o);
        // Attach fills the settings' observers, so it must come before the recorder is built from
        // those settings.
        m_alarms->Attach(s);
        m_recorder = std::make_unique<Recorder>(m_io, s);
        std::string error;
        EXPECT_TRUE(m_recorder->Start(error)) << error;
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~AlarmServer()
    {
        std::promise<void> done;
        // Done on the loop thread so nothing runs in a handler while the objects go; the recorder
        // goes first, as it calls the monitor's observers.
        m_recorder->Post([&] {
            m_recorder->Stop();
            m_recorder.reset();
            m_alarms.reset();
            done.set_value();
        });
        done.get_future().wait();
        // With the guard gone and stop() called, run() returns and the thread can be joined.
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    int Port() const { return m_recorder->Port(); }
    AlarmMonitor& Alarms() { return *m_alarms; }
    Recorder& Get() { return *m_recorder; }
    // The time-driven rules run from now on, every `tick` of the options.
    void StartTicking()
    {
        // Posted so that Start runs on the loop thread, like every other call into the monitor.
        m_recorder->Post([this] { m_alarms->Start(); });
    }
    std::string Metrics() { return MetricsText(CollectMetrics(*m_recorder, m_alarms.get(), m_rules)); }
    unsigned long long Records(const std::string& name)
    {
        // An unknown or not yet joined name gives 0, so WaitUntil keeps polling until the client
        // appears.
        for (const ClientStatus& c : m_recorder->Snapshot())
            if (c.name == name)
                return c.records;
        return 0;
    }
    std::vector<std::string> Lines(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        std::vector<std::string> found;
        for (const std::string& l : m_log)
            if (l.find(part) != std::string::npos)
                found.push_back(l);
        return found;
    }

private:
    asio::io_context m_io;
    // Keeps run() from returning while no handler is queued, for example before the first
    // connection.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    AlarmSettings m_rules;
    std::unique_ptr<AlarmMonitor> m_alarms;
    std::unique_ptr<Recorder> m_recorder;
    std::thread m_thread;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

} // namespace rectest
