// The plot's arithmetic: mapping, its inverse, the exact axis split the fast
// drawing relies on, tick thinning and the selection band.
#include "plot/PlotMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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
    // Above the maximum the linear scale goes on upwards from its top edge,
    // as the logarithmic one does: a clipping peak must not come down among
    // the quiet levels.
    struct Above { float y; int row; };
    for (const Above& a : {Above{0.1f, 4}, Above{3.0f, -2}, Above{6.0f, -8}, Above{96.0f, -196}}) {
        EXPECT_EQ(lin.ToPixel(a.y), a.row) << "y = " << a.y;
        EXPECT_LT(log.ToPixel(a.y), 5) << "y = " << a.y;
    }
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
    // 2.5 units a pixel; halves round up, on both sides of zero.
    const XMapping up = XMap(8, 400, 0, 1000);
    const XMapping below = XMap(8, 400, -1000, 0);
    struct Row { const XMapping& m; int px; int value; };
    const Row rows[] = {
        {up, 0, 0},        {up, 1, 3},       {up, 2, 5},         {up, 200, 500},
        {up, 399, 998},    {up, 400, 1000},  {up, -1, -2},       {up, -2, -5},
        {below, 0, -1000}, {below, 1, -997}, {below, 2, -995},   {below, 3, -992},
        {below, 200, -500}, {below, 399, -2}, {below, 400, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.m.FromPixel(r.px), r.value) << "iMin = " << r.m.iMin << " px = " << r.px;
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
        {5, 200, 0, wxRect(8, 0, 193, 300)},      // pressed in the margin: starts at the data
        {5, 2, 0, wxRect(8, 0, 1, 300)},          // and stays there going left
        {1, 200, 5, wxRect(3, 0, 198, 300)},      // scrolled within the margin
        {497, 300, 4500, wxRect(300, 0, 193, 300)}, // pressed in the right margin
    };
    auto band = [&in, &full](int press, int pointer) {
        in.press = wxPoint(press, 10);
        in.press = BandStart(in);
        in.pointer = wxPoint(pointer, 10);
        return SelectionBand(in, full);
    };
    for (const Row& r : rows) {
        in.scroll.x = r.scroll;
        EXPECT_EQ(band(r.press, r.pointer), r.band) << r.press << " -> " << r.pointer << " at " << r.scroll;
    }
    // Wherever the press and the pointer, the band has a width and covers
    // no margin before the first value.
    for (int scroll : {0, 3, 8, 100, 4500}) {
        in.scroll.x = scroll;
        for (int press = 0; press < in.client.x; ++press) {
            for (int pointer : {-30, 0, 4, press - 1, press, press + 1, 499, 700}) {
                const wxRect b = band(press, pointer);
                ASSERT_GE(b.width, 1) << scroll << ": " << press << " -> " << pointer;
                ASSERT_GE(b.x, std::max(0, in.xMargin - scroll)) << scroll << ": " << press << " -> " << pointer;
            }
        }
    }

    // Vertical bands stop short of the bottom margin when scrolled to the end,
    // also when pressed inside it.
    in.scroll.x = 100;
    in.vertical = true;
    struct VRow { int press, pointer; wxRect band; };
    for (const VRow& r : {VRow{50, 299, wxRect(100, 50, 101, 244)}, VRow{298, 299, wxRect(100, 293, 101, 1)},
                          VRow{2, 40, wxRect(100, 5, 101, 36)}}) {
        in.press = BandStart({wxPoint(100, r.press), {}, in.client, in.scroll, in.canvas, 8, 5, true});
        in.pointer = wxPoint(200, r.pointer);
        EXPECT_EQ(SelectionBand(in, full), r.band) << r.press << " -> " << r.pointer;
    }
}

namespace {

constexpr int DAY = 172800; // half seconds
constexpr int HOUR = 7200;
constexpr int FIVE_MINUTES = 600;

// A day's time axis as the viewer lays it out: 12 pixels of margin either
// side of the plot, a label of `width` pixels offered every `base` half
// seconds whose line lies inside the strip of `client` pixels scrolled to
// `scroll` on a canvas `zoom` times as wide.
struct DayAxis
{
    int client;
    double zoom = 1.0;
    int scroll = 0;
    int base = HOUR;
    int width = 29;
    int gap = 3;
};

struct DayLabels
{
    std::vector<AxisLabel> labels;
    std::vector<long long> counts;
    RegularLabels placed;
};

DayLabels Place(const DayAxis& a)
{
    DayLabels d;
    const int canvas = static_cast<int>(a.client * a.zoom);
    const XMapping m = XMap(12, canvas - 24, 0, DAY);
    for (int v = 0; v <= DAY; v += a.base) {
        const int x = m.PixelInRange(v);
        if (x <= a.scroll || x >= a.scroll + a.client - 1)
            continue;
        d.labels.push_back({x, a.width, v == 0 || v == DAY});
        d.counts.push_back(v / a.base);
    }
    d.placed = PlaceRegularAxisLabels(d.labels, d.counts, static_cast<double>(m.plotW) * a.base / DAY, DAY / a.base,
                                      canvas > a.client, a.scroll, a.scroll + a.client, a.gap);
    return d;
}

// What every placement must give: each label of the step shown whole inside
// the strip, apart from its neighbours, and no other but the axis ends.
void ExpectRegular(const DayAxis& a, const DayLabels& d, const std::string& what)
{
    ASSERT_EQ(d.placed.lefts.size(), d.labels.size()) << what;
    int right = std::numeric_limits<int>::min() / 2;
    for (std::size_t i = 0; i < d.labels.size(); ++i) {
        const bool onStep = d.counts[i] % d.placed.multiple == 0;
        const int left = d.placed.lefts[i];
        if (!onStep && !d.labels[i].end) {
            EXPECT_EQ(left, LABEL_LEFT_OUT) << what << ": step count " << d.counts[i];
            continue;
        }
        ASSERT_NE(left, LABEL_LEFT_OUT) << what << ": step count " << d.counts[i];
        EXPECT_GE(left, a.scroll) << what;
        EXPECT_LE(left + d.labels[i].width, a.scroll + a.client) << what;
        EXPECT_GE(left, right + a.gap) << what << ": step count " << d.counts[i];
        right = left + d.labels[i].width;
    }
}

} // namespace

// The whole day's hour labels come every 1, 2, 3, 4, 6 or 12 hours, the
// smallest of these steps at which none runs into the next, on the viewer's
// strips at window widths of 740, 1024, 1366 and 1920 pixels (551, 835, 1177
// and 1731; its window does not get narrower) and on narrower ones, and on
// every width in between.
TEST(PlotMath, WholeDayHourLabelsComeAtARegularStep)
{
    struct Case
    {
        int client;
        long long multiple;
    };
    const Case cases[] = {
        {150, 12}, {220, 6}, {300, 4}, {340, 3}, {400, 3}, {551, 2}, {835, 2}, {1177, 1}, {1731, 1},
    };
    for (const Case& c : cases) {
        const DayAxis a{c.client};
        const DayLabels d = Place(a);
        EXPECT_EQ(d.placed.multiple, c.multiple) << c.client;
        ExpectRegular(a, d, std::to_string(c.client));
    }
    for (int client = 100; client <= 1920; ++client) {
        const DayAxis a{client};
        const DayLabels d = Place(a);
        const long long m = d.placed.multiple;
        EXPECT_TRUE(m == 1 || m == 2 || m == 3 || m == 4 || m == 6 || m == 12) << client << ": " << m;
        ExpectRegular(a, d, std::to_string(client));
    }
}

// Zoomed in, scrolled to every pixel across two steps: the step stays what
// the zoom and width make it, and the first label is shown whenever its line
// is inside the strip, moved in at the edge.
TEST(PlotMath, ZoomedLabelsKeepTheirStepWhileScrolling)
{
    struct Case
    {
        int client;
        double zoom;
        int base;
        long long multiple;
    };
    const Case cases[] = {
        {835, 20.0, FIVE_MINUTES, 1}, {1177, 12.0, FIVE_MINUTES, 1}, {551, 20.0, FIVE_MINUTES, 2},
        {400, 20.0, FIVE_MINUTES, 2}, {835, 4.0, HOUR, 1}, {400, 4.0, HOUR, 1},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.client) + " at zoom " + std::to_string(c.zoom);
        const XMapping m = XMap(12, static_cast<int>(c.client * c.zoom) - 24, 0, DAY);
        const int start = m.PixelInRange(12 * HOUR) - c.client / 2;
        const int stepPixels = m.PixelInRange(2 * c.base) - m.PixelInRange(0);
        for (int scroll = start; scroll <= start + stepPixels; ++scroll) {
            const DayAxis a{c.client, c.zoom, scroll, c.base};
            const DayLabels d = Place(a);
            ASSERT_EQ(d.placed.multiple, c.multiple) << what << ", scrolled to " << scroll;
            ASSERT_FALSE(d.labels.empty()) << what;
            // The first line inside the strip that is on the step has its label.
            std::size_t first = 0;
            while (first < d.labels.size() && d.counts[first] % c.multiple != 0)
                ++first;
            ASSERT_LT(first, d.labels.size()) << what;
            EXPECT_NE(d.placed.lefts[first], LABEL_LEFT_OUT) << what << ", scrolled to " << scroll;
            ExpectRegular(a, d, what + ", scrolled to " + std::to_string(scroll));
        }
    }
}

TEST(PlotMath, AxisLabelsStayWholeInsideTheStrip)
{
    constexpr int OUT = LABEL_LEFT_OUT;
    struct Case
    {
        const char* what;
        int lo, hi;
        std::vector<AxisLabel> labels;
        std::vector<int> lefts;
    };
    const Case cases[] = {
        {"centred on the line", 0, 300, {{150, 28}, {200, 29}}, {136, 186}},
        {"first and last of the day moved in", 0, 300, {{12, 28}, {150, 28}, {288, 28}}, {0, 136, 272}},
        {"scrolled: moved in at the window edge", 1000, 1300, {{1005, 28}, {1295, 28}}, {1000, 1272}},
        {"too close: the later one goes", 0, 300, {{40, 28}, {60, 28}}, {26, OUT}},
        {"moved in from the left gives way", 0, 300, {{5, 28}, {40, 28}}, {OUT, 26}},
        {"moved in from the left, room enough", 0, 300, {{5, 28}, {70, 28}}, {0, 56}},
        {"moved in from the right runs into the one before", 0, 300, {{260, 28}, {295, 28}}, {246, OUT}},
        {"wider than the strip", 0, 20, {{10, 28}}, {OUT}},
        {"an end moved in keeps its place", 0, 300, {{5, 28, true}, {40, 28}}, {0, OUT}},
        {"the last end stays, the one before goes", 0, 300, {{260, 28}, {295, 28, true}}, {OUT, 272}},
        {"inner labels give way to both ends", 0, 100, {{12, 28, true}, {40, 28}, {60, 28}, {88, 28, true}},
         {0, OUT, OUT, 72}},
        {"ends that overlap: the first stays", 0, 40, {{5, 28, true}, {35, 28, true}}, {0, OUT}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceAxisLabels(c.labels, c.lo, c.hi, 3), c.lefts) << c.what;
}
