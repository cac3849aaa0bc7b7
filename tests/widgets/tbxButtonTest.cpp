/*
 * Checks how tbxButton draws, sizes itself and reacts to input. It renders the button into a
 * memory bitmap and compares a few pixels with frames cut from the default PNG strip. The fixture
 * builds a top-level frame, a panel and one button, and records the integer of every
 * TBXBUTTON_CLICKED event that reaches the panel. It feeds the button synthetic mouse and key
 * events through ProcessWindowEvent rather than the window system. Click events arrive only after
 * Pump() drains the application's pending queue, so tests check the clicks both before and after
 * it. Separate artwork tests check the embedded strips themselves.
 */
#include "widgets/tbxButton.h"

#include "ldfresources_data.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/panel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Frame indices in strip order: StripFrame(i) cuts the slice starting at x = i * 60. Shown() never
// matches FOCUS.
enum Frame { NORMAL, PRESSED, DISABLED, DISABLED_ON, HOVER, FOCUS };

// An embedded PNG as a pointer to its bytes and their count, so the artwork tests can loop over
// every strip.
struct Strip
{
    const std::uint8_t* data;
    std::size_t size;
};
const Strip DEFAULT_STRIP{res::tbx_button_png, res::tbx_button_png_size};
const Strip ZOOM_PLUS{res::zoom_plus_png, res::zoom_plus_png_size};
const Strip ZOOM_MINUS{res::zoom_minus_png, res::zoom_minus_png_size};

// Lets unique_ptr delete the top-level frame when the fixture is destroyed; the panel and the
// buttons are its wx children and go with it.
struct FrameDeleter
{
    void operator()(wxFrame* frame) const { delete frame; }
};

// One frame of the default strip, as the artwork holds it.
wxImage StripFrame(int index)
{
    // Decoding from a stream needs the PNG handler, so it is registered on first use. The whole
    // strip is decoded on each call and one 60 x 24 frame is cut out; for example, index 4 (HOVER)
    // covers x 240 to 299.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream in(res::tbx_button_png, res::tbx_button_png_size);
    wxImage strip(in, wxBITMAP_TYPE_PNG);
    return strip.GetSubImage(wxRect(index * 60, 0, 60, 24));
}

// Every test gets a fresh frame, panel and button; flags such as m_toggle and m_hover are set
// directly on the button.
class tbxButtonTest : public testing::Test
{
protected:
    // Kept clear of the pointer, which Xvfb parks in the middle of the screen.
    std::unique_ptr<wxFrame, FrameDeleter> frame{
        new wxFrame(nullptr, wxID_ANY, "tbxButton", wxPoint(0, 0), wxSize(300, 120))};
    // Members are built in declaration order (frame, then panel, then button) because each needs
    // its parent to exist already.
    wxPanel* panel = new wxPanel(frame.get(), wxID_ANY);
    tbxButton* button = new tbxButton(panel, 12345, wxPoint(10, 10));
    // The GetInt() of each click event in arrival order: 0 for a push button, and for a toggle
    // button its state after the flip.
    std::vector<int> clicks;

    void SetUp() override
    {
        // Bound on the panel, so only events that travel from the button up to its parent are
        // counted; the checks confirm that each one carries the button's id and object.
        panel->Bind(TBXBUTTON_CLICKED, [this](wxCommandEvent& event) {
            EXPECT_EQ(event.GetId(), 12345);
            EXPECT_EQ(event.GetEventObject(), button);
            clicks.push_back(event.GetInt());
        });
        // Showing the frame and yielding lets pending window-system work finish before a test
        // draws or moves the focus.
        frame->Show();
        wxYield();
    }

    void TearDown() override
    {
        // A test may end with the button still holding the mouse (a press without a release); it
        // is let go before the frame is destroyed.
        if (button->HasCapture())
            button->ReleaseMouse();
    }

    void Mouse(wxEventType type, wxPoint pt)
    {
        wxMouseEvent event(type);
        event.SetPosition(pt);
        // The left button counts as down for presses and for motion, so every synthetic motion is
        // a drag with the button held; a release reports it up.
        event.SetLeftDown(type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION);
        event.SetEventObject(button);
        event.SetId(button->GetId());
        // Goes straight to the button's own handlers, bypassing the system queue, so the state is
        // updated by the time the call returns; pt is in client coordinates.
        button->ProcessWindowEvent(event);
    }

    // The default point (30, 12) is the middle of the 60 x 24 default face.
    void Click(wxPoint pt = wxPoint(30, 12))
    {
        Mouse(wxEVT_LEFT_DOWN, pt);
        Mouse(wxEVT_LEFT_UP, pt);
    }

    void Key(wxEventType type, int code, tbxButton* target = nullptr, bool shift = false)
    {
        // With no target the fixture's button gets the key; shift is set for the backward Tab in
        // TabMovesFocus.
        target = target ? target : button;
        wxKeyEvent event(type);
        event.m_keyCode = code;
        event.SetShiftDown(shift);
        event.SetEventObject(target);
        target->ProcessWindowEvent(event);
    }

    // Makes the frame the active window, so that focus changes are real.
    bool Activate()
    {
        // Up to 50 rounds of raising, yielding and a 10 ms sleep, about half a second plus event
        // time; focus tests assert on the result rather than run without an active frame.
        for (int i = 0; i < 50 && !frame->IsActive(); ++i) {
            frame->Raise();
            wxYield();
            wxMilliSleep(10);
        }
        return frame->IsActive();
    }

    // Click events reach the panel only from its queue.
    void Pump() { wxTheApp->ProcessPendingEvents(); }

    wxImage Render() const
    {
        // Draw is called directly, so no paint event is needed and the image reflects the button's
        // state at this moment.
        wxBitmap bitmap(button->GetClientSize(), 24);
        {
            // The DC lives in its own scope so the bitmap is deselected from it before
            // ConvertToImage reads it.
            wxMemoryDC dc(bitmap);
            button->Draw(dc);
        }
        return bitmap.ConvertToImage();
    }

    static wxColour Colour(const wxImage& image, int x, int y)
    {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    }

    // Which frame of the default strip the button shows, by a few pixels of
    // its face away from the focus outline; -1 if none matches.
    int Shown() const
    {
        // Each candidate frame is compared at four probes; the first frame that matches at all
        // four wins, in enum order. FOCUS is not a candidate.
        const wxImage shot = Render();
        const wxPoint probes[] = {{30, 12}, {30, 21}, {10, 2}, {58, 12}};
        for (int f : {NORMAL, PRESSED, DISABLED, DISABLED_ON, HOVER}) {
            const wxImage art = StripFrame(f);
            bool same = true;
            for (const wxPoint& p : probes)
                same = same && shot.GetRed(p.x, p.y) == art.GetRed(p.x, p.y) &&
                       shot.GetGreen(p.x, p.y) == art.GetGreen(p.x, p.y) &&
                       shot.GetBlue(p.x, p.y) == art.GetBlue(p.x, p.y);
            if (same)
                return f;
        }
        return -1;
    }
};

// The default strip gives a 60 x 24 button. The panel colour showing at (0, 0) proves that the
// magenta corner is masked out, not painted.
TEST_F(tbxButtonTest, DefaultStrip)
{
    EXPECT_EQ(button->GetSize(), wxSize(60, 24));
    EXPECT_EQ(button->GetBestSize(), wxSize(60, 24));
    EXPECT_EQ(Shown(), NORMAL);
    panel->SetBackgroundColour(wxColour(64, 64, 96));
    EXPECT_EQ(Colour(Render(), 0, 0), wxColour(64, 64, 96)) << "magenta corner is see-through";
}

// Five frames give ten pairs, each of which must differ in red at (30, 21).
TEST(tbxButtonArtwork, StateFramesDiffer)
{
    // The probes must tell every state frame apart, or Shown() proves little.
    for (int a = NORMAL; a <= HOVER; ++a)
        for (int b = a + 1; b <= HOVER; ++b)
            EXPECT_NE(StripFrame(a).GetRed(30, 21), StripFrame(b).GetRed(30, 21)) << a << " " << b;
}

// A press captures the mouse and shows PRESSED but sends nothing; the release frees the capture,
// and the single event (0) appears only once the queue is pumped.
TEST_F(tbxButtonTest, PushButtonClick)
{
    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
    EXPECT_TRUE(button->HasCapture());
    EXPECT_EQ(Shown(), PRESSED);
    Pump();
    EXPECT_TRUE(clicks.empty());

    Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
    EXPECT_FALSE(button->HasCapture());
    EXPECT_EQ(Shown(), NORMAL);
    EXPECT_TRUE(clicks.empty()) << "the event is queued, not sent";
    Pump();
    EXPECT_EQ(clicks, std::vector<int>{0});
}

// The first click turns the toggle on and queues 1; the second turns it off and queues 0. The
// order {1, 0} shows that each event carries the state after the flip.
TEST_F(tbxButtonTest, ToggleSendsStateAfterFlip)
{
    button->m_toggle = true;

    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
    EXPECT_EQ(Shown(), PRESSED) << "a held toggle button looks pressed while still off";
    Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
    EXPECT_TRUE(button->m_toggled);
    EXPECT_EQ(Shown(), PRESSED);

    Click();
    EXPECT_FALSE(button->m_toggled);
    EXPECT_EQ(Shown(), NORMAL);

    Pump();
    EXPECT_EQ(clicks, (std::vector<int>{1, 0}));
}

TEST_F(tbxButtonTest, DisabledFrames)
{
    struct Case
    {
        bool toggle, toggled;
        int frame;
    };
    const Case cases[] = {
        {false, false, DISABLED},
        {true, false, DISABLED},
        {true, true, DISABLED_ON},
    };
    for (const Case& c : cases) {
        // Enabled before the flags change, so that each Disable() is a real state change and
        // repaints with the new flags.
        button->Enable();
        button->m_toggle = c.toggle;
        button->m_toggled = c.toggled;
        button->Disable();
        EXPECT_EQ(Shown(), c.frame) << c.toggle << c.toggled;
    }
    // The last case left the button disabled and toggled on: disabling again reports no change,
    // and enabling shows PRESSED.
    EXPECT_FALSE(button->Enable(false)) << "no change, no repaint";
    EXPECT_TRUE(button->Enable(true));
    EXPECT_EQ(Shown(), PRESSED) << "toggled on";
}

TEST_F(tbxButtonTest, PressOnTransparentCornerDoesNothing)
{
    // Confirms that (0, 0) is magenta in the artwork, so the corner presses below really fall
    // outside the hit region.
    ASSERT_EQ(StripFrame(NORMAL).GetRed(0, 0), 255);
    ASSERT_EQ(StripFrame(NORMAL).GetGreen(0, 0), 0);
    // Kinds 0, 1 and 2 are a push, a toggle and an auto-repeat button; at the top-left and
    // bottom-right corners none captures, starts the timer, flips or queues an event.
    for (int kind = 0; kind < 3; ++kind) {
        button->m_toggle = kind == 1;
        button->m_autoRepeat = kind == 2;
        Click(wxPoint(0, 0));
        Click(wxPoint(59, 23));
        EXPECT_FALSE(button->HasCapture());
        EXPECT_FALSE(button->GetRepeatTimer().IsRunning());
        EXPECT_FALSE(button->m_toggled);
        EXPECT_EQ(Shown(), NORMAL);
    }
    Pump();
    EXPECT_TRUE(clicks.empty());
}

TEST_F(tbxButtonTest, DragOutAndReleaseSendsNothing)
{
    // Checks both toggle states: dragging out makes the held button look released, dragging back
    // in looks pressed, and a release at (200, 50), outside the window, keeps the state and sends
    // nothing.
    for (bool toggled : {false, true}) {
        button->m_toggle = true;
        button->m_toggled = toggled;
        Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
        Mouse(wxEVT_MOTION, wxPoint(0, 0));
        EXPECT_EQ(Shown(), NORMAL) << "outside the region a held button looks released";
        Mouse(wxEVT_MOTION, wxPoint(20, 12));
        EXPECT_EQ(Shown(), PRESSED);
        Mouse(wxEVT_MOTION, wxPoint(200, 50));
        Mouse(wxEVT_LEFT_UP, wxPoint(200, 50));
        EXPECT_FALSE(button->HasCapture());
        EXPECT_EQ(button->m_toggled, toggled);
        EXPECT_EQ(Shown(), toggled ? PRESSED : NORMAL);
    }
    button->m_toggle = false;
    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
    // A push button released at (-5, 12), just left of the window, also sends nothing.
    Mouse(wxEVT_LEFT_UP, wxPoint(-5, 12));
    EXPECT_EQ(Shown(), NORMAL);
    Pump();
    EXPECT_TRUE(clicks.empty());
}

TEST_F(tbxButtonTest, AutoRepeatShortClickSendsOne)
{
    button->m_autoRepeat = true;
    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
    // Auto-repeat fires once at the press and arms the timer with a 500 ms first delay; the
    // release stops it without a second event.
    EXPECT_TRUE(button->GetRepeatTimer().IsRunning());
    EXPECT_EQ(button->GetRepeatTimer().GetInterval(), 500);
    Pump();
    EXPECT_EQ(clicks, std::vector<int>{0}) << "fires at the press";

    Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
    EXPECT_FALSE(button->GetRepeatTimer().IsRunning());
    Pump();
    EXPECT_EQ(clicks.size(), 1u) << "and not again at the release";
}

TEST_F(tbxButtonTest, AutoRepeatSpeedsUp)
{
    button->m_autoRepeat = true;
    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));

    // Interval after each tick: 10 ticks at 150 ms, 30 at 100, 40 at 50, then 20.
    wxTimer fake(button, 1);
    // Each pair is {ticks so far, interval}; for example, after tick 11 the interval has dropped
    // from 150 to 100 ms. The 200 ticks plus the press give the 201 events checked below.
    const std::pair<int, int> expected[] = {{1, 150}, {10, 150}, {11, 100}, {40, 100},
                                            {41, 50}, {80, 50},  {81, 20},  {200, 20}};
    int ticks = 0;
    for (const auto& [after, interval] : expected) {
        for (; ticks < after; ++ticks) {
            // The fake timer is owned by the button, so each event runs the button's timer handler
            // just as a real tick would.
            wxTimerEvent tick(fake);
            button->ProcessWindowEvent(tick);
        }
        EXPECT_EQ(button->GetRepeatTimer().GetInterval(), interval) << "after " << after;
        EXPECT_TRUE(button->GetRepeatTimer().IsRunning());
    }
    Pump();
    EXPECT_EQ(clicks.size(), 201u);

    // Leaving the window stops it; coming back while held starts it again,
    // at the speed it had reached.
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    button->ProcessWindowEvent(leave);
    EXPECT_FALSE(button->GetRepeatTimer().IsRunning());
    Mouse(wxEVT_MOTION, wxPoint(30, 12));
    EXPECT_TRUE(button->GetRepeatTimer().IsRunning());
    EXPECT_EQ(button->GetRepeatTimer().GetInterval(), 20);
    Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
    EXPECT_FALSE(button->GetRepeatTimer().IsRunning());
}

TEST_F(tbxButtonTest, HoverFrame)
{
    Mouse(wxEVT_MOTION, wxPoint(30, 12));
    EXPECT_EQ(Shown(), NORMAL) << "hover is off by default";

    // With hover on, motion over the masked corner leaves NORMAL. Motion over the face shows
    // HOVER, and a Refresh keeps it. Leaving the window clears it. After a press and release the
    // pointer is still over the face, so HOVER returns; disabling overrides hover.
    button->m_hover = true;
    Mouse(wxEVT_MOTION, wxPoint(0, 0));
    EXPECT_EQ(Shown(), NORMAL) << "not over the transparent corner";
    Mouse(wxEVT_MOTION, wxPoint(30, 12));
    EXPECT_EQ(Shown(), HOVER);
    button->Refresh();
    EXPECT_EQ(Shown(), HOVER);

    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    button->ProcessWindowEvent(leave);
    EXPECT_EQ(Shown(), NORMAL);

    Mouse(wxEVT_MOTION, wxPoint(30, 12));
    Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
    EXPECT_EQ(Shown(), PRESSED);
    Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
    EXPECT_EQ(Shown(), HOVER) << "the pointer is still over it";

    button->Disable();
    EXPECT_EQ(Shown(), DISABLED);
}

TEST_F(tbxButtonTest, SpaceClicks)
{
    // Space down shows PRESSED and space up sends a click. For a toggle button, the second
    // key-down already shows NORMAL while the key is held. The three events are {0, 1, 0}.
    Key(wxEVT_KEY_DOWN, WXK_SPACE);
    EXPECT_EQ(Shown(), PRESSED);
    Key(wxEVT_KEY_UP, WXK_SPACE);
    EXPECT_EQ(Shown(), NORMAL);

    button->m_toggle = true;
    Key(wxEVT_KEY_DOWN, WXK_SPACE);
    Key(wxEVT_KEY_UP, WXK_SPACE);
    EXPECT_EQ(Shown(), PRESSED);
    Key(wxEVT_KEY_DOWN, WXK_SPACE);
    EXPECT_EQ(Shown(), NORMAL);
    Key(wxEVT_KEY_UP, WXK_SPACE);
    Pump();
    EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0}));
}

TEST_F(tbxButtonTest, TabMovesFocus)
{
    // Three buttons in a row. The middle one loses its focus outline only after wxYield, once GTK
    // has made it focusable. Tab is queued; after the pump the focus is on the third button,
    // because the middle one passed it on. After idle time, Shift-Tab from the third goes straight
    // back to the first.
    ASSERT_TRUE(Activate());
    tbxButton* skipped = new tbxButton(panel, wxID_ANY, wxPoint(80, 10));
    tbxButton* third = new tbxButton(panel, wxID_ANY, wxPoint(150, 10));
    wxYield();
    // Cleared after GTK has made the button focusable, as owners do.
    skipped->m_showFocus = false;
    button->SetFocus();
    ASSERT_EQ(wxWindow::FindFocus(), button);

    Key(wxEVT_KEY_DOWN, WXK_TAB);
    EXPECT_EQ(wxWindow::FindFocus(), button) << "the step is queued";
    Pump();
    EXPECT_EQ(wxWindow::FindFocus(), third) << "landed on the middle one, which passed it on";

    wxTheApp->ProcessIdle();
    Key(wxEVT_KEY_DOWN, WXK_TAB, third, true);
    Pump();
    EXPECT_EQ(wxWindow::FindFocus(), button) << "once idle, GTK passes the middle one by";
}

TEST_F(tbxButtonTest, WithoutFocusFrameTheFocusStaysAway)
{
    // With m_showFocus off the button neither takes the focus on a click nor accepts SetFocus.
    // Space and Tab sent to it do nothing, so only the click's toggle event, 1, arrives.
    ASSERT_TRUE(Activate());
    tbxButton* other = new tbxButton(panel, wxID_ANY, wxPoint(80, 10));
    button->m_showFocus = false;
    button->m_toggle = true;

    other->SetFocus();
    Click();
    EXPECT_EQ(wxWindow::FindFocus(), other) << "a click leaves the focus where it was";
    button->SetFocus();
    EXPECT_EQ(wxWindow::FindFocus(), other);
    EXPECT_EQ(Shown(), PRESSED) << "toggled on, with no focus outline";

    Key(wxEVT_KEY_DOWN, WXK_SPACE);
    Key(wxEVT_KEY_UP, WXK_SPACE);
    Key(wxEVT_KEY_DOWN, WXK_TAB);
    Pump();
    EXPECT_TRUE(button->m_toggled) << "Space is ignored";
    EXPECT_EQ(wxWindow::FindFocus(), other) << "and Tab";
    EXPECT_EQ(clicks, std::vector<int>{1}) << "only the click's event";
}

TEST_F(tbxButtonTest, FocusFrameOverlay)
{
    // The dotted outline's first dot sits at (3, 3), inside the face.
    const wxImage normal = StripFrame(NORMAL);
    // The outline counts as shown when the red at (3, 3) differs from the NORMAL artwork there;
    // clearing m_showFocus hides it even though the focus stays.
    auto dotShown = [&] {
        const wxImage shot = Render();
        return shot.GetRed(3, 3) != normal.GetRed(3, 3);
    };
    EXPECT_FALSE(dotShown());
    button->SetFocus();
    EXPECT_TRUE(dotShown());
    button->m_showFocus = false;
    EXPECT_FALSE(dotShown());
}

// Bounding box of the pixels near a colour; empty when there are none.
wxRect BoxOf(const wxImage& image, const wxColour& colour)
{
    // A pixel matches when every channel is within 47 of the colour; for example, (220, 20, 20)
    // matches red (255, 0, 0), but (200, 0, 0) does not (55 off). Each match grows the box by a 1
    // x 1 rectangle.
    wxRect box;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 48 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 48 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 48)
                box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
    return box;
}

TEST_F(tbxButtonTest, LabelColourAndOffsetFollowTheFrame)
{
    // Four distinct label colours let BoxOf find which colour was drawn. The box of the label
    // "HIH" in the normal colour must be centred on the face within 2 pixels.
    const wxColour normal(255, 0, 0), pressed(0, 0, 255), disabled(0, 160, 0), hover(255, 160, 0);
    button->m_labelColour = normal;
    button->m_labelPressedColour = pressed;
    button->m_labelDisabledColour = disabled;
    button->m_labelHoverColour = hover;
    button->SetLabel("HIH");
    const wxRect base = BoxOf(Render(), normal);
    ASSERT_FALSE(base.IsEmpty());
    EXPECT_NEAR(base.x + base.width / 2, 30, 2) << "centred";
    EXPECT_NEAR(base.y + base.height / 2, 12, 2);

    struct Case
    {
        const char* what;
        bool toggle, toggled, enabled, held, hovered;
        wxColour colour;
        int offset;
    };
    // Held, toggled on and disabled-on labels move 1 pixel right and down. Plain disabled and
    // hover labels stay put. Hover with the toggle on takes the hover colour yet keeps the 1-pixel
    // shift.
    const Case cases[] = {
        {"held down", false, false, true, true, false, pressed, 1},
        {"toggled on", true, true, true, false, false, pressed, 1},
        {"disabled", false, false, false, false, false, disabled, 0},
        {"disabled on", true, true, false, false, false, disabled, 1},
        {"hover", false, false, true, false, true, hover, 0},
        {"hover, toggled on", true, true, true, false, true, hover, 1},
    };
    for (const Case& c : cases) {
        // Enabled first so that the flags and the press or hover take effect; Enable(c.enabled)
        // then sets the case's state. The release and the leave event afterwards reset the button
        // for the next case.
        button->Enable();
        button->m_toggle = c.toggle;
        button->m_toggled = c.toggled;
        button->m_hover = c.hovered;
        if (c.held)
            Mouse(wxEVT_LEFT_DOWN, wxPoint(30, 12));
        if (c.hovered)
            Mouse(wxEVT_MOTION, wxPoint(30, 12));
        button->Enable(c.enabled);
        EXPECT_EQ(BoxOf(Render(), c.colour),
                  wxRect(base.x + c.offset, base.y + c.offset, base.width, base.height))
            << c.what;
        if (c.held)
            Mouse(wxEVT_LEFT_UP, wxPoint(30, 12));
        wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
        button->ProcessWindowEvent(leave);
    }
}

TEST_F(tbxButtonTest, ZoomStrips)
{
    panel->SetBackgroundColour(wxColour(64, 64, 96));
    for (const Strip& strip : {ZOOM_PLUS, ZOOM_MINUS}) {
        // Six frames of a zoom strip give a fixed 13 x 13 button, as its best, minimum and maximum
        // size.
        ASSERT_TRUE(button->SetImagesFromPNG(strip.data, int(strip.size), 6));
        EXPECT_EQ(button->GetSize(), wxSize(13, 13));
        EXPECT_EQ(button->GetBestSize(), wxSize(13, 13));
        EXPECT_EQ(button->GetMinSize(), wxSize(13, 13));
        EXPECT_EQ(button->GetMaxSize(), wxSize(13, 13));

        // A round face: the corners are outside it, the rim inside.
        const wxRegion& region = button->GetHitRegion();
        // The four corners are outside the round hit region, and the centre and the middle of each
        // edge are inside.
        for (const wxPoint& p : {wxPoint(0, 0), wxPoint(12, 0), wxPoint(0, 12), wxPoint(12, 12)})
            EXPECT_NE(region.Contains(p), wxInRegion) << p.x << "," << p.y;
        for (const wxPoint& p : {wxPoint(6, 6), wxPoint(6, 0), wxPoint(0, 6), wxPoint(12, 6)})
            EXPECT_EQ(region.Contains(p), wxInRegion) << p.x << "," << p.y;

        const wxImage shot = Render();
        EXPECT_EQ(Colour(shot, 0, 0), wxColour(64, 64, 96));
        EXPECT_LT(shot.GetRed(6, 6), 64) << "a dark sign in the middle";
        EXPECT_GT(shot.GetRed(3, 3), 160) << "on a light face";
    }
    // With auto-repeat a press fires at once and the release does not, so the corner click adds
    // nothing and the centre click adds exactly one 0.
    button->m_autoRepeat = true;
    Click(wxPoint(0, 0));
    Click(wxPoint(6, 6));
    Pump();
    EXPECT_EQ(clicks, std::vector<int>{0});
}

TEST_F(tbxButtonTest, StripWithAlpha)
{
    // Six grey 10 x 10 frames, the first with a see-through top-left corner.
    wxImage strip(60, 10);
    // Six 10 x 10 grey frames across 60 pixels. Pixel (0, 0) gets alpha 0 and (1, 0) alpha 40;
    // both must fall outside the hit region, while fully opaque pixels such as (2, 0) and (9, 9)
    // are inside.
    strip.SetRGB(wxRect(0, 0, 60, 10), 128, 128, 128);
    strip.InitAlpha();
    strip.SetAlpha(0, 0, 0);
    strip.SetAlpha(1, 0, 40);
    wxMemoryOutputStream out;
    ASSERT_TRUE(strip.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::vector<std::uint8_t> png(out.GetSize());
    out.CopyTo(png.data(), png.size());

    ASSERT_TRUE(button->SetImagesFromPNG(png.data(), int(png.size()), 6));
    EXPECT_EQ(button->GetSize(), wxSize(10, 10));
    EXPECT_NE(button->GetHitRegion().Contains(0, 0), wxInRegion);
    EXPECT_NE(button->GetHitRegion().Contains(1, 0), wxInRegion);
    EXPECT_EQ(button->GetHitRegion().Contains(2, 0), wxInRegion);
    EXPECT_EQ(button->GetHitRegion().Contains(9, 9), wxInRegion);
}

TEST_F(tbxButtonTest, BadStripsAreRefused)
{
    // Silences wx's logging while the bad data is decoded.
    wxLogNull quiet;
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case
    {
        const std::uint8_t* data;
        int size;
        int frames;
    };
    // Refused in turn: null data, a size of zero, a short byte array, half of a valid PNG, zero
    // frames and 79 frames. After each, the button must keep the default strip at 60 x 24, showing
    // NORMAL.
    const Case cases[] = {
        {nullptr, 100, 6},
        {res::zoom_plus_png, 0, 6},
        {junk, int(sizeof junk), 6},
        {res::zoom_plus_png, int(res::zoom_plus_png_size) / 2, 6},
        {res::zoom_plus_png, int(res::zoom_plus_png_size), 0},
        {res::zoom_plus_png, int(res::zoom_plus_png_size), 79},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(button->SetImagesFromPNG(c.data, c.size, c.frames)) << c.size << " " << c.frames;
        EXPECT_EQ(button->GetSize(), wxSize(60, 24));
        EXPECT_EQ(Shown(), NORMAL);
    }
}

TEST(tbxButtonArtwork, TransparentIsExactMagenta)
{
    // Pixels blended towards magenta would escape the mask as a pink fringe.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // Each strip must decode, have no alpha channel and contain exact magenta (255, 0, 255). Any
    // pixel whose red and blue both exceed green by more than 24 without being exact magenta, such
    // as (250, 10, 250), counts as a fringe.
    for (const Strip& art : {DEFAULT_STRIP, ZOOM_PLUS, ZOOM_MINUS}) {
        wxMemoryInputStream in(art.data, art.size);
        const wxImage strip(in, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(strip.IsOk());
        EXPECT_FALSE(strip.HasAlpha());
        int magenta = 0, pinkish = 0;
        for (int y = 0; y < strip.GetHeight(); ++y)
            for (int x = 0; x < strip.GetWidth(); ++x) {
                const int r = strip.GetRed(x, y), g = strip.GetGreen(x, y), b = strip.GetBlue(x, y);
                if (r == 255 && g == 0 && b == 255)
                    ++magenta;
                else if (r > g + 24 && b > g + 24)
                    ++pinkish;
            }
        EXPECT_GT(magenta, 0);
        EXPECT_EQ(pinkish, 0);
    }
}

} // namespace
