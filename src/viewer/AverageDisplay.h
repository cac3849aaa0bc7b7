#pragma once
// The column of range figures beside each loudness plot: blocks of labelled
// values that the average computation fills in. It computes nothing itself.

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/control.h>
#include <wx/font.h>

#include <memory>
#include <vector>

class wxDC;
class wxPaintEvent;

// A line with this value shows "---" instead of a number.
constexpr float NO_VALUE = 12345678.0f;

// The numbers are what the loader and the average computation pass; 3 and 4
// are not used.
enum AvItemKind
{
    TpMax = 0,
    QppmMax = 1,
    ItuNoGate = 2,
    Irt = 5,
    RangeTimes = 6,
};

constexpr int AV_MAX_LINES = 8;
// Font steps a display too short for its lines takes, one point each.
constexpr int AV_FONT_STEPS = 4;
constexpr int AV_MAX_COLUMNS = 3;

// One block of the display: one or three lines of label, value and unit.
class AvListItem : public wxObject
{
public:
    AvListItem() = default;
    // A new item of a kind as the display adds it; showAsLUFS picks the unit of
    // the EBU-I line.
    AvListItem(int kind, bool showAsLUFS);

    wxColour colour;
    wxString label[AV_MAX_LINES];
    // The value text for RangeTimes, the unit after the value for every other kind.
    wxString text[AV_MAX_LINES];
    float value[AV_MAX_LINES] = {};
    int kind = 0;
    int lineCount = 1;
};

using avList = std::vector<std::unique_ptr<AvListItem>>;

// The bold text shown on a line: the time text of a RangeTimes item, "---" for
// NO_VALUE, otherwise the value with one decimal.
wxString AvValueText(const AvListItem& item, int line);
// The unit drawn after the value; RangeTimes lines have none.
wxString AvUnitText(const AvListItem& item, int line);

class AverageDisplay : public wxControl
{
public:
    AverageDisplay();
    AverageDisplay(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, const wxArrayString& items = wxArrayString(),
                   long style = 0);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, const wxArrayString& items = wxArrayString(),
                long style = 0);

    int AddItem(int kind);
    void ClearItems();
    void SetValue(int kind, float value, int line);
    void SetText(int kind, const wxString& text, int line);
    // The small label above a line's value.
    void SetLineLabel(int kind, const wxString& label, int line);

    // Copies the LU/LUFS setting and gives an ItuNoGate item already shown the
    // matching unit, so a changed setting shows without rebuilding the items.
    void SetShowAsLUFS(bool showAsLUFS);

    size_t GetItemCount() const { return m_items.size(); }
    const AvListItem& GetItem(size_t n) const { return *m_items[n]; }
    int GetLineHeight() const { return m_lineHeight; }

    // How the lines go into a client area of the given height: the smallest
    // font step, then the fewest columns, with which every block shows whole.
    struct Fit
    {
        int step = 0;
        int columns = 1;
        int lineHeight = 0;
    };
    Fit FitTo(int height) const;
    // The width of one column: the client width the display was made with.
    int GetColumnWidth() const { return m_columnWidth; }

    // Paints the whole control into dc over rect; the paint handler and the
    // tests both draw through it.
    void Draw(wxDC& dc, const wxRect& rect) const;

    virtual void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const;
    virtual int OnMeasureItem(size_t n) const;
    virtual void OnDrawSeparator(wxDC& dc, const wxRect& rect, size_t n) const;
    virtual void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const;

    // Read when an ItuNoGate item is added.
    bool m_showAsLUFS = false;

protected:
    wxSize DoGetBestSize() const override;

private:
    void Init();
    AvListItem* FindItem(int kind);
    void Changed();

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);
    // Asks the sizer for the columns the current height needs.
    void UpdateWidth();
    void DrawItemWith(wxDC& dc, const wxRect& rect, size_t n, int step, int lineHeight) const;

    avList m_items;
    wxColour m_labelColour;
    int m_lineHeight = 0;
    wxFont m_labelFont;
    wxFont m_valueFont;
    // Per font step; step 0 is the fonts and line height above.
    wxFont m_labelFonts[AV_FONT_STEPS];
    wxFont m_valueFonts[AV_FONT_STEPS];
    int m_lineHeights[AV_FONT_STEPS] = {};
    int m_columnWidth = 0;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(AverageDisplay);
    wxDECLARE_EVENT_TABLE();
};
