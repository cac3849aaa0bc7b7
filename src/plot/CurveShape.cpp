/*
 * Turns a curve's samples into screen points for the visible x range. BuildCurveShape bounds the
 * visible samples with galloping searches. It keeps them as plain points when they fit the client
 * width; otherwise it folds each pixel column into a ColumnSpan of first, last, lowest and highest
 * row, looked up through a RowMemo that Start refreshes for each build. ShapeToPolyline walks
 * either form into one polyline. Every search assumes XAt does not decrease with the index.
 */
#include "plot/CurveShape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// With dBValues the row comes from 20·log10 of the magnitude, so a value and its negative share a
// row and zero gives minus infinity. piece reports which piece of the y mapping the value fell in.
int RowOf(const CurveView& view, float value, int& piece)
{
    if (view.dBValues)
        value = static_cast<float>(20.0 * std::log10(std::fabs(value)));
    return view.y.ToPixel(value, piece);
}

int RowOf(const CurveView& view, float value)
{
    int piece = 0;
    return RowOf(view, value, piece);
}

// First index in [from, to) whose position is at least key, searching
// outward from 'from' first: columns hold few samples compared with a curve.
int FirstAtOrAfter(const Curve& curve, int from, int to, long long key)
{
    // The search gallops from 'from' by 1, 2, 4 and so on. With XAt below key up to from+2 and at
    // or above it at from+4, the bounds go from, from+1, from+2, from+4, and the binary search
    // only looks at [from+3, from+4). It returns `to` when no position reaches key.
    int lo = from;
    int bound = from;
    int step = 1;
    while (bound < to && curve.XAt(bound) < key) {
        lo = bound + 1;
        bound = from + step;
        step *= 2;
    }
    int hi = std::min(bound, to);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (curve.XAt(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

struct ValueSpan
{
    float low;
    float high;
    bool hasNaN;
};

// The lowest and highest of n >= 1 values, and whether any is NaN (the
// comparisons would pass over it).
ValueSpan SpanOf(const float* v, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // low and high are only used when hasNaN is false, so it does not matter how NaN passes
    // through min and max.
    if (n >= 8) {
        __m128 lo = _mm_loadu_ps(v);
        __m128 hi = lo;
        __m128 nan = _mm_cmpunord_ps(lo, lo);
        for (i = 4; i + 4 <= n; i += 4) {
            const __m128 x = _mm_loadu_ps(v + i);
            lo = _mm_min_ps(lo, x);
            hi = _mm_max_ps(hi, x);
            nan = _mm_or_ps(nan, _mm_cmpunord_ps(x, x));
        }
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        ValueSpan s{std::min(std::min(l[0], l[1]), std::min(l[2], l[3])),
                    std::max(std::max(h[0], h[1]), std::max(h[2], h[3])), _mm_movemask_ps(nan) != 0};
        for (; i < n; ++i) {
            s.low = std::min(s.low, v[i]);
            s.high = std::max(s.high, v[i]);
            s.hasNaN |= std::isnan(v[i]);
        }
        return s;
    }
#endif
    ValueSpan s{v[0], v[0], std::isnan(v[0])};
    for (i = 1; i < n; ++i) {
        s.low = std::min(s.low, v[i]);
        s.high = std::max(s.high, v[i]);
        s.hasNaN |= std::isnan(v[i]);
    }
    return s;
}

ColumnSpan ReduceColumn(const Curve& curve, const CurveView& view, RowMemo& memo, int x, int from,
                        int to)
{
    auto map = [&view](float v, int& piece) { return RowOf(view, v, piece); };
    const float* y = curve.m_yValues;
    int piece = 0;
    ColumnSpan s;
    s.x = x;
    s.first = memo.Row(y[from], piece, map);
    s.last = memo.Row(y[to - 1], piece, map);
    s.low = std::min(s.first, s.last);
    s.high = std::max(s.first, s.last);
    if (to - from <= 2)
        return s;
    // In dB the magnitude folds the mapping at zero, so the raw lowest and highest values need not
    // give the extreme rows; dB columns always visit every value.
    if (!view.dBValues) {
        const ValueSpan v = SpanOf(y + from, to - from);
        int pieceLow = 0, pieceHigh = 0;
        const int a = memo.Row(v.low, pieceLow, map);
        const int b = memo.Row(v.high, pieceHigh, map);
        // With no NaN and both extremes in one piece, their rows are taken as the bounds of the
        // rows of every value in between.
        if (!v.hasNaN && pieceLow == pieceHigh) {
            s.low = std::min(s.low, std::min(a, b));
            s.high = std::max(s.high, std::max(a, b));
            return s;
        }
    }
    // The column straddles a fold of the mapping: look at every row.
    for (int i = from + 1; i < to - 1; ++i) {
        const int r = memo.Row(y[i], piece, map);
        s.low = std::min(s.low, r);
        s.high = std::max(s.high, r);
    }
    return s;
}

} // namespace

void RowMemo::Start()
{
    if (m_entries.empty())
        m_entries.resize(1u << BITS);
    // Each build gets a new stamp instead of a cleared table; when the counter wraps to 0, the
    // entries are reset and stamps restart at 1.
    if (++m_stamp == 0) {
        std::fill(m_entries.begin(), m_entries.end(), Entry{});
        m_stamp = 1;
    }
}

void VisiblePoints(const Curve& curve, const CurveView& view, PointList& out)
{
    out.clear();
    if (!curve.m_xValues || !curve.m_yValues)
        return;
    const int left = view.scrollX;
    const int right = view.scrollX + view.clientW;
    bool started = false;
    for (int i = 0; i < curve.m_count; ++i) {
        bool ok = false;
        const int px = view.x.ToPixel(curve.XAt(i), ok);
        if (i != curve.m_count - 1) {
            bool ok2 = false;
            const int px2 = view.x.ToPixel(curve.XAt(i + 1), ok2);
            // A point is kept from the one before the first successor strictly inside the client
            // area onward. Once a kept point lies beyond the right edge, started is cleared and
            // later points are dropped until a successor is inside again.
            if (left < px2 && px2 < right)
                started = true;
            else if (!started)
                continue;
        } else if (!started) {
            continue;
        }
        if (!ok)
            continue;
        out.emplace_back(px, RowOf(view, curve.m_yValues[i]));
        if (px > right)
            started = false;
    }
}

void BuildCurveShape(const Curve& curve, const CurveView& view, CurveShape& out)
{
    out.Clear();
    const int n = curve.m_count;
    if (n < 2 || !curve.m_xValues || !curve.m_yValues)
        return;
    const XMapping& xm = view.x;
    const int right = view.scrollX + view.clientW;

    // A sample is drawn from the one before the first visible successor up
    // to the first one beyond the right edge, skipping any outside the range.
    const long long visibleFrom = xm.FirstAtPixel(view.scrollX + 1);
    const long long visibleTo = xm.FirstAtPixel(right) - 1;
    if (visibleFrom > visibleTo)
        return;
    // Searching from 1 keeps first = j - 1 a valid index.
    const int j = FirstAtOrAfter(curve, 1, n, visibleFrom);
    if (j == n || curve.XAt(j) > visibleTo)
        return;
    int first = j - 1;
    const int k = FirstAtOrAfter(curve, j, n, xm.FirstAtPixel(right + 1));
    int last = k < n && curve.XAt(k) <= xm.iMax ? k : n - 1;
    // Samples outside [iMin, iMax] are left out at both ends, even when that drops the off-screen
    // neighbours.
    if (curve.XAt(first) < xm.iMin)
        ++first;
    last = FirstAtOrAfter(curve, first, last + 1, static_cast<long long>(xm.iMax) + 1) - 1;
    if (first > last)
        return;

    if (last - first + 1 <= view.clientW) {
        out.points.reserve(last - first + 1);
        for (int i = first; i <= last; ++i)
            out.points.emplace_back(xm.PixelInRange(curve.XAt(i)), RowOf(view, curve.m_yValues[i]));
        return;
    }

    out.reduced = true;
    out.memo.Start();
    out.columns.reserve(static_cast<std::size_t>(view.clientW) + 2);
    int width = 1; // samples in the last column: the next one likely holds as many
    for (int i = first; i <= last;) {
        const int x = xm.PixelInRange(curve.XAt(i));
        const long long next = xm.FirstAtPixel(x + 1);
        int end = i + width;
        // The guess of `width` samples holds if its last sample is still in column x and the next
        // sample is not. With samples spaced evenly at 48 a column, every guess holds and no
        // search is run.
        if (!(end <= last + 1 && curve.XAt(end - 1) < next && (end > last || curve.XAt(end) >= next)))
            end = FirstAtOrAfter(curve, i + 1, last + 1, next);
        out.columns.push_back(ReduceColumn(curve, view, out.memo, x, i, end));
        width = end - i;
        i = end;
    }
}

void ShapeToPolyline(const CurveShape& shape, PointList& out)
{
    out.clear();
    if (!shape.reduced) {
        out = shape.points;
        return;
    }
    // Repeated points are dropped, so a flat column adds a single point.
    auto add = [&out](int x, int y) {
        if (out.empty() || out.back().x != x || out.back().y != y)
            out.emplace_back(x, y);
    };
    for (const ColumnSpan& c : shape.columns) {
        add(c.x, c.first);
        // Visit the nearer extreme first: the same pixels, a shorter path.
        if (std::abs(c.first - c.low) + std::abs(c.high - c.last) <=
            std::abs(c.first - c.high) + std::abs(c.low - c.last)) {
            add(c.x, c.low);
            add(c.x, c.high);
        } else {
            add(c.x, c.high);
            add(c.x, c.low);
        }
        add(c.x, c.last);
    }
}
