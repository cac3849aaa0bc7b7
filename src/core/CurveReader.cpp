#include "core/CurveReader.h"

#include "core/CurveLoader.h"
#include "core/ValueFields.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace
{

// The first time index at or after the next midnight.
constexpr int DAY_TIME_INDEXES = 172800;
// Records read per block.
constexpr unsigned READ_BLOCK = 1024;
// Time, millisecond and text length in front of every record's text.
constexpr std::size_t RECORD_HEAD = 11;

// R(): half up, and 1 for a time before midnight. The times are whole
// milliseconds, so this integer form gives what rounding the floating-point
// quotients gives, without a floor per sub-value.
int RoundTime(long long ms)
{
    return ms < 0 ? 1 : int(std::min<long long>(ms, INT_MAX));
}

int TimeIndex(long long ms)
{
    return ms < 0 ? 1 : int(std::min<long long>((ms + 250) / 500, INT_MAX));
}

void PutU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i)));
}

} // namespace

CurveReader::CurveReader() : m_powers(std::make_unique<LevelPowerCache>()) {}

CurveReader::~CurveReader() = default;

void CurveReader::Start(CurveListData& data, const DataLogFile& file)
{
    m_channels = std::min<int>(data.m_channelCount, file.m_typeCount);
    // Set before the first record, so that a file without records still names
    // its channels' types.
    for (int j = 0; j < m_channels; ++j)
        data.m_channelTypes[j] = file.m_types[j];

    m_window.Fill(15);
    data.m_subMode = -1;
    m_n = file.m_valuesPerType;
    m_subValues = file.m_logMode == 4 && m_n > 1;
    m_spacing = 0;
    m_span = 0;
    m_subPerRecord = 0;
    if (m_subValues)
    {
        const int loudnessChannels =
            int(std::count(data.m_channelTypes, data.m_channelTypes + m_channels, 4));
        m_subPerRecord = std::size_t(m_n) * std::size_t(loudnessChannels);
        if (file.m_step == 3)
        {
            data.m_subMode = 1;
            m_window.Fill(30);
            m_spacing = 100;
            m_span = 900;
        }
        else
        {
            data.m_subMode = 0;
            m_spacing = 200;
            m_span = 800;
        }
    }
    // 3n entries make the short-term level; a larger n takes the whole window.
    m_shortTermCount = std::min(3 * m_n, m_window.Size());
    // n fields per channel; plain mode takes the first of each type's values.
    m_fieldCount = m_channels * std::max(m_n, 1);
    m_values.assign(std::size_t(std::max(m_fieldCount, 1)), 0.0f);
    m_subPace = 0;
    m_records = 0;
    m_cut = false;
    m_position = file.m_headerSize;
    m_lastAt = 0;
    m_lastBytes.clear();
}

void CurveReader::Read(CurveListData& data, DataLogFile& file, unsigned count,
                       const std::function<void(unsigned, const RawRecord&)>& perRecord,
                       const std::function<void(unsigned, unsigned)>& progress)
{
    if (m_cut)
        return;
    const unsigned total = m_records + count;
    const RawRecord* last = nullptr;
    std::uint64_t lastAt = 0;
    bool stop = false;
    for (unsigned left = count; left > 0 && !stop;)
    {
        const unsigned block = std::min(READ_BLOCK, left);
        left -= block;
        file.ReadRecordsRaw(block, m_bytes, m_raw);
        // The texts point into m_bytes, which the next block reuses.
        last = nullptr;
        for (const RawRecord& record : m_raw)
        {
            const unsigned i = m_records;
            if (!record.complete)
            {
                stop = true;
                break;
            }
            if (perRecord)
                perRecord(i, record);
            if (!Add(data, i, record))
            {
                m_cut = true;
                stop = true;
                break;
            }
            last = &record;
            lastAt = m_position;
            m_position += RECORD_HEAD + record.values.size();
            ++m_records;
            if (progress && m_records % LOAD_PROGRESS_RECORDS == 0)
                progress(m_records, total);
        }
        if (m_raw.size() < block)
            stop = true;
        if (last)
        {
            const RecordTime& t = last->time;
            m_lastAt = lastAt;
            m_lastBytes.assign({char(t.hour), char(t.minute), char(t.second)});
            PutU32(m_lastBytes, std::uint32_t(t.millisecond));
            PutU32(m_lastBytes, std::uint32_t(last->values.size()));
            m_lastBytes.append(last->values);
        }
    }
}

std::size_t CurveReader::SubValueBound(std::uint64_t records, std::uint64_t bytes) const
{
    if (m_subPerRecord == 0)
        return 0;
    // Only the fields a text holds are kept, at most one more than it has
    // characters, and every record takes RECORD_HEAD bytes besides: r records
    // in `bytes` add at most min(S r, bytes - (RECORD_HEAD - 1) r), which
    // never exceeds S bytes / (S + RECORD_HEAD - 1).
    const std::uint64_t s = m_subPerRecord;
    const std::uint64_t byRecords = s * records;
    const std::uint64_t byBytes = bytes / (s + RECORD_HEAD - 1) * s + bytes % (s + RECORD_HEAD - 1);
    return std::size_t(std::min({byRecords, byBytes, std::uint64_t(SIZE_MAX)}));
}

bool CurveReader::Add(CurveListData& data, unsigned i, const RawRecord& record)
{
    const RecordTime& t = record.time;
    const long long ms = (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000 + t.millisecond;
    if (i == 0)
        data.m_firstTimeMs = RoundTime(ms) - (m_subValues ? m_span : 0);
    data.m_lastTimeMs = RoundTime(ms);
    const int x = TimeIndex(ms);
    if (x > DAY_TIME_INDEXES - 1)
        return false;

    const int n = m_n;
    float* values = m_values.data();
    const int present = ReadFieldValues(record.values, values, m_fieldCount);
    const std::size_t subsBefore = data.m_subLevels.size();
    for (int j = 0; j < m_channels; ++j)
    {
        float level = 0.0f;
        if (!m_subValues)
        {
            level = values[std::size_t(j) * std::max(n, 1)];
        }
        else if (data.m_channelTypes[j] == 4)
        {
            // Sub-values the text does not hold are not readings.
            for (int k = 0; k < n && j * n + k < present; ++k)
            {
                const float v = values[std::size_t(j * n + k)];
                m_window.Push(v, *m_powers);
                data.m_subLevels.push_back(v);
                data.m_subTimes.push_back(RoundTime(ms - m_span + k * m_spacing));
            }
            // Three seconds of nothing but missing readings.
            if (!m_window.PowerMean(m_shortTermCount, level))
                level = MISSING_LEVEL;
        }
        else
        {
            level = MISSING_LEVEL;
            // A value that is not a number is passed over.
            for (int k = 0; k < n; ++k)
                level = std::max(level, values[std::size_t(j * n + k)]);
        }
        data.m_levels[j][i] = level;
        data.m_timeIndex[j][i] = x;
    }
    m_subPace = std::max(m_subPace, data.m_subLevels.size() - subsBefore);
    return true;
}
