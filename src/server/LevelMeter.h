#pragma once
// A client's live levels: one horizontal bar per log type on a -60 to 0 dB
// scale, in the type's curve colour, under the client's name; the value with
// its unit, a peak hold, an over mark for levels above 0 dB, the target line
// on the loudness bars, and the colour of the client's alarm. Setters change
// the state and repaint; painting only reads it.

#include "recorder/MeterSession.h"

#include <wx/control.h>

#include <vector>

class wxDC;
class wxPaintEvent;

class LevelMeter : public wxControl
{
public:
    LevelMeter() = default;
    LevelMeter(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxBORDER_NONE);

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxBORDER_NONE);

    // Repaints only when something shown changed; true then. `nowMs` (any
    // steady clock in ms) times the peak hold; without it, the wall clock.
    bool SetClient(const wxString& name, const std::vector<TypeLevel>& levels);
    bool SetClient(const wxString& name, const std::vector<TypeLevel>& levels, long long nowMs);
    // The loudness target drawn on the loudness bars, LUFS.
    void SetTarget(double lufs);
    // The alarm's colour around the meter; wxNullColour: no alarm.
    void SetAlarmColour(const wxColour& colour);
    const wxColour& GetAlarmColour() const { return m_alarm; }
    // The held peak of row `row`, and whether it is over 0 dB.
    float GetHold(std::size_t row) const { return row < m_hold.size() ? m_hold[row] : -200.0f; }
    bool IsOver(std::size_t row) const { return GetHold(row) > 0.0f; }
    // Where the over mark of row `row` is drawn inside `rect`.
    wxRect OverRect(const wxRect& rect, int row) const;
    // "+3.5 dBTP", "-23.0 LUFS", "--".
    static wxString LevelText(int type, float level);
    const wxString& GetClientName() const { return m_name; }
    const std::vector<TypeLevel>& GetLevels() const { return m_levels; }

    // The meter as it looks now, inside `rect`; the paint handler draws through this.
    void Draw(wxDC& dc, const wxRect& rect) const;
    // The full length of bar `row` when drawn inside `rect`.
    wxRect BarRect(const wxRect& rect, int row) const;

    static wxColour TypeColour(int type);
    static constexpr long long PEAK_HOLD_MS = 2000;
    static const wxColour OVER;
    static const wxColour TARGET;
    static const wxColour BACKGROUND;
    static const wxColour TRACK;

protected:
    wxSize DoGetBestSize() const override;

private:
    int RowCount() const;
    void OnPaint(wxPaintEvent& event);

    wxString m_name;
    std::vector<TypeLevel> m_levels;
    std::vector<float> m_hold;
    std::vector<long long> m_holdAt;
    double m_target = -23.0;
    wxColour m_alarm;
    // Measured once at Create, so that painting only reads.
    wxFont m_captionFont;
    int m_textHeight = 14;
    int m_labelWidth = 70;
    int m_valueWidth = 40;
    int m_overWidth = 30;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(LevelMeter);
    wxDECLARE_EVENT_TABLE();
};
