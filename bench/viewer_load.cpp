// Wall time of the viewer's add-file command on a full day in the sub-value
// mode (86,400 records of PEAK, QPPM and LOUDNESS with 10 values each): the
// busy message, the disabled windows, the loading with its repaints, the
// curves and the figures. Run under Xvfb.

#include "BenchDay.h"
#include "app/MuraServerApp.h"
#include "viewer/MuraViewerDlg.h"

#include <benchmark/benchmark.h>
#include <wx/filename.h>
#include <wx/listbox.h>

wxIMPLEMENT_APP_NO_MAIN(MuraServerApp);

namespace {

void BM_ViewerAddFullDay(benchmark::State& state)
{
    const wxString path = benchday::Day().Path();
    MuraServerApp& app = wxGetApp();
    app.m_useFileselector = true;
    auto* viewer = new MuraViewerDlg(nullptr, ID_MURAVIEWERDLG, "Loudness Viewer", wxDefaultPosition,
                                     wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU);
    viewer->Show();
    viewer->m_fileList->Append(path);
    viewer->m_fileList->SetSelection(0);
    for (auto _ : state)
    {
        viewer->AddFileToPlot(1);
        viewer->Update();
        state.PauseTiming();
        viewer->m_plot1Files->SetSelection(0);
        viewer->RemoveFileFromPlot(1);
        state.ResumeTiming();
    }
    viewer->Destroy();
}
BENCHMARK(BM_ViewerAddFullDay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!wxEntryStart(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
