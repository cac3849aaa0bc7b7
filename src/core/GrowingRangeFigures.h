#pragma once
// The figures of a selected range whose end follows the newest record. When
// only the last file of the plot grew, the start stayed and the end did not go
// back, an update goes on from where the one before stopped: the histograms
// take only the new sub-values, the maxima and sums only the new points.
// Anything else is computed afresh. The figures are those of UpdateAverages.

#include "core/LevelCounter.h"
#include "core/LoudnessWindow.h"
#include "core/RangeFigures.h"
#include "core/SubValueWalk.h"

#include <memory>
#include <vector>

class GrowingRangeFigures
{
public:
    GrowingRangeFigures();
    ~GrowingRangeFigures();

    // unsettled: points at the end of the last file whose levels a later
    // step may still change (smoothing); they are summed anew each time.
    RangeFigures Update(const PlotFiles& files, int start, int end, bool showAsLUFS,
                        unsigned unsettled = 0);
    // Whether the last update went on from the one before.
    bool Resumed() const { return m_resumed; }
    // The next update computes afresh.
    void Forget() { m_valid = false; }

private:
    struct SubState
    {
        LevelCounter momentary;
        LevelCounter shortTerm;
        SubValueWindow walk;
    };
    struct PointState
    {
        float tp = 0.0f;
        float qp = 0.0f;
        bool anyPeak = false;
        int count = 0;
        float ituSum = 0.0f;
        int ituCount = 0;
        float irtSum = 0.0f;
        int irtCount = 0;
    };
    // Where the pass stands in the last file.
    struct LastFile
    {
        bool entered = false;
        std::size_t next = 0;
    };

    void SubFile(const CurveListData* file, SubState& st, LastFile& at, bool resume);
    void PointFile(const CurveListData* file, PointState& st, LastFile& at, bool resume,
                   std::size_t settled);
    bool CanResume(const PlotFiles& files, int start, int end, unsigned unsettled) const;

    bool m_valid = false;
    bool m_resumed = false;
    PlotFiles m_files;
    std::vector<std::size_t> m_subCounts;
    std::vector<int> m_pointCounts;
    int m_start = 0;
    int m_end = 0;
    unsigned m_unsettled = 0;
    bool m_withLoudness = false;
    long long m_startMs = 0;
    long long m_endMs = 0;

    SubState m_subBeforeLast;
    SubState m_sub;
    LastFile m_subAt;
    PointState m_pointsBeforeLast;
    // Settled points only; the unsettled ones are added to a copy.
    PointState m_points;
    LastFile m_pointsAt;
    std::unique_ptr<LevelPowerCache> m_powers;
};
