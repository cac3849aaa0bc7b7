/*
 * Draws one client's levels as a custom wxWidgets control. SetClient, SetTarget and SetAlarmColour
 * store what is shown and call Refresh only when something changed and the native window exists.
 * OnPaint draws into a buffered DC through Draw, which reads only the stored state and the text
 * sizes measured once in Create. SetClient also keeps a peak hold for each row, with the time it
 * was set. DoGetBestSize grows with the row count, so a change in the number of rows invalidates
 * the best size; the bar geometry comes from BarRect and the mapping from dB to pixels from
 * LevelScale.
 */
#include "server/LevelMeter.h"

#include "core/TypeColours.h"
#include "logfile/DataLogFile.h"
#include "server/LevelScale.h"

#include <wx/dcbuffer.h>
#include <wx/time.h>
#include <wx/settings.h>

namespace
{

// Pixel spacing: PAD around the edges, GAP between rows and columns, MIN_BAR_HEIGHT so that a bar
// stays visible with a small font, and TICK_LENGTH for the scale's marks.
constexpr int PAD = 6;
constexpr int GAP = 4;
constexpr int MIN_BAR_HEIGHT = 12;
constexpr int TICK_LENGTH = 4;
// Levels at or below this are the recorder's "no reading yet".
constexpr float NO_LEVEL = -199.0f;

const wxColour TEXT_COLOUR(220, 220, 220);
const wxColour DIM_TEXT_COLOUR(150, 150, 150);
const wxColour GRID_COLOUR(85, 85, 85);

// Type 0 is shown in dBTP, 3 in dB, 4 in LUFS, and every other type in dBFS.
const char* Unit(int type)
{
    switch (type)
    {
    case 0: return "dBTP";
    case 3: return "dB";
    case 4: return "LUFS";
    default: return "dBFS";
    }
}

// Wall-clock milliseconds, for the SetClient overload that is given no clock.
long long WallMs()
{
    return wxGetUTCTimeMillis().GetValue();
}

} // namespace

const wxColour LevelMeter::BACKGROUND(32, 32, 32);
const wxColour LevelMeter::TRACK(58, 58, 58);
const wxColour LevelMeter::OVER(255, 40, 40);
const wxColour LevelMeter::TARGET(255, 255, 255);

wxString LevelMeter::LevelText(int type, float level)
{
    // Examples: -199.0 gives '--', -23 for type 4 gives '-23.0 LUFS', and 0.04 for type 0 gives
    // '+0.0 dBTP'.
    if (level <= NO_LEVEL)
        return "--";
    // The sign always: +0.5 and -0.5 must not be mistaken for each other.
    return wxString::Format("%+.1f %s", double(level), Unit(type));
}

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
    // Column widths come from sample texts: 'LOUDNESS' for the label column, '-199.9 dBTP' for the
    // value column and 'OVER' for the over mark, each with a GAP on either side. The measured
    // height is used for every text row.
    GetTextExtent("LOUDNESS", &width, &m_textHeight);
    m_labelWidth = width + 2 * GAP;
    GetTextExtent("-199.9 dBTP", &width, nullptr);
    m_valueWidth = width + 2 * GAP;
    GetTextExtent("OVER", &width, nullptr);
    m_overWidth = width + 2 * GAP;
    // The best size depends on these widths, so any cached size is dropped.
    InvalidateBestSize();
    return true;
}

bool LevelMeter::SetClient(const wxString& name, const std::vector<TypeLevel>& levels)
{
    return SetClient(name, levels, WallMs());
}

bool LevelMeter::SetClient(const wxString& name, const std::vector<TypeLevel>& levels, long long nowMs)
{
    const auto same = [](const TypeLevel& a, const TypeLevel& b) { return a.type == b.type && a.level == b.level; };
    // A new row count is always a change, even if the values match.
    bool holdChanged = m_hold.size() != levels.size();
    // New rows start with a hold of -200 set now, so a first level of -200 or above replaces it at
    // once.
    m_hold.resize(levels.size(), -200.0f);
    m_holdAt.resize(levels.size(), nowMs);
    // A level at or above the hold raises it; a lower level replaces it only once the hold is
    // PEAK_HOLD_MS old. Example: with a hold of -10 set at 0 ms, a level of -20 at 500 ms keeps
    // -10, and a level of -20 at 2000 ms replaces it and restarts the clock.
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i].level >= m_hold[i] || nowMs - m_holdAt[i] >= PEAK_HOLD_MS)
        {
            // Taking the same value again only restarts its time, which is not a visible change.
            holdChanged = holdChanged || levels[i].level != m_hold[i];
            m_hold[i] = levels[i].level;
            m_holdAt[i] = nowMs;
        }
    // Nothing shown changed: no repaint, and false tells the caller so.
    if (!holdChanged && name == m_name &&
        std::equal(levels.begin(), levels.end(), m_levels.begin(), m_levels.end(), same))
        return false;
    // RowCount still counts the old levels here, because m_levels is assigned below; an empty list
    // counts as one row, for the 'no readings yet' line.
    const bool rowsChanged = RowCount() != std::max<int>(1, int(levels.size()));
    m_name = name;
    m_levels = levels;
    if (rowsChanged)
        InvalidateBestSize();
    // Without a native window (default constructor, no Create yet), the state is stored but not
    // painted.
    if (GetHandle())
        Refresh();
    return true;
}

void LevelMeter::SetTarget(double lufs)
{
    if (lufs == m_target)
        return;
    m_target = lufs;
    if (GetHandle())
        Refresh();
}

void LevelMeter::SetAlarmColour(const wxColour& colour)
{
    // Two invalid colours count as equal, so clearing an alarm that is already clear does not
    // repaint.
    if (colour == m_alarm || (!colour.IsOk() && !m_alarm.IsOk()))
        return;
    m_alarm = colour;
    if (GetHandle())
        Refresh();
}

wxRect LevelMeter::OverRect(const wxRect& rect, int row) const
{
    const wxRect bar = BarRect(rect, row);
    // The over mark starts one GAP to the right of the bar and is m_overWidth - GAP wide, so that
    // it and the value column fill the row up to the right PAD.
    return wxRect(bar.GetRight() + 1 + GAP, bar.y, m_overWidth - GAP, bar.height);
}

int LevelMeter::RowCount() const
{
    return std::max<int>(1, int(m_levels.size()));
}

wxSize LevelMeter::DoGetBestSize() const
{
    // Example with the default text height of 14 and two rows: the bar is max(12, 14) = 14 high,
    // and the height is 6 + 14 + 4 + 2 * 18 + 4 + 14 + 6 = 84. The bar itself gets 260 pixels of
    // the width.
    const int bar = std::max(MIN_BAR_HEIGHT, m_textHeight);
    const int height = PAD + m_textHeight + GAP + RowCount() * (bar + GAP) + TICK_LENGTH + m_textHeight + PAD;
    return wxSize(m_labelWidth + 260 + m_overWidth + m_valueWidth + 2 * PAD, height);
}

wxRect LevelMeter::BarRect(const wxRect& rect, int row) const
{
    const int bar = std::max(MIN_BAR_HEIGHT, m_textHeight);
    const int left = rect.x + PAD + m_labelWidth;
    // The bar takes whatever width the label, over and value columns and the padding leave, and
    // never less than 0. The width does not depend on row, so every row's bar has the same x and
    // width.
    const int width = std::max(0, rect.width - 2 * PAD - m_labelWidth - m_overWidth - m_valueWidth);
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
    // An alarm: a frame and the caption in its colour.
    if (m_alarm.IsOk())
    {
        // A 3-pixel frame, inset by one pixel, drawn over the background only when an alarm colour
        // is set.
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(m_alarm, 3));
        dc.DrawRectangle(rect.x + 1, rect.y + 1, rect.width - 2, rect.height - 2);
    }

    dc.SetFont(m_captionFont);
    dc.SetTextForeground(m_alarm.IsOk() ? m_alarm : TEXT_COLOUR);
    dc.DrawText(m_name, rect.x + PAD, rect.y + PAD);
    dc.SetFont(GetFont());

    const std::vector<int> ticks = LevelTicks();
    const wxRect first = BarRect(rect, 0);
    // Ticks use the first bar's geometry; since all bars share x and width, the scale and the grid
    // lines line up across rows.
    auto tickX = [&](int db) { return first.x + LevelBarLength(db, first.width); };

    for (int row = 0; row < RowCount(); ++row)
    {
        const wxRect bar = BarRect(rect, row);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(TRACK));
        dc.DrawRectangle(bar);
        const int textY = bar.y + (bar.height - m_textHeight) / 2;
        // With no levels there is only one row. It holds the placeholder text, and the loop ends.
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
        // Only the inner ticks get a line, and only where the track is still unfilled, so the
        // lines never cross the coloured part.
        for (int db : ticks)
            if (db > METER_MIN_DB && db < METER_MAX_DB && tickX(db) >= bar.x + LevelBarLength(level.level, bar.width))
                dc.DrawLine(tickX(db), bar.y, tickX(db), bar.GetBottom() + 1);

        const bool loudness = level.type == 3 || level.type == 4;
        const float hold = m_hold[std::size_t(row)];
        // A fresh row's hold of -200, and any hold at or below the bottom of the scale, draws no
        // marker.
        if (hold > NO_LEVEL && hold > METER_MIN_DB)
        {
            // The held peak: a short bright line, not past the track's end.
            const int x = std::min(bar.x + LevelBarLength(hold, bar.width), bar.GetRight() - 1);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(TEXT_COLOUR));
            dc.DrawRectangle(x - 1, bar.y, 2, bar.height);
        }
        // The target line goes only on rows of types 3 and 4, and only when it lies strictly
        // inside the scale. It reaches 2 pixels above the bar and 3 below it.
        if (loudness && m_target > METER_MIN_DB && m_target < METER_MAX_DB)
        {
            const int x = bar.x + LevelBarLength(m_target, bar.width);
            dc.SetPen(wxPen(TARGET, 1, wxPENSTYLE_SHORT_DASH));
            dc.DrawLine(x, bar.y - 2, x, bar.GetBottom() + 3);
        }
        const wxRect over = OverRect(rect, row);
        // Loudness rows keep an empty box in the track colour, so the columns stay aligned. The
        // over state comes from the held peak, not the current level, so it stays lit while the
        // hold lasts.
        const bool isOver = !loudness && IsOver(std::size_t(row));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(isOver ? OVER : TRACK));
        dc.DrawRectangle(over);
        if (!loudness)
        {
            dc.SetTextForeground(isOver ? *wxWHITE : DIM_TEXT_COLOUR);
            const wxSize ts = dc.GetTextExtent("OVER");
            dc.DrawText("OVER", over.x + (over.width - ts.x) / 2, textY);
        }

        dc.SetTextForeground(DIM_TEXT_COLOUR);
        dc.DrawText(LogTypeName(std::uint8_t(level.type)), rect.x + PAD, textY);
        // The value turns red as soon as the current level is above 0 dB, whatever the hold.
        dc.SetTextForeground(!loudness && level.level > 0.0f ? OVER : TEXT_COLOUR);
        const wxString value = LevelText(level.type, level.level);
        const int valueWidth = dc.GetTextExtent(value).x;
        // Right-aligned inside the value column that follows the over box.
        dc.DrawText(value, over.GetRight() + 1 + m_valueWidth - valueWidth, textY);
    }

    // The scale under the last bar.
    const wxRect last = BarRect(rect, RowCount() - 1);
    // Half a GAP below the last bar; each label hangs under its tick mark, centred on it.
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
