#pragma once
// Building log files for the log-file tests: through the writer, or byte by
// byte when a test needs a file the writer would never produce.

#include "logfile/DataLogFile.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace logtest
{

// Any toolkit assertion fails the running test: damaged input must not
// reach one.
class NoAssertTest : public ::testing::Test
{
protected:
    void SetUp() override { m_old = wxSetAssertHandler(&OnAssert); }
    void TearDown() override { wxSetAssertHandler(m_old); }

private:
    static void OnAssert(const wxString& file, int line, const wxString&, const wxString& cond,
                         const wxString& msg)
    {
        ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " ("
                      << msg.utf8_string() << ") at " << file.utf8_string() << ":" << line;
    }
    wxAssertHandler_t m_old = nullptr;
};

struct LogLayout
{
    wxString client = wxS("Studio1");
    wxDateTime start = wxDateTime(1, wxDateTime::Mar, 2010, 8, 30, 0);
    std::int32_t sampleRate = 48000;
    std::uint8_t valuesPerType = 1;
    std::uint8_t logMode = 4;
    std::uint8_t sender = 2;
    std::uint8_t step = 0;
    std::vector<std::uint8_t> types{0, 4};
};

using LogRecords = std::vector<std::pair<RecordTime, wxString>>;

inline RecordTime At(int h, int m, int s, int ms = 0)
{
    RecordTime t;
    t.hour = std::uint8_t(h);
    t.minute = std::uint8_t(m);
    t.second = std::uint8_t(s);
    t.millisecond = ms;
    return t;
}

// Opens `f` at path for writing and writes the layout's header, as the
// recording server starts a file. False if it cannot.
[[nodiscard]] inline bool StartLogFile(DataLogFile& f, const wxString& path, const LogLayout& layout)
{
    if (!f.Open(path, 2))
        return false;
    f.m_clientName = layout.client;
    f.m_startTime = layout.start;
    f.m_sampleRate = layout.sampleRate;
    f.m_valuesPerType = layout.valuesPerType;
    f.m_logMode = layout.logMode;
    f.m_sender = layout.sender;
    f.m_step = layout.step;
    f.m_typeCount = std::uint8_t(layout.types.size());
    for (std::size_t i = 0; i < layout.types.size(); ++i)
        f.m_types[i] = layout.types[i];
    return f.WriteHeader();
}

// Writes a file as the recording server does; fails the test if it cannot.
inline void WriteLogFile(const wxString& path, const LogLayout& layout, const LogRecords& records)
{
    DataLogFile f;
    ASSERT_TRUE(StartLogFile(f, path, layout)) << path.utf8_string();
    for (const auto& [time, values] : records)
        ASSERT_TRUE(f.WriteRecord(time, values)) << values.utf8_string();
}

// Little-endian bytes for hand-made files.
class Bytes
{
public:
    Bytes& U8(unsigned v)
    {
        m_b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    Bytes& U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Bytes& Raw(const std::string& s)
    {
        m_b.insert(m_b.end(), s.begin(), s.end());
        return *this;
    }
    // A string field; `storedLength` lets the length field lie.
    Bytes& Str(const std::string& s, std::optional<std::uint32_t> storedLength = {})
    {
        return U32(storedLength.value_or(std::uint32_t(s.size()))).Raw(s);
    }
    Bytes& Record(const RecordTime& t, const std::string& text,
                  std::optional<std::uint32_t> storedLength = {})
    {
        U8(t.hour).U8(t.minute).U8(t.second).U32(std::uint32_t(t.millisecond));
        return Str(text, storedLength);
    }
    std::size_t Size() const { return m_b.size(); }
    const std::vector<unsigned char>& Get() const { return m_b; }

private:
    std::vector<unsigned char> m_b;
};

// The fields of a header as stored, with room to damage each of them.
struct RawHeader
{
    std::uint32_t count = 0;
    std::uint8_t recordSize = 11;
    std::string marker = LOG_FILE_MARKER;
    std::optional<std::uint32_t> markerLength;
    std::string client = "Studio1";
    std::optional<std::uint32_t> clientLength;
    std::uint32_t year = 2010;
    std::uint8_t month = 2, day = 1, hour = 8, minute = 30, second = 0;
    std::uint32_t sampleRate = 48000;
    std::uint8_t valuesPerType = 1, logMode = 4, sender = 2, step = 0;
    std::vector<std::uint8_t> types{0, 4};
    std::optional<std::uint32_t> reservedLength;

    Bytes Build() const
    {
        Bytes b;
        b.U32(count).U8(recordSize).Str(marker, markerLength).U8(2).Str(client, clientLength);
        b.U32(year).U8(month).U8(day).U8(hour).U8(minute).U8(second).U32(sampleRate);
        b.U8(valuesPerType).U8(logMode).U8(sender).U8(step).U8(unsigned(types.size()));
        for (auto t : types)
            b.U8(t);
        return b.Str("", reservedLength);
    }
};

} // namespace logtest
