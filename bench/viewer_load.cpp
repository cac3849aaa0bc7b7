// Wall time of the viewer's add-file command on a full day in the sub-value
// mode (86,400 records of PEAK, QPPM and LOUDNESS with 10 values each), up to
// the plot having painted the curves and the display server having drawn
// them: the busy message, the disabled windows, the loading with its
// repaints, the curves and the figures. Run under Xvfb.

#include "BenchDay.h"
#include "app/MuraServerApp.h"
#include "plot/PlotView.h"
#include "viewer/MuraViewerDlg.h"
#include "viewer/MyPlotFrame.h"

#include <benchmark/benchmark.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/stopwatch.h>

#include <chrono>
#include <malloc.h>

wxIMPLEMENT_APP_NO_MAIN(MuraServerApp);

namespace {

// Only against a hang: a paint comes within a frame or two when it comes.
constexpr long GIVE_UP_MS = 10000;

bool failed = false;

void Fail(benchmark::State& state, const char* why)
{
    state.SkipWithError(why);
    failed = true;
}

// Turns the event loop until `paints` has moved past `seen`, then waits for
// the display server to have drawn what the paint sent. False if no paint
// came.
bool SpinUntilPainted(wxWindow& top, const int& paints, int seen)
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    wxStopWatch waited;
    while (paints == seen && waited.Time() < GIVE_UP_MS)
        loop->DispatchTimeout(100);
    // Whatever else the same frame invalidated, then a round trip to the server.
    loop->Yield();
    top.Update();
    return paints != seen;
}

void BM_ViewerAddFullDay(benchmark::State& state)
{
    const wxString path = benchday::Day().Path();
    MuraServerApp& app = wxGetApp();
    app.m_useFileselector = true;
    auto* viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, "Loudness Viewer", wxDefaultPosition,
                                     wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU);
    // Paints of the plot's data area, counted by whether it held curves: the
    // loader's own repaints of the empty plot must not end the wait.
    int emptyPaints = 0, curvePaints = 0;
    MyPlotFrame* plot = viewer->m_plot1;
    plot->m_view->Bind(wxEVT_PAINT, [&, plot](wxPaintEvent& event) {
        ++(plot->m_curves.IsEmpty() ? emptyPaints : curvePaints);
        event.Skip();
    });
    viewer->Show();
    viewer->m_fileList->Append(path);
    viewer->m_fileList->SetSelection(0);
    if (!SpinUntilPainted(*viewer, emptyPaints, 0))
        Fail(state, "the empty plot never painted");

    int timedPaints = 0;
    double commandMs = 0.0;
    for (auto _ : state)
    {
        const int before = emptyPaints + curvePaints;
        const int seen = curvePaints;
        const auto start = std::chrono::steady_clock::now();
        viewer->AddFileToPlot(1);
        commandMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!SpinUntilPainted(*viewer, curvePaints, seen))
        {
            Fail(state, "the plot did not paint the loaded curves");
            break;
        }
        state.PauseTiming();
        timedPaints += emptyPaints + curvePaints - before;
        viewer->m_plot1Files->SetSelection(0);
        const int empty = emptyPaints;
        viewer->RemoveFileFromPlot(1);
        // The emptied plot's paint belongs to no iteration.
        if (!SpinUntilPainted(*viewer, emptyPaints, empty))
        {
            Fail(state, "the plot did not paint after the removal");
            break;
        }
        // Every load finds the allocator as the first one did.
        malloc_trim(0);
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["paints"] = Counter(double(timedPaints), Counter::kAvgIterations);
    // The command alone; the rest of the time is waiting for and painting the frame.
    state.counters["command_ms"] = Counter(commandMs, Counter::kAvgIterations);
    viewer->Destroy();
}
BENCHMARK(BM_ViewerAddFullDay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!wxEntryStart(argc, argv))
        return 2;
    {
        // Paints come only from a turning event loop, as in the program.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    wxEntryCleanup();
    return failed ? 1 : 0;
}
