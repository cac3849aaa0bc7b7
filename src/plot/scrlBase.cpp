/*
 * Keeps a scroll offset and a zoom factor for each direction for a window whose canvas is its
 * client size times that zoom. The zoom setters hold each factor between 1 and that direction's
 * maximum, then rebuild the canvas through UpdateVirtualSize. ScrollTo clamps the offset against
 * whatever canvas is current, so an offset set before the canvas shrinks is only re-clamped by the
 * next ScrollTo. PrepareDC shifts and clips a DC by the offset, so drawing code can work in canvas
 * coordinates.
 */
#include "plot/scrlBase.h"

#include <wx/dc.h>

#include <algorithm>
#include <cmath>

wxIMPLEMENT_DYNAMIC_CLASS(scrlBase, wxWindow);

wxBEGIN_EVENT_TABLE(scrlBase, wxWindow)
    EVT_ERASE_BACKGROUND(scrlBase::OnEraseBackground)
wxEND_EVENT_TABLE()

namespace {

// Client length times zoom, truncated toward zero: 800 pixels at zoom 2.5 gives 2000. A product
// that is not finite or reaches 2e9 becomes 2000000000, so the int cast cannot overflow.
int CanvasLength(int client, double zoom)
{
    const double v = client * zoom;
    return std::isfinite(v) && v < 2e9 ? static_cast<int>(v) : 2000000000;
}

} // namespace

scrlBase::scrlBase() = default;

scrlBase::scrlBase(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
{
    Create(parent, id, pos, size, style);
}

bool scrlBase::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                      long style)
{
    // Set before the native window exists; with the empty erase handler, the system does not clear
    // the window before a paint.
    SetBackgroundStyle(wxBG_STYLE_CUSTOM);
    if (!wxWindow::Create(parent, id, pos, size, style, "panel"))
        return false;
    SetBackgroundColour(wxColour(255, 255, 255));
    return true;
}

void scrlBase::UpdateVirtualSize(int w, int h, bool refresh)
{
    const wxSize client = GetClientSize();
    if (w == -1)
        w = client.x;
    if (h == -1)
        h = client.y;
    // Because -1 falls back to the client size above, UpdateVirtualSize(-1, -1, ...) rebuilds the
    // canvas for the current zoom.
    SetVirtualSize(CanvasLength(w, m_zoomX), CanvasLength(h, m_zoomY));
    if (refresh)
        Refresh(false);
}

void scrlBase::ScrollTo(int x, int y, bool refresh)
{
    const wxSize client = GetClientSize();
    const wxSize canvas = GetVirtualSize();
    // Clamps low to 0 first, then high to canvas minus client: with a client of 600 and a canvas
    // of 1500, x = 1200 gives 900.
    m_scrollX = x < 0 ? 0 : x;
    if (x + client.x > canvas.x)
        m_scrollX = canvas.x - client.x;
    m_scrollY = y < 0 ? 0 : y;
    if (y + client.y > canvas.y)
        m_scrollY = canvas.y - client.y;
    if (refresh)
        Refresh(false);
}

void scrlBase::SetZoom(double z, bool refresh)
{
    // !(z >= 1.0) also turns NaN into 1, which a plain z < 1.0 test would let through.
    if (!(z >= 1.0))
        z = 1.0;
    m_zoomX = std::min(z, m_maxZoomX);
    m_zoomY = std::min(z, m_maxZoomY);
    UpdateVirtualSize(-1, -1, false);
    if (refresh)
        Refresh(false);
}

void scrlBase::SetZoomX(double z, bool refresh)
{
    // An equal factor returns before any clamping or resizing; SetZoom has no such check and
    // rebuilds the canvas on every call.
    if (z == m_zoomX)
        return;
    if (!(z >= 1.0))
        z = 1.0;
    m_zoomX = std::min(z, m_maxZoomX);
    UpdateVirtualSize(-1, -1, false);
    if (refresh)
        Refresh(false);
}

void scrlBase::SetZoomY(double z, bool refresh)
{
    if (z == m_zoomY)
        return;
    if (!(z >= 1.0))
        z = 1.0;
    m_zoomY = std::min(z, m_maxZoomY);
    UpdateVirtualSize(-1, -1, false);
    if (refresh)
        Refresh(false);
}

void scrlBase::PrepareDC(wxDC& dc)
{
    // The negative origin maps canvas point (m_scrollX, m_scrollY) to the client's top-left
    // corner, and the clip is given in those same canvas coordinates.
    dc.SetDeviceOrigin(-m_scrollX, -m_scrollY);
    const wxSize client = GetClientSize();
    dc.SetClippingRegion(m_scrollX, m_scrollY, client.x, client.y);
}

// Left empty so that no default erase runs before the paint.
void scrlBase::OnEraseBackground(wxEraseEvent&)
{
}
