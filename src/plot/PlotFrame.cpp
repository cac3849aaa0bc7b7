/*
 * PlotFrame is a panel that creates and owns the plot view, the two axis strips, two scroll bars
 * and four zoom buttons, places them from its margins, and paints only the title strip and legend
 * itself. It holds the state its children read: curves, x and y ranges, the plot rectangle, font
 * and colours. Zoom and scroll requests pass through the frame, which sets the same zoom or offset
 * on the view and on the matching axis strip. It then recomputes the plot rectangle from the
 * view's canvas and updates the scroll bars, in that order, because both depend on the new canvas
 * size. FormatXLabel, OnCurveProperties and GetPointInfo supply default behaviour for labels, the
 * legend menu and point information.
 */
#include "plot/PlotFrame.h"

#include "plot/PlotAxes.h"
#include "plot/PlotIds.h"
#include "plot/PlotView.h"
#include "widgets/tbxButton.h"

#include "ldfresources_data.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/toplevel.h>

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(PlotFrame, wxPanel);

wxBEGIN_EVENT_TABLE(PlotFrame, wxPanel)
    EVT_SIZE(PlotFrame::OnSize)
    EVT_PAINT(PlotFrame::OnPaint)
    EVT_ERASE_BACKGROUND(PlotFrame::OnEraseBackground)
    EVT_LEFT_DOWN(PlotFrame::OnLeftDown)
    EVT_RIGHT_DOWN(PlotFrame::OnRightDown)
    EVT_SET_FOCUS(PlotFrame::OnSetFocus)
    EVT_KEY_DOWN(PlotFrame::OnKeyDown)
    EVT_COMMAND_SCROLL(ID_HSCROLL, PlotFrame::OnHScroll)
    EVT_COMMAND_SCROLL(ID_VSCROLL, PlotFrame::OnVScroll)
    EVT_TBXBUTTON(ID_ZOOMINX, PlotFrame::OnZoomInX)
    EVT_TBXBUTTON(ID_ZOOMOUTX, PlotFrame::OnZoomOutX)
    EVT_TBXBUTTON(ID_ZOOMINY, PlotFrame::OnZoomInY)
    EVT_TBXBUTTON(ID_ZOOMOUTY, PlotFrame::OnZoomOutY)
    EVT_MENU(wxID_ANY, PlotFrame::OnLegendMenu)
wxEND_EVENT_TABLE()

PlotFrame::PlotFrame()
{
    // Init runs before Create so that the font, colours and default ranges are in place when the
    // children are made.
    Init();
}

PlotFrame::PlotFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Init();
    Create(parent, id, pos, size, style);
}

PlotFrame::~PlotFrame()
{
    // Children may still send focus events while they go; let them find no
    // frame rather than a half-destroyed one.
    if (m_view)
        m_view->m_frame = nullptr;
    if (m_axisX)
        m_axisX->m_frame = nullptr;
    if (m_axisY)
        m_axisY->m_frame = nullptr;
    // The children are destroyed here, after their back pointers are cleared, while this object is
    // still a PlotFrame.
    DestroyChildren();
}

void PlotFrame::Init()
{
    m_frameBg = GetBackgroundColour();
    m_font = *wxSMALL_FONT;
    m_font.SetPointSize(7);
    // The default ranges hold until SetXRange or SetYRange replaces them.
    m_xRange.m_isFloat = false;
    m_xRange.m_iMin = 0;
    m_xRange.m_iMax = 200;
    m_yRange.m_isFloat = true;
    m_yRange.m_fMin = -96.0;
    m_yRange.m_fMax = 0.0;
}

bool PlotFrame::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
{
    // With a custom background style and an empty OnEraseBackground, nothing is erased before
    // OnPaint, which fills the whole client itself.
    SetBackgroundStyle(wxBG_STYLE_CUSTOM);
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;

    m_axisX = new AxisX;
    m_axisX->Create(this, ID_AXISX, wxDefaultPosition, wxDefaultSize, wxNO_BORDER);
    m_axisX->m_frame = this;
    m_axisX->SetBackgroundColour(m_frameBg);
    m_axisY = new AxisY;
    m_axisY->Create(this, ID_AXISY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER);
    m_axisY->m_frame = this;
    m_axisY->SetBackgroundColour(m_frameBg);
    m_view = new PlotView;
    m_view->Create(this, ID_PLOTVIEW, wxDefaultPosition, wxDefaultSize, wxNO_BORDER);
    m_view->m_frame = this;
    m_view->SetBackgroundColour(m_plotBg);
    m_hScroll = new wxScrollBar(this, ID_HSCROLL, wxDefaultPosition, wxSize(-1, 10), wxSB_HORIZONTAL,
                                wxDefaultValidator, "scrollBar");
    m_vScroll = new wxScrollBar(this, ID_VSCROLL, wxDefaultPosition, wxSize(10, -1), wxSB_VERTICAL,
                                wxDefaultValidator, "scrollBar");

    // The zoom buttons auto-repeat, so holding one keeps zooming.
    auto zoomButton = [this](int buttonId, const std::uint8_t* png, std::size_t size) {
        auto* button = new tbxButton(this, buttonId);
        button->m_autoRepeat = true;
        button->m_showFocus = false;
        button->SetImagesFromPNG(png, static_cast<int>(size), 6);
        return button;
    };
    m_zoomInX = zoomButton(ID_ZOOMINX, res::zoom_plus_png, res::zoom_plus_png_size);
    m_zoomOutX = zoomButton(ID_ZOOMOUTX, res::zoom_minus_png, res::zoom_minus_png_size);
    m_zoomInY = zoomButton(ID_ZOOMINY, res::zoom_plus_png, res::zoom_plus_png_size);
    m_zoomOutY = zoomButton(ID_ZOOMOUTY, res::zoom_minus_png, res::zoom_minus_png_size);
    // The zoom buttons stay hidden until a curve has set a nonzero m_pointCount.
    ShowZoomButtons();
    // The legend layout needs a native handle to measure text; after a successful wxPanel::Create
    // one exists.
    LayoutLegend();

    // The frame sends itself a size event so that OnSize lays the children out at the initial
    // client size; UpdatePlotArea then reads the view's canvas that this layout produced.
    wxSizeEvent sizeEvent(GetClientSize(), GetId());
    sizeEvent.SetEventObject(this);
    HandleWindowEvent(sizeEvent);
    UpdatePlotArea();
    return true;
}

FrameMargins PlotFrame::Margins() const
{
    FrameMargins m;
    m.left = m_leftMargin;
    m.title = m_titleHeight;
    m.right = m_rightMargin;
    m.bottom = m_bottomMargin;
    m.axisYWidth = m_axisYWidth;
    m.axisXHeight = m_axisXHeight;
    m.scrollBar = m_scrollBarSize;
    return m;
}

// ---------------------------------------------------------------------------
// Curves, ranges and labels

Curve* PlotFrame::AddCurve(int count, int* xValues, float* yValues, const wxString& name,
                           const wxColour& colour, int xScale, int pointCount, int group)
{
    // The frame owns the Curve object, but the sample arrays stay with the caller.
    Curve* curve = m_curves.Append(
        std::make_unique<Curve>(count, xValues, yValues, name, colour, xScale, group));
    LayoutLegend();
    // The last curve added sets m_pointCount: its pointCount when that is nonzero, otherwise its
    // sample count. Zoom steps and button visibility depend on this value.
    m_pointCount = pointCount != 0 ? pointCount : count;
    ShowZoomButtons();
    return curve;
}

void PlotFrame::RemoveCurve(Curve* curve)
{
    // The layout and repaint happen only when the curve was in the list; the Curve is destroyed
    // then, so the caller's pointer is no longer valid.
    if (m_curves.Delete(curve)) {
        LayoutLegend();
        Refresh();
    }
    ShowZoomButtons();
}

void PlotFrame::ClearCurves()
{
    // Every Curve object is deleted, but their sample arrays are not freed.
    m_curves.Clear();
    ShowZoomButtons();
}

void PlotFrame::SetXRange(int min, int max)
{
    // Nothing is redrawn here; GetXMapping reads the range on each call, so the next paint or
    // label pass uses the new range.
    m_xRange.m_isFloat = false;
    m_xRange.m_iMin = min;
    m_xRange.m_iMax = max;
    m_xRange.m_log = false;
}

void PlotFrame::SetYRange(float min, float max, bool log)
{
    m_yRange.m_isFloat = true;
    m_yRange.m_fMin = min;
    m_yRange.m_fMax = max;
    m_yRange.m_log = log;
}

void PlotFrame::AddYLabel(float value, const wxString& label)
{
    auto tic = std::make_unique<Tic>();
    tic->m_value = value;
    tic->m_label = label;
    // Ticks keep the order in which they were added, and ChooseTicks receives them in that order.
    m_yRange.m_labelTics.Append(std::move(tic));
}

void PlotFrame::ClearYLabels()
{
    m_yRange.m_labelTics.Clear();
}

XMapping PlotFrame::GetXMapping() const
{
    XMapping m;
    m.plotX = m_plotX;
    m.plotW = m_plotW;
    m.iMin = m_xRange.m_iMin;
    m.iMax = m_xRange.m_iMax;
    return m;
}

YMapping PlotFrame::GetYMapping() const
{
    // A fresh mapping is built on each call from the current plot rectangle and y range.
    return YMapping(m_plotY, m_plotH, m_yRange.m_fMin, m_yRange.m_fMax, m_yRange.m_log);
}

int PlotFrame::XToPixel(int x, bool& ok) const
{
    return GetXMapping().ToPixel(x, ok);
}

int PlotFrame::YToPixel(float y, bool& ok) const
{
    // Unlike XToPixel, this always reports success, even for values outside the range.
    ok = true;
    return GetYMapping().ToPixel(y);
}

// ---------------------------------------------------------------------------
// Zoom and scroll

void PlotFrame::UpdatePlotArea()
{
    if (!m_view)
        return;
    const wxSize canvas = m_view->GetVirtualSize();
    // The plot rectangle is the view's canvas less one margin on each side; a canvas 1000 wide
    // with m_xMargin 10 gives plotX 10 and plotW 980. The canvas size must therefore be updated
    // before this is called.
    m_plotX = m_xMargin;
    m_plotY = m_yMargin;
    m_plotW = canvas.x - 2 * m_xMargin;
    m_plotH = canvas.y - 2 * m_yMargin;
}

void PlotFrame::SetMaxZoom(double maxX, double maxY)
{
    // All three scrolled windows get the same limits, so the view and its axes clamp their zoom
    // alike.
    for (scrlBase* w : {static_cast<scrlBase*>(m_view), static_cast<scrlBase*>(m_axisX),
                        static_cast<scrlBase*>(m_axisY)}) {
        if (w) {
            w->m_maxZoomX = maxX;
            w->m_maxZoomY = maxY;
        }
    }
}

void PlotFrame::ResetZoom(bool refresh)
{
    if (!m_view || m_pointCount == 0)
        return;
    // All three windows return to zoom 1 and offset 0 in their own direction; each axis keeps its
    // offset across its own direction.
    m_view->SetZoom(1.0, false);
    m_axisX->SetZoom(1.0, false);
    m_axisY->SetZoom(1.0, false);
    m_axisX->ScrollTo(0, m_axisX->m_scrollY, false);
    m_axisY->ScrollTo(m_axisY->m_scrollX, 0, false);
    m_view->ScrollToAndNotify(0, 0, false);
    UpdatePlotArea();
    UpdateScrollBars();
    if (refresh)
        Refresh();
}

void PlotFrame::ShowXRange(int from, int to)
{
    if (!m_view || m_pointCount == 0)
        return;
    // ZoomAt also recomputes the plot rectangle, so the XToPixel below maps from with the new
    // zoom.
    ZoomAt(wxHORIZONTAL, false, RangeZoom(m_xRange.m_iMax, from, to, m_view->m_maxZoomX));
    bool ok = false;
    // The scroll goes 3 pixels left of from so that its first sample is not at the very edge.
    const int p = XToPixel(from, ok) - 3;
    m_axisX->ScrollTo(p, m_axisX->m_scrollY, true);
    m_view->ScrollToAndNotify(p, m_view->m_scrollY, true);
    UpdateScrollBars();
}

void PlotFrame::ScrollAll(int x, int y, bool refresh)
{
    if (!m_view)
        return;
    m_axisX->ScrollTo(x, m_axisX->m_scrollY, refresh);
    m_axisY->ScrollTo(m_axisY->m_scrollX, y, refresh);
    m_view->ScrollToAndNotify(x, y, refresh);
}

void PlotFrame::UpdateVirtualSizes()
{
    if (!m_view)
        return;
    m_axisX->UpdateVirtualSize(-1, -1, false);
    m_axisY->UpdateVirtualSize(-1, -1, false);
    m_view->SetVirtualSizeAndNotify(-1, -1, false);
}

void PlotFrame::FocusView(bool takeFocus)
{
    if (takeFocus && m_view)
        m_view->SetFocus();
    // Only the title strip is repainted, because DrawTitle shows focus there by drawing the title
    // in bold.
    RefreshRect(wxRect(0, 0, GetClientSize().x, m_titleHeight + 1), false);
}

void PlotFrame::SetAnchors(int x, int y)
{
    if (!m_view)
        return;
    // The client point is converted to canvas coordinates of the view before it is anchored.
    const int cx = m_view->m_scrollX + x;
    const int cy = m_view->m_scrollY + y;
    // The anchors record the values under that point, so that RestoreAnchors can scroll the same
    // values back into place after the canvas changes.
    m_anchorX = AnchorXAt(GetXMapping(), cx, m_xMargin);
    m_anchorY = AnchorYAt(GetYMapping(), cy, m_yMargin);
    // The margins keep their size at every zoom and hold no values: an edge
    // inside one is kept as it is, not moved to the first value.
    m_marginEdgeX = cx <= m_xMargin ? cx : -1;
    m_marginEdgeY = cy <= m_yMargin ? cy : -1;
}

void PlotFrame::RestoreAnchors()
{
    if (!m_view)
        return;
    // An edge inside a margin is restored as the same pixel; otherwise the anchored value is
    // mapped back to a canvas position with the current mapping.
    const int x = m_marginEdgeX >= 0 ? m_marginEdgeX : AnchorXToCanvas(GetXMapping(), m_anchorX);
    const int y = m_marginEdgeY >= 0 ? m_marginEdgeY : AnchorYToCanvas(GetYMapping(), m_anchorY);
    m_axisX->ScrollTo(x, m_axisX->m_scrollY, false);
    m_axisY->ScrollTo(m_axisY->m_scrollX, y, false);
    m_view->ScrollToAndNotify(x, y, false);
}

void PlotFrame::UpdateScrollBars()
{
    if (!m_view)
        return;
    const wxSize client = m_view->GetClientSize();
    const wxSize canvas = m_view->GetVirtualSize();
    // Each bar's setting derives from the view's client extent, canvas extent and offset; a hidden
    // bar keeps its old range, since only shown bars are reconfigured.
    const ScrollBarSetting h = ScrollBarFor(client.x, canvas.x, m_view->m_scrollX);
    const ScrollBarSetting v = ScrollBarFor(client.y, canvas.y, m_view->m_scrollY);
    for (auto [bar, s] : {std::pair{m_hScroll, h}, std::pair{m_vScroll, v}}) {
        if (!bar)
            continue;
        if (s.shown)
            bar->SetScrollbar(s.position, s.thumb, s.range, s.page, true);
        bar->Show(s.shown);
    }
}

void PlotFrame::ShowZoomButtons()
{
    for (tbxButton* b : {m_zoomInX, m_zoomOutX, m_zoomInY, m_zoomOutY})
        if (b)
            b->Show(m_pointCount != 0);
}

void PlotFrame::ZoomInX()
{
    if (m_pointCount == 0 || !m_view)
        return;
    // A horizontal zoom step comes from the view width, the point count and m_zoomStepFactor; a
    // vertical step is always 1.0.
    const double z =
        m_view->m_zoomX + ZoomStepX(m_view->GetSize().x, m_pointCount, m_zoomStepFactor);
    // Once the view is scrolled past the left margin, the zoom keeps the centre in place; nearer
    // the start, the offset is left unchanged so the left edge stays in view.
    if (m_view->m_scrollX > m_xMargin)
        ZoomKeepCentre(wxHORIZONTAL, z);
    else
        ZoomAt(wxHORIZONTAL, true, z);
}

void PlotFrame::ZoomOutX()
{
    if (m_pointCount == 0 || !m_view)
        return;
    // Zooming out never goes below 1.0, the whole plot.
    const double z = std::max(
        1.0, m_view->m_zoomX - ZoomStepX(m_view->GetSize().x, m_pointCount, m_zoomStepFactor));
    if (m_view->m_scrollX > m_xMargin)
        ZoomKeepCentre(wxHORIZONTAL, z);
    else
        ZoomAt(wxHORIZONTAL, true, z);
}

void PlotFrame::ZoomInY()
{
    if (m_pointCount == 0 || !m_view)
        return;
    const double z = m_view->m_zoomY + 1.0;
    if (m_view->m_scrollY > m_yMargin)
        ZoomKeepCentre(wxVERTICAL, z);
    else
        ZoomAt(wxVERTICAL, true, z);
}

void PlotFrame::ZoomOutY()
{
    if (m_pointCount == 0 || !m_view)
        return;
    const double z = std::max(1.0, m_view->m_zoomY - 1.0);
    if (m_view->m_scrollY > m_yMargin)
        ZoomKeepCentre(wxVERTICAL, z);
    else
        ZoomAt(wxVERTICAL, true, z);
}

void PlotFrame::ZoomAt(wxOrientation direction, bool refresh, double z)
{
    if (!m_view)
        return;
    // The negated test also turns a NaN zoom into 1.0.
    if (!(z >= 1.0))
        z = 1.0;
    if (direction == wxHORIZONTAL) {
        m_view->SetZoomX(z, false);
        m_axisX->SetZoomX(z, false);
    } else {
        m_view->SetZoomY(z, false);
        m_axisY->SetZoomY(z, false);
    }
    // The canvas changed size: tell the owner, as every such change does.
    m_view->SetVirtualSizeAndNotify(-1, -1, false);
    UpdatePlotArea();
    UpdateScrollBars();
    if (refresh)
        Refresh();
}

void PlotFrame::ZoomKeepCentre(wxOrientation direction, double z)
{
    if (!m_view)
        return;
    const wxSize client = m_view->GetClientSize();
    // The canvas size is read before the zoom changes, because KeepCentreOffset works from the old
    // extent and offset as well as the new extent.
    const wxSize before = m_view->GetVirtualSize();
    if (direction == wxHORIZONTAL) {
        m_view->SetZoomX(z, false);
        m_axisX->SetZoomX(z, false);
        const int x = KeepCentreOffset(before.x, m_view->m_scrollX, client.x,
                                       m_view->GetVirtualSize().x);
        m_axisX->ScrollTo(x, m_axisX->m_scrollY, false);
        m_view->ScrollToAndNotify(x, m_view->m_scrollY, false);
    } else {
        m_view->SetZoomY(z, false);
        m_axisY->SetZoomY(z, false);
        const int y = KeepCentreOffset(before.y, m_view->m_scrollY, client.y,
                                       m_view->GetVirtualSize().y);
        m_axisY->ScrollTo(m_axisY->m_scrollX, y, false);
        m_view->ScrollToAndNotify(m_view->m_scrollX, y, false);
    }
    UpdatePlotArea();
    UpdateScrollBars();
    Refresh();
}

// ---------------------------------------------------------------------------
// Hooks

bool PlotFrame::FormatXLabel(int value, wxString& text)
{
    // The default label is the plain integer; a false return here would make AxisX::Labels leave
    // that value unlabelled.
    text = wxString::Format("%d", value);
    return true;
}

void PlotFrame::OnCurveProperties(Curve*)
{
}

wxString PlotFrame::GetPointInfo(int, int)
{
    return wxEmptyString;
}

// ---------------------------------------------------------------------------
// Layout, title strip and legend

void PlotFrame::LayoutChildren(int a, int b)
{
    // ComputeFrameLayout derives every child's rectangle from the client size and the margins.
    const FrameLayout l = ComputeFrameLayout(a, b, Margins());
    auto place = [](wxWindow* w, const wxRect& r) {
        // Sizes go negative when the client is smaller than the margins, so they are clamped to
        // zero.
        if (w)
            w->SetSize(r.x, r.y, std::max(0, r.width), std::max(0, r.height));
    };
    if (m_view) {
        // The value at the view's top-left is recorded before resizing, and the windows are frozen
        // so they do not repaint half laid out.
        SetAnchors(0, 0);
        m_view->Freeze();
        place(m_view, l.view);
        place(m_vScroll, l.vScroll);
        place(m_zoomInY, l.zoomInY);
        place(m_zoomOutY, l.zoomOutY);
    }
    if (m_axisY) {
        m_axisY->Freeze();
        place(m_axisY, l.axisY);
    }
    if (m_axisX) {
        m_axisX->Freeze();
        place(m_axisX, l.axisX);
        place(m_hScroll, l.hScroll);
        place(m_zoomOutX, l.zoomOutX);
        place(m_zoomInX, l.zoomInX);
    }
    if (m_view) {
        // The order matters: canvas sizes first, then the plot rectangle from them, then the
        // anchored offset under the new mapping, then the bars from the final offset.
        UpdateVirtualSizes();
        UpdatePlotArea();
        RestoreAnchors();
        UpdateScrollBars();
    }
    // Only windows frozen above are thawed, since each Freeze depended on that window existing.
    for (wxWindow* w : {static_cast<wxWindow*>(m_view), static_cast<wxWindow*>(m_axisY),
                        static_cast<wxWindow*>(m_axisX)})
        if (w && w->IsFrozen())
            w->Thaw();
    // Taking the focus raises the top-level window, which GTK refuses while
    // that window is still being shown; then the first click will do.
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (m_view)
        FocusView(top && top->IsActive());
}

void PlotFrame::LayoutLegend()
{
    // Text cannot be measured without a native window, so the layout is skipped until one exists.
    if (!GetHandle())
        return;
    // Entries run left to right from the end of the vertical axis strip. A name 40 wide placed at
    // x 50 gets a box 45 wide, and the next entry starts at 96, leaving a 1-pixel gap. Each box is
    // centred vertically in the title strip.
    int x = m_leftMargin + m_axisYWidth;
    for (Curve* curve : m_curves) {
        int w = 0, h = 0;
        GetTextExtent(curve->m_name, &w, &h, nullptr, nullptr, &m_font);
        curve->m_legendRect = wxRect(x, (m_titleHeight - h - 2) / 2, w + 5, h + 2);
        x += w + 6;
    }
}

void PlotFrame::DrawTitle(wxDC& dc)
{
    const wxSize client = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    // The whole client is filled, not only the title strip, so a bitmap render also starts with no
    // undefined areas.
    dc.DrawRectangle(0, 0, client.x, client.y);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

    const wxWindow* focus = FindFocus();
    // The title turns bold while the view or one of its scroll bars has focus.
    const bool focused = focus && (focus == m_view || focus == m_hScroll || focus == m_vScroll);
    dc.SetFont(focused ? m_font.Bold() : m_font);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(m_title, &tw, &th);
    dc.SetTextForeground(m_textColour);
    dc.DrawText(m_title, client.x - tw - 3, (m_titleHeight - th) / 2);
    if (!m_tagText.empty()) {
        dc.SetFont(m_font.Bold());
        wxCoord gw = 0, gh = 0;
        dc.GetTextExtent(m_tagText, &gw, &gh);
        const int padX = gh / 3 + 2;
        const int boxH = std::min(m_titleHeight - 2, gh + 4);
        // The tag box ends 8 pixels left of the title and is its text width plus padX on each
        // side; a text height of 12 gives padX 6.
        const wxRect box(client.x - tw - 3 - 8 - gw - 2 * padX, (m_titleHeight - boxH) / 2, gw + 2 * padX, boxH);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(m_tagColour));
        dc.DrawRoundedRectangle(box, 3.0);
        dc.SetTextForeground(m_tagTextColour);
        dc.DrawText(m_tagText, box.x + padX, box.y + (box.height - gh) / 2);
    }

    dc.SetFont(m_font);
    // Only the entries LegendEntries returns are drawn, although every curve received a legend
    // rectangle.
    for (const Curve* curve : LegendEntries(m_curves)) {
        dc.SetPen(wxPen(curve->m_colour, 1, wxPENSTYLE_SOLID));
        if (curve->m_visible) {
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.SetTextForeground(GetForegroundColour());
        } else {
            // A hidden curve keeps its coloured outline but gets a grey fill and grey text.
            dc.SetBrush(*wxLIGHT_GREY_BRUSH);
            dc.SetTextForeground(wxColour(128, 128, 128));
        }
        dc.DrawRoundedRectangle(curve->m_legendRect, 3.0);
        dc.DrawText(curve->m_name, curve->m_legendRect.x + 3, curve->m_legendRect.y + 1);
    }
}

wxBitmap PlotFrame::RenderBitmap()
{
    const wxSize client = GetClientSize();
    if (client.x <= 0 || client.y <= 0)
        return wxBitmap();
    // The title and background are drawn first, then each shown strip is rendered into its own
    // bitmap and copied to the place it occupies in the frame.
    wxBitmap bitmap(client, 24);
    wxMemoryDC dc(bitmap);
    DrawTitle(dc);
    // Each strip as its paint handler draws it, then put where it sits.
    auto place = [&dc](scrlBase* w, auto draw) {
        if (!w || !w->IsShown())
            return;
        const wxSize size = w->GetClientSize();
        if (size.x <= 0 || size.y <= 0)
            return;
        wxBitmap part(size, 24);
        {
            wxMemoryDC pdc(part);
            // As in the paint handlers, PrepareDC shifts drawing by the window's scroll offset, so
            // the copy shows what is on screen.
            w->PrepareDC(pdc);
            draw(pdc);
        }
        dc.DrawBitmap(part, w->GetPosition());
    };
    place(m_axisY, [this](wxDC& d) { m_axisY->Draw(d); });
    place(m_axisX, [this](wxDC& d) { m_axisX->Draw(d); });
    place(m_view, [this](wxDC& d) { m_view->DrawData(d); });
    // The bitmap is deselected from the memory DC before it is returned.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

Curve* PlotFrame::LegendCurveAt(const wxPoint& pt, int* position) const
{
    // Only drawn entries: a grouped curve that draws none keeps its slot in
    // the layout, and a click there must not reach an entry nobody sees.
    const std::vector<const Curve*> entries = LegendEntries(m_curves);
    // The first curve in list order whose box contains the point and is drawn wins; position
    // reports its index in m_curves, which the legend menu ids are built from.
    for (std::size_t i = 0; i < m_curves.GetCount(); ++i) {
        Curve* curve = m_curves.Item(i);
        if (!curve->m_legendRect.Contains(pt))
            continue;
        if (std::find(entries.begin(), entries.end(), curve) == entries.end())
            continue;
        if (position)
            *position = static_cast<int>(i);
        return curve;
    }
    return nullptr;
}

void PlotFrame::ToggleLegendEntry(Curve* curve)
{
    // An ungrouped curve toggles only itself; a grouped one flips every member of its group
    // individually, so members in different states keep differing.
    if (curve->m_group == -1) {
        curve->m_visible = !curve->m_visible;
        return;
    }
    for (Curve* c : m_curves)
        if (c->m_group == curve->m_group)
            c->m_visible = !c->m_visible;
}

// ---------------------------------------------------------------------------
// Events

void PlotFrame::OnSize(wxSizeEvent&)
{
    // The client size, not the window size: children sit inside any border.
    const wxSize client = GetClientSize();
    LayoutChildren(client.x, client.y);
}

void PlotFrame::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    DrawTitle(dc);
}

void PlotFrame::OnEraseBackground(wxEraseEvent&)
{
}

void PlotFrame::OnLeftDown(wxMouseEvent& event)
{
    FocusView(true);
    // The view takes focus on any click, but legend toggling happens only when m_legendClick is
    // set.
    if (!m_legendClick)
        return;
    if (Curve* curve = LegendCurveAt(event.GetPosition())) {
        ToggleLegendEntry(curve);
        Refresh();
    }
}

void PlotFrame::OnRightDown(wxMouseEvent& event)
{
    if (!m_legendMenu)
        return;
    FocusView(true);
    int position = 0;
    Curve* curve = LegendCurveAt(event.GetPosition(), &position);
    if (!curve)
        return;
    wxMenu menu;
    menu.AppendCheckItem(LegendShowId(position), _("Show"));
    menu.Check(LegendShowId(position), curve->m_visible);
    if (m_propertiesItem) {
        menu.AppendSeparator();
        menu.Append(LegendPropertiesId(position), _("Properties..."));
    }
    const wxRect& r = curve->m_legendRect;
    // PopupMenu runs modally, so the repaint comes after the menu has closed.
    PopupMenu(&menu, r.x, r.y + r.height - 1);
    Refresh();
}

void PlotFrame::OnLegendMenu(wxCommandEvent& event)
{
    // Ids decode as an offset from ID_LEGEND_MENU: curve offset / 2, even for show and odd for
    // properties; offset 5 means properties of curve 2. Ids outside this range are skipped so that
    // other handlers can take them.
    const long long offset = static_cast<long long>(event.GetId()) - ID_LEGEND_MENU;
    if (offset < 0 || offset >= 2 * static_cast<long long>(m_curves.GetCount())) {
        event.Skip();
        return;
    }
    Curve* curve = m_curves.Item(static_cast<std::size_t>(offset / 2));
    if (offset % 2 == 0) {
        ToggleLegendEntry(curve);
        Refresh();
    } else {
        OnCurveProperties(curve);
    }
}

void PlotFrame::OnSetFocus(wxFocusEvent&)
{
    FocusView(true);
}

void PlotFrame::OnKeyDown(wxKeyEvent&)
{
}

void PlotFrame::OnHScroll(wxScrollEvent& event)
{
    if (!m_view)
        return;
    // The horizontal bar scrolls the view and the x axis; the y axis strip is not affected.
    m_axisX->ScrollTo(event.GetPosition(), m_axisX->m_scrollY, true);
    m_view->ScrollToAndNotify(event.GetPosition(), m_view->m_scrollY, true);
}

void PlotFrame::OnVScroll(wxScrollEvent& event)
{
    if (!m_view)
        return;
    m_axisY->ScrollTo(m_axisY->m_scrollX, event.GetPosition(), true);
    m_view->ScrollToAndNotify(m_view->m_scrollX, event.GetPosition(), true);
}

void PlotFrame::OnZoomInX(wxCommandEvent&)
{
    ZoomInX();
}

void PlotFrame::OnZoomOutX(wxCommandEvent&)
{
    ZoomOutX();
}

void PlotFrame::OnZoomInY(wxCommandEvent&)
{
    ZoomInY();
}

void PlotFrame::OnZoomOutY(wxCommandEvent&)
{
    ZoomOutY();
}
