#pragma once
// A window that shows part of a larger canvas: the canvas is the client size
// times a zoom factor per direction, and the window keeps its own scroll
// offset (the plot frame owns separate scroll bars).

#include <wx/window.h>

class scrlBase : public wxWindow
{
public:
    scrlBase();
    scrlBase(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    // -1 stands for the current client width or height.
    void UpdateVirtualSize(int w, int h, bool refresh);
    void ScrollTo(int x, int y, bool refresh);
    void SetZoom(double z, bool refresh);
    void SetZoomX(double z, bool refresh);
    void SetZoomY(double z, bool refresh);
    wxPoint GetScrollPos() const { return wxPoint(m_scrollX, m_scrollY); }

    // Canvas coordinates, clipped to the visible part.
    void PrepareDC(wxDC& dc) override;

    int m_scrollX = 0;
    int m_scrollY = 0;
    double m_zoomX = 1.0;
    double m_zoomY = 1.0;
    double m_maxZoomX = 500.0;
    double m_maxZoomY = 20.0;

protected:
    void OnEraseBackground(wxEraseEvent& event);

private:
    wxDECLARE_DYNAMIC_CLASS(scrlBase);
    wxDECLARE_EVENT_TABLE();
};
