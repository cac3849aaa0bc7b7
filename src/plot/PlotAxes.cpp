/*
 * Paints the two label strips beside the plot view, each into a buffered paint DC that PrepareDC
 * shifts to canvas coordinates so drawing follows the scroll offset. Both strips first fill their
 * background through FillStrip, then draw labels worked out from the owning PlotFrame's mapping,
 * grid step, font and tick list. m_frame stays null until Create sets it, and the frame clears it
 * again while it is being destroyed, so every entry point checks it. AxisX measures its texts and
 * lets the placement helpers drop or shift labels, while AxisY thins the frame's ticks to fit the
 * plot height.
 */
#include "plot/PlotAxes.h"

#include "plot/PlotFrame.h"

#include <wx/dcbuffer.h>

wxIMPLEMENT_DYNAMIC_CLASS(AxisX, scrlBase);
wxIMPLEMENT_DYNAMIC_CLASS(AxisY, scrlBase);

wxBEGIN_EVENT_TABLE(AxisX, scrlBase)
    EVT_PAINT(AxisX::OnPaint)
    EVT_LEFT_DOWN(AxisX::OnLeftDown)
    EVT_SET_FOCUS(AxisX::OnSetFocus)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(AxisY, scrlBase)
    EVT_PAINT(AxisY::OnPaint)
    EVT_LEFT_DOWN(AxisY::OnLeftDown)
    EVT_SET_FOCUS(AxisY::OnSetFocus)
wxEND_EVENT_TABLE()

namespace {

// The strip is filled even when the plot rectangle is too small for labels:
// the paint buffer starts out undefined, not with the last picture.
void FillStrip(scrlBase& axis, const PlotFrame& frame, wxDC& dc)
{
    const wxSize client = axis.GetClientSize();
    const wxSize canvas = axis.GetVirtualSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(frame.m_frameBg));
    // The rectangle starts at the scroll offset, so in canvas coordinates it covers the visible
    // part of the strip.
    dc.DrawRectangle(axis.m_scrollX, axis.m_scrollY, canvas.x, canvas.y);
    // When the canvas is narrower than the client, the strip to its right gets the frame's own
    // background rather than m_frameBg.
    if (canvas.x < client.x) {
        dc.SetBrush(wxBrush(frame.GetBackgroundColour()));
        dc.DrawRectangle(canvas.x, axis.m_scrollY, client.x - canvas.x, client.y);
    }
    dc.SetPen(wxPen(frame.m_axisColour, 1, wxPENSTYLE_SOLID));
    dc.SetFont(frame.m_font);
    dc.SetTextForeground(frame.GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
}

} // namespace

AxisX::AxisX() = default;

bool AxisX::Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
{
    m_frame = frame;
    return scrlBase::Create(frame, id, pos, size, style);
}

std::vector<AxisX::Label> AxisX::Labels(wxDC& dc)
{
    std::vector<Label> labels;
    if (!m_frame)
        return labels;
    PlotFrame& f = *m_frame;
    if (f.m_plotW <= 1 || !f.m_fixedXGrid)
        return labels;
    dc.SetFont(f.m_font);
    const XMapping xm = f.GetXMapping();
    const int cw = GetClientSize().x;
    // Gives the first and last grid step indices whose positions fall in the visible canvas
    // columns scrollX through scrollX + cw - 1.
    const GridSteps steps = GridStepsBetween(xm, f.m_xGridStep, m_scrollX, m_scrollX + cw - 1);
    std::vector<AxisLabel> places;
    std::vector<long long> values;
    wxString text;
    for (long long k = steps.first; k <= steps.last; ++k) {
        // Step k sits at iMin + k * step; with iMin 0 and step 3600, k = 2 gives 7200.
        const int v = static_cast<int>(xm.iMin + k * f.m_xGridStep);
        // A value the formatter refuses gets no label and leaves a hole in values, which the
        // regularity test below then detects.
        if (!f.FormatXLabel(v, text))
            continue;
        const wxSize size = dc.GetTextExtent(text);
        // Each place holds the label's pixel, its width, and whether it sits at an end of the
        // range, so the placer can move it inward.
        places.push_back({xm.PixelInRange(v), size.x, v == xm.iMin || v == xm.iMax});
        labels.push_back({text, wxRect(0, m_scrollY + 2, size.x, size.y)});
        values.push_back(v);
    }
    // The labels the frame gives come at a regular step, its base; shown
    // greedily, a label left out here and there would make the axis read
    // 00 02 03 05. Labels at the ends of the day and at the window's edges
    // are moved in, not cut by the strip.
    const int gap = dc.GetTextExtent(" ").x;
    // Values 0, 3600, 7200 give base 3600 and count as regular; 0, 7200, 10800 do not, and fall
    // back to PlaceAxisLabels.
    const long long base = values.size() >= 2 ? values[1] - values[0] : 0;
    bool regular = base > 0;
    for (std::size_t i = 2; regular && i < values.size(); ++i)
        regular = values[i] - values[i - 1] == base;
    std::vector<int> lefts;
    if (regular) {
        const long long span = static_cast<long long>(xm.iMax) - xm.iMin;
        // counts[i] is the grid index of each label counted from iMin, so the placer can keep
        // every n-th label.
        const long long phase = (values.front() - xm.iMin) % base;
        std::vector<long long> counts;
        for (long long v : values)
            counts.push_back((v - xm.iMin - phase) / base);
        // Pixels per base step: plotW 1000, base 3600 and span 86400 give about 41.7.
        const double stepPixels = span > 0 ? static_cast<double>(xm.plotW) * base / span : 0.0;
        const bool scrolls = GetVirtualSize().x > cw;
        lefts = PlaceRegularAxisLabels(places, counts, stepPixels, (span - phase) / base, scrolls, m_scrollX,
                                       m_scrollX + cw, gap)
                    .lefts;
    } else {
        lefts = PlaceAxisLabels(places, m_scrollX, m_scrollX + cw, gap);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // lefts has one entry per place; a label marked LABEL_LEFT_OUT is dropped and the kept
        // ones close up in their original order.
        if (lefts[i] == LABEL_LEFT_OUT)
            continue;
        labels[kept] = std::move(labels[i]);
        labels[kept].rect.x = lefts[i];
        ++kept;
    }
    labels.resize(kept);
    return labels;
}

void AxisX::Draw(wxDC& dc)
{
    if (!m_frame)
        return;
    FillStrip(*this, *m_frame, dc);
    // Labels are measured and placed again on every draw, so they always match the current zoom
    // and scroll.
    for (const Label& label : Labels(dc))
        dc.DrawText(label.text, label.rect.GetPosition());
}

void AxisX::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    PrepareDC(dc);
    Draw(dc);
}

void AxisX::OnLeftDown(wxMouseEvent&)
{
    if (m_frame)
        m_frame->FocusView(true);
}

void AxisX::OnSetFocus(wxFocusEvent&)
{
    if (m_frame)
        m_frame->FocusView(true);
}

AxisY::AxisY() = default;

bool AxisY::Create(PlotFrame* frame, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
{
    m_frame = frame;
    return scrlBase::Create(frame, id, pos, size, style);
}

void AxisY::Draw(wxDC& dc)
{
    if (!m_frame)
        return;
    PlotFrame& f = *m_frame;
    FillStrip(*this, f, dc);
    if (f.m_plotH <= 1)
        return;
    wxCoord w = 0, h = 0, descent = 0;
    dc.GetTextExtent("123", &w, &h, &descent);
    // The thinning factor comes from the tick count, the plot height and the room one label needs
    // (its height plus descent plus 1 pixel).
    const int skip =
        TickSkip(static_cast<int>(f.m_yRange.m_labelTics.GetCount()), f.m_plotH, h + descent + 1);
    const YMapping ym = f.GetYMapping();
    const wxSize client = GetClientSize();
    const int canvasW = GetVirtualSize().x;
    for (const Tic* tic : ChooseTicks(f.m_yRange.m_labelTics, ym.fMin, ym.fMax, skip)) {
        const int y = ym.ToPixel(static_cast<float>(tic->m_value));
        // Ticks that map below the visible bottom of the strip are skipped.
        if (y >= client.y + m_scrollY)
            continue;
        const wxSize t = dc.GetTextExtent(tic->m_label);
        // Each label is right-aligned 5 pixels in from the canvas's right edge and centred
        // vertically on its tick.
        dc.DrawText(tic->m_label, canvasW - t.x - 5, y - t.y / 2);
    }
}

void AxisY::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    PrepareDC(dc);
    Draw(dc);
}

void AxisY::OnLeftDown(wxMouseEvent&)
{
    if (m_frame)
        m_frame->FocusView(true);
}

void AxisY::OnSetFocus(wxFocusEvent&)
{
    if (m_frame)
        m_frame->FocusView(true);
}
