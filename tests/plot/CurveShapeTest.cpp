// The reduced curve shape against the plain sample-by-sample rule: the same
// columns and rows, and the same pixels once drawn.
#include "plot/CurveShape.h"
#include "plot/PlotView.h"

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <memory>
#include <random>
#include <tuple>

namespace {

// Ascending positions that start before and end after the axis range, with
// repeated positions, spikes to the top, values above the maximum, gaps of
// "missing" readings far below and, for dB curves, zero amplitudes.
struct TestCurve
{
    std::vector<int> x;
    std::vector<float> y;
    std::unique_ptr<Curve> curve;

    TestCurve(unsigned seed, int iMax, bool amplitudes)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> step(0, 3);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        float level = -30.0f;
        for (int pos = -500; pos < iMax + 500; pos += step(rng)) {
            level = std::clamp(level + 6.0f * (u(rng) - 0.5f), -70.0f, -3.0f);
            float v = level;
            const float r = u(rng);
            if (r < 0.01f)
                v = 0.0f;
            else if (r < 0.015f)
                v = 4.0f;
            else if (static_cast<unsigned>(pos / 3000) % 7 == 3)
                v = -200.0f;
            if (amplitudes)
                v = r < 0.01f ? 0.0f : std::pow(10.0f, v / 20.0f);
            else
                v = std::round(v * 10.0f) / 10.0f; // one decimal, as logged
            x.push_back(pos);
            y.push_back(v);
        }
        curve = std::make_unique<Curve>(static_cast<int>(x.size()), x.data(), y.data(), "t",
                                        *wxWHITE, 1, -1);
    }
};

CurveView MakeView(int plotW, int scrollX, bool log, bool dB)
{
    CurveView v;
    v.x.plotX = 12;
    v.x.plotW = plotW;
    v.x.iMin = 0;
    v.x.iMax = 172800;
    v.y = YMapping(5, 390, -96.0, 0.0, log);
    v.dBValues = dB;
    v.scrollX = scrollX;
    v.clientW = 1200;
    return v;
}

// Columns of the full point list: first, lowest, highest, last row.
std::vector<ColumnSpan> ColumnsOf(const PointList& points)
{
    std::vector<ColumnSpan> cols;
    for (const wxPoint& p : points) {
        if (cols.empty() || cols.back().x != p.x)
            cols.push_back({p.x, p.y, p.y, p.y, p.y});
        ColumnSpan& c = cols.back();
        c.low = std::min(c.low, p.y);
        c.high = std::max(c.high, p.y);
        c.last = p.y;
    }
    return cols;
}

auto Tie(const ColumnSpan& c)
{
    return std::tie(c.x, c.first, c.low, c.high, c.last);
}

struct Scene
{
    int plotW;
    int scrollX;
};
// Whole day (zoom 1), zoom 7 in the middle, zoom 7 at both ends, and zoom
// 300 (fewer samples than columns: drawn unreduced).
const Scene SCENES[] = {{1176, 0}, {8376, 3500}, {8376, 0}, {8376, 7200}, {359976, 180000}};

} // namespace

TEST(PlotCurveShape, ReducedShapeHasTheColumnsOfTheFullPolyline)
{
    CurveShape shape; // reused, as the view does
    for (bool dB : {false, true}) {
        const TestCurve data(dB ? 11 : 5, 172800, dB);
        for (bool log : {false, true}) {
            for (const Scene& s : SCENES) {
                const CurveView view = MakeView(s.plotW, s.scrollX, log, dB);
                PointList full;
                VisiblePoints(*data.curve, view, full);
                BuildCurveShape(*data.curve, view, shape);
                SCOPED_TRACE(testing::Message() << "dB " << dB << " log " << log << " w "
                                                << s.plotW << " scroll " << s.scrollX);
                ASSERT_FALSE(full.empty());
                EXPECT_EQ(shape.reduced, full.size() > 1200u);
                if (!shape.reduced) {
                    EXPECT_TRUE(shape.points == full);
                    continue;
                }
                const std::vector<ColumnSpan> expected = ColumnsOf(full);
                ASSERT_EQ(shape.columns.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(Tie(shape.columns[i]), Tie(expected[i])) << "column " << i;
            }
        }
    }
}

TEST(PlotCurveShape, ShortAndEmptyCurvesDrawNothingOrTheirSamples)
{
    int x[] = {100, 200, 300};
    float y[] = {-10.0f, -20.0f, -30.0f};
    const CurveView view = MakeView(1176, 0, false, false);
    for (int count : {0, 1, 2, 3}) {
        const Curve curve(count, x, y, "c", *wxBLACK, 0, -1);
        PointList full;
        VisiblePoints(curve, view, full);
        CurveShape shape;
        BuildCurveShape(curve, view, shape);
        EXPECT_TRUE(shape.points == full) << count;
        EXPECT_EQ(full.size(), count < 2 ? 0u : static_cast<std::size_t>(count)) << count;
    }
    // A scale of 0 means 1.
    const Curve unscaled(3, x, y, "c", *wxBLACK, 0, -1);
    const Curve scaled(3, x, y, "c", *wxBLACK, 1, -1);
    PointList a, b;
    VisiblePoints(unscaled, view, a);
    VisiblePoints(scaled, view, b);
    EXPECT_TRUE(a == b);
}

TEST(PlotCurveShape, ReducedDrawingMatchesTheFullPolyline)
{
    // Compared with every segment of the full polyline stroked on its own,
    // and with the polyline in one stroke. The latter also lights some
    // pixels beside the line where its many overlapping segments meet (the
    // rasteriser's doing, not the curve's); those may differ, nothing else.
    const TestCurve data(3, 172800, false);
    for (bool log : {false, true}) {
        for (const Scene& s : {SCENES[0], SCENES[1], SCENES[3]}) {
            const CurveView view = MakeView(s.plotW, s.scrollX, log, false);
            PointList full;
            VisiblePoints(*data.curve, view, full);
            CurveShape shape;
            BuildCurveShape(*data.curve, view, shape);
            ASSERT_TRUE(shape.reduced);

            auto render = [&](int how) {
                wxBitmap bitmap(1200, 400, 24);
                {
                    wxMemoryDC dc(bitmap);
                    dc.SetBackground(*wxBLACK_BRUSH);
                    dc.Clear();
                    EXPECT_NE(dc.GetGraphicsContext(), nullptr);
                    if (wxGraphicsContext* gc = dc.GetGraphicsContext())
                        gc->SetAntialiasMode(wxANTIALIAS_NONE);
                    dc.SetDeviceOrigin(-s.scrollX, 0);
                    dc.SetPen(wxPen(*wxWHITE, 1));
                    PointList scratch;
                    if (how == 0)
                        DrawCurveShape(dc, shape, *wxWHITE, false, scratch);
                    else if (how == 1)
                        for (std::size_t i = 1; i < full.size(); ++i)
                            dc.DrawLine(full[i - 1], full[i]);
                    else
                        dc.DrawLines(static_cast<int>(full.size()), full.data());
                }
                return bitmap.ConvertToImage();
            };
            const wxImage reduced = render(0);
            const wxImage segments = render(1);
            const wxImage polyline = render(2);
            int lit = 0, differ = 0, grey = 0, missing = 0, stray = 0;
            for (int y = 0; y < 400; ++y) {
                for (int x = 0; x < 1200; ++x) {
                    const int r = reduced.GetRed(x, y);
                    const int p = polyline.GetRed(x, y);
                    lit += r != 0;
                    grey += r != 0 && r != 255;
                    differ += r != segments.GetRed(x, y);
                    missing += r != 0 && p == 0;
                    const bool besideLine = (x > 0 && reduced.GetRed(x - 1, y) != 0) ||
                                            (x < 1199 && reduced.GetRed(x + 1, y) != 0);
                    stray += p != 0 && r == 0 && !besideLine;
                }
            }
            SCOPED_TRACE(testing::Message() << "log " << log << " w " << s.plotW);
            EXPECT_GT(lit, 5000);
            EXPECT_EQ(grey, 0); // no anti-aliasing
            EXPECT_LE(differ, 1200 * 400 / 1000);
            EXPECT_EQ(missing, 0);
            EXPECT_EQ(stray, 0);
        }
    }
}
