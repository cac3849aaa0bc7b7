/*
 * Keeps the running maxima of the PEAK and QPPM values and every LOUDNESS value with its time,
 * parsed from each record's logged text. Figures hands the loudness series to SubValueAverages as
 * one curve. It takes the first and last stored times as the curve's span, so records are expected
 * in time order.
 */
#include "meter/MeterSummary.h"

#include <algorithm>
#include <charconv>
#include <climits>

MeterSummary::MeterSummary(const MeterFormat& format) : m_format(format)
{
}

void MeterSummary::AddRecordValues(const std::string& values, long long offsetMs)
{
    const int n = m_format.ValuesPerType();
    const char* p = values.data();
    const char* end = p + values.size();
    // The text holds 3 * n values in type order, so i picks the type: below n PEAK, below 2n QPPM,
    // the rest LOUDNESS.
    for (int i = 0; i < 3 * n && p < end; ++i)
    {
        float v = 0.0f;
        const auto r = std::from_chars(p, end, v);
        p = r.ptr + 1; // past the ';'
        if (i < n)
            m_tpMax = std::max(m_tpMax, v);
        else if (i < 2 * n)
            m_qppmMax = std::max(m_qppmMax, v);
        else
        {
            m_loudness.push_back(v);
            // Times count back from the record's last sub-interval: with n = 10 at 100 ms and
            // offsetMs 5000, the oldest loudness value gets 5000 - 9 * 100 = 4100 ms and the
            // newest 5000 ms.
            m_times.push_back(int(offsetMs - (n - 1 - (i - 2 * n)) * m_format.SubIntervalMs()));
        }
    }
    m_any = true;
}

RangeFigures MeterSummary::Figures() const
{
    RangeFigures figures;
    if (!m_any)
        return figures;
    CurveListData data(0, 0);
    data.m_subMode = m_format.step == STEP_100MS ? 1 : 0;
    data.m_subLevels = m_loudness;
    data.m_subTimes = m_times;
    data.m_firstTimeMs = m_times.front();
    data.m_lastTimeMs = m_times.back();
    LevelCounter momentary;
    LevelCounter shortTerm;
    momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    SubValueAverages({&data}, 0, LLONG_MAX, true, momentary, shortTerm, figures);
    figures.tpMax = m_tpMax;
    // A QPPM maximum at or below -97 is reported as FIGURE_NO_VALUE instead of a number.
    figures.qppmMax = m_qppmMax > -97.0f ? m_qppmMax : FIGURE_NO_VALUE;
    return figures;
}
