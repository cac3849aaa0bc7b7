#pragma once
// A client's live levels: one horizontal bar per log type on a -60 to 0 dB
// scale, in the type's curve colour, under the client's name. Setters change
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

    // Repaints only when something shown changed; true then.
    bool SetClient(const wxString& name, const std::vector<TypeLevel>& levels);
    const wxString& GetClientName() const { return m_name; }
    const std::vector<TypeLevel>& GetLevels() const { return m_levels; }

    // The meter as it looks now, inside `rect`; the paint handler draws through this.
    void Draw(wxDC& dc, const wxRect& rect) const;
    // The full length of bar `row` when drawn inside `rect`.
    wxRect BarRect(const wxRect& rect, int row) const;

    static wxColour TypeColour(int type);
    static const wxColour BACKGROUND;
    static const wxColour TRACK;

protected:
    wxSize DoGetBestSize() const override;

private:
    int RowCount() const;
    void OnPaint(wxPaintEvent& event);

    wxString m_name;
    std::vector<TypeLevel> m_levels;
    // Measured once at Create, so that painting only reads.
    wxFont m_captionFont;
    int m_textHeight = 14;
    int m_labelWidth = 70;
    int m_valueWidth = 40;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(LevelMeter);
    wxDECLARE_EVENT_TABLE();
};
