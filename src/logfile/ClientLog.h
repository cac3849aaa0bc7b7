#pragma once
// The log files of one meter client: the first opens at the client's first
// record, the next whenever the date changes, or when the open file has gone
// from the log directory. Every record is written and counted before the call
// returns.

#include "logfile/ClientHeader.h"
#include "logfile/DataLogFile.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

class ClientLog
{
public:
    // `firstDay` is the date of the first record (its time is ignored).
    ClientLog(const wxString& logDir, const ClientHeader& header, const wxDateTime& firstDay);
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Writes one record, opening the first or the next day's file first.
    // A record more than 12 hours before the previous one belongs to the next
    // day; an earlier one by less is refused, as is a record that cannot be
    // written. False and the reason then.
    // When the open file is no longer in the log directory (removed, moved,
    // replaced, or the directory with it), the record starts a new file there,
    // or is refused when there is no log directory to write into.
    bool Write(const MeterRecord& record, std::string& error);
    // A meter resends what it holds unacknowledged after a reconnect: of the
    // next `count` records, each one the files hold already (`known`: its
    // day, time and text) is dropped, counted as taken. The first one they
    // do not hold ends the dropping.
    void SkipKnown(std::unordered_set<std::string> known, int count);
    // Whether the last Write dropped its record as one already logged.
    bool TakeSkipped();
    // Pushes the open file to the disk.
    bool Sync();
    void Close();

    // The open file's name (without directory); empty before the first record.
    const wxString& FileName() const { return m_fileName; }
    unsigned long long RecordsWritten() const { return m_written; }
    // Set when a new file was opened by the last Write; the caller logs it.
    bool TakeOpened();
    // What the caller logs about the last Write besides the opened file (the
    // file that had gone); empty when nothing.
    std::string TakeNotice();

private:
    bool OpenFile(const RecordTime& first, std::string& error);
    // Whether the open file is still the one at its path in the log directory.
    bool StillThere() const;

    wxString m_dir;
    ClientHeader m_header;
    wxDateTime m_day;
    std::unique_ptr<DataLogFile> m_file;
    wxString m_fileName;
    wxString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    long long m_lastMs = -1;
    unsigned long long m_written = 0;
    unsigned long long m_writtenToFile = 0;
    bool m_opened = false;
    std::string m_notice;
    std::unordered_set<std::string> m_known; // RecordKey of logged records
    int m_skipLeft = 0;
    bool m_skipped = false;
};

// "<client>_<YYYY-MM-DD>_<HH-MM-SS>.ldf", and "_<n>" before ".ldf" from the
// second file of the same name on (n = 2, 3, ...).
wxString LogFileName(const wxString& client, const wxDateTime& day, int hour, int minute, int second,
                     int number = 1);

// Whether meters can record into `dir`: it exists, is a directory, and this
// process may create files in it. False and the reason otherwise.
bool CheckLogDir(const wxString& dir, std::string& error);
// The same, creating the directory (and its parents) first when it is missing.
bool PrepareLogDir(const wxString& dir, std::string& error);

// What tells a record from every other: its day, time and value text.
std::string RecordKey(const wxDateTime& day, const RecordTime& time, std::string_view values);
// The keys of the last `count` records (at most MAX_RESEND_TAIL) of each of
// `client`'s files of `day` and the day after in `dir`: where a meter's
// resent records may be already.
std::unordered_set<std::string> LoggedTail(const wxString& dir, const std::string& client, const wxDateTime& day,
                                           std::size_t count);
// Ten hours of records at one a second: far beyond a meter's buffer.
constexpr std::size_t MAX_RESEND_TAIL = 36000;

// The text of a system error code.
std::string SystemErrorText(int code);
