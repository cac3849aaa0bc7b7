#pragma once
// Reader (and the recording side's writer) of loudness log files (.ldf):
// a header with the file marker, then fixed-length records of a time of day
// and a ";"-separated value text.

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class wxFileInputStream;
class wxFileOutputStream;

// Reader results.
enum LogFileResult
{
    LOG_OK = 0,
    LOG_NOT_OPEN = 1,
    LOG_NOT_A_LOG_FILE = 2,
    LOG_NO_RECORDS = 3,
    LOG_INDEX_OUT_OF_RANGE = 4,
    // A FIFO, a device or a directory: never read, since reading one may
    // block for ever or never end.
    LOG_NOT_A_REGULAR_FILE = 5
};

extern const char* const LOG_FILE_MARKER; // "1946FCCC-9659-4fc6-8DB9-81BFC94D730C"
constexpr int MAX_LOG_TYPES = 8;

// The raw time of one record as stored.
struct RecordTime
{
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::int32_t millisecond = 0;
};

// One record as stored, for readers that parse the value text themselves.
struct RawRecord
{
    RecordTime time;
    std::string_view values; // the stored bytes, trailing blanks included
    // Whether the file holds the whole record; the records of a file end at
    // the first one it does not.
    bool complete = false;
};

class DataLogFile : public wxObject
{
public:
    DataLogFile();
    ~DataLogFile() override;
    DataLogFile(const DataLogFile&) = delete;
    DataLogFile& operator=(const DataLogFile&) = delete;

    // mode 1: read, mode 2: create or truncate for writing. Reading opens
    // regular files only, without blocking on whatever else the name is.
    bool Open(const wxString& path, int mode);
    // Why the last Open failed: LOG_NOT_OPEN or LOG_NOT_A_REGULAR_FILE.
    int OpenError() const { return m_openError; }
    // Writing into a file that does not exist yet: never replaces one.
    bool CreateNew(const wxString& path);
    // Writing: pushes what was written to the disk.
    bool Sync();
    // The system's error code (errno) of the last failing open, write or
    // sync of the writer; 0 when none failed.
    int LastError() const { return m_error; }
    // The descriptor of the file being written, -1 when none.
    int WriteDescriptor() const;
    int ReadHeader();
    int ReadRecord(wxDateTime& when, wxString& values);
    int ReadRecordTime(RecordTime& time, wxString& values);
    // `count` records from the current position in a few large reads: the
    // same times and texts (as their stored bytes) as `count` calls of
    // ReadRecordTime, without a string per record, which a whole day of
    // records cannot afford. The texts point into `buffer` and stay valid
    // while it is left alone. Same results as ReadRecordTime.
    int ReadRecordsRaw(unsigned count, std::string& buffer, std::vector<RawRecord>& records);
    int SeekRecord(unsigned index, wxDateTime& when, wxString& values, bool restorePosition);
    bool IsComplete();

    // The most records the file can hold: the header's count, but never more
    // than records of the least size (an empty text) fit between the header
    // and the end of the file. Callers size their arrays by this, not by
    // m_recordCount alone, and read records until the first incomplete one:
    // a foreign writer may leave texts unpadded, so the padded record length
    // says nothing about how many records there are.
    unsigned RecordCountBound();
    // Bytes of the file after the header: what its records can take at most.
    std::uint64_t RecordBytes();
    // Whether the file holds the time and text length of record `index` at
    // its place in the fixed layout.
    bool HoldsRecord(unsigned index);

    // Writing (mode 2): fill the header members (m_recordSize is computed by
    // WriteHeader from the width rule), then WriteHeader and one WriteRecord
    // per record. Each record is padded with blanks to the record size and the
    // record count at offset 0 is rewritten after it.
    bool WriteHeader();
    bool WriteRecord(const RecordTime& time, const wxString& values);
    // Record size by the writer's rule (modulo 256; 255 for no types).
    static std::uint8_t RecordSizeFor(int typeCount, const std::uint8_t* types, int valuesPerType);

    wxString m_clientName;
    wxDateTime m_startTime;
    std::int32_t m_sampleRate = 0;
    std::uint8_t m_logMode = 0;
    std::uint8_t m_sender = 0;
    std::uint8_t m_step = 0;
    std::uint8_t m_valuesPerType = 0;
    std::uint8_t m_typeCount = 0;
    std::uint8_t m_types[MAX_LOG_TYPES] = {};
    std::unique_ptr<wxFileOutputStream> m_out;
    std::unique_ptr<wxFileInputStream> m_in;
    int m_openMode = 0;
    int m_openError = LOG_OK;
    // Stored unsigned; a count beyond INT32_MAX is kept as INT32_MAX.
    std::int32_t m_recordCount = 0;
    std::uint32_t m_headerSize = 0;
    std::uint8_t m_recordSize = 0;

private:
    int m_error = 0;
    // Closes both streams and starts over in `mode`.
    void Reopen(int mode);
    // Takes a descriptor from open(2), or -1 with errno set.
    bool StartWriting(int fd);
    bool PutAt(const char* data, std::size_t size, std::uint64_t offset);
    bool IsReading() const;
    std::uint64_t FileSize() const;
    std::uint32_t CountU() const;
};

wxString LogModeName(std::uint8_t code);
wxString SenderName(std::uint8_t code);
wxString LogTypeName(std::uint8_t code);

// The step wording of the file-information pane (with its line break) and of
// the printed page; empty when the code has no text.
wxString StepInfoText(std::uint8_t logMode, std::uint8_t sender, std::uint8_t step);
wxString StepPrintText(std::uint8_t logMode, std::uint8_t sender, std::uint8_t step);
