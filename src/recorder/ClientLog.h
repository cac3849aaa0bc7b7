#pragma once
// The log files of one meter client: the first opens at the client's first
// record, the next whenever the date changes. Every record is written and
// counted before the call returns.

#include "logfile/DataLogFile.h"
#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <memory>
#include <string>

class ClientLog
{
public:
    // `firstDay` is the date of the first record (its time is ignored).
    ClientLog(const wxString& logDir, const Introduction& intro, const wxDateTime& firstDay);
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // Writes one record, opening the first or the next day's file first.
    // A record more than 12 hours before the previous one belongs to the next
    // day; an earlier one by less is refused, as is a record that cannot be
    // written. False and the reason then.
    bool Write(const MeterRecord& record, std::string& error);
    // Pushes the open file to the disk.
    bool Sync();
    void Close();

    // The open file's name (without directory); empty before the first record.
    const wxString& FileName() const { return m_fileName; }
    unsigned long long RecordsWritten() const { return m_written; }
    // Set when a new file was opened by the last Write; the caller logs it.
    bool TakeOpened();

private:
    bool OpenFile(const RecordTime& first, std::string& error);

    wxString m_dir;
    Introduction m_intro;
    wxDateTime m_day;
    std::unique_ptr<DataLogFile> m_file;
    wxString m_fileName;
    long long m_lastMs = -1;
    unsigned long long m_written = 0;
    bool m_opened = false;
};

// "<client>_<YYYY-MM-DD>_<HH-MM-SS>.ldf"
wxString LogFileName(const wxString& client, const wxDateTime& day, int hour, int minute, int second);
