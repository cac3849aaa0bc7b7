/*
 * Draws a black panel of blocks, each showing one kind of loudness reading as lines of label,
 * coloured bold value and unit. Create measures the line height for each font step once. FitTo
 * then picks, for a height, the fewest columns and then the largest type at which every block fits
 * whole, and Draw lays the blocks out by that fit. Every setter goes through Changed, which
 * recomputes the wanted width and repaints. Blocks are found by kind, so a setter for a kind never
 * added does nothing.
 */
#include "viewer/AverageDisplay.h"

#include <wx/dcbuffer.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

const wxColour LABEL_COLOUR(255, 255, 232);
const wxColour SEPARATOR_COLOUR(192, 192, 192);
const wxColour UNKNOWN_KIND_COLOUR(255, 255, 255);

// The unit of the EBU-I line, which SetShowAsLUFS also rewrites on existing blocks.
wxString EbuUnit(bool showAsLUFS)
{
    return showAsLUFS ? " LUFS" : " LU";
}

} // namespace

// Sets labels, units and colour by kind. A kind not listed below keeps the default line count and
// is drawn white.
AvListItem::AvListItem(int itemKind, bool showAsLUFS)
    : kind(itemKind)
{
    switch (kind)
    {
    case TpMax:
        label[0] = _("TP max");
        text[0] = " dbFS";
        colour.Set(255, 0, 0);
        break;
    case QppmMax:
        label[0] = _("QPPM max");
        text[0] = " dbFS";
        colour.Set(255, 255, 0);
        break;
    case ItuNoGate:
        label[0] = _("ITU (no gate)");
        label[1] = _("EBU-I");
        label[2] = _("LRA");
        text[0] = " LKFS";
        text[1] = EbuUnit(showAsLUFS);
        text[2] = " LU";
        colour.Set(0, 255, 255);
        lineCount = 3;
        break;
    case Irt:
        label[0] = _("IRT");
        text[0] = " dbFS";
        colour.Set(0, 255, 255);
        break;
    case RangeTimes:
        label[0] = _("Start:");
        label[1] = _("End:");
        label[2] = _("Length:");
        // Range times keep their text in the text slot. AvValueText shows that text instead of a
        // number, and AvUnitText shows no unit for this kind.
        text[0] = text[1] = text[2] = "--:--:--";
        colour.Set(0, 192, 0);
        lineCount = 3;
        break;
    default:
        // Not a kind anyone adds; an empty block that still draws safely.
        colour = UNKNOWN_KIND_COLOUR;
        break;
    }
}

wxString AvValueText(const AvListItem& item, int line)
{
    if (item.kind == RangeTimes)
        return item.text[line];
    if (item.value[line] == NO_VALUE)
        return "---";
    // One decimal with a point, whatever locale GTK has set up.
    return wxString::FromCDouble(item.value[line], 1);
}

wxString AvUnitText(const AvListItem& item, int line)
{
    return item.kind == RangeTimes ? wxString() : item.text[line];
}

wxIMPLEMENT_DYNAMIC_CLASS(AverageDisplay, wxControl);

wxBEGIN_EVENT_TABLE(AverageDisplay, wxControl)
    EVT_PAINT(AverageDisplay::OnPaint)
    EVT_SIZE(AverageDisplay::OnSize)
    EVT_ERASE_BACKGROUND(AverageDisplay::OnEraseBackground)
wxEND_EVENT_TABLE()

AverageDisplay::AverageDisplay()
{
    Init();
}

AverageDisplay::AverageDisplay(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, const wxArrayString& items, long style)
{
    Init();
    Create(parent, id, pos, size, items, style);
}

// The value font is the GUI font, bold and two points larger; for example, a 9 pt GUI font gives
// an 11 pt bold value.
void AverageDisplay::Init()
{
    m_labelFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    m_valueFont = m_labelFont;
    m_valueFont.SetWeight(wxFONTWEIGHT_BOLD);
    m_valueFont.SetPointSize(m_labelFont.GetPointSize() + 2);
    m_labelColour = LABEL_COLOUR;
    m_lineHeight = 0;
    m_showAsLUFS = false;
}

bool AverageDisplay::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                            const wxSize& size, const wxArrayString& /*items*/, long style)
{
    if (!wxControl::Create(parent, id, pos, size, style, wxDefaultValidator))
        return false;
    // The control paints its whole area itself. Together with the empty erase handler, this keeps
    // the buffered paint from flickering.
    SetBackgroundStyle(wxBG_STYLE_CUSTOM);

    // Measured once the window exists rather than in the paint handler, so that
    // painting only reads state and the layout is known before the first paint.
    int h = 0;
    int descent = 0;
    GetTextExtent("ABC", nullptr, &h, &descent, nullptr, &m_valueFont);
    // One line is a label above a value: twice the value font's height less its descent. For
    // example, a height of 18 with a descent of 4 gives 32.
    m_lineHeight = 2 * h - descent;
    // Smaller steps set the label just above the value.
    for (int step = 0; step < AV_FONT_STEPS; ++step)
    {
        m_labelFonts[step] = m_labelFont;
        m_valueFonts[step] = m_valueFont;
        if (step == 0)
        {
            m_lineHeights[0] = m_lineHeight;
            continue;
        }
        // Step s lowers the value font by s points and the label font by (s+1)/2, neither below 6
        // pt. For example, step 3 turns an 11 pt value and a 9 pt label into 8 pt and 7 pt.
        m_labelFonts[step].SetPointSize(std::max(6, m_labelFont.GetPointSize() - (step + 1) / 2));
        m_valueFonts[step].SetPointSize(std::max(6, m_valueFont.GetPointSize() - step));
        // The minimum with the previous step keeps the line height from growing as the fonts
        // shrink, so each step holds at least as many lines as the one before.
        int lh = 0, vh = 0, vd = 0;
        GetTextExtent("ABC", nullptr, &lh, nullptr, nullptr, &m_labelFonts[step]);
        GetTextExtent("ABC", nullptr, &vh, &vd, nullptr, &m_valueFonts[step]);
        // Room under the unit for the block's separator.
        m_lineHeights[step] = std::min(m_lineHeights[step - 1], lh + vh - vd + 2);
    }
    // The width the control has when created becomes the width of one column; UpdateWidth and Draw
    // multiply it by the column count.
    m_columnWidth = std::max(1, GetClientSize().x);
    return true;
}

AverageDisplay::Fit AverageDisplay::FitTo(int height) const
{
    Fit fit;
    fit.lineHeight = m_lineHeight;
    // A display whose line height was never measured returns at once with a zero line height.
    if (m_lineHeight <= 0)
        return fit;
    // Columns are tried before font steps, so one column at smaller type wins over two columns at
    // full size.
    for (int columns = 1; columns <= AV_MAX_COLUMNS; ++columns)
    {
        for (int step = 0; step < AV_FONT_STEPS; ++step)
        {
            fit.step = step;
            fit.columns = columns;
            fit.lineHeight = m_lineHeights[step];
            // Blocks stay whole: a block that does not fit below goes on top of the next column.
            const int capacity = height / m_lineHeights[step];
            int used = 0;
            int column = 1;
            bool fits = true;
            for (const auto& item : m_items)
            {
                // A block taller than a whole column cannot fit at this step, however many columns
                // there are.
                if (item->lineCount > capacity)
                {
                    fits = false;
                    break;
                }
                if (used + item->lineCount > capacity)
                {
                    ++column;
                    used = 0;
                }
                used += item->lineCount;
            }
            if (fits && column <= columns)
                return fit;
        }
    }
    // Nothing fits: the smallest type in the most columns, the rest cut off.
    return fit;
}

void AverageDisplay::OnSize(wxSizeEvent& event)
{
    event.Skip();
    UpdateWidth();
    Refresh();
}

void AverageDisplay::UpdateWidth()
{
    // Only a display that a sizer places can ask for room.
    if (!GetHandle() || !GetContainingSizer() || m_columnWidth <= 0)
        return;
    // The frame border is added so that the minimum size leaves the client area the columns need.
    const int border = GetSize().x - GetClientSize().x;
    const int wanted = FitTo(GetClientSize().y).columns * m_columnWidth + border;
    // An unchanged width returns early, so repeated size events do not keep scheduling layouts.
    if (wanted == GetMinSize().x)
        return;
    SetMinSize(wxSize(wanted, GetMinSize().y));
    // The height a plot row gets does not depend on this width: no loop.
    CallAfter([this] {
        if (GetParent())
            GetParent()->Layout();
    });
}

void AverageDisplay::Changed()
{
    // A display built with the default constructor has no window to repaint yet.
    if (GetHandle())
    {
        UpdateWidth();
        Refresh();
    }
}

int AverageDisplay::AddItem(int kind)
{
    // Each new block takes the unit setting in force at the time it is added.
    m_items.push_back(std::make_unique<AvListItem>(kind, m_showAsLUFS));
    Changed();
    return static_cast<int>(m_items.size()) - 1;
}

void AverageDisplay::ClearItems()
{
    m_items.clear();
    Changed();
}

AvListItem* AverageDisplay::FindItem(int kind)
{
    // The first block of that kind. A later duplicate is never reached by the setters.
    for (auto& item : m_items)
        if (item->kind == kind)
            return item.get();
    return nullptr;
}

void AverageDisplay::SetValue(int kind, float value, int line)
{
    // A line outside the item's arrays is refused with a debug message, and nothing changes.
    wxCHECK_RET(line >= 0 && line < AV_MAX_LINES, "line out of range");
    if (AvListItem* item = FindItem(kind))
    {
        item->value[line] = value;
        Changed();
    }
}

void AverageDisplay::SetText(int kind, const wxString& text, int line)
{
    wxCHECK_RET(line >= 0 && line < AV_MAX_LINES, "line out of range");
    if (AvListItem* item = FindItem(kind))
    {
        item->text[line] = text;
        Changed();
    }
}

void AverageDisplay::SetLineLabel(int kind, const wxString& label, int line)
{
    wxCHECK_RET(line >= 0 && line < AV_MAX_LINES, "line out of range");
    AvListItem* item = FindItem(kind);
    // Repaints only when the label actually differs, unlike SetValue and SetText.
    if (item && item->label[line] != label)
    {
        item->label[line] = label;
        Changed();
    }
}

void AverageDisplay::SetShowAsLUFS(bool showAsLUFS)
{
    m_showAsLUFS = showAsLUFS;
    // Existing EBU-I blocks get the new unit at once; later ones get it through m_showAsLUFS in
    // AddItem.
    for (auto& item : m_items)
        if (item->kind == ItuNoGate)
            item->text[1] = EbuUnit(showAsLUFS);
    Changed();
}

wxSize AverageDisplay::DoGetBestSize() const
{
    // A fixed preferred size; the minimum width set by UpdateWidth is what widens the control in
    // its sizer.
    return wxSize(70, 100);
}

void AverageDisplay::OnEraseBackground(wxEraseEvent& /*event*/)
{
    // Every pixel is painted in OnPaint; erasing first would only flicker.
}

void AverageDisplay::OnPaint(wxPaintEvent& /*event*/)
{
    wxBufferedPaintDC dc(this);
    Draw(dc, wxRect(GetClientAreaOrigin(), GetClientSize()));
}

void AverageDisplay::Draw(wxDC& dc, const wxRect& rect) const
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(rect);

    const Fit fit = FitTo(rect.height);
    // At full type in one column, each block is drawn at the base line height through
    // OnMeasureItem and OnDrawItem.
    if (fit.step == 0 && fit.columns == 1)
    {
        wxRect itemRect(rect.x, rect.y, rect.width, 0);
        for (size_t n = 0; n < m_items.size(); ++n)
        {
            itemRect.height = OnMeasureItem(n);
            OnDrawSeparator(dc, itemRect, n);
            OnDrawItem(dc, itemRect, n);
            itemRect.y += itemRect.height;
        }
        return;
    }
    // Columns as wide as the display was made, as many as the width holds.
    const int columnWidth = m_columnWidth > 0 ? m_columnWidth : rect.width;
    // The fit's columns are capped by how many whole columns the width holds, with at least one.
    // For example, a width of 150 with 70-pixel columns allows 2.
    const int columns = std::max(1, std::min(fit.columns, rect.width / std::max(1, columnWidth)));
    const int capacity = std::max(1, rect.height / fit.lineHeight);
    int column = 0;
    int used = 0;
    for (size_t n = 0; n < m_items.size(); ++n)
    {
        const int lines = m_items[n]->lineCount;
        // A block moves on only when the current column already holds something and the block
        // would overflow it. The last column takes every remaining block, running past the bottom
        // if it must.
        if (used > 0 && used + lines > capacity && column + 1 < columns)
        {
            ++column;
            used = 0;
        }
        const int x = rect.x + column * columnWidth;
        const int width = column + 1 == columns ? rect.GetRight() + 1 - x : columnWidth;
        const wxRect itemRect(x, rect.y + used * fit.lineHeight, width, lines * fit.lineHeight);
        OnDrawSeparator(dc, itemRect, n);
        DrawItemWith(dc, itemRect, n, fit.step, fit.lineHeight);
        used += lines;
    }
}

int AverageDisplay::OnMeasureItem(size_t n) const
{
    return m_lineHeight * m_items[n]->lineCount;
}

void AverageDisplay::OnDrawSeparator(wxDC& dc, const wxRect& rect, size_t /*n*/) const
{
    dc.SetPen(wxPen(SEPARATOR_COLOUR, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const int y = rect.y + rect.height - 1;
    dc.DrawLine(rect.x, y, rect.x + rect.width, y);
}

void AverageDisplay::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const
{
    DrawItemWith(dc, rect, n, 0, m_lineHeight);
}

void AverageDisplay::DrawItemWith(wxDC& dc, const wxRect& rect, size_t n, int step, int lineHeight) const
{
    // Font steps that Create never set up, as on a display built with the default constructor,
    // fall back to the base fonts.
    const wxFont& labelFont = m_labelFonts[step].IsOk() ? m_labelFonts[step] : m_labelFont;
    const wxFont& valueFont = m_valueFonts[step].IsOk() ? m_valueFonts[step] : m_valueFont;
    const AvListItem& item = *m_items[n];
    dc.SetTextBackground(*wxBLACK);
    const int x = rect.x + 4;
    for (int i = 0; i < item.lineCount; ++i)
    {
        const int top = rect.y + i * lineHeight;

        dc.SetTextForeground(m_labelColour);
        dc.SetFont(labelFont);
        dc.DrawText(item.label[i], x, top);
        const int labelHeight = dc.GetTextExtent(item.label[i]).y;

        const wxString valueText = AvValueText(item, i);
        dc.SetFont(valueFont);
        dc.SetTextForeground(item.colour);
        // The value starts one pixel above the label's bottom, so the label and its value sit
        // close together.
        dc.DrawText(valueText, x, top + labelHeight - 1);
        const wxSize valueSize = dc.GetTextExtent(valueText);

        const wxString unit = AvUnitText(item, i);
        if (!unit.empty())
        {
            // Bottom of the unit level with the bottom of the larger value.
            dc.SetTextForeground(m_labelColour);
            dc.SetFont(labelFont);
            dc.DrawText(unit, x + valueSize.x, top + valueSize.y - 2);
        }
    }
}

void AverageDisplay::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t /*n*/) const
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(rect);
}
