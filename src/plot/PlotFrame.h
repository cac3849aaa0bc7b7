#pragma once
// The complete plot: title strip with a clickable legend, the data view, two
// axis strips, scroll bars and zoom buttons, kept in step. Owns the curves
// and the axis descriptions and maps values to pixels for its children.

#include "plot/PlotData.h"
#include "plot/PlotMath.h"

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/pen.h>

#include <vector>

class AxisX;
class AxisY;
class PlotView;
class tbxButton;
class wxScrollBar;
class wxScrollEvent;

class PlotFrame : public wxPanel
{
public:
    PlotFrame();
    PlotFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    ~PlotFrame() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);

    // The arrays stay the caller's; they must outlive the curve. No repaint.
    Curve* AddCurve(int count, int* xValues, float* yValues, const wxString& name,
                    const wxColour& colour, int xScale, int pointCount, int group);
    void RemoveCurve(Curve* curve);
    void ClearCurves();

    void SetXRange(int min, int max);
    void SetYRange(float min, float max, bool log);
    void AddYLabel(float value, const wxString& label);
    void ClearYLabels();

    int XToPixel(int x, bool& ok) const;
    int YToPixel(float y, bool& ok) const;
    XMapping GetXMapping() const;
    YMapping GetYMapping() const;

    void UpdatePlotArea();
    void SetMaxZoom(double maxX, double maxY);
    void ResetZoom(bool refresh);
    void ShowXRange(int from, int to);
    void ScrollAll(int x, int y, bool refresh);
    void UpdateVirtualSizes();
    void FocusView(bool takeFocus);
    void SetAnchors(int x, int y);
    void RestoreAnchors();
    void UpdateScrollBars();
    void ShowZoomButtons();
    void ZoomInX();
    void ZoomOutX();
    void ZoomInY();
    void ZoomOutY();
    void ZoomAt(wxOrientation direction, bool refresh, double z);
    void ZoomKeepCentre(wxOrientation direction, double z);

    // Whether a label and a grid line belong at this horizontal value, and
    // the label. Default: every value, as "%d".
    virtual bool FormatXLabel(int value, wxString& text);
    // The legend menu's "Properties..." item. Default: nothing.
    virtual void OnCurveProperties(Curve* curve);
    // The pointer read-out. Default: empty.
    virtual wxString GetPointInfo(int xInPlot, int yCanvas);

    // What a size event of client size a x b does.
    void LayoutChildren(int a, int b);
    void LayoutLegend();
    // The title strip and legend, in client coordinates.
    void DrawTitle(wxDC& dc);
    // The frame as it shows now: title strip, legend, axes and data area
    // (the scroll bars and zoom buttons are left as background).
    wxBitmap RenderBitmap();
    // Toggles a curve from the legend: the whole group when it has one.
    void ToggleLegendEntry(Curve* curve);
    // The curve whose drawn legend entry contains pt, and its position in
    // the curve list.
    Curve* LegendCurveAt(const wxPoint& pt, int* position = nullptr) const;

    // Geometry.
    int m_leftMargin = 0;
    int m_titleHeight = 18;
    int m_rightMargin = 8;
    int m_bottomMargin = 12;
    int m_axisYWidth = 26;
    int m_axisXHeight = 11;
    int m_xMargin = 8;
    int m_yMargin = 5;
    int m_scrollBarSize = 13;
    int m_plotX = 0;
    int m_plotY = 0;
    int m_plotW = 0;
    int m_plotH = 0;

    // Children.
    AxisX* m_axisX = nullptr;
    AxisY* m_axisY = nullptr;
    PlotView* m_view = nullptr;
    wxScrollBar* m_hScroll = nullptr;
    wxScrollBar* m_vScroll = nullptr;
    tbxButton* m_zoomInX = nullptr;
    tbxButton* m_zoomOutX = nullptr;
    tbxButton* m_zoomInY = nullptr;
    tbxButton* m_zoomOutY = nullptr;

    // Data.
    CurveList m_curves;
    AxisRange m_xRange;
    AxisRange m_yRange;
    int m_pointCount = 0;
    wxString m_title;
    // A state tag left of the title, bold on a filled box; empty: none.
    wxString m_tagText;
    wxColour m_tagColour{220, 0, 0};
    wxColour m_tagTextColour{255, 255, 255};
    int m_rangeStart = 0;
    int m_rangeEnd = 0;
    int m_anchorX = 0;
    float m_anchorY = 0.0f;

    // Colours and font.
    wxColour m_frameBg;
    wxColour m_plotBg{222, 222, 222};
    wxColour m_axisColour{0, 0, 0};
    wxColour m_gridColour{176, 176, 176};
    wxColour m_textColour{0, 0, 0};
    wxColour m_refLineColour{255, 255, 255};
    wxColour m_hiliteColour{0, 255, 0};
    wxColour m_rangeColour{0, 0, 0};
    wxFont m_font;

    // Switches and numbers.
    bool m_splines = false;
    bool m_zoomVertical = false;
    bool m_dBValues = false;
    bool m_legendMenu = true;
    bool m_propertiesItem = false;
    bool m_fixedXGrid = false;
    int m_xGridStep = 2;
    bool m_pointerInfo = false;
    bool m_legendClick = true;
    float m_zoomStepFactor = 10.0f;
    bool m_refLine = false;
    float m_refLevel = 0.0f;
    wxPenStyle m_refLineStyle = wxPENSTYLE_DOT;
    bool m_hiliteGrid = true;
    float m_hiliteLevel = -9.0f;
    bool m_rangeMode = false;

    // Owner's marks: bands and lines behind the curves, spans of the
    // horizontal axis along the bottom. Change them, then Refresh().
    std::vector<LevelMark> m_levelMarks;
    std::vector<SpanMark> m_spanMarks;
    wxColour m_spanMarkColour{255, 0, 0};
    int m_spanMarkHeight = 6;
    int m_spanMarkMinWidth = 3;

protected:
    wxSize DoGetBestSize() const override { return wxSize(50, 150); }

private:
    // Canvas position of an anchored edge that lies in a margin; -1 when the
    // anchor is a value.
    int m_marginEdgeX = -1;
    int m_marginEdgeY = -1;

    void Init();
    FrameMargins Margins() const;

    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnHScroll(wxScrollEvent& event);
    void OnVScroll(wxScrollEvent& event);
    void OnZoomInX(wxCommandEvent& event);
    void OnZoomOutX(wxCommandEvent& event);
    void OnZoomInY(wxCommandEvent& event);
    void OnZoomOutY(wxCommandEvent& event);
    void OnLegendMenu(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(PlotFrame);
    wxDECLARE_EVENT_TABLE();
};
