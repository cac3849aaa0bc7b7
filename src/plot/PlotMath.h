#pragma once
// The plot's arithmetic without windows: value-to-pixel mapping and its
// inverse, zoom anchors, scroll-bar settings, the selection band, tick
// thinning and the frame layout. The windows only feed these their state.

#include "plot/PlotData.h"

#include <wx/gdicmn.h>

#include <limits>
#include <vector>

// Pixel results beyond this are held at it: far enough off any canvas to
// read as "off screen", near enough for the device context to draw towards.
constexpr int PIXEL_LIMIT = 1 << 22;

// Truncation toward zero that is defined for every input. NaN gives
// -PIXEL_LIMIT, as the processor's own conversion gives its lowest value.
int TruncPixel(double v);

// Division that never divides by zero: x / 0 gives the signed infinity (or 0
// for 0 / 0) that IEEE arithmetic would.
float SafeDiv(float a, float b);
double SafeDiv(double a, double b);

// The integer horizontal axis on the plot rectangle.
struct XMapping
{
    int plotX = 0;
    int plotW = 0;
    int iMin = 0;
    int iMax = 0;

    // Canvas pixel of x; ok false and -1 outside iMin..iMax.
    int ToPixel(long long x, bool& ok) const;
    // Pixel of an x known to be inside the range.
    int PixelInRange(long long x) const;
    // Smallest x in iMin..iMax whose pixel is at least px; iMax + 1 if none.
    // Pixels never decrease with x, so this splits the axis exactly.
    long long FirstAtPixel(int px) const;
    // Axis value of a canvas x given relative to plotX (selection inverse).
    int FromPixel(int px) const;
};

// The floating-point vertical axis on the plot rectangle. Built whole by the
// constructor, which also takes the logarithm of the span once.
struct YMapping
{
    YMapping() = default;
    YMapping(int plotY, int plotH, double fMin, double fMax, bool log);

    int plotY = 0;
    int plotH = 0;
    double fMin = 0.0;
    double fMax = 0.0;
    bool log = false;
    float logRange = 0.0f; // log10(fMax - fMin)

    int ToPixel(float y) const;
    // ToPixel is monotone on each piece, and each piece is an interval of y:
    // if the smallest and largest value of a set share a piece, their rows
    // bound the rows of every value of the set.
    int Piece(float y) const;
    // Both at once, for the price of one logarithm.
    int ToPixel(float y, int& piece) const;
};

// Zoom anchors: the axis distance from the range start at a canvas position,
// and back.
int AnchorXAt(const XMapping& m, int canvasX, int xMargin);
float AnchorYAt(const YMapping& m, int canvasY, int yMargin);
int AnchorXToCanvas(const XMapping& m, int anchorX);
int AnchorYToCanvas(const YMapping& m, float anchorY);

// New scroll offset that keeps the canvas point at the window centre in the
// centre after the canvas changed from oldCanvas to newCanvas pixels.
int KeepCentreOffset(int oldCanvas, int offset, int client, int newCanvas);

// One scroll bar's settings for a client length and canvas length.
struct ScrollBarSetting
{
    bool shown = false;
    int position = 0;
    int thumb = 0;
    int range = 0;
    int page = 0;
};
ScrollBarSetting ScrollBarFor(int client, int canvas, int offset);

// Horizontal zoom step of the buttons and the wheel; at least 1.
double ZoomStepX(int viewWidth, int pointCount, double stepFactor);

// Horizontal zoom that shows from..to (ShowXRange); from == to asks for the
// most the view allows.
double RangeZoom(int iMax, int from, int to, double maxZoom);

// The rubber band of a left drag, in client pixels.
struct BandInput
{
    wxPoint press;
    wxPoint pointer;
    wxSize client;
    wxPoint scroll;
    wxSize canvas;
    int xMargin = 0;
    int yMargin = 0;
    bool vertical = false;
};
// Where a press starts the band: held inside the data area, so that a band
// begun in a margin neither runs backwards nor selects values off the axis.
wxPoint BandStart(const BandInput& in);
// old supplies y and height when the band spans the full height.
wxRect SelectionBand(const BandInput& in, const wxRect& old);

// How many labelled ticks make one step so that labels stay a text line
// apart, and which ticks (in list order) get a grid line and a label.
int TickSkip(int tickCount, int plotH, int lineHeight);
std::vector<const Tic*> ChooseTicks(const TicList& ticks, double fMin, double fMax, int skip);

// Candidate values of the fixed vertical grid whose pixel lies strictly
// inside (lo, hi): iMin + k * step for k in the returned first..last step
// counts (empty when first > last).
struct GridSteps
{
    long long first = 0;
    long long last = -1;
};
GridSteps GridStepsBetween(const XMapping& m, int step, int lo, int hi);

// Horizontal axis labels: the pixel of each label's grid line and the width
// of its text, in drawing order.
struct AxisLabel
{
    int x = 0;
    int width = 0;
    // At an end of the axis: kept before any inner label.
    bool end = false;
};
constexpr int LABEL_LEFT_OUT = std::numeric_limits<int>::min();
// The left edge of each label in the strip lo..hi (hi exclusive), or
// LABEL_LEFT_OUT. A label sits centred on its line, moved just inside the
// strip where it would stick out, and is left out where it does not fit or
// would run into the one before it (gap pixels apart). Labels at the ends of
// the axis are placed first; inner labels give way to them.
std::vector<int> PlaceAxisLabels(const std::vector<AxisLabel>& labels, int lo, int hi, int gap);

// Labels of a regular axis, one candidate at every base step, shown at a
// regular step: every label whose count of base steps from the axis origin
// is a multiple of n, n the first of 1, 2, 3, 4, 6, 12 (the hours of a day,
// the five minutes of an hour) and then doubled, up to the whole axis, at
// which every label of the step is shown whole and apart. The ends of the
// axis are shown as well. A strip that scrolls keeps a step at which a label
// moved in at its edge stays clear of its neighbour, so that the step does
// not change with scrolling.
struct RegularLabels
{
    long long multiple = 1;
    std::vector<int> lefts; // per label as PlaceAxisLabels, LABEL_LEFT_OUT off the step
};
// steps[i]: base steps of labels[i] from the origin; stepPixels: pixels of
// one base step; lastStep: base steps of the whole axis.
RegularLabels PlaceRegularAxisLabels(const std::vector<AxisLabel>& labels, const std::vector<long long>& steps,
                                     double stepPixels, long long lastStep, bool scrolls, int lo, int hi,
                                     int gap);

// Legend entries that are drawn: every ungrouped curve and the first curve
// of each group, in list order.
std::vector<const Curve*> LegendEntries(const CurveList& curves);

// Child rectangles of a frame with client size a x b.
struct FrameMargins
{
    int left = 0;
    int title = 18;
    int right = 8;
    int bottom = 12;
    int axisYWidth = 26;
    int axisXHeight = 11;
    int scrollBar = 13;
};
struct FrameLayout
{
    wxRect view, vScroll, zoomInY, zoomOutY, axisY, axisX, hScroll, zoomOutX, zoomInX;
};
FrameLayout ComputeFrameLayout(int a, int b, const FrameMargins& m);
