#pragma once
// Helpers for the recorder tests: a host that records what a session asks of
// it, and the lines of a client.

#include "logfile/DataLogFile.h"
#include "logfile/LogFixtures.h"
#include "protocol/MeterProtocol.h"
#include "recorder/MeterSession.h"

#include <gtest/gtest.h>

#include <streambuf>
#include <string>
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

} // namespace rectest
