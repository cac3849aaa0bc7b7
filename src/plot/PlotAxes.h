#pragma once
// The label strips of a plot: AxisX below the view labels the horizontal
// axis, AxisY left of it the vertical one. They zoom and scroll in step with
// the view in their direction and read everything else from the frame.

#include "plot/scrlBase.h"

#include <vector>

class PlotFrame;

class AxisX : public scrlBase
{
public:
    AxisX();
    bool Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    struct Label
    {
        wxString text;
        wxRect rect; // canvas coordinates
    };
    // The labels Draw shows, measured with the frame's font on dc.
    std::vector<Label> Labels(wxDC& dc);

    // The labels in canvas coordinates; dc must be prepared (PrepareDC).
    void Draw(wxDC& dc);

    PlotFrame* m_frame = nullptr;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);

    wxDECLARE_DYNAMIC_CLASS(AxisX);
    wxDECLARE_EVENT_TABLE();
};

class AxisY : public scrlBase
{
public:
    AxisY();
    bool Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    void Draw(wxDC& dc);

    PlotFrame* m_frame = nullptr;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);

    wxDECLARE_DYNAMIC_CLASS(AxisY);
    wxDECLARE_EVENT_TABLE();
};
