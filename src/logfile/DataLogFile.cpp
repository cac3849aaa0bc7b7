#include "logfile/DataLogFile.h"

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

const char* const LOG_FILE_MARKER = "1946FCCC-9659-4fc6-8DB9-81BFC94D730C";

namespace
{

constexpr std::size_t RECORD_OVERHEAD = 11; // h, m, s, u32 ms, u32 text length
constexpr std::size_t MAX_RECORD_BYTES = RECORD_OVERHEAD + 255;

std::uint32_t GetU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutString(std::string& out, const char* text, std::size_t len)
{
    PutU32(out, std::uint32_t(len));
    out.append(text, len);
}

// Record texts are ASCII; widening them by hand into the caller's string keeps
// its buffer, which matters when a whole day of records is read in a loop.
void Decode(const char* p, std::size_t len, wxString& out)
{
    wchar_t wide[MAX_RECORD_BYTES];
    if (len <= MAX_RECORD_BYTES &&
        std::all_of(p, p + len, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    {
        for (std::size_t i = 0; i < len; ++i)
            wide[i] = wchar_t(p[i]);
        out.assign(wide, len);
        return;
    }
    wxConvAuto conv;
    out = wxString(p, conv, len);
}

// Reads header fields while checking every length against the file's size,
// so that a damaged length fails instead of allocating.
class HeaderReader
{
public:
    HeaderReader(wxInputStream& in, std::uint64_t size) : m_in(in), m_size(size) {}

    bool Bytes(void* dst, std::size_t n)
    {
        if (m_size - m_pos < n)
            return false;
        m_in.Read(dst, n);
        if (m_in.LastRead() != n)
            return false;
        m_pos += n;
        return true;
    }
    bool U8(std::uint8_t& v) { return Bytes(&v, 1); }
    bool U32(std::uint32_t& v)
    {
        unsigned char b[4];
        if (!Bytes(b, 4))
            return false;
        v = GetU32(b);
        return true;
    }
    bool String(std::string& s)
    {
        std::uint32_t len = 0;
        if (!U32(len) || len > m_size - m_pos)
            return false;
        s.resize(len);
        return Bytes(s.data(), len);
    }
    std::uint64_t Pos() const { return m_pos; }

private:
    wxInputStream& m_in;
    std::uint64_t m_size;
    std::uint64_t m_pos = 0;
};

bool ValidTimeOfDay(unsigned h, unsigned m, unsigned s, long ms)
{
    return h < 24 && m < 60 && s < 60 && ms >= 0 && ms < 1000;
}

} // namespace

DataLogFile::DataLogFile() = default;

DataLogFile::~DataLogFile() = default;

bool DataLogFile::Open(const wxString& path, int mode)
{
    // Only reading and writing exist; an unknown mode must not touch the file.
    m_openError = LOG_NOT_OPEN;
    if (mode != 1 && mode != 2)
        return false;

    // Failures are reported by the callers; the toolkit must not log its own.
    wxLogNull quiet;
    Reopen(mode);

    if (mode == 1)
    {
        // A FIFO nobody writes would block open() itself: open without
        // waiting, look at what was opened, and only then read as usual.
        const int fd = ::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st = {};
        const bool stated = ::fstat(fd, &st) == 0;
        const int flags = ::fcntl(fd, F_GETFL);
        if (!stated || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            if (stated && !S_ISREG(st.st_mode))
                m_openError = LOG_NOT_A_REGULAR_FILE;
            ::close(fd);
            return false;
        }
        auto in = std::make_unique<wxFileInputStream>(fd);
        if (!in->IsOk())
            return false;
        m_in = std::move(in);
        m_openError = LOG_OK;
        return true;
    }

    if (!StartWriting(::open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)))
        return false;
    m_openError = LOG_OK;
    return true;
}

bool DataLogFile::CreateNew(const wxString& path)
{
    Reopen(2);
    // Exclusive creation: a file of the same name is never overwritten.
    return StartWriting(::open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

void DataLogFile::Reopen(int mode)
{
    m_openError = LOG_NOT_OPEN;
    m_error = 0;
    m_in.reset();
    m_out.reset();
    m_headerSize = 0;
    m_recordCount = 0;
    m_openMode = mode;
}

bool DataLogFile::StartWriting(int fd)
{
    if (fd < 0)
    {
        m_error = errno;
        return false;
    }
    m_out = std::make_unique<wxFileOutputStream>(fd);
    m_startTime = wxDateTime::Now();
    m_startTime.SetMillisecond(0);
    return true;
}

bool DataLogFile::Sync()
{
    if (m_openMode != 2 || !m_out || !m_out->GetFile())
        return false;
    if (::fsync(m_out->GetFile()->fd()) == 0)
        return true;
    m_error = errno;
    return false;
}

int DataLogFile::WriteDescriptor() const
{
    return m_openMode == 2 && m_out && m_out->GetFile() ? m_out->GetFile()->fd() : -1;
}

bool DataLogFile::PutAt(const char* data, std::size_t size, std::uint64_t offset)
{
    // Straight to the descriptor: the toolkit's file class logs its own
    // message on a failure, and a short write sets no error at all.
    const int fd = m_out->GetFile()->fd();
    while (size > 0)
    {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

bool DataLogFile::IsReading() const
{
    // After a read hit the end the stream reports EOF, but it is still usable.
    return m_openMode == 1 && m_in && m_in->GetFile() && m_in->GetFile()->IsOpened();
}

std::uint64_t DataLogFile::FileSize() const
{
    const wxFileOffset size = m_in ? m_in->GetLength() : wxInvalidOffset;
    return size == wxInvalidOffset ? 0 : std::uint64_t(size);
}

std::uint32_t DataLogFile::CountU() const
{
    return m_recordCount < 0 ? 0 : std::uint32_t(m_recordCount);
}

int DataLogFile::ReadHeader()
{
    if (!IsReading())
        return LOG_NOT_OPEN;

    wxLogNull quiet;
    m_in->SeekI(0);
    m_in->Reset();
    HeaderReader r(*m_in, FileSize());

    auto reject = [this] {
        // Nobody may size anything by the count of a file we could not read.
        m_recordCount = 0;
        m_headerSize = 0;
        m_in->Reset();
        return LOG_NOT_A_LOG_FILE;
    };

    std::uint32_t count = 0;
    std::string text;
    if (!r.U32(count) || !r.U8(m_recordSize))
        return reject();
    // The field is unsigned; counts beyond INT32_MAX cannot be stored in a
    // real file anyway, and RecordCountBound() bounds them by the file size.
    m_recordCount = std::int32_t(std::min<std::uint32_t>(count, INT32_MAX));
    if (!r.String(text) || text != LOG_FILE_MARKER)
        return reject();

    std::uint8_t version = 0;
    if (!r.U8(version) || !r.String(text))
        return reject();
    Decode(text.data(), text.size(), m_clientName);

    std::uint32_t year = 0, rate = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!r.U32(year) || !r.U8(month) || !r.U8(day) || !r.U8(hour) || !r.U8(minute) ||
        !r.U8(second) || !r.U32(rate))
        return reject();
    m_sampleRate = std::int32_t(rate);

    // The fields are the local wall-clock time; damaged ones leave the time unset.
    m_startTime = wxDateTime();
    if (year >= 1 && year <= 9999 && month < 12 && day >= 1 &&
        day <= wxDateTime::GetNumberOfDays(wxDateTime::Month(month), int(year)) &&
        ValidTimeOfDay(hour, minute, second, 0))
        m_startTime.Set(day, wxDateTime::Month(month), int(year), hour, minute, second);

    if (!r.U8(m_valuesPerType) || !r.U8(m_logMode) || !r.U8(m_sender) || !r.U8(m_step) ||
        !r.U8(m_typeCount))
        return reject();
    if (m_typeCount > MAX_LOG_TYPES)
        return reject();
    std::fill(std::begin(m_types), std::end(m_types), 0);
    if (!r.Bytes(m_types, m_typeCount) || !r.String(text))
        return reject();

    m_headerSize = std::uint32_t(r.Pos());
    return LOG_OK;
}

int DataLogFile::ReadRecordTime(RecordTime& time, wxString& values)
{
    if (!IsReading())
        return LOG_NOT_OPEN;
    if (m_recordCount == 0)
        return LOG_NO_RECORDS;

    time = RecordTime();
    values.clear();

    // One read for the whole record as the writer lays it out.
    unsigned char buf[MAX_RECORD_BYTES];
    const std::size_t want = RECORD_OVERHEAD + m_recordSize;
    m_in->Read(buf, want);
    const std::size_t got = m_in->LastRead();
    if (got < want)
        m_in->Reset();

    if (got >= 1)
        time.hour = buf[0];
    if (got >= 2)
        time.minute = buf[1];
    if (got >= 3)
        time.second = buf[2];
    if (got >= 7)
        time.millisecond = std::int32_t(GetU32(buf + 3));
    if (got < RECORD_OVERHEAD)
        return LOG_OK;

    const std::uint32_t len = GetU32(buf + 7);
    const std::size_t have = got - RECORD_OVERHEAD;
    if (len <= have)
    {
        Decode(reinterpret_cast<const char*>(buf + RECORD_OVERHEAD), len, values);
        if (have > len)
            m_in->SeekI(-wxFileOffset(have - len), wxFromCurrent);
        return LOG_OK;
    }
    if (got < want)
        return LOG_OK; // the text runs past the end of the file

    // A text longer than the record size: take it only if the file holds it.
    const wxFileOffset pos = m_in->TellI();
    const std::uint64_t size = FileSize();
    const std::uint64_t rest = len - have;
    if (pos == wxInvalidOffset || size < std::uint64_t(pos) || size - std::uint64_t(pos) < rest)
    {
        m_in->SeekI(0, wxFromEnd);
        return LOG_OK;
    }
    std::string text(reinterpret_cast<const char*>(buf + RECORD_OVERHEAD), have);
    text.resize(len);
    m_in->Read(text.data() + have, rest);
    if (m_in->LastRead() != rest)
    {
        m_in->Reset();
        return LOG_OK;
    }
    Decode(text.data(), text.size(), values);
    return LOG_OK;
}

int DataLogFile::ReadRecordsRaw(unsigned count, std::string& buffer,
                                std::vector<RawRecord>& records)
{
    records.clear();
    if (!IsReading())
        return LOG_NOT_OPEN;
    if (m_recordCount == 0)
        return LOG_NO_RECORDS;

    records.resize(count);
    // The buffer keeps its size from call to call: filling it anew would
    // zero every block before it is read into.
    std::size_t filled = 0;
    wxFile* const file = m_in->GetFile();
    const wxFileOffset tell = m_in->TellI();
    const std::uint64_t size = FileSize();
    const std::uint64_t start =
        tell == wxInvalidOffset ? size : std::min<std::uint64_t>(std::uint64_t(tell), size);
    const std::uint64_t avail = size - start;

    // Makes the first `need` bytes from `start` available; the file holds them.
    const std::size_t stride = RECORD_OVERHEAD + m_recordSize;
    auto have = [&](std::uint64_t need) {
        if (filled >= need)
            return true;
        // Enough for the rest of the records in the fixed layout; texts longer
        // than the record size come in further reads.
        const std::uint64_t rest = std::uint64_t(count) * stride;
        const std::uint64_t upTo = std::min(avail, std::max(need, filled + rest));
        if (buffer.size() < upTo)
            buffer.resize(std::size_t(upTo));
        // Straight from the file: the stream would zero what it reads into.
        while (filled < upTo)
        {
            const ssize_t got = file->Read(buffer.data() + filled, std::size_t(upTo - filled));
            if (got <= 0)
                break;
            filled += std::size_t(got);
        }
        return filled >= need;
    };

    // ReadRecordTime's rule: a text that the file holds is taken and reading
    // goes on right after it, whatever the record size says; otherwise the
    // record ends the file. Offsets first, since the buffer may still grow.
    std::vector<std::pair<std::size_t, std::size_t>> texts(count, {0, 0});
    std::vector<bool> complete(count, false);
    std::uint64_t at = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        RecordTime& time = records[i].time;
        const std::uint64_t left = avail - at;
        if (left == 0 || !have(at + std::min<std::uint64_t>(left, RECORD_OVERHEAD)))
        {
            at = avail;
            continue;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + at);
        time.hour = p[0];
        if (left >= 2)
            time.minute = p[1];
        if (left >= 3)
            time.second = p[2];
        if (left >= 7)
            time.millisecond = std::int32_t(GetU32(p + 3));
        if (left < RECORD_OVERHEAD)
        {
            at = avail;
            continue;
        }
        const std::uint32_t len = GetU32(p + 7);
        if (len > left - RECORD_OVERHEAD || !have(at + RECORD_OVERHEAD + len))
        {
            at = avail;
            continue;
        }
        texts[i] = {std::size_t(at + RECORD_OVERHEAD), len};
        complete[i] = true;
        at += RECORD_OVERHEAD + len;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        records[i].values = std::string_view(buffer.data() + texts[i].first, texts[i].second);
        records[i].complete = complete[i];
    }

    // Leave the stream where the single reads would have left it.
    m_in->Reset();
    m_in->SeekI(wxFileOffset(start + at));
    return LOG_OK;
}

int DataLogFile::ReadRecord(wxDateTime& when, wxString& values)
{
    RecordTime time;
    const int result = ReadRecordTime(time, values);
    if (result != LOG_OK)
        return result;

    const std::size_t end = values.find_last_not_of(wxS(' '));
    values.erase(end == wxString::npos ? 0 : end + 1);

    if (ValidTimeOfDay(time.hour, time.minute, time.second, time.millisecond))
    {
        const wxDateTime::Tm today = wxDateTime::Today().GetTm();
        when.Set(today.mday, today.mon, today.year, time.hour, time.minute, time.second,
                 wxDateTime::wxDateTime_t(time.millisecond));
    }
    else
    {
        when = wxDateTime();
    }
    return LOG_OK;
}

int DataLogFile::SeekRecord(unsigned index, wxDateTime& when, wxString& values,
                            bool restorePosition)
{
    if (index >= CountU())
        return LOG_INDEX_OUT_OF_RANGE;
    if (!IsReading())
        return LOG_NOT_OPEN;

    const wxFileOffset back = m_in->TellI();
    const std::uint64_t pos =
        m_headerSize + std::uint64_t(index) * (m_recordSize + RECORD_OVERHEAD);
    m_in->SeekI(wxFileOffset(pos));
    const int result = ReadRecord(when, values);
    if (restorePosition && back != wxInvalidOffset)
        m_in->SeekI(back);
    return result;
}

bool DataLogFile::IsComplete()
{
    if (!m_in)
        return false;
    const wxFileOffset size = m_in->GetLength();
    return size != wxInvalidOffset &&
           std::uint64_t(size) ==
               m_headerSize + std::uint64_t(m_recordSize + RECORD_OVERHEAD) * CountU();
}

unsigned DataLogFile::RecordCountBound()
{
    if (!IsReading() || m_headerSize == 0)
        return 0;
    const std::uint64_t size = FileSize();
    if (size <= m_headerSize)
        return 0;
    const std::uint64_t fit = (size - m_headerSize) / RECORD_OVERHEAD;
    return unsigned(std::min<std::uint64_t>(CountU(), fit));
}

std::uint64_t DataLogFile::RecordBytes()
{
    if (!IsReading() || m_headerSize == 0)
        return 0;
    const std::uint64_t size = FileSize();
    return size > m_headerSize ? size - m_headerSize : 0;
}

bool DataLogFile::HoldsRecord(unsigned index)
{
    if (!IsReading() || m_headerSize == 0 || index >= CountU())
        return false;
    const std::uint64_t pos =
        m_headerSize + std::uint64_t(index) * (m_recordSize + RECORD_OVERHEAD);
    return FileSize() >= pos + RECORD_OVERHEAD;
}

std::uint8_t DataLogFile::RecordSizeFor(int typeCount, const std::uint8_t* types,
                                        int valuesPerType)
{
    int size = 0;
    for (int i = 0; i < typeCount; ++i)
        size += valuesPerType * (types[i] == 3 ? 4 : 5);
    size += std::max(typeCount, 0) * valuesPerType - 1;
    return std::uint8_t(size & 0xFF);
}

bool DataLogFile::WriteHeader()
{
    if (m_openMode != 2 || !m_out || !m_out->IsOk() || m_headerSize != 0 ||
        m_typeCount > MAX_LOG_TYPES)
        return false;

    m_recordSize = RecordSizeFor(m_typeCount, m_types, m_valuesPerType);
    m_recordCount = 0;

    std::string h;
    PutU32(h, 0);
    h.push_back(char(m_recordSize));
    PutString(h, LOG_FILE_MARKER, std::char_traits<char>::length(LOG_FILE_MARKER));
    h.push_back(char(2));
    const wxScopedCharBuffer name = m_clientName.utf8_str();
    PutString(h, name.data(), name.length());

    // An unset time is stored as zeros, which read back as unset.
    int start[6] = {};
    if (m_startTime.IsValid())
    {
        const wxDateTime::Tm tm = m_startTime.GetTm();
        start[0] = tm.year;
        start[1] = tm.mon;
        start[2] = tm.mday;
        start[3] = tm.hour;
        start[4] = tm.min;
        start[5] = tm.sec;
    }
    PutU32(h, std::uint32_t(start[0]));
    for (int i = 1; i < 6; ++i)
        h.push_back(char(start[i]));
    PutU32(h, std::uint32_t(m_sampleRate));
    h.push_back(char(m_valuesPerType));
    h.push_back(char(m_logMode));
    h.push_back(char(m_sender));
    h.push_back(char(m_step));
    h.push_back(char(m_typeCount));
    h.append(reinterpret_cast<const char*>(m_types), m_typeCount);
    PutU32(h, 0);

    if (!PutAt(h.data(), h.size(), 0))
        return false;
    m_headerSize = std::uint32_t(h.size());
    return true;
}

bool DataLogFile::WriteRecord(const RecordTime& time, const wxString& values)
{
    if (m_openMode != 2 || !m_out || m_headerSize == 0 || m_recordCount == INT32_MAX)
        return false;
    const wxScopedCharBuffer text = values.utf8_str();
    // Cutting the text would lose values; a longer one would break the fixed layout.
    if (text.length() > m_recordSize)
        return false;

    unsigned char rec[MAX_RECORD_BYTES];
    rec[0] = time.hour;
    rec[1] = time.minute;
    rec[2] = time.second;
    const std::uint32_t ms = std::uint32_t(time.millisecond);
    const std::uint32_t len = m_recordSize;
    for (int i = 0; i < 4; ++i)
    {
        rec[3 + i] = (ms >> (8 * i)) & 0xFF;
        rec[7 + i] = (len >> (8 * i)) & 0xFF;
    }
    std::copy_n(text.data(), text.length(), rec + RECORD_OVERHEAD);
    std::fill(rec + RECORD_OVERHEAD + text.length(), rec + RECORD_OVERHEAD + len, ' ');

    const std::size_t size = RECORD_OVERHEAD + len;
    if (!PutAt(reinterpret_cast<const char*>(rec), size, m_headerSize + std::uint64_t(m_recordCount) * size))
        return false;

    // The count stays current so that a reader may open the file while it grows.
    ++m_recordCount;
    std::string count;
    PutU32(count, std::uint32_t(m_recordCount));
    return PutAt(count.data(), count.size(), 0);
}

wxString LogModeName(std::uint8_t code)
{
    switch (code)
    {
    case 0: return wxS("Left");
    case 1: return wxS("Right");
    case 2: return wxS("Max channel IRT sum");
    case 3: return wxS("Max channel ITU sum");
    case 4: return wxS("Channel sum; ITU sum");
    default: return wxS("Unknown mode");
    }
}

wxString SenderName(std::uint8_t code)
{
    switch (code)
    {
    case 0: return wxS("QR-LV");
    case 1: return wxS("QR-SV");
    case 2: return wxS("MuraClient");
    case 3: return wxS("QR-LVM");
    default: return wxS("Unknown sender");
    }
}

wxString LogTypeName(std::uint8_t code)
{
    switch (code)
    {
    case 0: return wxS("PEAK");
    case 1: return wxS("RMS");
    case 2: return wxS("QPPM");
    case 3:
    case 4: return wxS("LOUDNESS");
    default: return wxS("NA");
    }
}

namespace
{

wxString StepText(std::uint8_t logMode, std::uint8_t sender, std::uint8_t step, bool print)
{
    if (logMode > 3)
    {
        static const wchar_t* const info[] = {
            L"Step ~1.0s; EBU 50%\n", L"Step ~1.0s; RMS 3.0s\n", L"Step ~1.0s; RMS 10.0s\n",
            L"Step ~1.0s; EBU 75%\n"};
        static const wchar_t* const printed[] = {
            L"Step ~1.0s; RMS 0.4s, EBU-M 50%", L"Step ~1.0s; RMS 3.0s, EBU-S",
            L"Step ~1.0s; RMS 10.0s", L"Step ~1.0s; RMS 0.4s, EBU-M 75%"};
        if (step > 3)
            return wxString();
        return print ? printed[step] : info[step];
    }
    // In tenths of a second, so the text never takes the user's decimal comma.
    const int tenths = (sender == 3 && step == 0) ? 4 : (step + 1) * 5;
    return wxString::Format(print ? wxS("Step: %d.%ds") : wxS("Step: %d.%ds\n"), tenths / 10,
                            tenths % 10);
}

} // namespace

wxString StepInfoText(std::uint8_t logMode, std::uint8_t sender, std::uint8_t step)
{
    return StepText(logMode, sender, step, false);
}

wxString StepPrintText(std::uint8_t logMode, std::uint8_t sender, std::uint8_t step)
{
    return StepText(logMode, sender, step, true);
}
