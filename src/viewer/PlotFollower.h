#pragma once
// The plot frame as a view of its model while the files grow: the curves
// pointed at arrays that moved, the view scrolled along with the newest
// record, and the LIVE tag.

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>
#include <functional>

class MyPlotFrame;
class PlotModel;
class wxDateTime;

class PlotFollower
{
public:
    void Attach(PlotModel* model, MyPlotFrame* frame);

    // One round of the model at nowMs of a steady clock (reload: see
    // PlotModel::Follow); true when a file grew or was read afresh.
    bool Follow(long long nowMs, const std::function<void(std::size_t)>& reload);
    // The curves of file i point into its arrays afresh.
    void Repoint(std::size_t file);
    // LIVE while a file grows, then the time since the newest record came.
    void ShowLiveTag();
    bool IsLive() const;

    // How long a file counts as live after it grew.
    static constexpr long long LIVE_MS = 10000;

private:
    // The view moves along while the newest data is in it.
    void ScrollToNewest(int newest, unsigned visibleTo);

    PlotModel* m_model = nullptr;
    MyPlotFrame* m_frame = nullptr;
};

// The log files of the day in dir, in directory order; quiet when the
// directory cannot be read.
wxArrayString DayFiles(const wxString& dir, const wxDateTime& day);
