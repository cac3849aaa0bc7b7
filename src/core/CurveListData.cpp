/*
 * Creates a curve list's per-channel level and time arrays, pre-sized to a file's record-count
 * bound. Each channel's arrays hold that many default entries until a reader fills them.
 */
#include "core/CurveListData.h"

#include "core/Prefault.h"

#include <algorithm>
#include <climits>
#include <iterator>

CurveListData::CurveListData(int channelCount, unsigned recordCount)
{
    // The channel count is clamped to 0..MAX_LOG_TYPES. Channel types stay -1 until assigned.
    m_channelCount = std::uint8_t(std::clamp(channelCount, 0, MAX_LOG_TYPES));
    std::fill(std::begin(m_channelTypes), std::end(m_channelTypes), -1);
    // Points are capped at INT_MAX because m_numPoints is an int.
    const unsigned points = std::min(recordCount, unsigned(INT_MAX));
    m_numPoints = int(points);
    for (int i = 0; i < m_channelCount; ++i)
    {
        ReservePrefaulted(m_levels[i], points);
        ReservePrefaulted(m_timeIndex[i], points);
        m_levels[i].resize(points);
        m_timeIndex[i].resize(points);
    }
}

std::unique_ptr<CurveListData> NewCurveListData(DataLogFile& file)
{
    return std::make_unique<CurveListData>(file.m_typeCount, file.RecordCountBound());
}
