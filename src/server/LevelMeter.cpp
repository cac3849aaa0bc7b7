#include "server/LevelMeter.h"

#include "core/TypeColours.h"
#include "logfile/DataLogFile.h"
#include "server/LevelScale.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace
{

constexpr int PAD = 6;
constexpr int GAP = 4;
constexpr int MIN_BAR_HEIGHT = 12;
constexpr int TICK_LENGTH = 4;
// Levels at or below this are the recorder's "no reading yet".
constexpr float NO_LEVEL = -199.0f;

const wxColour TEXT_COLOUR(220, 220, 220);
const wxColour DIM_TEXT_COLOUR(150, 150, 150);
const wxColour GRID_COLOUR(85, 85, 85);

wxString ValueText(float level)
{
    return level <= NO_LEVEL ? wxString("--") : wxString::Format("%.1f", level);
}

} // namespace

const wxColour LevelMeter::BACKGROUND(32, 32, 32);
const wxColour LevelMeter::TRACK(58, 58, 58);

wxIMPLEMENT_DYNAMIC_CLASS(LevelMeter, wxControl);

wxBEGIN_EVENT_TABLE(LevelMeter, wxControl)
    EVT_PAINT(LevelMeter::OnPaint)
wxEND_EVENT_TABLE()

LevelMeter::LevelMeter(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, pos, size, style);
}

bool LevelMeter::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    // Every pixel is painted by OnPaint through a buffer: no erase, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxControl::Create(parent, id, pos, size, style, wxDefaultValidator))
        return false;
    SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    m_captionFont = GetFont().Bold();
    int width = 0;
    GetTextExtent("LOUDNESS", &width, &m_textHeight);
    m_labelWidth = width + 2 * GAP;
    GetTextExtent("-199.9", &width, nullptr);
    m_valueWidth = width + 2 * GAP;
    InvalidateBestSize();
    return true;
}

bool LevelMeter::SetClient(const wxString& name, const std::vector<TypeLevel>& levels)
{
    const auto same = [](const TypeLevel& a, const TypeLevel& b) { return a.type == b.type && a.level == b.level; };
    if (name == m_name && std::equal(levels.begin(), levels.end(), m_levels.begin(), m_levels.end(), same))
        return false;
    const bool rowsChanged = RowCount() != std::max<int>(1, int(levels.size()));
    m_name = name;
    m_levels = levels;
    if (rowsChanged)
        InvalidateBestSize();
    if (GetHandle())
        Refresh();
    return true;
}

int LevelMeter::RowCount() const
{
    return std::max<int>(1, int(m_levels.size()));
}

wxSize LevelMeter::DoGetBestSize() const
{
    const int bar = std::max(MIN_BAR_HEIGHT, m_textHeight);
    const int height = PAD + m_textHeight + GAP + RowCount() * (bar + GAP) + TICK_LENGTH + m_textHeight + PAD;
    return wxSize(m_labelWidth + 260 + m_valueWidth + 2 * PAD, height);
}

wxRect LevelMeter::BarRect(const wxRect& rect, int row) const
{
    const int bar = std::max(MIN_BAR_HEIGHT, m_textHeight);
    const int left = rect.x + PAD + m_labelWidth;
    const int width = std::max(0, rect.width - 2 * PAD - m_labelWidth - m_valueWidth);
    return wxRect(left, rect.y + PAD + m_textHeight + GAP + row * (bar + GAP), width, bar);
}

wxColour LevelMeter::TypeColour(int type)
{
    // The viewer's curve colours, so that a type looks the same live and later.
    if (type < 0 || type >= TYPE_COLOUR_COUNT)
        return TEXT_COLOUR;
    const TypeRgb& rgb = DEFAULT_TYPE_COLOURS[type];
    return wxColour(rgb.red, rgb.green, rgb.blue);
}

void LevelMeter::OnPaint(wxPaintEvent& /*event*/)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, wxRect(GetClientSize()));
}

void LevelMeter::Draw(wxDC& dc, const wxRect& rect) const
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(BACKGROUND));
    dc.DrawRectangle(rect);

    dc.SetFont(m_captionFont);
    dc.SetTextForeground(TEXT_COLOUR);
    dc.DrawText(m_name, rect.x + PAD, rect.y + PAD);
    dc.SetFont(GetFont());

    const std::vector<int> ticks = LevelTicks();
    const wxRect first = BarRect(rect, 0);
    auto tickX = [&](int db) { return first.x + LevelBarLength(db, first.width); };

    for (int row = 0; row < RowCount(); ++row)
    {
        const wxRect bar = BarRect(rect, row);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(TRACK));
        dc.DrawRectangle(bar);
        const int textY = bar.y + (bar.height - m_textHeight) / 2;
        if (m_levels.empty())
        {
            dc.SetTextForeground(DIM_TEXT_COLOUR);
            dc.DrawText(_("no readings yet"), bar.x + GAP, textY);
            break;
        }
        const TypeLevel& level = m_levels[std::size_t(row)];
        dc.SetBrush(wxBrush(TypeColour(level.type)));
        dc.DrawRectangle(bar.x, bar.y, LevelBarLength(level.level, bar.width), bar.height);
        // Faint lines at the ticks over the whole track help read a level.
        dc.SetPen(wxPen(GRID_COLOUR));
        for (int db : ticks)
            if (db > METER_MIN_DB && db < METER_MAX_DB && tickX(db) >= bar.x + LevelBarLength(level.level, bar.width))
                dc.DrawLine(tickX(db), bar.y, tickX(db), bar.GetBottom() + 1);

        dc.SetTextForeground(DIM_TEXT_COLOUR);
        dc.DrawText(LogTypeName(std::uint8_t(level.type)), rect.x + PAD, textY);
        dc.SetTextForeground(TEXT_COLOUR);
        const wxString value = ValueText(level.level);
        const int valueWidth = dc.GetTextExtent(value).x;
        dc.DrawText(value, bar.GetRight() + 1 + m_valueWidth - GAP - valueWidth, textY);
    }

    // The scale under the last bar.
    const wxRect last = BarRect(rect, RowCount() - 1);
    const int scaleY = last.GetBottom() + 1 + GAP / 2;
    dc.SetPen(wxPen(DIM_TEXT_COLOUR));
    dc.SetTextForeground(DIM_TEXT_COLOUR);
    for (int db : ticks)
    {
        const int x = tickX(db);
        dc.DrawLine(x, scaleY, x, scaleY + TICK_LENGTH);
        const wxString label = wxString::Format("%d", db);
        dc.DrawText(label, x - dc.GetTextExtent(label).x / 2, scaleY + TICK_LENGTH);
    }
}
