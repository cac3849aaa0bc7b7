// Painting a plot of a full day: eight curves of 86,400 samples in a data
// area of 1200 x 400 pixels, at zoom 1 and at zoom 100 scrolled to noon.
// Run under a display (xvfb-run).
#include "plot/CurveShape.h"
#include "plot/PlotAxes.h"
#include "plot/PlotFrame.h"
#include "plot/PlotView.h"

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int DAY = 172800; // half seconds
constexpr int SAMPLES = DAY / 2;
constexpr int CURVES = 8;

// Clock labels whose density follows the zoom, as a time axis asks for them.
class DayPlot : public PlotFrame
{
public:
    bool FormatXLabel(int x, wxString& text) override
    {
        const int s = x / 2;
        const double z = m_view ? m_view->m_zoomX : 1.0;
        const int every = z < 12 ? 3600 : z < 100 ? 300 : z < 200 ? 60 : 30;
        if (s % every != 0)
            return false;
        text.Printf("%02d:%02d", s / 3600, s % 3600 / 60);
        return true;
    }
};

// Loudness-like readings: smoothed noise around a programme level, peaks
// above it, a quiet night; with one decimal, as the log files hold them.
struct Day
{
    std::vector<int> x;
    std::vector<float> y[CURVES];

    Day()
    {
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (int i = 0; i < SAMPLES; ++i)
            x.push_back(2 * i);
        for (int c = 0; c < CURVES; ++c) {
            float m = -40.0f;
            for (int i = 0; i < SAMPLES; ++i) {
                const float base = i < 6 * 3600 ? -45.0f : -23.0f + c;
                m = 0.8f * m + 0.2f * (base + 4.0f * noise(rng));
                const float v = c % 2 ? std::min(0.0f, m + 12.0f + 3.0f * std::fabs(noise(rng))) : m;
                y[c].push_back(std::round(v * 10.0f) / 10.0f); // one decimal, as logged
            }
        }
    }
};

struct Scene
{
    Day day;
    wxFrame* top = nullptr;
    DayPlot* plot = nullptr;

    Scene()
    {
        top = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1400, 600));
        auto* parent = new wxPanel(top);
        top->Show();
        plot = new DayPlot;
        plot->Create(parent, wxID_ANY, wxPoint(0, 0), wxSize(1300, 500));
        // Grow the frame by what the view lacks of 1200 x 400.
        const wxSize lack = wxSize(1200, 400) - plot->m_view->GetClientSize();
        plot->SetSize(plot->GetSize() + lack);
        plot->SetXRange(0, DAY);
        plot->SetYRange(-96.0f, 0.0f, true);
        for (float v : {0.0f, -1.0f, -3.0f, -6.0f, -12.0f, -24.0f, -48.0f, -96.0f})
            plot->AddYLabel(v, wxString::Format("%g", v));
        plot->m_fixedXGrid = true;
        plot->m_refLine = true;
        plot->m_refLevel = -23.0f;
        plot->SetMaxZoom(3000.0, 20.0);
        plot->UpdatePlotArea();
        for (int c = 0; c < CURVES; ++c)
            plot->AddCurve(SAMPLES, day.x.data(), day.y[c].data(), wxString::Format("c%d", c),
                           wxColour(40 * c, 255 - 30 * c, 128), 1, DAY, -1);
    }

    void Zoom(double z)
    {
        plot->ResetZoom(false);
        if (z > 1.0) {
            plot->ZoomAt(wxHORIZONTAL, false, z);
            const int canvas = plot->m_view->GetVirtualSize().x;
            plot->ScrollAll(canvas / 2 - 600, 0, false);
        }
        wxTheApp->ProcessPendingEvents();
    }

    PlotView& View() const { return *plot->m_view; }
};

Scene& TheScene()
{
    static Scene* scene = new Scene;
    return *scene;
}

void CheckSize(benchmark::State& state, const Scene& scene)
{
    if (scene.View().GetClientSize() != wxSize(1200, 400))
        state.SkipWithError("the data area is not 1200 x 400");
}

// Everything a repaint does when the data changed: the curves reduced and
// drawn, grid, reference line, into the kept area and onto the bitmap.
void BM_FullRepaint(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.Zoom(static_cast<double>(state.range(0)));
    CheckSize(state, scene);
    wxBitmap bitmap(1200, 400, 24);
    wxMemoryDC dc(bitmap);
    for (auto _ : state) {
        scene.View().InvalidateData();
        scene.View().PaintTo(dc);
    }
}
BENCHMARK(BM_FullRepaint)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The reduction of all eight curves to what the 1200 columns show.
void BM_Reduction(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.Zoom(static_cast<double>(state.range(0)));
    CheckSize(state, scene);
    CurveView view;
    view.x = scene.plot->GetXMapping();
    view.y = scene.plot->GetYMapping();
    view.scrollX = scene.View().m_scrollX;
    view.clientW = 1200;
    CurveShape shape;
    for (auto _ : state) {
        for (const Curve* curve : scene.plot->m_curves) {
            BuildCurveShape(*curve, view, shape);
            benchmark::DoNotOptimize(shape.columns.data());
            benchmark::DoNotOptimize(shape.points.data());
        }
    }
}
BENCHMARK(BM_Reduction)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// A repaint that changes nothing in the data (tooltip, focus, rubber band):
// the kept area is copied and the band drawn over it.
void BM_KeptRepaint(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.Zoom(1.0);
    CheckSize(state, scene);
    wxBitmap bitmap(1200, 400, 24);
    wxMemoryDC dc(bitmap);
    scene.View().PaintTo(dc);
    scene.View().m_selRect = wxRect(300, 0, 200, 400);
    for (auto _ : state)
        scene.View().PaintTo(dc);
    scene.View().m_selRect = wxRect();
}
BENCHMARK(BM_KeptRepaint)->Unit(benchmark::kMillisecond);

// The strips around the data area: both axes and the title with legend.
void BM_AxesAndTitle(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.Zoom(static_cast<double>(state.range(0)));
    wxBitmap bitmap(1300, 500, 24);
    wxMemoryDC dc(bitmap);
    for (auto _ : state) {
        scene.plot->DrawTitle(dc);
        for (scrlBase* axis : {static_cast<scrlBase*>(scene.plot->m_axisX),
                               static_cast<scrlBase*>(scene.plot->m_axisY)}) {
            dc.SetDeviceOrigin(-axis->m_scrollX, -axis->m_scrollY);
            if (auto* x = dynamic_cast<AxisX*>(axis))
                x->Draw(dc);
            else
                static_cast<AxisY*>(axis)->Draw(dc);
        }
        dc.SetDeviceOrigin(0, 0);
    }
}
BENCHMARK(BM_AxesAndTitle)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
