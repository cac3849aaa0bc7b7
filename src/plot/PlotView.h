#pragma once
// The data area of a plot: draws background, selected range, grid, curves
// and reference line, and turns mouse gestures into zoom, range selection
// and panning. Always lives inside a PlotFrame, which it reads and drives.

#include "plot/CurveShape.h"
#include "plot/scrlBase.h"

#include <wx/bitmap.h>
#include <wx/event.h>

#include <cstdint>
#include <vector>

class PlotFrame;

// Queued on the frame's parent; id and object are the frame's. Allocated in
// this order when the program starts.
wxDECLARE_EVENT(PLOT_SCROLLED, wxCommandEvent);       // int: max(0, m_scrollX - m_xMargin)
wxDECLARE_EVENT(PLOT_RANGE_SELECTED, wxCommandEvent); // range in the frame's m_rangeStart/End

#define EVT_PLOT_SCROLLED(id, func) \
    wx__DECLARE_EVT1(PLOT_SCROLLED, id, wxCommandEventHandler(func))
#define EVT_PLOT_RANGE_SELECTED(id, func) \
    wx__DECLARE_EVT1(PLOT_RANGE_SELECTED, id, wxCommandEventHandler(func))

// Draws a curve's shape with a 1-pixel pen, a reduced one as column spans.
void DrawCurveShape(wxDC& dc, const CurveShape& shape, const wxColour& colour, bool splines,
                    PointList& scratch);

class PlotView : public scrlBase
{
public:
    PlotView();
    PlotView(PlotFrame* frame, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);

    bool Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    // The frame changes the view's offset and canvas only through these, so
    // that every change reaches the owner as PLOT_SCROLLED.
    void ScrollToAndNotify(int x, int y, bool refresh);
    void SetVirtualSizeAndNotify(int w, int h, bool refresh);

    // The data area in canvas coordinates; dc must be prepared (PrepareDC).
    void DrawData(wxDC& dc);
    // A paint in client coordinates: the kept data area, drawn anew only when
    // something it shows has changed, with the rubber band over it.
    void PaintTo(wxDC& dc);
    // For owners that change samples in place: the kept area cannot see that.
    void InvalidateData() { m_keptValid = false; }

    PlotFrame* m_frame = nullptr;
    wxPoint m_panOrigin{0, 0};
    wxPoint m_downPos{-1, -1};
    int m_dragMode = 0;
    wxRect m_selRect;

private:
    void PostEvent(const wxEventType& type, int value) const;
    // Everything the data area shows, as numbers: while it stays the same a
    // repaint shows the kept area.
    std::vector<std::uint64_t> DataKey() const;
    void DrawBand(wxDC& dc) const;
    void DrawLevelBands(wxDC& dc, const YMapping& ym, int width) const;
    void DrawLevelLines(wxDC& dc, const YMapping& ym, int width) const;
    void DrawLevelLabels(wxDC& dc, const YMapping& ym, int visibleW) const;
    void DrawSpanMarks(wxDC& dc, const XMapping& xm, int visibleW, int visibleH) const;
    BandInput BandAt(const wxPoint& press, const wxPoint& pointer) const;
    void SetBand(const wxRect& band);
    void SetTip(const wxString& text);

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnMiddleDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    wxBitmap m_kept;
    std::vector<std::uint64_t> m_keptKey;
    bool m_keptValid = false;
    CurveShape m_shape;
    PointList m_points;
    wxString m_tip;

    wxDECLARE_DYNAMIC_CLASS(PlotView);
    wxDECLARE_EVENT_TABLE();
};
