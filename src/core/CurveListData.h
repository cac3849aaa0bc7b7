#pragma once
// The curve data of one log file in a plot: per channel the level and the
// time index of every point, and for files in the sub-value mode every
// loudness sub-value with its time, which the range figures are taken from.
// The plot's curves point into the arrays, so the data must outlive them.

#include "logfile/DataLogFile.h"

#include <wx/clntdata.h>

#include <memory>
#include <vector>

// Owned by the plot component; only kept here to remove the file's curves.
class Curve;

class CurveListData : public wxClientData
{
public:
    // recordCount must be bounded by what the file can hold
    // (DataLogFile::RecordCountBound()), never the header's count alone.
    CurveListData(int channelCount, unsigned recordCount);

    std::uint8_t m_channelCount = 0;
    Curve* m_channelCurves[MAX_LOG_TYPES] = {};
    // Log type code of each channel; -1 for slots without a channel.
    int m_channelTypes[MAX_LOG_TYPES];
    // Points in each channel's arrays; fewer than they hold when the file ran
    // past midnight.
    int m_numPoints = 0;
    // Level in dB and time index (half seconds of the day) of every point of
    // the first m_channelCount channels.
    std::vector<float> m_levels[MAX_LOG_TYPES];
    std::vector<int> m_timeIndex[MAX_LOG_TYPES];
    // Every loudness sub-value (sub-value mode only) and its time of day in ms.
    std::vector<float> m_subLevels;
    std::vector<int> m_subTimes;
    int m_firstTimeMs = 0;
    int m_lastTimeMs = 0;
    // -1: one value per channel; 0: sub-values 200 ms apart; 1: 100 ms apart.
    int m_subMode = -1;
};

// A CurveListData for `file` (header read), sized by the records it can hold.
std::unique_ptr<CurveListData> NewCurveListData(DataLogFile& file);
