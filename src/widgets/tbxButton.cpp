/*
 * A custom-drawn button whose look comes from a horizontal PNG strip cut into equal frames. The
 * m_img members pick the frame for each face and for the focus mark. Mouse and key handlers update
 * m_pressed, m_toggled and an optional held face, then ShowFace or Repaint redraws it. Draw paints
 * the held or resting face, with hover and focus frames over it. Clicks reach the parent as a
 * queued TBXBUTTON_CLICKED event carrying the toggle state. With auto-repeat, a press clicks once,
 * then a timer clicks on at intervals that change in steps.
 */
#include "widgets/tbxButton.h"

#include "ldfresources_data.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/settings.h>

#include <limits>

wxDEFINE_EVENT(TBXBUTTON_CLICKED, wxCommandEvent);

namespace {

// The timer is bound to this ID both in the event table and in Create.
constexpr int REPEAT_TIMER_ID = 1;
constexpr int FIRST_REPEAT_MS = 500;
// Ticks after which the repeat interval drops to the next of m_repeatSteps.
constexpr int REPEAT_STEP_TICKS[4] = {0, 10, 40, 80};

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(tbxButton, wxControl);

// clang-format off
wxBEGIN_EVENT_TABLE(tbxButton, wxControl)
    EVT_PAINT             (tbxButton::OnPaint)
    EVT_ERASE_BACKGROUND  (tbxButton::OnEraseBackground)
    EVT_LEFT_DOWN         (tbxButton::OnLeftDown)
    EVT_LEFT_UP           (tbxButton::OnLeftUp)
    EVT_MOTION            (tbxButton::OnMotion)
    EVT_LEAVE_WINDOW      (tbxButton::OnLeaveWindow)
    EVT_MOUSE_CAPTURE_LOST(tbxButton::OnCaptureLost)
    EVT_TIMER             (REPEAT_TIMER_ID, tbxButton::OnTimer)
    EVT_KEY_DOWN          (tbxButton::OnKeyDown)
    EVT_KEY_UP            (tbxButton::OnKeyUp)
    EVT_SET_FOCUS         (tbxButton::OnSetFocus)
    EVT_KILL_FOCUS        (tbxButton::OnKillFocus)
wxEND_EVENT_TABLE()
// clang-format on

tbxButton::tbxButton() = default;

tbxButton::tbxButton(wxWindow* parent, wxWindowID id, const wxPoint& pos)
{
    Create(parent, id, pos);
}

// A button destroyed while held must not leave the mouse captured or its timer ticking.
tbxButton::~tbxButton()
{
    m_timer.Stop();
    if (HasCapture())
        ReleaseMouse();
}

bool tbxButton::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos)
{
    // The paint-only background pairs with the empty erase handler and the buffered paint DC, so
    // nothing is erased before drawing.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Fails only if the embedded default strip is broken.
    if (!LoadStrip(res::tbx_button_png, int(res::tbx_button_png_size), 6))
        return false;
    // The window is created at the strip's frame size, so the strip must be loaded first.
    if (!wxControl::Create(parent, id, pos, m_imageSize, wxNO_BORDER | wxWANTS_CHARS,
                           wxDefaultValidator, wxControlNameStr))
        return false;
    m_timer.SetOwner(this, REPEAT_TIMER_ID);
    return true;
}

bool tbxButton::LoadStrip(const std::uint8_t* data, int size, int frameCount)
{
    if (!data || size <= 0 || frameCount <= 0)
        return false;
    // The application registers the handlers at start-up; a button made
    // before that (or without the application's start-up) still decodes.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    wxMemoryInputStream in(data, size_t(size));
    wxImage strip;
    if (!strip.LoadFile(in, wxBITMAP_TYPE_PNG))
        return false;
    // The frames split the strip's width evenly. For example, a 120-pixel strip of 6 frames gives
    // 20-pixel frames, and any leftover columns at the right are ignored.
    const int w = strip.GetWidth() / frameCount;
    const int h = strip.GetHeight();
    if (w <= 0 || h <= 0)
        return false;
    // A strip with neither alpha nor a mask gets the keyed colour made transparent.
    if (!strip.HasAlpha() && !strip.HasMask())
        strip.SetMaskColour(255, 0, 255);

    // Every failing check comes before this point, so a failed load leaves the previous images,
    // region and size in place.
    auto images = std::make_unique<wxImageList>(w, h, true, frameCount);
    for (int i = 0; i < frameCount; ++i)
        images->Add(wxBitmap(strip.GetSubImage(wxRect(i * w, 0, w, h))));

    // The hit region comes from the first frame's mask, with alpha turned into a mask first. A
    // frame with neither takes its full rectangle.
    wxImage first = strip.GetSubImage(wxRect(0, 0, w, h));
    if (first.HasAlpha())
        first.ConvertAlphaToMask();
    m_region = first.HasMask() ? wxRegion(wxBitmap(first)) : wxRegion(0, 0, w, h);
    m_images = std::move(images);
    m_imageSize = wxSize(w, h);
    return true;
}

bool tbxButton::SetImagesFromPNG(const std::uint8_t* data, int size, int frameCount)
{
    if (!LoadStrip(data, size, frameCount))
        return false;
    // GTK cannot shape child windows: m_region serves the hit test only.
    SetSizeHints(m_imageSize, m_imageSize);
    SetSize(m_imageSize);
    InvalidateBestSize();
    Repaint();
    return true;
}

void tbxButton::SetLabel(const wxString& text)
{
    wxControl::SetLabel(text);
    // The label is kept here too, because DrawFace draws it itself rather than the control.
    m_label = text;
    Refresh();
}

bool tbxButton::Enable(bool enable)
{
    // wxControl::Enable returns false when the state does not change, and then no repaint is
    // needed.
    if (!wxControl::Enable(enable))
        return false;
    Repaint();
    return true;
}

bool tbxButton::AcceptsFocus() const
{
    return m_showFocus;
}

void tbxButton::SetFocus()
{
    if (m_showFocus)
        wxControl::SetFocus();
    else
        PassFocusOn();
}

wxSize tbxButton::DoGetBestSize() const
{
    return m_imageSize;
}

// The face when nothing is held. A toggle shows its toggled state, with Pressed for on. A plain
// button shows its press. A disabled toggle keeps on and off apart through DisabledOn.
tbxButton::Face tbxButton::RestingFace() const
{
    if (m_toggle) {
        if (!IsEnabled())
            return m_toggled ? Face::DisabledOn : Face::Disabled;
        return m_toggled ? Face::Pressed : Face::Normal;
    }
    if (!IsEnabled())
        return Face::Disabled;
    return m_pressed ? Face::Pressed : Face::Normal;
}

int tbxButton::FaceImage(Face face) const
{
    switch (face) {
    case Face::Normal: return m_imgNormal;
    case Face::Pressed: return m_imgPressed;
    case Face::Disabled: return m_imgDisabled;
    case Face::DisabledOn: return m_imgDisabledOn;
    case Face::Hover: return m_imgHover;
    }
    return m_imgNormal;
}

// An index outside the list, such as one past the strip's frame count, draws nothing.
void tbxButton::DrawImage(wxDC& dc, int index) const
{
    if (m_images && index >= 0 && index < m_images->GetImageCount())
        m_images->Draw(index, dc, 0, 0, wxIMAGELIST_DRAW_TRANSPARENT);
}

void tbxButton::DrawFace(wxDC& dc, Face face) const
{
    DrawImage(dc, FaceImage(face));
    if (m_label.empty())
        return;

    wxColour colour = m_labelColour;
    // Pressed labels shift one pixel down and right. Disabled and hover faces shift too while
    // toggled on, so the label stays where the pressed image puts it.
    int offset = 0;
    switch (face) {
    case Face::Normal:
        break;
    case Face::Pressed:
        colour = m_labelPressedColour;
        offset = 1;
        break;
    case Face::Disabled:
    case Face::DisabledOn:
        colour = m_labelDisabledColour;
        offset = m_toggled ? 1 : 0;
        break;
    case Face::Hover:
        colour = m_labelHoverColour;
        offset = m_toggled ? 1 : 0;
        break;
    }
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (m_labelBold)
        font.MakeBold();
    dc.SetFont(font);
    dc.SetTextForeground(colour);
    const wxSize client = GetClientSize();
    dc.DrawLabel(m_label, wxRect(offset, offset, client.x, client.y), wxALIGN_CENTER);
}

// Layers, bottom to top: an optional background in the parent's colour, the held or resting face,
// a hover overlay when enabled, and the focus frame when focused.
void tbxButton::Draw(wxDC& dc) const
{
    if (m_paintBackground) {
        const wxColour bg = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
        dc.SetPen(wxPen(bg));
        dc.SetBrush(wxBrush(bg));
        dc.DrawRectangle(wxPoint(0, 0), GetClientSize());
    }
    DrawFace(dc, m_heldFace.value_or(RestingFace()));
    if (m_hoverDrawn && IsEnabled())
        DrawFace(dc, Face::Hover);
    if (m_showFocus && HasFocus())
        DrawImage(dc, m_imgFocus);
}

// A disabled button ignores the request and shows its resting face. A held face equal to the
// resting one is dropped, so later state changes show through. Update paints at once instead of
// waiting.
void tbxButton::ShowFace(Face face, bool hover)
{
    if (!IsEnabled()) {
        Repaint();
        return;
    }
    if (face == RestingFace())
        m_heldFace.reset();
    else
        m_heldFace = face;
    m_hoverDrawn = hover;
    Refresh();
    Update();
}

// Clears any held face and hover, so the next paint shows the resting face.
void tbxButton::Repaint()
{
    m_heldFace.reset();
    m_hoverDrawn = false;
    Refresh();
    Update();
}

bool tbxButton::InRegion(const wxPoint& pt) const
{
    // Only the shaped region counts, so presses on transparent corners do nothing.
    return m_region.Contains(pt) == wxInRegion;
}

// The event is queued, so the parent handles it after the current handler returns. Without a
// parent no click is sent. Its int is 1 while toggled on.
void tbxButton::SendClick()
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent event(TBXBUTTON_CLICKED, GetId());
    event.SetEventObject(this);
    event.SetInt(m_toggled ? 1 : 0);
    parent->GetEventHandler()->AddPendingEvent(event);
}

void tbxButton::StopRepeat()
{
    if (m_timer.IsRunning())
        m_timer.Stop();
}

void tbxButton::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    Draw(dc);
}

void tbxButton::OnEraseBackground(wxEraseEvent&) {}

void tbxButton::OnLeftDown(wxMouseEvent& event)
{
    // Focus is taken even by a press outside the region. A press inside captures the mouse, so a
    // release outside is still seen.
    if (!HasFocus())
        SetFocus();
    if (!InRegion(event.GetPosition()))
        return;
    if (!HasCapture())
        CaptureMouse();
    m_pressed = true;
    ShowFace(Face::Pressed);
    // Auto-repeat clicks at once, then first ticks after FIRST_REPEAT_MS, with the step counter
    // reset.
    if (m_autoRepeat) {
        SendClick();
        m_repeatInterval = FIRST_REPEAT_MS;
        m_repeatCount = 0;
        if (!m_timer.IsRunning())
            m_timer.Start(FIRST_REPEAT_MS);
    }
}

// While captured, dragging out shows Normal, and dragging back in shows Pressed and restarts a
// stopped repeat at its current interval. Without capture, hover is drawn once on entry and
// cleared on leaving.
void tbxButton::OnMotion(wxMouseEvent& event)
{
    event.Skip();
    const bool inside = InRegion(event.GetPosition());
    if (HasCapture()) {
        if (inside) {
            ShowFace(Face::Pressed);
            if (m_autoRepeat && !m_timer.IsRunning())
                m_timer.Start(m_repeatInterval);
        } else {
            ShowFace(Face::Normal);
        }
    } else if (m_hover && !m_hoverDrawn) {
        if (inside)
            ShowFace(m_heldFace.value_or(RestingFace()), true);
        else
            Repaint();
    }
}

// A release inside completes the click: a toggle flips, and a non-repeating button sends its click
// now, since a repeating one already clicked on press. A release outside cancels without a click.
void tbxButton::OnLeftUp(wxMouseEvent& event)
{
    if (InRegion(event.GetPosition())) {
        if (HasCapture()) {
            ReleaseMouse();
            if (m_toggle)
                m_toggled = !m_toggled;
            m_pressed = false;
            if (!m_autoRepeat)
                SendClick();
        }
        ShowFace(m_toggle && m_toggled ? Face::Pressed : Face::Normal, m_hover);
    } else {
        if (HasCapture())
            ReleaseMouse();
        m_pressed = false;
        Repaint();
    }
    if (m_autoRepeat)
        StopRepeat();
}

// Leaving the window stops the repeat; dragging back in while captured restarts it through
// OnMotion.
void tbxButton::OnLeaveWindow(wxMouseEvent& event)
{
    event.Skip();
    ShowFace(m_toggle && m_toggled ? Face::Pressed : Face::Normal);
    StopRepeat();
}

void tbxButton::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // No release will come: a held auto-repeat button must not fire on.
    m_pressed = false;
    StopRepeat();
    Repaint();
}

// Each tick clicks and reschedules. When the tick count equals 0, 10, 40 or 80, the interval
// switches to the matching m_repeatSteps entry. For example, the first tick after the press has
// count 0, so it takes m_repeatSteps[0].
void tbxButton::OnTimer(wxTimerEvent&)
{
    if (!m_autoRepeat) {
        StopRepeat();
        return;
    }
    SendClick();
    for (int i = 0; i < 4; ++i)
        if (m_repeatCount == REPEAT_STEP_TICKS[i])
            m_repeatInterval = m_repeatSteps[i];
    m_timer.Start(m_repeatInterval);
    // The count stops at the int maximum instead of overflowing while a button is held for a long
    // time.
    if (m_repeatCount < std::numeric_limits<int>::max())
        ++m_repeatCount;
}

void tbxButton::OnKeyDown(wxKeyEvent& event)
{
    // Keys are handled only while the button shows focus; otherwise they all go on to default
    // handling.
    if (!m_showFocus) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
    case WXK_TAB: {
        // GTK moves the focus itself and ignores navigation-key events, so
        // the queued step goes through Navigate, which asks GTK.
        const int flags = wxNavigationKeyEvent::FromTab |
                          (event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                             : wxNavigationKeyEvent::IsForward);
        CallAfter([this, flags] { Navigate(flags); });
        break;
    }
    // Space clicks at once on key down, flipping a toggle first. The face shows Pressed until key
    // up, or Normal for a toggle just turned off.
    case WXK_SPACE:
        if (m_toggle)
            m_toggled = !m_toggled;
        SendClick();
        ShowFace(m_toggle && !m_toggled ? Face::Normal : Face::Pressed);
        break;
    default:
        event.Skip();
        break;
    }
}

void tbxButton::OnKeyUp(wxKeyEvent& event)
{
    event.Skip();
    // After Space, the face returns to what the toggle state shows.
    if (m_showFocus && event.GetKeyCode() == WXK_SPACE)
        ShowFace(m_toggled ? Face::Pressed : Face::Normal);
}

void tbxButton::OnSetFocus(wxFocusEvent&)
{
    if (!m_showFocus) {
        // Not from inside GTK's own focus change.
        CallAfter([this] { PassFocusOn(); });
        return;
    }
    // While the left button is down the press handler decides what shows.
    if (!m_pressed && !wxGetMouseState().LeftIsDown())
        Repaint();
}

void tbxButton::PassFocusOn()
{
    // The focus flag is brought up to date first, so GTK stops offering the button the focus.
    UpdateCanFocus();
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    parent->SetFocus();
    // A panel or dialog leaves the focus with its child; GTK gave it to the
    // button before learning better: step past it.
    if (FindFocus() == this)
        Navigate();
}

void tbxButton::UpdateCanFocus()
{
    // GTK asks whether a window takes the focus only when it is made, and
    // the owner sets m_showFocus afterwards.
    if (m_canFocus != m_showFocus) {
        m_canFocus = m_showFocus;
        SetCanFocus(m_showFocus);
    }
}

// Idle time is when a change to m_showFocus made after creation reaches SetCanFocus.
void tbxButton::OnInternalIdle()
{
    wxControl::OnInternalIdle();
    UpdateCanFocus();
}

void tbxButton::OnKillFocus(wxFocusEvent& event)
{
    // A button that shows no focus redraws nothing and leaves the event to default handling.
    if (m_showFocus)
        Repaint();
    else
        event.Skip();
}
