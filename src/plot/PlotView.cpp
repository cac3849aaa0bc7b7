/*
 * Draws the plot's data area and turns mouse input into zooming, panning, range selection and
 * pointer read-outs. PaintTo keeps the drawn data in a bitmap keyed by DataKey, a flat list of
 * every value DrawData reads. It redraws that bitmap only when the key or the client size changes,
 * and paints the rubber band over the copy on every paint. The frame owns the shared state
 * (mappings, ranges, marks, curves), which the view reads through m_frame; zoom and scroll changes
 * go back through frame calls. Drags run on m_dragMode: 0 idle, 1 left-button band, 2 right-button
 * pan, set on button down, read in OnMotion and cleared on button up or lost capture.
 */
#include "plot/PlotView.h"

#include "plot/PlotAxes.h"
#include "plot/PlotFrame.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/module.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

// Sent to the frame's parent after a scroll or canvas change; the int is the horizontal scroll
// offset measured from the data area's left edge.
wxDEFINE_EVENT(PLOT_SCROLLED, wxCommandEvent);
// Sent after a shift-drag or range-mode drag sets m_rangeStart..m_rangeEnd; the int is always 0.
wxDEFINE_EVENT(PLOT_RANGE_SELECTED, wxCommandEvent);

namespace {

// The three cursors, drawn here: 'X' black, '.' white, ' ' transparent.
const char* const PAN_CURSOR[16] = {
    "      XX        ",
    "  XX X..XXX     ",
    " X..XX..X..X    ",
    " X..XX..X..X X  ",
    "  X..X..X..XX.X ",
    "  X..X..X..X..X ",
    "XX X.......X..X ",
    "X..X..........X ",
    "X...X........X  ",
    " X...........X  ",
    "  X..........X  ",
    "  X.........X   ",
    "   X........X   ",
    "    X......X    ",
    "    X......X    ",
    "                ",
};

// Its hot spot (3, 3) is given in the PlotCursors member that builds it.
const char* const ZOOM_CURSOR[16] = {
    "   XXXXX        ",
    "  X.....X       ",
    " X...X...X      ",
    "X....X....X     ",
    "X....X....X     ",
    "X.XXXXXXX.X     ",
    "X....X....X     ",
    "X....X....X     ",
    " X...X...X      ",
    "  X.....XXX     ",
    "   XXXXX.XXX    ",
    "        X..XX   ",
    "         X..XX  ",
    "          X..XX ",
    "           X..X ",
    "            XX  ",
};

// A white one-pixel cross through (7, 7), edged in black so that it shows
// on light backgrounds too.
const char* const CROSS_CURSOR[16] = {
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "XXXXXXX.XXXXXXX ",
    "............... ",
    "XXXXXXX.XXXXXXX ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "      X.X       ",
    "                ",
};

wxCursor MakeCursor(const char* const rows[16], int hotX, int hotY)
{
    wxImage image(16, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            switch (rows[y][x]) {
            case 'X': image.SetRGB(x, y, 0, 0, 0); break;
            case '.': image.SetRGB(x, y, 255, 255, 255); break;
            default: image.SetRGB(x, y, 255, 0, 255); break;
            }
        }
    }
    image.SetMaskColour(255, 0, 255);
    // The hot spot options are set on the image so that wxCursor picks them up when it converts
    // it.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, hotX);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, hotY);
    return wxCursor(image);
}

// Built together on first use through Cursors(); the hot spot numbers are pixel positions in the
// 16 x 16 grids above.
struct PlotCursors
{
    wxCursor pan = MakeCursor(PAN_CURSOR, 8, 8);
    wxCursor zoom = MakeCursor(ZOOM_CURSOR, 3, 3);
    wxCursor cross = MakeCursor(CROSS_CURSOR, 7, 7);
};

// Owned here: created lazily by Cursors() and deleted by PlotCursorsModule::OnExit.
PlotCursors* g_cursors = nullptr;

// Cursors are toolkit objects: they must go before the toolkit does, not
// with the static destructors.
class PlotCursorsModule : public wxModule
{
public:
    bool OnInit() override { return true; }
    void OnExit() override
    {
        delete g_cursors;
        g_cursors = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(PlotCursorsModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(PlotCursorsModule, wxModule);

// Lazy creation means the cursors are built only once the toolkit runs, from Create at the latest;
// the pointer stays null until then.
const PlotCursors& Cursors()
{
    if (!g_cursors)
        g_cursors = new PlotCursors;
    return *g_cursors;
}

// The double's bit pattern, not its value, goes into the key, so -0.0 and 0.0 differ and a NaN
// compares equal to itself.
void Push(std::vector<std::uint64_t>& key, double v)
{
    key.push_back(std::bit_cast<std::uint64_t>(v));
}

void Push(std::vector<std::uint64_t>& key, const wxColour& c)
{
    // An invalid colour pushes a value wider than 32 bits, which no valid colour's RGBA can equal.
    key.push_back(c.IsOk() ? c.GetRGBA() : 0xFFFFFFFFFFull);
}

void Push(std::vector<std::uint64_t>& key, const void* p)
{
    // Keyed by address: a curve or array counts as changed only if its pointer changes, not its
    // contents.
    key.push_back(reinterpret_cast<std::uintptr_t>(p));
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PlotView, scrlBase);

wxBEGIN_EVENT_TABLE(PlotView, scrlBase)
    EVT_PAINT(PlotView::OnPaint)
    EVT_SIZE(PlotView::OnSize)
    EVT_LEFT_DOWN(PlotView::OnLeftDown)
    EVT_LEFT_UP(PlotView::OnLeftUp)
    EVT_RIGHT_DOWN(PlotView::OnRightDown)
    EVT_RIGHT_UP(PlotView::OnRightUp)
    EVT_MIDDLE_DOWN(PlotView::OnMiddleDown)
    EVT_MOTION(PlotView::OnMotion)
    EVT_MOUSEWHEEL(PlotView::OnMouseWheel)
    EVT_ENTER_WINDOW(PlotView::OnEnterWindow)
    EVT_LEAVE_WINDOW(PlotView::OnLeaveWindow)
    EVT_MOUSE_CAPTURE_LOST(PlotView::OnCaptureLost)
    EVT_SET_FOCUS(PlotView::OnSetFocus)
    EVT_KILL_FOCUS(PlotView::OnKillFocus)
wxEND_EVENT_TABLE()

PlotView::PlotView() = default;

PlotView::PlotView(PlotFrame* frame, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
{
    // The return value of Create is dropped here; callers of this constructor cannot see a failed
    // creation.
    Create(frame, id, pos, size, style);
}

bool PlotView::Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos, const wxSize& size,
                      long style)
{
    m_frame = frame;
    if (!scrlBase::Create(frame, id, pos, size, style))
        return false;
    // Builds the cursors now, while the toolkit is up, rather than on the first mouse event.
    Cursors();
    // A multi-line text first makes the platform build a tooltip that can
    // show the read-out's several lines.
    SetToolTip("Dummy text\n to force line break in tooltip");
    // Blank afterwards so no tip shows until the pointer is over data; SetTip fills it from then
    // on.
    GetToolTip()->SetTip(wxEmptyString);
    wxToolTip::Enable(true);
    // A 1 ms delay makes the read-out follow the pointer almost at once.
    wxToolTip::SetDelay(1);
    return true;
}

// The event is queued on the parent's handler, not processed at once, and carries the frame's id
// and the frame as its object, so the parent sees it as coming from the frame. With no frame or no
// parent it is dropped.
void PlotView::PostEvent(const wxEventType& type, int value) const
{
    wxWindow* parent = m_frame ? m_frame->GetParent() : nullptr;
    if (!parent)
        return;
    wxCommandEvent event(type, m_frame->GetId());
    event.SetEventObject(m_frame);
    event.SetInt(value);
    parent->GetEventHandler()->AddPendingEvent(event);
}

void PlotView::ScrollToAndNotify(int x, int y, bool refresh)
{
    // Notifies only when the frame has points. Example: scroll x 120 with margin 30 posts 90;
    // scroll x 10 posts 0, as the max clamps.
    ScrollTo(x, y, refresh);
    if (m_frame && m_frame->m_pointCount != 0)
        PostEvent(PLOT_SCROLLED, std::max(0, m_scrollX - m_frame->m_xMargin));
}

void PlotView::SetVirtualSizeAndNotify(int w, int h, bool refresh)
{
    // Same notification as ScrollToAndNotify, since a canvas change can move the scroll position.
    UpdateVirtualSize(w, h, refresh);
    if (m_frame && m_frame->m_pointCount != 0)
        PostEvent(PLOT_SCROLLED, std::max(0, m_scrollX - m_frame->m_xMargin));
}

// ---------------------------------------------------------------------------
// Drawing

std::vector<std::uint64_t> PlotView::DataKey() const
{
    // Every value DrawData and its helpers read goes into the key; any change to one of them
    // forces a redraw in PaintTo. List lengths are pushed before their items so two different
    // lists cannot run together into the same key.
    std::vector<std::uint64_t> key;
    const PlotFrame& f = *m_frame;
    const wxSize client = GetClientSize();
    const wxSize canvas = GetVirtualSize();
    // Ints go through uint32 so negative values keep distinct 64-bit entries.
    for (int v : {client.x, client.y, canvas.x, canvas.y, m_scrollX, m_scrollY, f.m_plotX, f.m_plotY,
                  f.m_plotW, f.m_plotH, f.m_xRange.m_iMin, f.m_xRange.m_iMax, f.m_rangeStart,
                  f.m_rangeEnd, f.m_xGridStep, static_cast<int>(f.m_refLineStyle),
                  f.m_dBValues + 2 * f.m_splines + 4 * f.m_fixedXGrid + 8 * f.m_hiliteGrid +
                      16 * f.m_refLine + 32 * f.m_yRange.m_log})
        key.push_back(static_cast<std::uint32_t>(v));
    for (double v : {m_zoomX, m_zoomY, f.m_yRange.m_fMin, f.m_yRange.m_fMax,
                     static_cast<double>(f.m_hiliteLevel), static_cast<double>(f.m_refLevel)})
        Push(key, v);
    for (const wxColour& c : {GetBackgroundColour(), f.GetBackgroundColour(), f.m_gridColour,
                              f.m_hiliteColour, f.m_rangeColour, f.m_refLineColour})
        Push(key, c);
    key.push_back(f.m_font.IsOk() ? std::hash<wxString>()(f.m_font.GetNativeFontInfoDesc()) : 0);
    key.push_back(f.m_yRange.m_labelTics.GetCount());
    for (const Tic* tic : f.m_yRange.m_labelTics)
        Push(key, tic->m_value);
    key.push_back(f.m_curves.GetCount());
    for (const Curve* c : f.m_curves) {
        Push(key, c);
        Push(key, c->m_xValues);
        Push(key, c->m_yValues);
        key.push_back(static_cast<std::uint32_t>(c->m_count));
        key.push_back(static_cast<std::uint32_t>(c->m_xScale) * 2u + c->m_visible);
        Push(key, c->m_colour);
    }
    key.push_back(f.m_levelMarks.size());
    for (const LevelMark& m : f.m_levelMarks) {
        Push(key, static_cast<double>(m.from));
        Push(key, static_cast<double>(m.to));
        Push(key, m.colour);
        key.push_back(static_cast<std::uint32_t>(m.style));
        key.push_back(std::hash<wxString>()(m.label));
    }
    key.push_back(f.m_spanMarks.size());
    for (const SpanMark& m : f.m_spanMarks)
        key.push_back(static_cast<std::uint32_t>(m.from) * 0x100000000ull + static_cast<std::uint32_t>(m.to));
    Push(key, f.m_spanMarkColour);
    // Height in the upper bits, min width in the low 16; a min width of 65536 or more would
    // overlap the height bits.
    key.push_back(static_cast<std::uint32_t>(f.m_spanMarkHeight) * 0x10000ull +
                  static_cast<std::uint32_t>(f.m_spanMarkMinWidth));
    return key;
}

void PlotView::DrawData(wxDC& dc)
{
    if (!m_frame)
        return;
    PlotFrame& f = *m_frame;
    const wxSize client = GetClientSize();
    const wxSize canvas = GetVirtualSize();
    // Plain 1-pixel lines, as the plot has always had them; anti-aliased
    // they are also many times slower to draw.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext())
        gc->SetAntialiasMode(wxANTIALIAS_NONE);

    // The DC is prepared for scrolling (PaintTo calls PrepareDC), so logical coordinates are
    // canvas coordinates and the visible area starts at m_scrollX, m_scrollY.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(m_scrollX, m_scrollY, canvas.x, canvas.y);
    // With a canvas narrower than the client, the strip to its right takes the frame's background
    // rather than the plot's.
    if (canvas.x < client.x) {
        dc.SetBrush(wxBrush(f.GetBackgroundColour()));
        dc.DrawRectangle(canvas.x, m_scrollY, client.x - canvas.x, client.y);
    }
    // The selection range is shaded first, under grid and curves, over the full canvas height.
    if (f.m_rangeStart < f.m_rangeEnd) {
        bool ok = false;
        const int x1 = f.XToPixel(f.m_rangeStart, ok);
        const int x2 = f.XToPixel(f.m_rangeEnd, ok);
        dc.SetBrush(wxBrush(f.m_rangeColour));
        dc.DrawRectangle(x1, m_scrollY, x2 - x1, canvas.y);
    }
    dc.SetFont(f.m_font);
    // With a plot rectangle one pixel or less across, only the backgrounds and range shading are
    // drawn.
    if (f.m_plotW <= 1 || f.m_plotH <= 1)
        return;

    const YMapping ym = f.GetYMapping();
    // Layers from bottom to top: level bands, y grid, x grid, level lines, curves, level labels,
    // span marks, reference line.
    DrawLevelBands(dc, ym, canvas.x);
    wxCoord tw = 0, th = 0, descent = 0;
    dc.GetTextExtent("123", &tw, &th, &descent);
    // One text line is the height of "123" plus descent plus a pixel; TickSkip then thins ticks so
    // labels stay that far apart.
    const int skip = TickSkip(static_cast<int>(f.m_yRange.m_labelTics.GetCount()), f.m_plotH,
                              th + descent + 1);
    const wxPen gridPen(f.m_gridColour, 1, wxPENSTYLE_SOLID);
    const wxPen hilitePen(f.m_hiliteColour, 1, wxPENSTYLE_SOLID);
    for (const Tic* tic : ChooseTicks(f.m_yRange.m_labelTics, ym.fMin, ym.fMax, skip)) {
        const int y = ym.ToPixel(static_cast<float>(tic->m_value));
        // Ticks at or below the bottom of the visible area are skipped.
        if (y >= client.y + m_scrollY)
            continue;
        // Exact float equality: only a tick whose value equals m_hiliteLevel gets the highlight
        // pen.
        const bool hilite = f.m_hiliteGrid && tic->m_value == f.m_hiliteLevel;
        dc.SetPen(hilite ? hilitePen : gridPen);
        dc.DrawLine(m_scrollX, y, m_scrollX + canvas.x - 1, y);
    }

    const XMapping xm = f.GetXMapping();
    if (f.m_fixedXGrid) {
        dc.SetPen(gridPen);
        const GridSteps steps =
            GridStepsBetween(xm, f.m_xGridStep, m_scrollX, m_scrollX + client.x - 1);
        wxString text;
        for (long long k = steps.first; k <= steps.last; ++k) {
            const int v = static_cast<int>(xm.iMin + k * f.m_xGridStep);
            // A value that FormatXLabel refuses gets no grid line, so lines stay matched to
            // labels; text itself is not used here.
            if (!f.FormatXLabel(v, text))
                continue;
            const int x = xm.PixelInRange(v);
            dc.DrawLine(x, m_scrollY, x, m_scrollY + canvas.y);
        }
    }

    DrawLevelLines(dc, ym, canvas.x);

    CurveView view;
    view.x = xm;
    view.y = ym;
    view.dBValues = f.m_dBValues;
    view.scrollX = m_scrollX;
    view.clientW = client.x;
    for (const Curve* curve : f.m_curves) {
        if (!curve->m_visible)
            continue;
        // m_shape and m_points are reused across curves and paints to keep their storage.
        BuildCurveShape(*curve, view, m_shape);
        DrawCurveShape(dc, m_shape, curve->m_colour, f.m_splines, m_points);
    }

    // Labels and span marks are laid out against the visible width, never wider than the canvas.
    DrawLevelLabels(dc, ym, std::min(client.x, canvas.x));
    DrawSpanMarks(dc, xm, std::min(client.x, canvas.x), std::min(client.y, canvas.y));

    if (f.m_refLine) {
        const int y = ym.ToPixel(f.m_refLevel);
        dc.SetPen(wxPen(f.m_refLineColour, 1, f.m_refLineStyle));
        dc.DrawLine(m_scrollX, y, m_scrollX + canvas.x - 1, y);
    }
}

void PlotView::DrawLevelBands(wxDC& dc, const YMapping& ym, int width) const
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (const LevelMark& mark : m_frame->m_levelMarks) {
        if (mark.from == mark.to)
            continue;
        // The larger value is taken as the top row and the smaller as the bottom, so from and to
        // may come in either order.
        const int top = ym.ToPixel(std::max(mark.from, mark.to));
        const int bottom = ym.ToPixel(std::min(mark.from, mark.to));
        dc.SetBrush(wxBrush(mark.colour));
        // The +1 makes the band cover both end rows. Example: top 40, bottom 40 gives a one-row
        // band.
        dc.DrawRectangle(m_scrollX, top, width, bottom - top + 1);
    }
}

void PlotView::DrawLevelLines(wxDC& dc, const YMapping& ym, int width) const
{
    for (const LevelMark& mark : m_frame->m_levelMarks) {
        // Marks with from == to are lines; the others are bands drawn by DrawLevelBands.
        if (mark.from != mark.to)
            continue;
        const int y = ym.ToPixel(mark.from);
        dc.SetPen(wxPen(mark.colour, 1, mark.style));
        dc.DrawLine(m_scrollX, y, m_scrollX + width - 1, y);
    }
}

void PlotView::DrawLevelLabels(wxDC& dc, const YMapping& ym, int visibleW) const
{
    // Over the curves: a label hidden behind the readings would name nothing.
    for (const LevelMark& mark : m_frame->m_levelMarks) {
        if (mark.from != mark.to || mark.label.empty())
            continue;
        const int y = ym.ToPixel(mark.from);
        const wxSize text = dc.GetTextExtent(mark.label);
        // Above the line, unless that leaves the top of the view.
        int ty = y - text.y - 1;
        if (ty < m_scrollY)
            ty = y + 2;
        // Right-aligned 4 pixels in from the visible right edge, so the label stays in view while
        // scrolling.
        const int tx = m_scrollX + visibleW - text.x - 4;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        // A background box 2 pixels wider on each side hides the curves under the text.
        dc.DrawRectangle(tx - 2, ty, text.x + 4, text.y);
        // Rebuilt from RGB alone, dropping the mark's alpha, so the text is opaque even when the
        // band colour is translucent.
        dc.SetTextForeground(wxColour(mark.colour.Red(), mark.colour.Green(), mark.colour.Blue()));
        dc.DrawText(mark.label, tx, ty);
    }
}

void PlotView::DrawSpanMarks(wxDC& dc, const XMapping& xm, int visibleW, int visibleH) const
{
    const PlotFrame& f = *m_frame;
    // With no marks or an axis of one value or less, nothing is drawn.
    if (f.m_spanMarks.empty() || xm.iMax <= xm.iMin)
        return;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(f.m_spanMarkColour));
    // Marks sit on the bottom edge of the visible area, m_spanMarkHeight rows tall.
    const int y = m_scrollY + visibleH - f.m_spanMarkHeight;
    for (const SpanMark& mark : f.m_spanMarks) {
        // Ends are clamped into iMin..iMax so PixelInRange is called only in range.
        const int from = std::clamp(std::min(mark.from, mark.to), xm.iMin, xm.iMax);
        const int to = std::clamp(std::max(mark.from, mark.to), xm.iMin, xm.iMax);
        int x = xm.PixelInRange(from);
        const int right = xm.PixelInRange(to);
        int w = right - x + 1;
        // Narrow marks widen about their centre. Example: w 1, min width 5 moves x left by 2 and
        // sets w to 5.
        if (w < f.m_spanMarkMinWidth) {
            x -= (f.m_spanMarkMinWidth - w) / 2;
            w = f.m_spanMarkMinWidth;
        }
        // Marks entirely outside the visible columns are skipped.
        if (x + w < m_scrollX || x > m_scrollX + visibleW)
            continue;
        dc.DrawRectangle(x, y, w, f.m_spanMarkHeight);
    }
}

void DrawCurveShape(wxDC& dc, const CurveShape& shape, const wxColour& colour, bool splines,
                    PointList& scratch)
{
    const wxPen pen(colour, 1, wxPENSTYLE_SOLID);
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    // The span path needs a graphics context and straight lines; spline drawing or an unreduced
    // shape falls back to a polyline.
    if (shape.reduced && gc && !splines) {
        // Each column as one filled 1-pixel span, and the steps between
        // columns as lines: the pixels of the full polyline, with far less
        // for the rasteriser to do than a path that runs up and down. A step
        // between neighbouring columns whose ends both lie within both spans
        // adds no pixel and is left out.
        wxGraphicsPath spans = gc->CreatePath();
        wxGraphicsPath steps = gc->CreatePath();
        const ColumnSpan* prev = nullptr;
        for (const ColumnSpan& c : shape.columns) {
            spans.AddRectangle(c.x, c.low, 1, c.high - c.low + 1);
            if (prev) {
                // Example: prev at x 10 spans 5..9 with last 7, c at x 11 spans 6..12 with first
                // 8; 8 lies in 5..9 and 7 in 6..12, so no step is drawn.
                const bool covered = c.x == prev->x + 1 && prev->low <= c.first &&
                                     c.first <= prev->high && c.low <= prev->last &&
                                     prev->last <= c.high;
                if (!covered) {
                    steps.MoveToPoint(prev->x, prev->last);
                    steps.AddLineToPoint(c.x, c.first);
                }
            }
            prev = &c;
        }
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(colour));
        gc->FillPath(spans);
        gc->SetPen(pen);
        gc->StrokePath(steps);
        // Keep the device context's idea of its pen and brush true.
        dc.SetPen(pen);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        return;
    }
    ShapeToPolyline(shape, scratch);
    // Fewer than two points make no line.
    if (scratch.size() < 2)
        return;
    dc.SetPen(pen);
    if (splines)
        dc.DrawSpline(static_cast<int>(scratch.size()), scratch.data());
    else
        dc.DrawLines(static_cast<int>(scratch.size()), scratch.data());
}

void PlotView::DrawBand(wxDC& dc) const
{
    // An empty band draws nothing; OnLeftUp and OnCaptureLost clear the band by setting its width
    // to 0.
    if (m_selRect.width <= 0 || m_selRect.height <= 0)
        return;
    // Where an inverting pen works the band is the background inverted;
    // drawn in that colour it looks the same and survives GTK's cairo.
    const wxColour bg = GetBackgroundColour();
    wxPen pen(wxColour(255 - bg.Red(), 255 - bg.Green(), 255 - bg.Blue()), 1, wxPENSTYLE_DOT);
    // Butt caps keep the dotted edges from reaching past the rectangle's corners.
    pen.SetCap(wxCAP_BUTT);
    dc.SetPen(pen);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(m_selRect);
}

void PlotView::PaintTo(wxDC& dc)
{
    const wxSize client = GetClientSize();
    if (!m_frame || client.x <= 0 || client.y <= 0)
        return;
    std::vector<std::uint64_t> key = DataKey();
    // The data is redrawn only when nothing is kept yet, the key differs, or the client size
    // changed; otherwise the kept bitmap is copied as is. The bitmap is made client-sized at 24
    // bits depth.
    if (!m_keptValid || key != m_keptKey || m_kept.GetSize() != client) {
        if (!m_kept.IsOk() || m_kept.GetSize() != client)
            m_kept.Create(client, 24);
        wxMemoryDC mdc(m_kept);
        // Prepared like the window so that DrawData's canvas coordinates land on the right bitmap
        // pixels.
        PrepareDC(mdc);
        DrawData(mdc);
        // Only set after DrawData succeeds, so an early return there still leaves a matching key.
        m_keptKey = std::move(key);
        m_keptValid = true;
    }
    dc.DrawBitmap(m_kept, 0, 0);
    if (wxGraphicsContext* gc = dc.GetGraphicsContext())
        gc->SetAntialiasMode(wxANTIALIAS_NONE);
    // The band is drawn on every paint, over the copy, so moving it never forces a data redraw.
    DrawBand(dc);
}

void PlotView::OnPaint(wxPaintEvent&)
{
    // Buffered so the bitmap copy and band appear together without flicker.
    wxBufferedPaintDC dc(this);
    PaintTo(dc);
}

// ---------------------------------------------------------------------------
// Mouse and focus

void PlotView::SetTip(const wxString& text)
{
    // Unchanged text is skipped so the tooltip is not reset on every motion event.
    if (text == m_tip)
        return;
    m_tip = text;
    if (wxToolTip* tip = GetToolTip())
        tip->SetTip(text);
}

// Gathers the window state the pure band arithmetic needs; m_frame must be set.
BandInput PlotView::BandAt(const wxPoint& press, const wxPoint& pointer) const
{
    BandInput in;
    in.press = press;
    in.pointer = pointer;
    in.client = GetClientSize();
    in.scroll = GetScrollPos();
    in.canvas = GetVirtualSize();
    in.xMargin = m_frame->m_xMargin;
    in.yMargin = m_frame->m_yMargin;
    in.vertical = m_frame->m_zoomVertical;
    return in;
}

void PlotView::SetBand(const wxRect& band)
{
    // The band is drawn by the paint handler over the kept data area, so
    // only the strips it leaves and enters need painting.
    const wxRect old = m_selRect;
    m_selRect = band;
    wxRect dirty;
    for (const wxRect& r : {old, band}) {
        if (r.width > 0 && r.height > 0)
            dirty = dirty.IsEmpty() ? r : dirty.Union(r);
    }
    if (!dirty.IsEmpty())
        RefreshRect(dirty.Inflate(1), false);
}

void PlotView::OnSize(wxSizeEvent& event)
{
    // A horizontal-only band spans the full client height, so its height follows resizes.
    if (m_frame && !m_frame->m_zoomVertical) {
        m_selRect.y = 0;
        m_selRect.height = GetClientSize().y;
    }
    event.Skip();
}

void PlotView::OnLeftDown(wxMouseEvent& event)
{
    SetTip(wxEmptyString);
    if (!m_frame)
        return;
    m_frame->FocusView(true);
    if (m_frame->m_pointCount == 0)
        return;
    // The press point is held inside the data area, and the same point serves as the band's anchor
    // and pan origin.
    m_downPos = m_panOrigin = BandStart(BandAt(event.GetPosition(), event.GetPosition()));
    // Mode 1 is the band drag that OnMotion and OnLeftUp act on.
    m_dragMode = 1;
    if (!HasCapture())
        CaptureMouse();
    // Shift or range mode means the drag selects a range rather than zooming, so the cursor shows
    // an arrow.
    if (event.ShiftDown() || m_frame->m_rangeMode)
        SetCursor(wxCursor(wxCURSOR_ARROW));
    else
        SetCursor(Cursors().zoom);
    wxRect band = m_selRect;
    band.x = m_downPos.x;
    if (m_frame->m_zoomVertical) {
        // A vertical zoom band starts as a point; a horizontal one is a one-pixel-wide column
        // across the full height.
        band.width = 0;
        band.y = m_downPos.y;
        band.height = 0;
    } else {
        band.width = 1;
        band.y = 0;
        band.height = GetClientSize().y;
    }
    SetBand(band);
}

void PlotView::OnMotion(wxMouseEvent& event)
{
    if (!m_frame)
        return;
    PlotFrame& f = *m_frame;
    const wxPoint pos = event.GetPosition();
    if (m_dragMode == 1) {
        SetBand(SelectionBand(BandAt(m_downPos, pos), m_selRect));
        // While dragging, the tip shows the point under the pointer, in data-area coordinates.
        SetTip(f.GetPointInfo(m_scrollX + pos.x - f.m_xMargin, m_scrollY + pos.y));
        return;
    }
    if (m_dragMode == 2) {
        SetCursor(Cursors().pan);
        // Moves the view opposite to the pointer: pressing at x 100 with scroll 0 and moving to x
        // 70 scrolls to x 30.
        int x = m_panOrigin.x + m_downPos.x - pos.x;
        int y = m_panOrigin.y + m_downPos.y - pos.y;
        // Shift keeps the vertical scroll and Control the horizontal, so a drag pans one axis
        // only.
        if (event.ShiftDown())
            y = m_scrollY;
        else if (event.ControlDown())
            x = m_scrollX;
        f.ScrollAll(x, y, true);
        // ScrollAll moves the views; the scroll bars are then brought in line with the new
        // position.
        f.UpdateScrollBars();
        return;
    }
    if (f.m_pointerInfo) {
        const wxPoint c(m_scrollX + pos.x, m_scrollY + pos.y);
        // The read-out and cross cursor show only over the plot rectangle, tested in canvas
        // coordinates.
        if (wxRect(f.m_plotX, f.m_plotY, f.m_plotW, f.m_plotH).Contains(c)) {
            SetCursor(Cursors().cross);
            SetTip(f.GetPointInfo(c.x - f.m_xMargin, c.y));
            return;
        }
    }
    SetCursor(wxNullCursor);
    SetTip(wxEmptyString);
}

void PlotView::OnLeftUp(wxMouseEvent& event)
{
    SetTip(wxEmptyString);
    if (!m_frame || m_frame->m_pointCount == 0)
        return;
    PlotFrame& f = *m_frame;
    if (HasCapture())
        ReleaseMouse();
    m_downPos = wxPoint(-1, -1);
    SetCursor(wxCursor(wxCURSOR_ARROW));
    // A click in range mode without dragging clears the range.
    if (f.m_rangeMode && m_selRect.width == 0)
        f.m_rangeStart = f.m_rangeEnd = 0;

    wxRect band = m_selRect;
    bool selected = false;
    // A drag zooms or selects only while at least one axis is below its zoom limit.
    const bool canZoom = m_zoomX < m_maxZoomX || m_zoomY < m_maxZoomY;
    if (m_dragMode != 0 && band.width != 0 && canZoom) {
        const wxSize client = GetClientSize();
        if (event.ShiftDown() || f.m_rangeMode) {
            const XMapping xm = f.GetXMapping();
            // The band's first and last columns become axis values, the right end held at iMax.
            const int px1 = m_scrollX + band.x - f.m_xMargin;
            const int px2 = m_scrollX + band.x + band.width - 1 - f.m_xMargin;
            f.m_rangeStart = xm.FromPixel(px1);
            f.m_rangeEnd = std::min(xm.FromPixel(px2), xm.iMax);
            selected = true;
            SetBand(wxRect(band.x, band.y, 0, f.m_zoomVertical ? 0 : band.height));
            f.Refresh();
            PostEvent(PLOT_RANGE_SELECTED, 0);
        } else if (band.width > 2 && band.height > 2) {
            // When the top margin is in view, the part of the band inside it is cut off. Example:
            // margin 10, band y 4 and height 50 becomes y 10, height 44.
            if (m_scrollY < f.m_yMargin && band.y < f.m_yMargin) {
                band.height -= f.m_yMargin - band.y;
                band.y = f.m_yMargin;
            }
            // Anchors are taken at the band's top-left before the zoom changes and restored only
            // after the canvas sizes and plot area are recomputed, so that corner ends up at the
            // view's top-left.
            f.SetAnchors(band.x, band.y);
            // Zoom grows by client width over band width, capped. Example: client 800, band 200,
            // zoom 1 gives 4.
            const double zx = std::min(static_cast<double>(client.x) / band.width * m_zoomX, m_maxZoomX);
            SetZoomX(zx, false);
            if (f.m_axisX)
                f.m_axisX->SetZoomX(zx, false);
            if (f.m_zoomVertical && band.height > 0) {
                const double zy =
                    std::min(static_cast<double>(client.y) / band.height * m_zoomY, m_maxZoomY);
                SetZoomY(zy, false);
                if (f.m_axisY)
                    f.m_axisY->SetZoomY(zy, false);
            }
            selected = true;
            SetBand(wxRect(band.x, band.y, 0, f.m_zoomVertical ? 0 : m_selRect.height));
            f.UpdateVirtualSizes();
            f.UpdatePlotArea();
            f.RestoreAnchors();
            f.UpdateScrollBars();
            f.Refresh();
        }
    }
    // The band is collapsed here, not left to SetBand, so it is gone at the next paint whatever
    // path was taken.
    m_selRect.width = 0;
    if (f.m_zoomVertical)
        m_selRect.height = 0;
    m_dragMode = 0;
    // The selection and zoom paths already refresh; this redraw erases a band that led to nothing.
    if (!selected)
        Refresh(false);
}

void PlotView::OnRightDown(wxMouseEvent& event)
{
    SetTip(wxEmptyString);
    if (!m_frame)
        return;
    m_frame->FocusView(true);
    if (m_frame->m_pointCount == 0)
        return;
    m_downPos = event.GetPosition();
    // Mode 2 is the pan; OnMotion offsets this scroll position by the pointer's movement.
    m_panOrigin = GetScrollPos();
    m_dragMode = 2;
    if (!HasCapture())
        CaptureMouse();
    SetCursor(Cursors().pan);
}

void PlotView::OnRightUp(wxMouseEvent&)
{
    SetTip(wxEmptyString);
    if (!m_frame || m_frame->m_pointCount == 0)
        return;
    SetCursor(wxCursor(wxCURSOR_ARROW));
    if (HasCapture())
        ReleaseMouse();
    m_downPos = wxPoint(-1, -1);
    m_dragMode = 0;
}

void PlotView::OnMiddleDown(wxMouseEvent&)
{
    if (m_frame)
        m_frame->ResetZoom(true);
}

void PlotView::OnMouseWheel(wxMouseEvent& event)
{
    // Horizontal wheel events are passed on unhandled; vertical ones zoom x only, down to zoom
    // out.
    if (!m_frame || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
        event.Skip();
        return;
    }
    if (event.GetWheelRotation() < 0)
        m_frame->ZoomOutX();
    else
        m_frame->ZoomInX();
}

void PlotView::OnEnterWindow(wxMouseEvent&)
{
    SetTip(wxEmptyString);
}

void PlotView::OnLeaveWindow(wxMouseEvent& event)
{
    SetCursor(wxNullCursor);
    SetTip(wxEmptyString);
    event.Skip();
}

void PlotView::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    m_downPos = wxPoint(-1, -1);
    m_dragMode = 0;
    SetBand(wxRect(m_selRect.x, m_selRect.y, 0, m_selRect.height));
}

void PlotView::OnSetFocus(wxFocusEvent& event)
{
    // Focus that arrives by keyboard must turn the title bold too.
    if (m_frame)
        m_frame->FocusView(false);
    event.Skip();
}

void PlotView::OnKillFocus(wxFocusEvent& event)
{
    if (m_frame)
        m_frame->FocusView(false);
    event.Skip();
}
