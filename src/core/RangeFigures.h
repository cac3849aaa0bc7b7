#pragma once
// The figures of a plot's selected time range, as the average display shows
// them: the range times, the true-peak and QPPM maxima of the plotted points,
// and the ungated loudness, the integrated loudness and the loudness range
// from the loudness sub-values. Plain functions over the plot's files, in
// list order; the viewer only moves the results into its display.

#include "core/CurveListData.h"
#include "core/LevelCounter.h"

#include <wx/string.h>

#include <vector>

// The display's NO_VALUE: a line that shows "---".
constexpr float FIGURE_NO_VALUE = 12345678.0f;
constexpr const char* NO_RANGE_TEXT = "--:--:--";

// The display's item kinds, by their numbers (AvItemKind).
enum FigureKind
{
    FIGURE_TP_MAX = 0,
    FIGURE_QPPM_MAX = 1,
    FIGURE_ITU_NO_GATE = 2,
    FIGURE_IRT = 5,
    FIGURE_RANGE_TIMES = 6
};

// Histogram size and scale of both counters: classes of 0.1 dB from +99.9 dB,
// the highest level a log file holds, down to -96.9 dB. Class c is the level
// c / -10, so a level's class does not depend on the classes above 0 dB.
constexpr int FIGURE_FIRST_CLASS = -999;
constexpr unsigned FIGURE_CLASSES = 1969;
constexpr float FIGURE_SCALE = -10.0f;

using PlotFiles = std::vector<const CurveListData*>;

struct RangeFigures
{
    // RangeTimes lines: start, end, length.
    wxString rangeTimes[3] = {NO_RANGE_TEXT, NO_RANGE_TEXT, NO_RANGE_TEXT};
    float tpMax = FIGURE_NO_VALUE;
    float qppmMax = FIGURE_NO_VALUE;
    // ItuNoGate lines: ungated, integrated (in LUFS, or in LU relative to
    // -23 LUFS), loudness range.
    float ituNoGate[3] = {FIGURE_NO_VALUE, FIGURE_NO_VALUE, FIGURE_NO_VALUE};
    // The IRT item: the power mean of the IRT channel's points.
    float irt = FIGURE_NO_VALUE;
    // Whether the last file of the plot has sub-values.
    bool subValues = false;
};

// One line for the display: SetText(kind, text, line) when isText, else
// SetValue(kind, value, line).
struct FigureLine
{
    int kind = 0;
    int line = 0;
    bool isText = false;
    float value = 0.0f;
    wxString text;
};

// Every line of the figures, for the display's setters.
std::vector<FigureLine> DisplayLines(const RangeFigures& figures);

// The display items of a file in the order the viewer adds them: one per
// channel kind that has one, then RangeTimes.
std::vector<int> AverageItemsFor(const CurveListData& data);
// Figures of items the display does not hold (`items`, as AverageItemsFor of
// the file added last) set to FIGURE_NO_VALUE, so that every writer shows
// what the display shows.
void HideMissingFigures(const std::vector<int>& items, RangeFigures& figures);

// A time index (or a length in time indices) as range times are shown,
// exported and read back: HH:MM:SS, with ".5" on a half second.
wxString RangeTimeText(long long timeIndex);

// The first channel of a log type, -1 when there is none.
int FirstChannelOf(const CurveListData& data, int type);
// 20 x log10 of the root of a float sum of `count` powers: FIGURE_NO_VALUE
// without terms, SILENT_LEVEL for a root of (nearly) 0.
float PowerSumLevel(float sum, int count);

// The three steps of the computation, each filling its lines of `figures`.
// start and end are time indices; startMs and endMs times of day in ms.
void ShowRangeTimes(int start, int end, RangeFigures& figures);
// Counters made with Init(FIGURE_CLASSES, FIGURE_SCALE, FIGURE_FIRST_CLASS).
// Returns whether the last file has sub-values.
bool SubValueAverages(const PlotFiles& files, long long startMs, long long endMs, bool showAsLUFS,
                      LevelCounter& momentary, LevelCounter& shortTerm, RangeFigures& figures);
// The ItuNoGate lines from counters that SubValueAverages filled.
void SubValueFigures(const LevelCounter& momentary, const LevelCounter& shortTerm, bool showAsLUFS,
                     RangeFigures& figures);
void PointAverages(const PlotFiles& files, int start, int end, bool withLoudness,
                   RangeFigures& figures);

// All figures of the range start..end: with files of both kinds the last file
// decides where the ungated loudness comes from.
RangeFigures UpdateAverages(const PlotFiles& files, int start, int end, bool showAsLUFS,
                            LevelCounter& momentary, LevelCounter& shortTerm);
RangeFigures UpdateAverages(const PlotFiles& files, int start, int end, bool showAsLUFS);
