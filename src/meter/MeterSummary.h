#pragma once
// The figures of a whole run, computed from the logged values by the code the
// viewer and `ldftool stats` use, so that the three agree.

#include "core/RangeFigures.h"
#include "meter/MeterFormat.h"

#include <vector>

class MeterSummary
{
public:
    explicit MeterSummary(const MeterFormat& format);
    // One record's readings as they are logged; `offsetMs` is the time of
    // its last sub-interval since the start.
    void AddRecordValues(const std::string& values, long long offsetMs);

    // tpMax, qppmMax; ituNoGate: ungated, integrated (LUFS), LRA.
    RangeFigures Figures() const;

private:
    MeterFormat m_format;
    std::vector<float> m_loudness;
    std::vector<int> m_times;
    float m_tpMax = -144.0f;
    float m_qppmMax = -144.0f;
    bool m_any = false;
};
