/*
 * Maps axis values to plot pixels and back, and works out the numbers the plot frame uses for
 * layout, scrolling, zooming, selection bands, ticks, axis labels and the legend. None of the
 * functions keep state: each one computes its result from its arguments alone. XMapping and
 * YMapping hold the plot rectangle and the value range. FirstAtPixel and GridStepsBetween work by
 * searching over PixelInRange, and PlaceRegularAxisLabels tries PlaceAxisLabels once for each
 * candidate label spacing. SafeDiv and the saturating conversions let zero widths, empty ranges
 * and NaN input give bounded results instead of trapping.
 */
#include "plot/PlotMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// Saturates at plus or minus PIXEL_LIMIT, and NaN goes to the negative limit, so a value that does
// not fit still gives an int that draws off-screen.
int TruncPixel(double v)
{
    if (std::isnan(v) || v <= -PIXEL_LIMIT)
        return -PIXEL_LIMIT;
    if (v >= PIXEL_LIMIT)
        return PIXEL_LIMIT;
    return static_cast<int>(v);
}

// On a zero divisor, a zero or NaN numerator gives 0 and anything else gives infinity, signed by
// whether the two signs differ. For example, SafeDiv(1, -0.0f) is minus infinity because the sign
// bit of -0 is set.
float SafeDiv(float a, float b)
{
    if (b != 0.0f)
        return a / b;
    if (a == 0.0f || std::isnan(a))
        return 0.0f;
    const float inf = std::numeric_limits<float>::infinity();
    return std::signbit(a) != std::signbit(b) ? -inf : inf;
}

double SafeDiv(double a, double b)
{
    if (b != 0.0)
        return a / b;
    if (a == 0.0 || std::isnan(a))
        return 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    return std::signbit(a) != std::signbit(b) ? -inf : inf;
}

namespace {

// Saturating conversion for results that are axis values, not pixels.
int TruncInt(double v)
{
    // Clamping to half the int range leaves room for a later sum with a pixel offset; the limits
    // are integer-divided before they become doubles.
    constexpr double lo = std::numeric_limits<int>::min() / 2;
    constexpr double hi = std::numeric_limits<int>::max() / 2;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, lo, hi));
}

} // namespace

// Scales the offset from iMin by plotW / range and rounds. For example, with iMin 0, iMax 100,
// plotW 200, plotX 10 and x 25, q is 4, 200 / 4 = 50, and the result is 60. The early return for
// iMin keeps the divisor away from zero, and the 64-bit difference cannot overflow.
int XMapping::PixelInRange(long long x) const
{
    if (x == iMin)
        return plotX;
    const double q = static_cast<double>(static_cast<long long>(iMax) - iMin) /
                     static_cast<double>(x - iMin);
    return plotX + static_cast<int>(plotW / q + 0.5);
}

// Values outside iMin..iMax give -1 with ok false.
int XMapping::ToPixel(long long x, bool& ok) const
{
    ok = x >= iMin && x <= iMax;
    return ok ? PixelInRange(x) : -1;
}

// Returns the smallest value whose pixel is at least px, or iMax + 1 when no value reaches px; an
// empty range also gives iMax + 1. The search depends on PixelInRange never decreasing as x grows.
long long XMapping::FirstAtPixel(int px) const
{
    if (iMax < iMin)
        return static_cast<long long>(iMax) + 1;
    const double range = static_cast<double>(static_cast<long long>(iMax) - iMin);
    // The linear estimate is nearly always right or one off; two exact
    // pixels confirm it.
    long long guess = iMin;
    if (plotW > 0) {
        // Inverts PixelInRange: the 0.5 undoes its rounding, and ceil picks the first value at or
        // past the pixel.
        const double g = std::ceil(iMin + (px - plotX - 0.5) * range / plotW);
        guess = static_cast<long long>(std::clamp(g, static_cast<double>(iMin), static_cast<double>(iMax)));
        if (PixelInRange(guess) >= px && (guess == iMin || PixelInRange(guess - 1) < px))
            return guess;
    }
    if (PixelInRange(iMin) >= px)
        return iMin;
    if (PixelInRange(iMax) < px)
        return static_cast<long long>(iMax) + 1;
    // pixel(lo) < px <= pixel(hi)
    long long lo = iMin;
    long long hi = iMax;
    // Widens a window around the guess by 1, 2, 4 and 8 to bracket px cheaply. If no window
    // brackets it, the bisection runs over the whole range.
    for (long long d = 1; d <= 8 && plotW > 0; d *= 2) {
        const long long a = std::max(lo, guess - d);
        const long long b = std::min(hi, guess + d);
        if (PixelInRange(a) < px && PixelInRange(b) >= px) {
            lo = a;
            hi = b;
            break;
        }
    }
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        if (PixelInRange(mid) >= px)
            hi = mid;
        else
            lo = mid;
    }
    return PixelInRange(lo) >= px ? lo : hi;
}

int XMapping::FromPixel(int px) const
{
    // px counts from the plot's left edge, not from plotX. For example, with iMin -10, a range of
    // 100, plotW 200 and px 51, the division gives 25.5, adding 0.5 gives 26, and the result is
    // 16.
    if (px == 0)
        return iMin;
    const double range = static_cast<double>(static_cast<long long>(iMax) - iMin);
    // Rounded down, not toward zero: below zero truncation would round the
    // other way and land one unit high.
    return TruncInt(std::floor(iMin + (SafeDiv(range, static_cast<double>(plotW) / px) + 0.5)));
}

// logRange is computed once as the log of the value span and serves as the full plot height in the
// log mapping; fMax must exceed fMin for it to be finite.
YMapping::YMapping(int plotY_, int plotH_, double fMin_, double fMax_, bool log_)
    : plotY(plotY_),
      plotH(plotH_),
      fMin(fMin_),
      fMax(fMax_),
      log(log_),
      logRange(static_cast<float>(std::log10(fMax_ - fMin_)))
{
}

// Pixel only; the piece is discarded.
int YMapping::ToPixel(float y) const
{
    int piece = 0;
    return ToPixel(y, piece);
}

// Piece only: which branch of the mapping y falls in, computed by the same code as the pixel.
int YMapping::Piece(float y) const
{
    int piece = 0;
    ToPixel(y, piece);
    return piece;
}

int YMapping::ToPixel(float y, int& piece) const
{
    // Linear pieces: 0 for at or below the top, 1 for above it, 2 for NaN.
    if (!log) {
        const float d = static_cast<float>(y - fMax);
        piece = std::isnan(d) ? 2 : d > 0.0f ? 1 : 0;
        if (d == 0.0f)
            return plotY - 1;
        // v is plotH * d / range. For example, with fMin 0, fMax 100, plotH 200, plotY 5 and y 50:
        // d is -50, q is -2, v is -100, and the pixel is 5 + 99 = 104.
        const float q = SafeDiv(static_cast<float>(fMax - fMin), d);
        const int v = TruncPixel(SafeDiv(static_cast<float>(plotH), q));
        // Above the top the distance counts upwards from the top edge; taken
        // as it is, a clipping peak would mirror down among the quiet levels.
        if (d > 0.0f)
            return plotY - 1 - v;
        // Below the top v is zero or negative; a zero v (less than a pixel under the top) lands on
        // plotY, not plotY - 1.
        return v >= 0 ? plotY + v : plotY + (-v - 1);
    }
    // Pieces: either side of c = 0, each split where the logarithm d changes
    // sign (or is undefined throughout).
    const float c = static_cast<float>(y - 1.0);
    const float d = static_cast<float>(std::log10(SafeDiv(fMin, static_cast<double>(c))));
    if (std::isnan(c))
        piece = 7;
    else if (c == 0.0f)
        piece = 6;
    else
        piece = (c < 0.0f ? 0 : 3) + (std::isnan(d) ? 2 : d < 0.0f ? 1 : 0);
    if (d == 0.0f && c == 0.0f)
        return plotY;
    // e is plotH * d / logRange. For example, with plotY 0, plotH 100, logRange 2 and d 1, e is 50
    // and the pixel is 50.
    const int e = TruncPixel(SafeDiv(static_cast<float>(plotH), SafeDiv(logRange, d)));
    // Below the bottom of the scale the logarithm changes sign; taken as it
    // is, missing readings (-200 dB) would fold back up into the plot.
    if (c < 0.0f && d < 0.0f)
        return plotY + plotH + std::abs(e);
    return plotY + plotH - std::abs(e);
}

// Converts a canvas x, measured from the left margin, into an offset into the range, rounded and
// never below iMin. For example, with plotW 400, a range of 1000 and dx 100, q is 4 and the anchor
// is 250. A zero plot width counts as a ratio of one, so the anchor becomes the whole range.
int AnchorXAt(const XMapping& m, int canvasX, int xMargin)
{
    const int dx = canvasX - xMargin;
    int anchor = 0;
    if (dx != 0) {
        double q = static_cast<double>(m.plotW) / dx;
        if (q == 0.0)
            q = 1.0;
        anchor = TruncInt(static_cast<double>(static_cast<long long>(m.iMax) - m.iMin) / q + 0.5);
    }
    return std::max(anchor, m.iMin);
}

// The vertical counterpart of AnchorXAt; the result is never below fMin.
float AnchorYAt(const YMapping& m, int canvasY, int yMargin)
{
    const int dy = canvasY - yMargin;
    float anchor = 0.0f;
    if (dy != 0) {
        double r = static_cast<double>(m.plotH) / dy;
        if (r == 0.0)
            r = 1.0;
        // Kept exact: half a unit added here would walk the top edge down by
        // many pixels on every resize at a high vertical zoom.
        anchor = static_cast<float>((m.fMax - m.fMin) / r);
    }
    return std::max(anchor, static_cast<float>(m.fMin));
}

// Inverse of AnchorXAt. For example, with plotW 400, a range of 1000 and anchor 250, the result is
// plotX + 100. An anchor of 0 is taken as 1 so that range / a stays finite. A negative offset is
// mirrored to -t - 1.
int AnchorXToCanvas(const XMapping& m, int anchorX)
{
    const double a = anchorX != 0 ? anchorX : 1;
    const double range = static_cast<double>(static_cast<long long>(m.iMax) - m.iMin);
    int t = TruncInt(SafeDiv(static_cast<double>(m.plotW), range / a) + 0.5);
    if (t < 0)
        t = -t - 1;
    return m.plotX + t;
}

// Vertical inverse of AnchorYAt, with the same treatment of zero and negative values.
int AnchorYToCanvas(const YMapping& m, float anchorY)
{
    const double e = anchorY != 0.0f ? anchorY : 1.0;
    // Rounded like the horizontal anchor: truncation would creep up a pixel
    // on every resize.
    int t = TruncInt(SafeDiv(static_cast<double>(m.plotH), (m.fMax - m.fMin) / e) + 0.5);
    if (t < 0)
        t = -t - 1;
    return m.plotY + t;
}

// Keeps the point at the middle of the client area at the same fraction of the canvas. For
// example, with an old canvas of 1000, offset 300 and client 200, the centre is 400 and the ratio
// 2.5; a new canvas of 2000 puts the centre at 800 and the offset at 700. A zero centre or zero
// old canvas gives -client / 2. The result is not clamped.
int KeepCentreOffset(int oldCanvas, int offset, int client, int newCanvas)
{
    const int centre = offset + client / 2;
    if (centre == 0 || oldCanvas == 0)
        return -client / 2;
    const double ratio = static_cast<double>(oldCanvas) / centre;
    return TruncInt(newCanvas / ratio + 0.5) - client / 2;
}

ScrollBarSetting ScrollBarFor(int client, int canvas, int offset)
{
    ScrollBarSetting s;
    // No bar only when client and canvas are equal or either is not positive; a client larger than
    // the canvas still gets one.
    if (client == canvas || client <= 0 || canvas <= 0)
        return s;
    const double perPage = static_cast<double>(canvas) / client;
    s.shown = true;
    s.position = offset;
    // The thumb equals the client size, rounded. The page is the same value rounded with 0.495, so
    // it can be one lower when the fraction falls just under a half.
    s.thumb = TruncInt(canvas / perPage + 0.5);
    s.range = canvas;
    s.page = TruncInt(canvas / perPage + 0.495);
    return s;
}

// One zoom step is the width per point times the factor, at least 1. For example, a 600-pixel view
// with 200 points and a factor of 10 gives 30; zero points gives 1.
double ZoomStepX(int viewWidth, int pointCount, double stepFactor)
{
    if (pointCount == 0)
        return 1.0;
    return std::max(1.0, static_cast<double>(viewWidth) / pointCount * stepFactor);
}

// The zoom that fits from..to into iMax, less 1 percent so the span has room. For example, iMax
// 1000, from 100 and to 300 give 5 and then 4.95. An empty span gives maxZoom.
double RangeZoom(int iMax, int from, int to, double maxZoom)
{
    if (from == to)
        return maxZoom;
    const double g = static_cast<double>(iMax) / (static_cast<double>(to) - from);
    return g - g / 100.0;
}

wxPoint BandStart(const BandInput& in)
{
    // The low bound wins when the area is empty (a canvas narrower than its
    // margins).
    auto into = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
    // Puts the press inside the data columns in client coordinates; vertically only when the band
    // is vertical.
    wxPoint p = in.press;
    p.x = into(p.x, std::max(0, in.xMargin - in.scroll.x),
               std::min(in.client.x - 1, in.canvas.x - in.xMargin - in.scroll.x));
    // Vertically the band stops short of the bottom margin by a row, so the
    // press does too.
    if (in.vertical)
        p.y = into(p.y, std::max(0, in.yMargin - in.scroll.y),
                   std::min(in.client.y - 1, in.canvas.y - in.yMargin - in.scroll.y - 2));
    return p;
}

wxRect SelectionBand(const BandInput& in, const wxRect& old)
{
    // Starting from old keeps the old y and height when only the horizontal extent is computed.
    wxRect band = old;
    const int dx = in.pointer.x - in.press.x;
    // The band runs from whichever of press and pointer lies left, and both ends are included, so
    // the width is |dx| + 1.
    band.x = dx < 1 ? in.pointer.x : in.press.x;
    band.width = std::abs(dx) + 1;
    if (band.x + std::abs(dx) > in.client.x)
        band.width = in.client.x - band.x;
    if (band.x < 0) {
        band.x = 0;
        band.width = in.press.x + 1;
    }
    // Not into the margin before the first value: it starts xMargin canvas
    // pixels in, wherever the view is scrolled within it.
    const int dataLeft = in.xMargin - in.scroll.x;
    if (dataLeft > 0 && band.x < dataLeft) {
        band.x = dataLeft;
        band.width = in.press.x - dataLeft + 1;
    }
    if (in.vertical) {
        const int dy = in.pointer.y - in.press.y;
        band.y = dy < 1 ? in.pointer.y : in.press.y;
        band.height = std::abs(dy) + 1;
        if (band.y + std::abs(dy) > in.client.y)
            band.height = in.client.y - band.y;
        if (band.y < 0) {
            band.y = 0;
            band.height = in.press.y + 1;
        }
        // Only when scrolled to the bottom does the bottom margin show in the client area, so only
        // then is the height cut.
        const bool atBottom = in.scroll.y + in.client.y >= in.canvas.y;
        if (atBottom && band.y + band.height >= in.client.y - in.yMargin)
            band.height = in.client.y - in.yMargin - band.y - 1;
    }
    return band;
}

// Labels every skip-th tick so that labels stay about a line apart. For example, 40 ticks, plotH
// 200 and lineHeight 20 give 10 lines and a skip of 4. A degenerate height gives tickCount, which
// leaves only the first tick in range.
int TickSkip(int tickCount, int plotH, int lineHeight)
{
    if (plotH <= 0 || lineHeight <= 0)
        return std::max(1, tickCount);
    const double perLines = static_cast<double>(plotH) / lineHeight;
    return std::max(1, TruncInt(tickCount / perLines));
}

// Ticks outside fMin..fMax are skipped without counting, so the first tick in range is always
// chosen; a skip of 1 or less keeps every tick in range.
std::vector<const Tic*> ChooseTicks(const TicList& ticks, double fMin, double fMax, int skip)
{
    std::vector<const Tic*> chosen;
    int pass = 0;
    for (const Tic* tic : ticks) {
        if (tic->m_value < fMin || tic->m_value > fMax)
            continue;
        if (pass > 0) {
            --pass;
            continue;
        }
        chosen.push_back(tic);
        pass = skip - 1;
    }
    return chosen;
}

GridSteps GridStepsBetween(const XMapping& m, int step, int lo, int hi)
{
    GridSteps g;
    if (step < 1 || m.iMax < m.iMin)
        return g;
    // first is the first value drawn right of lo, and last is the final value drawn left of hi.
    const long long first = m.FirstAtPixel(lo + 1);
    const long long last = m.FirstAtPixel(hi) - 1;
    if (first > last)
        return g;
    // Rounds up to the first grid step, then down to the last. For example, with iMin 0, step 5,
    // first 7 and last 23, the steps are 2 to 4 (values 10, 15 and 20).
    g.first = (first - m.iMin + step - 1) / step;
    g.last = (last - m.iMin) / step;
    return g;
}

std::vector<int> PlaceAxisLabels(const std::vector<AxisLabel>& labels, int lo, int hi, int gap)
{
    // Each label gets a left edge or LABEL_LEFT_OUT. A label wider than the strip is never placed.
    // Each label is checked only against its neighbours in the list, so overlap is avoided only
    // for labels given in left-to-right order.
    std::vector<int> lefts(labels.size(), LABEL_LEFT_OUT);
    auto centred = [](const AxisLabel& l) { return l.x - l.width / 2; };
    auto fits = [&](const AxisLabel& l) { return l.width <= hi - lo; };
    auto place = [&](const AxisLabel& l) { return std::clamp(centred(l), lo, hi - l.width); };

    // The ends of the axis first: they say what the whole strip spans.
    long long endRight = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const AxisLabel& l = labels[i];
        if (!l.end || !fits(l))
            continue;
        const int left = place(l);
        if (left < endRight + gap)
            continue;
        lefts[i] = left;
        endRight = static_cast<long long>(left) + l.width;
    }

    long long lastRight = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const AxisLabel& l = labels[i];
        if (l.end) {
            if (lefts[i] != LABEL_LEFT_OUT)
                lastRight = static_cast<long long>(lefts[i]) + l.width;
            continue;
        }
        if (!fits(l))
            continue;
        const int natural = centred(l);
        const int left = place(l);
        if (left < lastRight + gap)
            continue;
        // The next end label that stays.
        long long nextEnd = std::numeric_limits<long long>::max();
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            if (labels[j].end && lefts[j] != LABEL_LEFT_OUT) {
                nextEnd = lefts[j];
                break;
            }
        if (static_cast<long long>(left) + l.width + gap > nextEnd)
            continue;
        // A label moved in from the left edge gives way to the next one
        // where only the move makes them touch: an edge label comes and
        // goes with scrolling anyway.
        if (left > natural && i + 1 < labels.size()) {
            const int next = centred(labels[i + 1]);
            if (next < left + l.width + gap && next >= natural + l.width + gap)
                continue;
        }
        lefts[i] = left;
        lastRight = static_cast<long long>(left) + l.width;
    }
    return lefts;
}

RegularLabels PlaceRegularAxisLabels(const std::vector<AxisLabel>& labels, const std::vector<long long>& steps,
                                     double stepPixels, long long lastStep, bool scrolls, int lo, int hi,
                                     int gap)
{
    int widest = 0;
    for (const AxisLabel& l : labels)
        widest = std::max(widest, l.width);
    // Candidate multiples of the step are 1, 2, 3, 4, 6 and 12, then doublings from 24 below
    // lastStep, then lastStep itself. For example, a lastStep of 100 adds 24, 48, 96 and 100.
    std::vector<long long> ladder = {1, 2, 3, 4, 6, 12};
    for (long long m = 24; m < lastStep; m *= 2)
        ladder.push_back(m);
    if (lastStep > ladder.back())
        ladder.push_back(lastStep);

    RegularLabels result;
    std::vector<AxisLabel> kept;
    std::vector<std::size_t> index;
    for (std::size_t r = 0; r < ladder.size(); ++r)
    {
        const long long m = ladder[r];
        const double spacing = static_cast<double>(m) * stepPixels;
        const bool last = r + 1 == ladder.size();
        // Room for the widest label and the gap; where the strip scrolls, also
        // for half a label that an edge moves in.
        const int needed = widest + gap + (scrolls ? (widest + 1) / 2 : 0);
        // For example, with stepPixels 10, widest 30 and gap 6, needed is 36 and the first
        // multiple tried is 4 (40 pixels). When the strip scrolls, needed is 51 and the first is
        // 6. The last multiple is always tried.
        if (spacing < needed && !last)
            continue;
        kept.clear();
        index.clear();
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i].end || steps[i] % m == 0) {
                kept.push_back(labels[i]);
                index.push_back(i);
            }
        const std::vector<int> lefts = PlaceAxisLabels(kept, lo, hi, gap);
        bool whole = true;
        for (std::size_t k = 0; k < kept.size(); ++k)
            whole = whole && (kept[k].end || lefts[k] != LABEL_LEFT_OUT);
        // A spacing is used only when every kept inner label finds a place; the last multiple is
        // accepted regardless.
        if (!whole && !last)
            continue;
        result.multiple = m;
        result.lefts.assign(labels.size(), LABEL_LEFT_OUT);
        for (std::size_t k = 0; k < kept.size(); ++k)
            result.lefts[index[k]] = lefts[k];
        break;
    }
    return result;
}

// Gives one entry per curve in group -1 and one per group, namely that group's first curve in list
// order.
std::vector<const Curve*> LegendEntries(const CurveList& curves)
{
    std::vector<const Curve*> entries;
    std::vector<int> groups;
    for (const Curve* curve : curves) {
        if (curve->m_group != -1) {
            if (std::find(groups.begin(), groups.end(), curve->m_group) != groups.end())
                continue;
            groups.push_back(curve->m_group);
        }
        entries.push_back(curve);
    }
    return entries;
}

// Returns the child rectangles for a client area of a by b. For example, with a 300, b 200, left
// 0, axisYWidth 26, right 8, scrollBar 13, bottom 12, axisXHeight 11 and title 18: w is 254, h is
// 148, and the view is at (27, 18) with size 254 by 148.
FrameLayout ComputeFrameLayout(int a, int b, const FrameMargins& m)
{
    const int c = m.scrollBar;
    const int left = m.left + m.axisYWidth;
    FrameLayout l;
    const int w = a - m.right - c - left + 1;
    const int h = b - m.bottom - m.axisXHeight - c - m.title + 2;
    l.view = wxRect(left + 1, m.title, w, h);
    // The vertical bar is 2c shorter than the view, which leaves room for the two vertical zoom
    // buttons under it.
    l.vScroll = wxRect(left + w + 1, m.title, c + 1, h - 2 * c);
    l.zoomInY = wxRect(left + w + 2, m.title + h - 2 * c - 1, c + 1, c + 1);
    l.zoomOutY = wxRect(left + w + 2, m.title + h - c - 1, c + 1, c + 1);
    l.axisY = wxRect(m.left, m.title, m.axisYWidth + 1, h);
    const int y1 = b + 2 - m.bottom - m.axisXHeight - c;
    l.axisX = wxRect(left + 1, y1, w, m.axisXHeight + 1);
    l.hScroll = wxRect(left + 1, y1 + m.axisXHeight + 2, w - c, c + 1);
    l.zoomOutX = wxRect(left + w - c + 1, y1 + m.axisXHeight + 2, c + 1, c + 1);
    // zoomInX starts c to the right of zoomOutX while both are c + 1 wide, so the two buttons
    // share a column.
    l.zoomInX = wxRect(l.zoomOutX.x + c, l.zoomOutX.y, c + 1, c + 1);
    return l;
}
