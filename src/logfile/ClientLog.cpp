/*
 * Writes one meter client's records into its log files. Write refuses a record that runs backwards
 * in time and treats a jump back of more than 12 hours as midnight. It drops resent records whose
 * keys SkipKnown was given (built by LoggedTail). It checks by device and inode that the open file
 * is still in the directory, then opens a file through OpenFile when none is open. m_day and
 * m_lastMs carry the date and the last time from call to call. After each Write the caller reads
 * TakeOpened, TakeNotice and TakeSkipped, each of which clears its flag.
 */
#include "logfile/ClientLog.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr long long DAY_MS = 86400000;
// A record this much before the previous one is the next day's.
constexpr long long ROLLOVER_MS = DAY_MS / 2;
// Numbered names of one second; a client cannot come near it, it only keeps
// a directory full of foreign files from holding the search forever.
constexpr int MAX_NAME_NUMBER = 100000;

// 45296789 ms gives "12:34:56.789": 45296789 / 3600000 = 12, / 60000 % 60 = 34, / 1000 % 60 = 56,
// % 1000 = 789.
std::string TimeText(long long ms)
{
    return wxString::Format("%02d:%02d:%02d.%03d", int(ms / 3600000 % 24), int(ms / 60000 % 60),
                            int(ms / 1000 % 60), int(ms % 1000))
        .utf8_string();
}

// Orders a day and time of day.
long long DayKey(const wxDateTime& day, long long ms)
{
    // The date becomes a YYYYMMDD number (GetMonth counts from 0, hence the + 1). Scaled by
    // DAY_MS, with ms below DAY_MS, every key of a later day is larger than any key of an earlier
    // one.
    return (day.GetYear() * 10000LL + (int(day.GetMonth()) + 1) * 100LL + day.GetDay()) * DAY_MS + ms;
}

} // namespace

std::string SystemErrorText(int code)
{
    return std::system_category().message(code);
}

// Number 1 adds nothing, number 3 adds "_3" before ".ldf".
wxString LogFileName(const wxString& client, const wxDateTime& day, int hour, int minute, int second, int number)
{
    // The number follows the time, so that the first two "_" fields (client
    // and day) still group the file with the others of the client's day.
    return client + "_" + day.Format("%Y-%m-%d") + wxString::Format("_%02d-%02d-%02d", hour, minute, second) +
           (number > 1 ? wxString::Format("_%d", number) : wxString()) + ".ldf";
}

bool CheckLogDir(const wxString& dir, std::string& error)
{
    const std::string shown = dir.utf8_string();
    if (dir.empty())
    {
        error = "no log directory is set";
        return false;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes; a missing path gets its own
    // message.
    if (::stat(dir.fn_str(), &st) != 0)
    {
        const int code = errno;
        error = code == ENOENT ? "the log directory " + shown + " does not exist"
                               : "the log directory " + shown + ": " + SystemErrorText(code);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        error = "the log directory " + shown + " is not a directory";
        return false;
    }
    // The effective user's rights, as open(2) will see them (root passes).
    if (::faccessat(AT_FDCWD, dir.fn_str(), W_OK | X_OK, AT_EACCESS) != 0)
    {
        const int code = errno;
        error = "cannot write into the log directory " + shown + ": " + SystemErrorText(code);
        return false;
    }
    return true;
}

bool PrepareLogDir(const wxString& dir, std::string& error)
{
    struct stat st;
    // Only a missing path is created; an empty name or any other stat failure is left to
    // CheckLogDir to report.
    if (!dir.empty() && ::stat(dir.fn_str(), &st) != 0 && errno == ENOENT)
    {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(static_cast<const char*>(dir.fn_str())), ec);
        if (ec)
        {
            error = "cannot create the log directory " + dir.utf8_string() + ": " + SystemErrorText(ec.value());
            return false;
        }
    }
    return CheckLogDir(dir, error);
}

ClientLog::ClientLog(const wxString& logDir, const ClientHeader& header, const wxDateTime& firstDay)
    : m_dir(logDir), m_header(header), m_day(firstDay.GetDateOnly())
{
}

ClientLog::~ClientLog()
{
    Close();
}

bool ClientLog::Write(const MeterRecord& record, std::string& error)
{
    const long long ms = TimeOfDayMs(record.time);
    // m_lastMs is -1 until the first record is written or skipped, so the first record is never
    // backwards.
    if (m_lastMs >= 0 && ms < m_lastMs)
    {
        // Previous 23:59:59.000 (86399000) and record 00:00:01.000 (1000) differ by 86398000, more
        // than ROLLOVER_MS, so this is a new day. Previous 10:00 and record 09:00 differ by
        // 3600000, so the record is refused.
        if (m_lastMs - ms <= ROLLOVER_MS)
        {
            error = "time runs backwards: " + TimeText(ms) + " after " + TimeText(m_lastMs);
            return false;
        }
        // Midnight has passed: the next day's file begins with this record.
        Close();
        m_day += wxDateSpan::Day();
    }
    // Each Write in the window uses one slot, known or not. The first unknown record clears the
    // set, so no later record is compared.
    if (m_skipLeft > 0)
    {
        --m_skipLeft;
        // The key uses m_day after any rollover above. That is why LoggedTail also collects keys
        // from the next day's files.
        if (m_known.count(RecordKey(m_day, record.time, record.values)))
        {
            // The skipped record still moves the time on, so the order check and rollover keep
            // working through the resent stretch.
            m_lastMs = ms;
            m_skipped = true;
            return true;
        }
        m_skipLeft = 0;
        m_known.clear();
    }
    if (m_file && !StillThere())
    {
        // Writing on would put the records where nobody finds them.
        const std::string gone = m_fileName.utf8_string() + " has gone from the log directory after " +
                                 std::to_string(m_writtenToFile) + " records";
        Close();
        std::string why;
        // If the directory is still usable, the record falls through to OpenFile below and starts
        // a new file.
        if (!CheckLogDir(m_dir, why))
        {
            error = gone + "; " + why;
            return false;
        }
        m_notice = gone + "; the next records go into a new file";
    }
    if (!m_file && !OpenFile(record.time, error))
        return false;

    if (!m_file->WriteRecord(record.time, wxString::FromAscii(record.values.c_str())))
    {
        error = "cannot write " + m_fileName.utf8_string() + ": " + SystemErrorText(m_file->LastError());
        // Closing makes the next Write open a new file. m_lastMs stays at the last record written.
        Close();
        return false;
    }
    m_lastMs = ms;
    ++m_written;
    ++m_writtenToFile;
    return true;
}

void ClientLog::SkipKnown(std::unordered_set<std::string> known, int count)
{
    m_known = std::move(known);
    // An empty set turns skipping off, whatever count is.
    m_skipLeft = m_known.empty() ? 0 : count;
}

bool ClientLog::TakeSkipped()
{
    const bool skipped = m_skipped;
    m_skipped = false;
    return skipped;
}

std::string RecordKey(const wxDateTime& day, const RecordTime& time, std::string_view values)
{
    const long long ms = TimeOfDayMs(time);
    // The key is the decimal DayKey, a blank, and then the text, so equal texts at different times
    // or days stay apart.
    std::string key = std::to_string(DayKey(day, ms));
    key += ' ';
    key += values;
    return key;
}

std::unordered_set<std::string> LoggedTail(const wxString& dir, const std::string& client, const wxDateTime& day,
                                           std::size_t count)
{
    count = std::min(count, MAX_RESEND_TAIL);
    // The day after covers files that a midnight rollover opened.
    const wxDateTime days[2] = {day.GetDateOnly(), day.GetDateOnly() + wxDateSpan::Day()};
    std::unordered_set<std::string> keys;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(static_cast<const char*>(dir.fn_str()), ec), end;
         count > 0 && !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(client + "_") || !name.ends_with(".ldf"))
            continue;
        for (const wxDateTime& date : days)
        {
            if (!name.starts_with(client + "_" + date.Format("%Y-%m-%d_").utf8_string()))
                continue;
            DataLogFile file;
            wxLogNull quiet;
            // Files that cannot be opened or have no valid header are passed over without a log
            // message.
            if (!file.Open(wxString::FromUTF8(it->path().string()), 1) || file.ReadHeader() != LOG_OK)
                continue;
            const unsigned bound = file.RecordCountBound();
            // With bound 500 and count 100, first is 400. Seeking to record 399 reads it and
            // leaves the stream at record 400.
            const unsigned first = bound > count ? unsigned(bound - count) : 0;
            wxDateTime when;
            wxString skipped;
            if (first > 0 && file.SeekRecord(first - 1, when, skipped, false) != LOG_OK)
                continue;
            std::string buffer;
            std::vector<RawRecord> records;
            file.ReadRecordsRaw(bound - first, buffer, records);
            for (const RawRecord& r : records)
            {
                // A record whose text the file does not hold ends this file's tail.
                if (!r.complete)
                    break;
                std::string_view text = r.values;
                // WriteRecord pads texts with blanks to the record size. Stripping them makes the
                // key match the unpadded text that Write compares. An all-blank text becomes
                // empty.
                text.remove_suffix(text.size() - (text.find_last_not_of(' ') + 1));
                keys.insert(RecordKey(date, r.time, text));
            }
        }
    }
    return keys;
}

bool ClientLog::StillThere() const
{
    struct stat st;
    // Comparing device and inode makes a different file at the same path count as gone.
    return ::stat(m_path.fn_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

bool ClientLog::OpenFile(const RecordTime& first, std::string& error)
{
    // Dates past year 9999 are refused.
    if (m_day.GetYear() > 9999)
    {
        error = "the records run past 9999-12-31";
        return false;
    }
    auto file = std::make_unique<DataLogFile>();
    wxString name, path;
    // The name always tells the first record's time; a name taken already
    // (a reconnect within the second) gets the next free number.
    for (int number = 1;; ++number)
    {
        name = LogFileName(m_header.name, m_day, first.hour, first.minute, first.second, number);
        path = wxFileName(m_dir, name).GetFullPath();
        // CreateNew creates exclusively and fails with EEXIST on a taken name, which moves on to
        // the next number.
        if (file->CreateNew(path))
            break;
        if (file->LastError() == EEXIST && number < MAX_NAME_NUMBER)
            continue;
        error = file->LastError() == EEXIST
                    ? "every log file name from " +
                          LogFileName(m_header.name, m_day, first.hour, first.minute, first.second).utf8_string() +
                          " on is taken"
                    : "cannot create " + path.utf8_string() + ": " + SystemErrorText(file->LastError());
        return false;
    }
    // The header's start is the day plus the first record's second; its milliseconds are dropped.
    wxDateTime start = m_day;
    start.SetHour(first.hour).SetMinute(first.minute).SetSecond(first.second);
    file->m_clientName = wxString::FromUTF8(m_header.name);
    file->m_startTime = start;
    file->m_sampleRate = m_header.rate;
    file->m_valuesPerType = std::uint8_t(m_header.valuesPerType);
    file->m_logMode = std::uint8_t(m_header.mode);
    file->m_sender = std::uint8_t(m_header.kind);
    file->m_step = std::uint8_t(m_header.step);
    file->m_typeCount = std::uint8_t(m_header.types.size());
    for (std::size_t i = 0; i < m_header.types.size(); ++i)
        file->m_types[i] = m_header.types[i];
    struct stat st;
    // errno is saved right after fstat, before WriteHeader can change it, so the message shows
    // fstat's own error.
    const bool known = ::fstat(file->WriteDescriptor(), &st) == 0;
    const int code = errno;
    if (!known || !file->WriteHeader())
    {
        error = "cannot write " + path.utf8_string() + ": " + SystemErrorText(known ? file->LastError() : code);
        {
            wxLogNull quiet;
            // The stream is closed with logging silenced, then the half-written file is removed so
            // it is not found later.
            file.reset();
        }
        ::unlink(path.fn_str());
        return false;
    }
    m_file = std::move(file);
    m_fileName = name;
    m_path = path;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_writtenToFile = 0;
    m_opened = true;
    return true;
}

bool ClientLog::Sync()
{
    // With no open file there is nothing to push, which counts as success.
    return !m_file || m_file->Sync();
}

void ClientLog::Close()
{
    if (m_file)
    {
        // A failing sync is ignored here; Sync returns its result to callers that need it.
        m_file->Sync();
        // The toolkit's file class logs a failing close(2) on its own.
        wxLogNull quiet;
        m_file.reset();
    }
}

bool ClientLog::TakeOpened()
{
    const bool opened = m_opened;
    m_opened = false;
    return opened;
}

std::string ClientLog::TakeNotice()
{
    std::string notice;
    // The swap leaves m_notice empty for the next Write.
    notice.swap(m_notice);
    return notice;
}
