#pragma once
// A button drawn entirely from a strip of six images; push, toggle or
// auto-repeat. Clicks reach the parent as queued TBXBUTTON_CLICKED events.

#include <wx/control.h>
#include <wx/imaglist.h>
#include <wx/region.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <optional>

// Command event: id = the button's id, object = the button, int = m_toggled.
wxDECLARE_EVENT(TBXBUTTON_CLICKED, wxCommandEvent);

#define EVT_TBXBUTTON(id, func) \
    wx__DECLARE_EVT1(TBXBUTTON_CLICKED, id, wxCommandEventHandler(func))

class tbxButton : public wxControl
{
public:
    tbxButton();
    tbxButton(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition);
    ~tbxButton() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition);

    // Replaces the strip with frameCount frames cut from a PNG held in memory.
    // Pixels of exact magenta (or transparent ones, if the PNG has alpha) are
    // see-through and outside the hit area. False, and nothing changed, when
    // the data is not a PNG or too narrow for frameCount frames.
    bool SetImagesFromPNG(const std::uint8_t* data, int size, int frameCount);

    void SetLabel(const wxString& text) override;
    bool Enable(bool enable = true) override;

    // The button as it looks now; the paint handler draws through this.
    void Draw(wxDC& dc) const;

    const wxRegion& GetHitRegion() const { return m_region; }
    const wxTimer& GetRepeatTimer() const { return m_timer; }

    // Set by the owner; after changing m_toggled the owner repaints.
    bool m_hover = false;
    bool m_toggle = false;
    bool m_autoRepeat = false;
    bool m_toggled = false;
    bool m_paintBackground = true;
    bool m_showFocus = true;
    wxColour m_labelColour{0, 0, 0};
    wxColour m_labelPressedColour{0, 0, 0};
    wxColour m_labelDisabledColour{128, 128, 128};
    wxColour m_labelHoverColour{0, 0, 0};
    bool m_labelBold = false;

    bool AcceptsFocus() const override;
    // Without m_showFocus the focus goes to the parent instead.
    void SetFocus() override;
    void OnInternalIdle() override;

protected:
    wxSize DoGetBestSize() const override;

private:
    enum class Face { Normal, Pressed, Disabled, DisabledOn, Hover };

    bool LoadStrip(const std::uint8_t* data, int size, int frameCount);
    Face RestingFace() const;
    int FaceImage(Face face) const;
    void DrawImage(wxDC& dc, int index) const;
    void DrawFace(wxDC& dc, Face face) const;
    void ShowFace(Face face, bool hover = false);
    void Repaint();
    bool InRegion(const wxPoint& pt) const;
    void SendClick();
    void StopRepeat();
    void PassFocusOn();
    void UpdateCanFocus();

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    std::unique_ptr<wxImageList> m_images;
    wxSize m_imageSize;
    wxRegion m_region;
    int m_imgNormal = 0;
    int m_imgPressed = 1;
    int m_imgDisabled = 2;
    int m_imgDisabledOn = 3;
    int m_imgHover = 4;
    int m_imgFocus = 5;
    bool m_pressed = false;
    bool m_hoverDrawn = false; // the paint handler keeps it on screen
    wxTimer m_timer;
    int m_repeatCount = 0;
    int m_repeatInterval = 500;
    int m_repeatSteps[4] = {150, 100, 50, 20};
    wxString m_label;

    // The face the mouse and key handlers last chose where it differs from
    // the one the state alone gives (a press held on a toggle button that is
    // off, a drag outside, Space held); empty otherwise. Handlers never draw
    // themselves: they set this and repaint.
    std::optional<Face> m_heldFace;
    bool m_canFocus = true; // what GTK was last told

    wxDECLARE_DYNAMIC_CLASS(tbxButton);
    wxDECLARE_EVENT_TABLE();
};
