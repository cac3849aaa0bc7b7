#pragma once
// Follows the files of one plot while the recording server writes them: reads
// what they gained, moves the curves, the view and a range that follows the
// newest record along, keeps the range figures growing and tags the plot LIVE.

#include "core/FollowedRange.h"
#include "core/GrowingRangeFigures.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>

class MyPlotFrame;
class wxDateTime;
class wxListBox;

class PlotFollower
{
public:
    // What a round asks of the window around the plot.
    struct Window
    {
        // Reads the list's entry afresh under its name (it was replaced).
        std::function<void(unsigned entry)> reload;
        // A file cannot be read now; the text says so.
        std::function<void(const wxString& text)> unreadable;
        std::function<void(const RangeFigures& figures)> showFigures;
    };

    void Attach(wxListBox* files, MyPlotFrame* frame);

    // One round at nowMs of a steady clock; true when a file grew or was
    // read afresh.
    bool Follow(long long nowMs, bool showAsLUFS, const Window& window);
    // The time index of the newest point of the plot; -1 without points.
    int NewestTimeIndex() const;
    // The plot's range was drawn or its files changed: the figures start
    // afresh, and a range ending at the newest record follows it.
    void RangeDrawn();
    // Selects the range from start to the newest record and lets its end
    // follow; false when no record lies after start.
    bool FollowFrom(int start);
    bool RangeFollows() const;
    // Whether a file grew in the last LIVE_MS.
    bool IsLive() const { return m_live; }
    // The plot holds no file now: no tag, no followed range.
    void Reset();

    // How long a file counts as live after it grew.
    static constexpr long long LIVE_MS = 10000;

private:
    // LIVE while a file grows, then the time since the newest record came
    // (sinceGrewMs < 0: none came since the files were read).
    void ShowLiveTag(bool live, long long sinceGrewMs);
    void ShowFigures(bool showAsLUFS, const Window& window);
    // The view moves along while the newest data is in it.
    void ScrollToNewest(int newest, unsigned visibleTo);

    wxListBox* m_files = nullptr;
    MyPlotFrame* m_frame = nullptr;
    GrowingRangeFigures m_figures;
    FollowedRange m_range;
    bool m_live = false;
};

// The log files of the day in dir, in directory order; quiet when the
// directory cannot be read.
wxArrayString DayFiles(const wxString& dir, const wxDateTime& day);
