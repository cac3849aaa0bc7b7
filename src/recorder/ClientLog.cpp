/*
 * Writes one meter client's records into a series of day files, each named after the client, the
 * date and the first record's time. Write tracks each record's time of day: a small step back is
 * refused, while a big one means midnight has passed, so it closes the file and moves m_day on.
 * The file opens lazily in OpenFile, which finds a free name and writes the header from the
 * client's introduction. TakeOpened reports each new file once.
 */
#include "recorder/ClientLog.h"

#include <wx/filename.h>
#include <wx/log.h>

namespace
{

constexpr long long DAY_MS = 86400000;
// A record this much before the previous one is the next day's.
constexpr long long ROLLOVER_MS = DAY_MS / 2;
// A name taken already moves on by a second, this often at most.
constexpr int NAME_TRIES = 60;

// Hours wrap at 24, so the text is always a time of day.
std::string TimeText(long long ms)
{
    return wxString::Format("%02d:%02d:%02d.%03d", int(ms / 3600000 % 24), int(ms / 60000 % 60),
                            int(ms / 1000 % 60), int(ms % 1000))
        .utf8_string();
}

} // namespace

wxString LogFileName(const wxString& client, const wxDateTime& day, int hour, int minute, int second)
{
    return client + "_" + day.Format("%Y-%m-%d") +
           wxString::Format("_%02d-%02d-%02d.ldf", hour, minute, second);
}

ClientLog::ClientLog(const wxString& logDir, const Introduction& intro, const wxDateTime& firstDay)
    : m_dir(logDir), m_intro(intro), m_day(firstDay.GetDateOnly())
{
}

ClientLog::~ClientLog()
{
    Close();
}

bool ClientLog::Write(const MeterRecord& record, std::string& error)
{
    const long long ms = TimeOfDayMs(record.time);
    // m_lastMs is -1 until the first record is written. A record with the same time as the
    // previous one passes.
    if (m_lastMs >= 0 && ms < m_lastMs)
    {
        if (m_lastMs - ms <= ROLLOVER_MS)
        {
            error = "time runs backwards: " + TimeText(ms) + " after " + TimeText(m_lastMs);
            return false;
        }
        // Midnight has passed: the next day's file begins with this record.
        Close();
        m_day += wxDateSpan::Day();
    }
    // After a failed write, Close has left m_file empty, so the next Write opens a fresh file
    // under a new name.
    if (!m_file && !OpenFile(record.time, error))
        return false;

    if (!m_file->WriteRecord(record.time, wxString::FromAscii(record.values.c_str())))
    {
        error = "cannot write " + m_fileName.utf8_string() + ": " + wxSysErrorMsgStr().utf8_string();
        Close();
        return false;
    }
    // Updated only after a successful write, so a refused record does not move the reference time.
    m_lastMs = ms;
    ++m_written;
    return true;
}

bool ClientLog::OpenFile(const RecordTime& first, std::string& error)
{
    auto file = std::make_unique<DataLogFile>();
    // The file's start is the records' day at the record's hour, minute and second, with no
    // milliseconds, since m_day holds only the date.
    wxDateTime start = m_day;
    start.SetHour(first.hour).SetMinute(first.minute).SetSecond(first.second);
    // Up to 60 names one second apart: if the 12:00:00 name exists, 12:00:01 is tried next, and so
    // on.
    for (int i = 0; i < NAME_TRIES; ++i, start += wxTimeSpan::Second())
    {
        // Never past the day the records belong to.
        if (start.GetDateOnly() != m_day)
            break;
        const wxString name = LogFileName(m_intro.name, m_day, start.GetHour(), start.GetMinute(), start.GetSecond());
        const wxString path = wxFileName(m_dir, name).GetFullPath();
        if (wxFileName::Exists(path))
            continue;
        if (!file->CreateNew(path))
        {
            if (wxFileName::Exists(path))
                continue; // someone else was quicker
            error = "cannot create " + path.utf8_string() + ": " + wxSysErrorMsgStr().utf8_string();
            return false;
        }
        file->m_clientName = wxString::FromUTF8(m_intro.name);
        file->m_startTime = start;
        file->m_sampleRate = m_intro.rate;
        file->m_valuesPerType = std::uint8_t(m_intro.valuesPerType);
        file->m_logMode = std::uint8_t(m_intro.mode);
        file->m_sender = std::uint8_t(m_intro.kind);
        file->m_step = std::uint8_t(m_intro.step);
        file->m_typeCount = std::uint8_t(m_intro.types.size());
        for (std::size_t i = 0; i < m_intro.types.size(); ++i)
            file->m_types[i] = m_intro.types[i];
        if (!file->WriteHeader())
        {
            error = "cannot write " + path.utf8_string() + ": " + wxSysErrorMsgStr().utf8_string();
            // The file object is released before the header-less file is removed. wxLogNull keeps
            // the toolkit from logging a failed removal.
            file.reset();
            wxLogNull quiet;
            wxRemoveFile(path);
            return false;
        }
        m_file = std::move(file);
        m_fileName = name;
        m_opened = true;
        return true;
    }
    // Reached when every tried name exists or the day ran out. For example, a first record at
    // 23:59:30 has only 30 names before midnight.
    error = "every log file name from " +
            LogFileName(m_intro.name, m_day, first.hour, first.minute, first.second).utf8_string() +
            " on is taken";
    return false;
}

bool ClientLog::Sync()
{
    // Having nothing open counts as success.
    return !m_file || m_file->Sync();
}

void ClientLog::Close()
{
    if (m_file)
    {
        m_file->Sync();
        m_file.reset();
    }
}

// Read-and-reset: a second call with no new file in between returns false.
bool ClientLog::TakeOpened()
{
    const bool opened = m_opened;
    m_opened = false;
    return opened;
}
