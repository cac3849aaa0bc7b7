#pragma once
// Helpers for the recorder tests: a host that records what a session asks of
// it, the lines of a client, and a recorder running on its own thread.

#include "logfile/DataLogFile.h"
#include "logfile/LogFixtures.h"
#include "protocol/MeterProtocol.h"
#include "recorder/MeterSession.h"
#include "recorder/Recorder.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace rectest
{

// An output stream's buffer that writes each byte straight into a descriptor
// (a pipe), so that a parent process sees every line the moment it is written.
struct FdStreamBuf : std::streambuf
{
    explicit FdStreamBuf(int descriptor) : fd(descriptor) {}
    int overflow(int c) override
    {
        const char ch = char(c);
        return ::write(fd, &ch, 1) == 1 ? c : EOF;
    }
    int fd;
};

// Two types, five values each: 59 bytes a record.
inline Introduction StudioIntro(const std::string& name = "Studio1", const std::string& date = "2010-03-01")
{
    Introduction intro;
    intro.name = name;
    intro.kind = 2;
    intro.rate = 48000;
    intro.mode = 4;
    intro.step = 0;
    intro.types = {0, 4};
    intro.valuesPerType = 5;
    intro.date = date;
    return intro;
}

inline RecordTime Time(int h, int m, int s, int ms = 0)
{
    return logtest::At(h, m, s, ms);
}

// The value text of a record: peaks p, p-1, ... and loudness l, l-0.1, ...
inline std::string Values(int i)
{
    std::string text;
    for (int k = 0; k < 5; ++k)
        text += (k ? ";" : "") + std::to_string(-(i % 40) - k) + ".0";
    for (int k = 0; k < 5; ++k)
        text += ";-2" + std::to_string(k) + "." + std::to_string(i % 10);
    return text;
}

class FakeHost : public SessionHost
{
public:
    explicit FakeHost(wxString dir) : m_dir(std::move(dir)) {}

    bool Admit(MeterSession&, const Introduction& intro, std::string& reason) override
    {
        if (intro.name == m_refuse)
        {
            reason = "refused by the host";
            return false;
        }
        ++m_admitted;
        return true;
    }
    void Leave(MeterSession&) override { ++m_left; }
    void Log(const std::string& line) override { m_log.push_back(line); }
    wxDateTime Now() override { return m_now; }
    wxString LogDir() override { return m_dir; }

    wxString m_dir;
    wxDateTime m_now = wxDateTime(15, wxDateTime::Jun, 2011, 12, 0, 0);
    std::string m_refuse;
    int m_admitted = 0;
    int m_left = 0;
    std::vector<std::string> m_log;
};

// Every record of a log file: time and trimmed text.
struct ReadBack
{
    int header = -1;
    wxString client;
    wxDateTime start;
    int count = 0;
    bool complete = false;
    std::vector<std::pair<RecordTime, std::string>> records;
};

inline ReadBack ReadLog(const wxString& path)
{
    ReadBack r;
    DataLogFile f;
    if (!f.Open(path, 1))
        return r;
    r.header = f.ReadHeader();
    if (r.header != LOG_OK)
        return r;
    r.client = f.m_clientName;
    r.start = f.m_startTime;
    r.count = f.m_recordCount;
    r.complete = f.IsComplete();
    std::string buffer;
    std::vector<RawRecord> raw;
    f.ReadRecordsRaw(f.RecordCountBound(), buffer, raw);
    for (const RawRecord& rec : raw)
    {
        if (!rec.complete)
            break;
        std::string text(rec.values);
        text.erase(text.find_last_not_of(' ') + 1);
        r.records.push_back({rec.time, text});
    }
    return r;
}

// A recorder on a free loopback port, run on its own thread as the server
// runs it, with what it logs kept; `change` adjusts its settings first.
class RunningRecorder
{
public:
    explicit RunningRecorder(const wxString& dir, const std::function<void(RecorderSettings&)>& change = {})
    {
        RecorderSettings s;
        s.address = "127.0.0.1";
        s.port = 0;
        s.logDir = dir;
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back(line);
        };
        if (change)
            change(s);
        m_recorder = std::make_unique<Recorder>(m_io, s);
        std::string error;
        EXPECT_TRUE(m_recorder->Start(error)) << error;
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~RunningRecorder()
    {
        Stop();
        m_work.reset();
        m_io.stop();
        m_thread.join();
        // While the log it writes to is still there.
        m_recorder.reset();
    }

    void Stop()
    {
        std::promise<void> done;
        m_recorder->Post([&] {
            m_recorder->Stop();
            done.set_value();
        });
        done.get_future().wait();
    }

    int Port() const { return m_recorder->Port(); }
    Recorder& Get() { return *m_recorder; }

    std::string Log()
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        std::string all;
        for (const std::string& l : m_log)
            all += l + "\n";
        return all;
    }

    // Waits (60 s at most) until the named client (empty: any) has written
    // `records`: what the kernel holds for a server that stops is lost, as
    // the protocol has no acknowledgement.
    bool WaitForRecords(const std::string& name, unsigned long long records)
    {
        for (int i = 0; i < 6000; ++i)
        {
            for (const ClientStatus& c : m_recorder->Snapshot())
                if ((name.empty() || c.name == name) && c.records >= records)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::unique_ptr<Recorder> m_recorder;
    std::thread m_thread;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

} // namespace rectest
