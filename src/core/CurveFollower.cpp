/*
 * Follows a growing log file. Load reads it once and remembers the header, the reader position and
 * the unsmoothed tail of each smoothed channel. Each Step reopens the file and checks that its
 * header and its last read record are unchanged. It then reserves room and reads only the newer
 * records, and re-smooths just the points those records can reach. Any mismatch returns Reload
 * rather than patching the data.
 */
#include "core/CurveFollower.h"

#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cstring>

namespace
{

constexpr unsigned DAY_MS = 86400000;

} // namespace

// This header snapshot is compared field by field on every step; any difference means the file is
// another one.
CurveFollower::Header CurveFollower::HeaderOf(const DataLogFile& file)
{
    Header h;
    h.client = file.m_clientName;
    h.start = file.m_startTime;
    h.sampleRate = file.m_sampleRate;
    h.valuesPerType = file.m_valuesPerType;
    h.logMode = file.m_logMode;
    h.sender = file.m_sender;
    h.step = file.m_step;
    h.typeCount = file.m_typeCount;
    h.recordSize = file.m_recordSize;
    std::copy(std::begin(file.m_types), std::end(file.m_types), h.types);
    h.size = file.m_headerSize;
    return h;
}

void CurveFollower::Load(CurveListData& data, DataLogFile& file, const wxString& path,
                         const AverageWindow& smoothing, const LoadOptions& options)
{
    m_data = &data;
    m_path = path;
    m_header = HeaderOf(file);
    m_smoothing = smoothing;
    // For example, step 1 gives (1+1)*500 = 1000 ms; mode 4 is one record per second. MakeRoom
    // uses this interval to estimate the records left before midnight.
    m_intervalMs = file.m_logMode == 4 ? 1000 : (file.m_step + 1) * 500;
    // Load starts smoothing from point 0, so tails left from an earlier file would corrupt the
    // window.
    for (auto& tail : m_rawTail)
        tail.clear();
    m_moved = false;

    // The same read as LoadCurves, keeping the reader for the next steps.
    LoadCurves(data, file, options, &m_reader);
    Smooth(0);
}

bool CurveFollower::Smoothed(int channel) const
{
    const int type = m_data->m_channelTypes[channel];
    // Only channel types 3 and 4 are smoothed, and only when a window with a positive half is set.
    return m_smoothing.seconds != 0 && m_smoothing.half > 0 && (type == 3 || type == 4);
}

unsigned CurveFollower::UnsettledPoints() const
{
    return m_smoothing.seconds != 0 ? unsigned(std::max(m_smoothing.half, 0)) : 0;
}

bool CurveFollower::TakeMoved()
{
    const bool moved = m_moved;
    m_moved = false;
    return moved;
}

void CurveFollower::Smooth(unsigned oldCount)
{
    // Example with half 3, oldCount 100 and a tail of 6 values: base is 94, raw holds levels 94 up
    // to count-1, and smoothing restarts at point 98. The last 2*half raw values are kept for the
    // next step. When Load passes 0, base and first are 0.
    const unsigned count = unsigned(std::max(m_data->m_numPoints, 0));
    const unsigned half = unsigned(std::max(m_smoothing.half, 0));
    for (int j = 0; j < m_data->m_channelCount; ++j)
    {
        if (!Smoothed(j))
            continue;
        // Unsmoothed levels from base on: the kept tail, then the new points.
        std::vector<float>& tail = m_rawTail[j];
        const unsigned base = oldCount - unsigned(tail.size());
        std::vector<float> raw = tail;
        raw.insert(raw.end(), m_data->m_levels[j].begin() + oldCount,
                   m_data->m_levels[j].begin() + count);
        // Points whose whole window lay inside before are settled.
        const unsigned first = oldCount + 1 > half ? oldCount + 1 - half : 0;
        SmoothLevelsFrom(count, m_data->m_levels[j].data(), half, raw.data(), base, first);
        const std::size_t keep = std::min<std::size_t>(raw.size(), 2 * std::size_t(half));
        tail.assign(raw.end() - std::ptrdiff_t(keep), raw.end());
    }
}

void CurveFollower::MakeRoom(unsigned points, unsigned newRecords, std::uint64_t newBytes)
{
    const int lastMs = std::clamp(m_data->m_lastTimeMs, 0, int(DAY_MS));
    // The records a file of this interval can still get before midnight.
    const unsigned rest = (DAY_MS - unsigned(lastMs)) / unsigned(std::max(m_intervalMs, 1)) + 2;
    // Reserves for the rest of the day, or 25% over `points`, whichever is more. Reserving happens
    // only when capacity runs short, so the arrays move rarely.
    const unsigned target = std::max(m_reader.Records() + rest, points + points / 4);
    for (int j = 0; j < m_data->m_channelCount; ++j)
    {
        const float* levels = m_data->m_levels[j].data();
        const int* times = m_data->m_timeIndex[j].data();
        if (m_data->m_levels[j].capacity() < points)
            m_data->m_levels[j].reserve(target);
        if (m_data->m_timeIndex[j].capacity() < points)
            m_data->m_timeIndex[j].reserve(target);
        if (m_data->m_levels[j].size() < points)
            m_data->m_levels[j].resize(points);
        if (m_data->m_timeIndex[j].size() < points)
            m_data->m_timeIndex[j].resize(points);
        // Old and new data pointers are compared. The flag stays set until TakeMoved clears it.
        m_moved = m_moved || levels != m_data->m_levels[j].data() ||
                  times != m_data->m_timeIndex[j].data();
    }
    if (!m_reader.SubValues())
        return;
    // The new records' own texts bound their sub-values; the rest of the day
    // is made room for at the pace the records so far have set.
    const std::size_t subs = m_data->m_subLevels.size() + m_reader.SubValueBound(newRecords, newBytes);
    if (m_data->m_subLevels.capacity() < subs)
    {
        // Sub-value levels and times are reserved together so they keep the same capacity.
        const std::size_t subTarget =
            std::max(subs, m_data->m_subLevels.size() + m_reader.SubValuePace() * std::max(rest, newRecords));
        m_data->m_subLevels.reserve(subTarget);
        m_data->m_subTimes.reserve(subTarget);
    }
}

bool CurveFollower::SameRecordsSoFar(DataLogFile& file)
{
    // A reader that has not yet read a record has nothing to compare. Otherwise the bytes at the
    // last record's offset must match exactly, or the file was rewritten under the same header.
    const std::string& last = m_reader.LastRecordBytes();
    if (last.empty())
        return true;
    if (file.m_in->SeekI(wxFileOffset(m_reader.LastRecordAt())) == wxInvalidOffset)
        return false;
    std::string now(last.size(), '\0');
    file.m_in->Read(now.data(), now.size());
    return file.m_in->LastRead() == now.size() && now == last;
}

FollowResult CurveFollower::Step(unsigned maxRecords)
{
    if (!m_data)
        return FollowResult::Unchanged;
    // Keeps wx error messages from failed opens and reads quiet while this step runs.
    wxLogNull quiet;
    DataLogFile file;
    if (!file.Open(m_path, 1))
        return FollowResult::Unreadable;
    const wxFileOffset size = file.m_in->GetLength();
    if (size == wxInvalidOffset)
        return FollowResult::Unreadable;
    const int header = file.ReadHeader();
    if (header == LOG_NOT_OPEN)
        return FollowResult::Unreadable;
    // A header read that fails for any reason other than LOG_NOT_OPEN, or a changed header, means
    // the file must be loaded again.
    if (header != LOG_OK || !(HeaderOf(file) == m_header))
        return FollowResult::Reload;
    const unsigned records = m_reader.Records();
    // Fewer records, a shorter file than the read position, or a changed last record all mean the
    // file was replaced or truncated.
    if (unsigned(std::max(file.m_recordCount, 0)) < records ||
        std::uint64_t(size) < m_reader.Position() || !SameRecordsSoFar(file))
        return FollowResult::Reload;
    // Once a record at or after midnight has cut the points, nothing later is read.
    if (m_reader.Cut())
        return FollowResult::Unchanged;

    const unsigned bound = file.RecordCountBound();
    if (bound <= records)
        return FollowResult::Unchanged;
    const unsigned want = std::min(bound - records, maxRecords);
    // The new records' byte budget is everything past the reader's position.
    MakeRoom(records + want, want, std::uint64_t(size) - m_reader.Position());
    file.m_in->SeekI(wxFileOffset(m_reader.Position()));
    m_reader.Read(*m_data, file, want);
    m_data->m_numPoints = int(m_reader.Records());
    // A step that ends the file by a cut, even without new points, still counts as Grew so that
    // callers notice Finished.
    if (m_reader.Records() == records && !m_reader.Cut())
        return FollowResult::Unchanged;
    Smooth(records);
    return FollowResult::Grew;
}
