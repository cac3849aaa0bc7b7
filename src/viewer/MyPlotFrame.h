#pragma once
// The loudness plot: a day on a half-second time axis, a meter-like or linear
// level scale with the optional +9 dB display offset, and a level-and-time
// read-out under the pointer.

#include "core/RangeFigures.h"
#include "plot/PlotFrame.h"

struct LoudnessProfile;

class MyPlotFrame : public PlotFrame
{
public:
    MyPlotFrame();
    MyPlotFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    void SetLevelScale(bool offset9dB);
    // The profile's band and lines behind the curves, its labels in LUFS or
    // LU as the range figures show them; "None" takes them away.
    void SetProfile(const LoudnessProfile& profile, bool showAsLUFS);
    void GetVisibleRange(unsigned& from, unsigned& to) const;

    bool FormatXLabel(int x, wxString& label) override;
    wxString GetPointInfo(int x, int y) override;

    bool m_offset9dB = true;
    // Null until a profile is set: the same as "None".
    const LoudnessProfile* m_profile = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(MyPlotFrame);
    wxDECLARE_EVENT_TABLE();
};
