#include "core/RangeFigures.h"

#include "core/LoudnessWindow.h"
#include "core/SubValueWalk.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace
{

// Classes 0 to 699 are the levels down to -69.9 dB: the absolute gate of -70.
constexpr int GATE_CLASS = 699;
// Levels of true peak and QPPM start from here; a maximum that stays at
// SILENT_LEVEL means the meter measured nothing.
constexpr float LOWEST_PEAK = -144.0f;

// Loudness range from the short-term histogram: the spread between the 10th
// and the 95th percentile of the values not more than 20 LU below their power
// mean. No value without such values.
float LoudnessRange(const LevelCounter& shortTerm)
{
    const double mean = shortTerm.PowerMean(GATE_CLASS);
    if (!std::isfinite(mean))
        return FIGURE_NO_VALUE;
    const int q = near((mean - 20.0) * double(shortTerm.m_scale));
    const int first = shortTerm.First();
    if (q < first)
        return FIGURE_NO_VALUE;
    // Short-term values below the absolute gate stay out of the walk, as they
    // do of the integrated loudness, however low the relative gate falls.
    const int last = std::min({q, GATE_CLASS, shortTerm.Last()});
    unsigned long long values = 0;
    for (int c = first; c <= last; ++c)
        values += shortTerm.Count(c);
    if (values == 0)
        return FIGURE_NO_VALUE;

    long long lo = near(double(values) / 100.0 * 10.0);
    const long long hi = near(double(values) / 100.0 * 95.0);
    if (lo == 0)
        lo = 1;
    // Class numbers fall with rising level: walk from the quiet end.
    const int none = first - 1;
    int c10 = none;
    int c95 = none;
    unsigned long long sum = 0;
    for (int c = last; c >= first; --c)
    {
        sum += shortTerm.Count(c);
        if (c10 == none && sum >= (unsigned long long)lo)
            c10 = c;
        if (sum >= (unsigned long long)hi)
        {
            c95 = c;
            break;
        }
    }
    if (c10 == none || c95 == none)
        return FIGURE_NO_VALUE;
    return c10 != c95 ? float(c10 - c95) / 10.0f : 0.0f;
}

// The power mean of a channel's points: squares summed in a float.
struct LoudnessSum
{
    float sum = 0.0f;
    int count = 0;

    void Add(float power)
    {
        sum += power;
        ++count;
    }
    float Level() const { return PowerSumLevel(sum, count); }
};

} // namespace

wxString RangeTimeText(long long timeIndex)
{
    const long long ms = timeIndex * 500;
    // The half second stays: a time cut to whole seconds names another record.
    return wxString::Format("%02d:%02d:%02d%s", int(ms / 3600000), int((ms / 1000 % 3600) / 60),
                            int(ms / 1000 % 60), ms % 1000 ? ".5" : "");
}

int FirstChannelOf(const CurveListData& data, int type)
{
    for (int j = 0; j < data.m_channelCount; ++j)
        if (data.m_channelTypes[j] == type)
            return j;
    return -1;
}

float PowerSumLevel(float sum, int count)
{
    if (count == 0)
        return FIGURE_NO_VALUE;
    const float root = std::sqrt(sum / float(count));
    return std::fabs(double(root)) <= 1e-11 ? SILENT_LEVEL : float(20.0 * std::log10(double(root)));
}

std::vector<FigureLine> DisplayLines(const RangeFigures& figures)
{
    std::vector<FigureLine> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back({FIGURE_RANGE_TIMES, i, true, 0.0f, figures.rangeTimes[i]});
    for (int i = 0; i < 3; ++i)
        lines.push_back({FIGURE_ITU_NO_GATE, i, false, figures.ituNoGate[i], wxString()});
    lines.push_back({FIGURE_TP_MAX, 0, false, figures.tpMax, wxString()});
    lines.push_back({FIGURE_QPPM_MAX, 0, false, figures.qppmMax, wxString()});
    lines.push_back({FIGURE_IRT, 0, false, figures.irt, wxString()});
    return lines;
}

std::vector<int> AverageItemsFor(const CurveListData& data)
{
    std::vector<int> items;
    for (int j = 0; j < data.m_channelCount; ++j)
    {
        switch (data.m_channelTypes[j])
        {
        case 0: items.push_back(FIGURE_TP_MAX); break;
        case 2: items.push_back(FIGURE_QPPM_MAX); break;
        case 3: items.push_back(FIGURE_IRT); break;
        case 4: items.push_back(FIGURE_ITU_NO_GATE); break;
        default: break;
        }
    }
    items.push_back(FIGURE_RANGE_TIMES);
    return items;
}

void HideMissingFigures(const std::vector<int>& items, RangeFigures& figures)
{
    const auto shows = [&](int kind) { return std::find(items.begin(), items.end(), kind) != items.end(); };
    if (!shows(FIGURE_TP_MAX))
        figures.tpMax = FIGURE_NO_VALUE;
    if (!shows(FIGURE_QPPM_MAX))
        figures.qppmMax = FIGURE_NO_VALUE;
    if (!shows(FIGURE_ITU_NO_GATE))
        std::fill(std::begin(figures.ituNoGate), std::end(figures.ituNoGate), FIGURE_NO_VALUE);
    if (!shows(FIGURE_IRT))
        figures.irt = FIGURE_NO_VALUE;
}

void ShowRangeTimes(int start, int end, RangeFigures& figures)
{
    if (start < end)
    {
        figures.rangeTimes[0] = RangeTimeText(start);
        figures.rangeTimes[1] = RangeTimeText(end);
        figures.rangeTimes[2] = RangeTimeText(static_cast<long long>(end) - start);
    }
    else
    {
        for (wxString& text : figures.rangeTimes)
            text = NO_RANGE_TEXT;
    }
}

bool SubValueAverages(const PlotFiles& files, long long startMs, long long endMs, bool showAsLUFS,
                      LevelCounter& momentary, LevelCounter& shortTerm, RangeFigures& figures)
{
    momentary.Clear();
    shortTerm.Clear();

    const bool result = WalkSubValues(
        files, startMs, endMs, [&](float v) { momentary.Add(v); }, [&](float level) { shortTerm.Add(level); });

    SubValueFigures(momentary, shortTerm, showAsLUFS, figures);
    return result;
}

void SubValueFigures(const LevelCounter& momentary, const LevelCounter& shortTerm, bool showAsLUFS,
                     RangeFigures& figures)
{
    const double ungated = momentary.PowerMean(GATE_CLASS);
    if (!std::isfinite(ungated))
    {
        std::fill(std::begin(figures.ituNoGate), std::end(figures.ituNoGate), FIGURE_NO_VALUE);
        return;
    }
    // The relative gate: the levels at or above 10 LU below the ungated
    // loudness. Rounding to the nearest class would let in values up to
    // 0.05 dB below the gate.
    const int gate = int(std::floor((ungated - 10.0) * double(momentary.m_scale)));
    const double integrated = momentary.PowerMean(std::clamp(gate, momentary.First(), GATE_CLASS));

    figures.ituNoGate[0] = float(ungated);
    figures.ituNoGate[1] = float(showAsLUFS ? integrated : integrated + 23.0);
    figures.ituNoGate[2] = LoudnessRange(shortTerm);
}

void PointAverages(const PlotFiles& files, int start, int end, bool withLoudness,
                   RangeFigures& figures)
{
    float tp = LOWEST_PEAK;
    float qp = LOWEST_PEAK;
    // Without a true-peak channel there is no maximum, not the lowest peak.
    bool anyPeak = false;
    int count = 0;
    // Each loudness kind is the power mean of its own channel's points.
    LoudnessSum itu;
    LoudnessSum irtSum;
    auto powers = std::make_unique<LevelPowerCache>();

    for (const CurveListData* file : files)
    {
        // A file without channels has no times to walk.
        if (!file || file->m_channelCount == 0)
            continue;
        if (file->m_lastTimeMs < static_cast<long long>(start) * 500)
            continue;
        const int peak = FirstChannelOf(*file, 0);
        const int qppm = FirstChannelOf(*file, 2);
        const int loudness = FirstChannelOf(*file, 4);
        const int irt = FirstChannelOf(*file, 3);

        const std::size_t points =
            std::min(std::size_t(std::max(file->m_numPoints, 0)), file->m_timeIndex[0].size());
        const int* times = file->m_timeIndex[0].data();
        for (std::size_t k = 0; k < points; ++k)
        {
            if (times[k] > end)
                break;
            if (times[k] <= start)
                continue;
            if (peak >= 0)
            {
                anyPeak = true;
                tp = std::max(tp, file->m_levels[peak][k]);
            }
            if (qppm >= 0 && file->m_levels[qppm][k] > qp)
                qp = file->m_levels[qppm][k];
            ++count;
            if (irt >= 0)
                irtSum.Add(powers->Power(file->m_levels[irt][k]));
            if (withLoudness && loudness >= 0)
                itu.Add(powers->Power(file->m_levels[loudness][k]));
        }
    }

    figures.irt = irtSum.Level();
    if (withLoudness)
        figures.ituNoGate[0] = itu.Level();
    if (count == 0)
    {
        figures.tpMax = FIGURE_NO_VALUE;
        figures.qppmMax = FIGURE_NO_VALUE;
        return;
    }
    figures.tpMax = !anyPeak || tp == SILENT_LEVEL ? FIGURE_NO_VALUE : tp;
    figures.qppmMax = qp > SILENT_LEVEL ? qp : FIGURE_NO_VALUE;
}

RangeFigures UpdateAverages(const PlotFiles& files, int start, int end, bool showAsLUFS,
                            LevelCounter& momentary, LevelCounter& shortTerm)
{
    RangeFigures figures;
    ShowRangeTimes(start, end, figures);
    figures.subValues = SubValueAverages(files, static_cast<long long>(start) * 500,
                                         static_cast<long long>(end) * 500, showAsLUFS, momentary,
                                         shortTerm, figures);
    PointAverages(files, start, end, !figures.subValues, figures);
    // A range that holds no time has no figures, though sub-values may fall on
    // its one instant.
    if (start >= end)
    {
        const bool subValues = figures.subValues;
        figures = RangeFigures();
        figures.subValues = subValues;
    }
    return figures;
}

RangeFigures UpdateAverages(const PlotFiles& files, int start, int end, bool showAsLUFS)
{
    LevelCounter momentary;
    LevelCounter shortTerm;
    momentary.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    shortTerm.Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS);
    return UpdateAverages(files, start, end, showAsLUFS, momentary, shortTerm);
}
