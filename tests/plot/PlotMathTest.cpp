// The plot's arithmetic: mapping, its inverse, the exact axis split the fast
// drawing relies on, tick thinning and the selection band.
#include "plot/PlotMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

XMapping XMap(int plotX, int plotW, int iMin, int iMax)
{
    XMapping m;
    m.plotX = plotX;
    m.plotW = plotW;
    m.iMin = iMin;
    m.iMax = iMax;
    return m;
}

YMapping YMap(int plotY, int plotH, double fMin, double fMax, bool log)
{
    return YMapping(plotY, plotH, fMin, fMax, log);
}

} // namespace

TEST(PlotMath, XToPixelFollowsTheArithmetic)
{
    const XMapping m = XMap(8, 400, 0, 1000);
    struct Row { long long x; int pixel; bool ok; };
    const Row rows[] = {
        {0, 8, true},       // range start: the plot rectangle's left edge
        {1, 8, true},       // 0.4 + 0.5 truncates to 0
        {2, 9, true},       // 0.8 + 0.5 rounds up
        {250, 108, true},
        {500, 208, true},
        {999, 408, true},
        {1000, 408, true},  // range end: left edge plus the width
        {-1, -1, false},
        {1001, -1, false},
    };
    for (const Row& r : rows) {
        bool ok = !r.ok;
        EXPECT_EQ(m.ToPixel(r.x, ok), r.pixel) << "x = " << r.x;
        EXPECT_EQ(ok, r.ok) << "x = " << r.x;
    }
    bool ok = false;
    EXPECT_EQ(XMap(8, 400, 100, 300).ToPixel(200, ok), 208);
}

TEST(PlotMath, YToPixelFollowsTheArithmetic)
{
    const YMapping lin = YMap(5, 200, -96.0, 0.0, false);
    const YMapping log = YMap(5, 200, -96.0, 0.0, true);
    struct Row { float y; int linear; int logarithmic; };
    const Row rows[] = {
        {0.0f, 4, 5},       // maximum: one above the top; log: the top row
        {-0.1f, 5, 10},     // within the first row: truncation gives 0, not -1
        {-9.0f, 22, 106},
        {-48.0f, 104, 176},
        {-96.0f, 204, 205}, // minimum: the last row; log: one below it
        {-100.0f, 212, 207},
        {-200.0f, 420, 237}, // log: below the scale stays below the bottom, never folds back up
    };
    for (const Row& r : rows) {
        EXPECT_EQ(lin.ToPixel(r.y), r.linear) << "y = " << r.y;
        EXPECT_EQ(log.ToPixel(r.y), r.logarithmic) << "y = " << r.y;
    }
    EXPECT_EQ(lin.ToPixel(3.0f), 11); // above the maximum mirrors downwards
}

TEST(PlotMath, DegenerateMappingsGiveDefinedResults)
{
    // Zero span, zero height, zero width and values the logarithm cannot
    // take: every result is a plain number, nothing divides by zero.
    const YMapping flat = YMap(5, 200, -10.0, -10.0, false);
    EXPECT_EQ(flat.ToPixel(-10.0f), 4);
    EXPECT_EQ(flat.ToPixel(-20.0f), 5 + PIXEL_LIMIT - 1);
    EXPECT_EQ(YMap(5, 0, -96.0, 0.0, false).ToPixel(-48.0f), 5);
    const YMapping log = YMap(5, 200, -96.0, 0.0, true);
    EXPECT_EQ(log.ToPixel(3.0f), 5 + 200 - PIXEL_LIMIT); // log of a negative: far above
    EXPECT_EQ(log.ToPixel(1.0f), 5 + 200 - PIXEL_LIMIT);
    EXPECT_EQ(log.ToPixel(std::numeric_limits<float>::quiet_NaN()), 5 + 200 - PIXEL_LIMIT);
    EXPECT_EQ(YMap(5, 200, -1.0, 0.0, true).ToPixel(-0.5f), 5 + 200 + PIXEL_LIMIT); // log10 of the span is 0

    const XMapping narrow = XMap(8, 0, 0, 1000);
    bool ok = false;
    EXPECT_EQ(narrow.ToPixel(500, ok), 8);
    EXPECT_EQ(narrow.FromPixel(10), std::numeric_limits<int>::max() / 2);
    EXPECT_EQ(XMap(8, 400, 5, 5).ToPixel(5, ok), 8);
    EXPECT_TRUE(ok);
}

TEST(PlotMath, SelectionInverseRoundsToNearestValue)
{
    const XMapping m = XMap(8, 400, 0, 1000);
    struct Row { int px; int value; };
    for (const Row& r : {Row{0, 0}, Row{1, 3}, Row{2, 5}, Row{200, 500}, Row{399, 998}, Row{400, 1000}})
        EXPECT_EQ(m.FromPixel(r.px), r.value) << "px = " << r.px;
    EXPECT_EQ(XMap(8, 400, 100, 300).FromPixel(200), 200);
}

TEST(PlotMath, FirstAtPixelSplitsTheAxisExactly)
{
    // Against a walk over every value, for shrinking and growing zooms.
    for (int w : {37, 400, 1176, 117600}) {
        const XMapping m = XMap(12, w, 0, 17280);
        long long x = 0;
        for (int px = 10; px <= 12 + w + 2; px += (w > 2000 ? 97 : 1)) {
            bool ok = false;
            while (x <= m.iMax && m.ToPixel(x, ok) < px)
                ++x;
            ASSERT_EQ(m.FirstAtPixel(px), x) << "w = " << w << " px = " << px;
        }
    }
}

TEST(PlotMath, GridStepsAreTheCandidatesInsideTheWindow)
{
    const XMapping m = XMap(12, 11760, 0, 17280);
    for (int step : {2, 7}) {
        for (int lo : {0, 3000, 11000}) {
            const int hi = lo + 1199;
            const GridSteps g = GridStepsBetween(m, step, lo, hi);
            long long expectedFirst = -1, expectedLast = -1;
            for (long long k = 0; k * step <= m.iMax; ++k) {
                bool ok = false;
                const int px = m.ToPixel(k * step, ok);
                if (ok && lo < px && px < hi) {
                    if (expectedFirst < 0)
                        expectedFirst = k;
                    expectedLast = k;
                }
            }
            EXPECT_EQ(g.first, expectedFirst) << step << " " << lo;
            EXPECT_EQ(g.last, expectedLast) << step << " " << lo;
        }
    }
    EXPECT_GT(GridStepsBetween(m, 0, 0, 1199).first, GridStepsBetween(m, 0, 0, 1199).last);
}

TEST(PlotMath, TicksOutsideTheRangeNeitherDrawNorCount)
{
    TicList ticks;
    for (double v : {10.0, 0.0, -3.0, 50.0, -6.0, -9.0, -12.0, -60.0}) {
        auto tic = std::make_unique<Tic>();
        tic->m_value = v;
        ticks.Append(std::move(tic));
    }
    auto values = [&](int skip) {
        std::vector<double> out;
        for (const Tic* t : ChooseTicks(ticks, -48.0, 0.0, skip))
            out.push_back(t->m_value);
        return out;
    };
    EXPECT_EQ(values(1), (std::vector<double>{0.0, -3.0, -6.0, -9.0, -12.0}));
    EXPECT_EQ(values(2), (std::vector<double>{0.0, -6.0, -12.0}));

    EXPECT_EQ(TickSkip(16, 385, 14), 1);
    EXPECT_EQ(TickSkip(56, 385, 14), 2);
    EXPECT_EQ(TickSkip(8, 3, 14), 37); // fewer rows than one line: no division by zero
}

TEST(PlotMath, SelectionBandKeepsInsideTheWindowAndPlot)
{
    BandInput in;
    in.client = wxSize(500, 300);
    in.canvas = wxSize(5000, 300);
    in.scroll = wxPoint(100, 0);
    in.xMargin = 8;
    in.yMargin = 5;
    const wxRect full(0, 0, 0, 300);
    struct Row { int press, pointer, scroll; wxRect band; };
    const Row rows[] = {
        {100, 150, 100, wxRect(100, 0, 51, 300)}, // rightwards: starts at the press
        {100, 40, 100, wxRect(40, 0, 61, 300)},   // leftwards: starts at the pointer
        {480, 700, 100, wxRect(480, 0, 20, 300)}, // held at the right edge
        {100, -30, 100, wxRect(0, 0, 101, 300)},  // held at the left edge
        {100, 2, 0, wxRect(8, 0, 93, 300)},       // unscrolled: not into the margin
    };
    for (const Row& r : rows) {
        in.press = wxPoint(r.press, 10);
        in.pointer = wxPoint(r.pointer, 10);
        in.scroll.x = r.scroll;
        EXPECT_EQ(SelectionBand(in, full), r.band) << r.press << " -> " << r.pointer;
    }
    // Vertical bands stop short of the bottom margin when scrolled to the end.
    in.vertical = true;
    in.press = wxPoint(100, 50);
    in.pointer = wxPoint(200, 299);
    EXPECT_EQ(SelectionBand(in, full), wxRect(100, 50, 101, 244));
}
