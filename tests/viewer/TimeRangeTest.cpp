/*
 * Tests the time-range dialog and its time pickers in three layers: tables of cases for the
 * helpers StepTimeOfDay, FormatTimeOfDay and CorrectTimeRange, then a TimeRange dialog driven by
 * key, spin, button and checkbox events built in the test, then real input sent through the X
 * server with wxUIActionSimulator. The fixture opens the dialog by writing m_start and m_end and
 * calling InitDialog. An AppRangeGuard puts the application's stored range and configuration back
 * after each test. After each event the helpers run wxTheApp->ProcessPendingEvents, because the
 * dialog's correction arrives as a queued event rather than at once.
 */
#include "viewer/TimeRange.h"

#include "app/MuraServerApp.h"
#include "viewer/TimePicker.h"

#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/radiobox.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// StepTimeOfDay steps the hours (0), minutes (1) or seconds (2) of a second-of-day count by one,
// and the expected results show the step wraps over the whole day rather than within the field.
// For example, 86399 plus a minute is 86459, less 86400 gives 59, "00:00:59"; 30 less a minute is
// -30, plus 86400 gives 86370, "23:59:30"; 59 plus a second carries into the minutes as
// "00:01:00".
TEST(TimePicker, StepWrapsWithinTheDay)
{
    struct Case
    {
        int seconds;
        int field;
        bool up;
        const char* result;
    };
    const Case cases[] = {
        {23 * 3600 + 30 * 60, 0, true, "00:30:00"},
        {30, 1, false, "23:59:30"},
        {0, 2, false, "23:59:59"},
        {86399, 2, true, "00:00:00"},
        {86399, 1, true, "00:00:59"},
        {3600, 0, false, "00:00:00"},
        {59, 2, true, "00:01:00"},
        {12 * 3600 + 34 * 60 + 56, 1, true, "12:35:56"},
    };
    // The table rows carry no labels, so each failure names the starting time, the field and the
    // direction.
    for (const Case& c : cases)
        EXPECT_EQ(FormatTimeOfDay(StepTimeOfDay(c.seconds, c.field, c.up)), c.result)
            << FormatTimeOfDay(c.seconds) << " field " << c.field << (c.up ? " up" : " down");
}

// Expected rule: the start is held within 0..86339 and the end within 0..86399. An end less than a
// minute after the start becomes start plus 60, and when that would pass 86399 the range becomes
// the day's last minute. Trace 100,50: the end is below 160, so it becomes 160. Trace 86399,86399:
// start plus 60 is 86459, too late, so the result is 86339..86399.
TEST(TimeRange, CorrectTimeRange)
{
    struct Case
    {
        int start, end;
        TimeRangeSeconds corrected;
    };
    // The last two rows use values at the limits of int, and the expected results still lie inside
    // the day, so adding the minute must not overflow.
    const Case cases[] = {
        {0, 180, {0, 180}},          // the defaults are valid
        {3600, 86399, {3600, 86399}}, // ends on the last second
        {100, 50, {100, 160}},       // out of order: one minute from the start
        {100, 130, {100, 160}},      // shorter than a minute
        {-5, 100, {0, 100}},         // before midnight
        {80000, 90000, {80000, 86399}}, // past the end of the day
        {86399, 86399, {86339, 86399}}, // too late for a minute
        {200000, 300000, {86339, 86399}},
        {0, 2147483647, {0, 86399}},
        {-2147483647, -2147483647, {0, 60}},
    };
    for (const Case& c : cases)
    {
        // On failure the message shows the input pair next to the returned one.
        const TimeRangeSeconds r = CorrectTimeRange(c.start, c.end);
        EXPECT_EQ(r, c.corrected) << c.start << ".." << c.end << " gave " << r.start << ".." << r.end;
    }
}

// Keeps the application's range settings and configuration as they were.
class AppRangeGuard
{
public:
    // Copies the application's stored range and its whole configuration at construction. The
    // destructor writes all three back, so a test that stores a range through the dialog leaves
    // the application as it found it.
    AppRangeGuard()
        : m_start(wxGetApp().m_rangeStart)
        , m_end(wxGetApp().m_rangeEnd)
        , m_config(wxGetApp().m_config)
    {
    }
    ~AppRangeGuard()
    {
        wxGetApp().m_rangeStart = m_start;
        wxGetApp().m_rangeEnd = m_end;
        wxGetApp().m_config = m_config;
    }

private:
    int m_start;
    int m_end;
    // Held by value, so the saved settings stay as they were while the test changes the
    // application's own.
    KvtConfig m_config;
};

class TimeRangeDialogTest : public testing::Test
{
protected:
    // Made with no parent and never shown in these tests; InitDialog alone fills its controls,
    // which is all they need.
    TimeRange dialog{nullptr};
    // Members are destroyed in reverse order of declaration, so the guard restores the application
    // before the dialog goes.
    AppRangeGuard guard;

    // InitDialog carries m_start and m_end into the pickers, so both are set first. Tests read
    // them back later to see whether OK or Cancel changed them.
    void Open(int start, int end)
    {
        dialog.m_start = start;
        dialog.m_end = end;
        dialog.InitDialog();
    }

    static void PlaceCursor(TimePicker* picker, int field)
    {
        // Each field is two digits and a colon wide in "HH:MM:SS", so field 0 starts at 0, field 1
        // at 3 and field 2 at 6. The picker steps the field under the insertion point.
        picker->GetTextCtrl()->SetInsertionPoint(field * 3);
    }

    // A key as the text field receives it, then the queued change events.
    static void Key(TimePicker* picker, int field, int keyCode)
    {
        PlaceCursor(picker, field);
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = keyCode;
        event.SetEventObject(picker->GetTextCtrl());
        picker->GetTextCtrl()->ProcessWindowEvent(event);
        // Without this the texts would still show the uncorrected step, because the dialog's
        // correction is queued (see ChangeEventsAreQueued).
        wxTheApp->ProcessPendingEvents();
    }

    // A click on the spin button as GTK reports it: the value moves off 0,
    // then a thumb-track event.
    static void Spin(TimePicker* picker, int field, bool up)
    {
        PlaceCursor(picker, field);
        wxSpinButton* spin = picker->GetSpinButton();
        // The event carries the ±1 value as its position. The picker is expected to put the button
        // back on 0 afterwards, so that the next click moves it off 0 again.
        spin->SetValue(up ? 1 : -1);
        wxSpinEvent event(wxEVT_SCROLL_THUMBTRACK, spin->GetId());
        event.SetPosition(spin->GetValue());
        event.SetEventObject(spin);
        spin->ProcessWindowEvent(event);
        wxTheApp->ProcessPendingEvents();
    }

    // The ASSERT_NE in this void helper returns from the helper only; the calling test carries on
    // and fails on its own expectations.
    void Click(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        wxWindow* button = dialog.FindWindow(id);
        ASSERT_NE(button, nullptr);
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    wxString StartText() const { return dialog.GetStartPicker()->GetTextCtrl()->GetValue(); }
    wxString DurationText() const { return dialog.GetDurationPicker()->GetTextCtrl()->GetValue(); }
    wxString EndText() const { return dialog.GetEndText()->GetLabel(); }
};

TEST_F(TimeRangeDialogTest, OpensOnTheGivenRange)
{
    // 7322 less 3600 is 3722 seconds, which is the duration 01:02:02; the end label shows 7322 as
    // 02:02:02.
    Open(3600, 7322);
    EXPECT_EQ(StartText(), "01:00:00");
    EXPECT_EQ(DurationText(), "01:02:02");
    EXPECT_EQ(EndText(), "02:02:02");
    EXPECT_EQ(dialog.GetStartPicker()->GetSeconds(), 3600);
    EXPECT_EQ(dialog.GetDurationPicker()->GetSeconds(), 3722);
    EXPECT_TRUE(dialog.GetStartPicker()->GetTextCtrl()->IsEditable());
}

TEST_F(TimeRangeDialogTest, NothingIsCutOff)
{
    // The classic 70 x 20 picker and the "__:__:__" end label are too small
    // for GTK's text fields and for digits.
    for (TimePicker* picker : {dialog.GetStartPicker(), dialog.GetDurationPicker()})
    {
        // The picker must reach past the spin button's right edge and be as tall as the taller of
        // button and text. Its text field must be wide enough for "00:00:00" in the control's own
        // font.
        const wxRect spin = picker->GetSpinButton()->GetRect();
        const wxSize text = picker->GetTextCtrl()->GetSize();
        EXPECT_GE(picker->GetSize().x, spin.GetRight() + 1);
        EXPECT_GE(picker->GetSize().y, std::max(spin.height, text.y));
        // The button's left edge equals the text width, which puts it right after a text field
        // that starts at the picker's left.
        EXPECT_EQ(spin.x, text.x);
        EXPECT_GE(text.x, picker->GetTextCtrl()->GetSizeFromTextSize(picker->GetTextCtrl()->GetTextExtent("00:00:00").x).x);
    }
    EXPECT_GE(dialog.GetEndText()->GetMinSize().x, dialog.GetEndText()->GetTextExtent("23:59:59").x);
}

TEST_F(TimeRangeDialogTest, StoredRangeOutOfTheDayIsBroughtIntoRange)
{
    // The start 90000 is past the last minute and the end 100 lies before the start, so the range
    // becomes 86339..86399: start 23:58:59, duration one minute.
    Open(90000, 100);
    EXPECT_EQ(StartText(), "23:58:59");
    EXPECT_EQ(DurationText(), "00:01:00");
    EXPECT_EQ(EndText(), "23:59:59");
    // Nothing is handed back unless the operator presses OK.
    EXPECT_EQ(dialog.m_start, 90000);
    EXPECT_EQ(dialog.m_end, 100);
}

// Each row traces the correction after one step. First the field wraps within the day. Then a
// duration under 60 returns to 60. Finally, a start plus duration past 86399 moves the start back
// to 86399 less the duration. Row four: 60 less an hour wraps to 82860, 23:01:00; 3600 plus that
// passes the day, so the start becomes 86399-82860 = 3539, 00:58:59.
TEST_F(TimeRangeDialogTest, StepsAndCorrections)
{
    enum Via { KEY, SPIN };
    struct Case
    {
        const char* what;
        int start, duration;
        bool onDuration;
        int field;
        bool up;
        Via via;
        const char* newStart;
        const char* newDuration;
        const char* newEnd;
    };
    // Row six: a start of 0 less an hour wraps to 82800. With 7200 of duration the end would be
    // 90000, so the start goes back to 86399-7200 = 79199, 21:59:59. Row eight: 86060 plus 399
    // passes the day, so the start goes back to 86000.
    const Case cases[] = {
        {"longer duration moves a late start back", 86339, 60, true, 1, true, KEY,
         "23:57:59", "00:02:00", "23:59:59"},
        {"same by the spin button", 86339, 60, true, 1, true, SPIN, "23:57:59", "00:02:00", "23:59:59"},
        {"a duration below a minute is set back", 0, 60, true, 2, false, SPIN,
         "00:00:00", "00:01:00", "00:01:00"},
        {"duration hours wrap and move the start", 3600, 60, true, 0, false, KEY,
         "00:58:59", "23:01:00", "23:59:59"},
        {"an early start stays when the duration hours wrap", 1800, 60, true, 0, false, SPIN,
         "00:30:00", "23:01:00", "23:31:00"},
        {"start hours wrap, then move back for the duration", 0, 7200, false, 0, false, SPIN,
         "21:59:59", "02:00:00", "23:59:59"},
        {"start seconds step", 10, 60, false, 2, true, KEY, "00:00:11", "00:01:00", "00:01:11"},
        {"start past the end moves back", 86000, 399, false, 1, true, KEY,
         "23:53:20", "00:06:39", "23:59:59"},
        {"duration steps down freely above a minute", 600, 3600, true, 1, false, KEY,
         "00:10:00", "00:59:00", "01:09:00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Open takes an end, so the row's duration is added to its start.
        Open(c.start, c.start + c.duration);
        TimePicker* picker = c.onDuration ? dialog.GetDurationPicker() : dialog.GetStartPicker();
        if (c.via == KEY)
            Key(picker, c.field, c.up ? WXK_UP : WXK_DOWN);
        else
            Spin(picker, c.field, c.up);
        EXPECT_EQ(StartText(), c.newStart);
        EXPECT_EQ(DurationText(), c.newDuration);
        EXPECT_EQ(EndText(), c.newEnd);
        // After the correction the text control stays on the stepped field, so further steps work
        // on the same one.
        EXPECT_EQ(picker->GetTextCtrl()->m_field, c.field) << "the stepped field stays selected";
        EXPECT_EQ(picker->GetSpinButton()->GetValue(), 0);
    }
}

TEST_F(TimeRangeDialogTest, ChangeEventsAreQueued)
{
    Open(0, 60);
    TimePicker* duration = dialog.GetDurationPicker();
    // The same as Key but without running the pending events, so the texts can be read between the
    // step and its correction.
    PlaceCursor(duration, 2);
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = WXK_DOWN;
    duration->GetTextCtrl()->ProcessWindowEvent(event);
    // The step is shown at once; the dialog's correction runs later.
    EXPECT_EQ(DurationText(), "00:00:59");
    EXPECT_EQ(EndText(), "00:01:00");
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(DurationText(), "00:01:00");
}

// Left from the hours wraps to the seconds, and right from the seconds wraps to the hours. The new
// field's two digits are selected, from field*3 to field*3+2, and the value is untouched. The rows
// share one dialog, but Key places the cursor on each row's field first.
TEST_F(TimeRangeDialogTest, LeftAndRightArrowsMoveBetweenFields)
{
    struct Case
    {
        int field;
        int key;
        int newField;
        long from, to;
    };
    const Case cases[] = {
        {0, WXK_LEFT, 2, 6, 8},
        {2, WXK_RIGHT, 0, 0, 2},
        {1, WXK_LEFT, 0, 0, 2},
        {1, WXK_RIGHT, 2, 6, 8},
        {0, WXK_RIGHT, 1, 3, 5},
    };
    Open(3723, 7200);
    TimePicker* start = dialog.GetStartPicker();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " key " << c.key);
        Key(start, c.field, c.key);
        EXPECT_EQ(start->GetTextCtrl()->m_field, c.newField);
        long from = -1, to = -1;
        start->GetTextCtrl()->GetSelection(&from, &to);
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(start->GetTextCtrl()->GetInsertionPoint() / 3, c.newField);
        EXPECT_EQ(StartText(), "01:02:03");
    }
}

// Digits typed into the full field overwrite the ones under the cursor,
// stepping over the colons; any other character is refused and marked.
TEST_F(TimeRangeDialogTest, TypedDigitsOverwriteOtherCharactersAreRefused)
{
    Open(3723, 7200);
    TimePicker* start = dialog.GetStartPicker();
    TpTextCtrl* text = start->GetTextCtrl();
    // Sends a character event with both key code and Unicode character set, as typing produces,
    // then runs the queued events.
    auto type = [text](wxChar c) {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = c;
        event.m_uniChar = c;
        event.SetEventObject(text);
        text->ProcessWindowEvent(event);
        wxTheApp->ProcessPendingEvents();
    };
    // The cursor is on the second hour digit, so '4' makes the hours 04. The cursor then steps
    // over the colon, and '3' and '7' make the minutes 37, leaving the cursor before the second
    // colon.
    text->SetInsertionPoint(1);
    for (wxChar c : {'4', '3', '7'})
        type(c);
    EXPECT_EQ(StartText(), "04:37:03");
    EXPECT_EQ(start->GetSeconds(), 4 * 3600 + 37 * 60 + 3);
    // The start 16623 plus the duration 7200-3723 = 3477 gives 20100, which is 05:35:00.
    EXPECT_EQ(EndText(), "05:35:00") << "the duration stays";
    EXPECT_EQ(start->Refusal(), "");

    // Each refused character leaves the value and the cursor as they were, so the '5' afterwards
    // still lands on the tens of the seconds.
    for (int key : {int('a'), int(' '), int('-'), int('.')})
    {
        type(wxChar(key));
        EXPECT_EQ(StartText(), "04:37:03") << "key " << key;
        EXPECT_EQ(start->GetSeconds(), 4 * 3600 + 37 * 60 + 3);
        EXPECT_NE(start->Refusal(), "") << "key " << key;
    }
    type('5');
    EXPECT_EQ(StartText(), "04:37:53");
    EXPECT_EQ(start->Refusal(), "") << "a good time clears the mark";
}

TEST_F(TimeRangeDialogTest, OkReadsThePickersAndThePlot)
{
    // With both plots holding files the plot box is enabled, so its selection reaches m_plot.
    // FillTimeRangeDialog also writes m_start and m_end, which Open then overwrites.
    FillTimeRangeDialog(dialog, wxGetApp(), true, true);
    Open(0, 180);
    Key(dialog.GetStartPicker(), 0, WXK_UP);
    // Hours up turns the start into 3600, and a spin on the duration's minutes turns 180 into 240,
    // so the end handed back is 3840.
    Spin(dialog.GetDurationPicker(), 1, true);
    dialog.GetPlotBox()->SetSelection(2);
    Click(wxID_OK);
    EXPECT_EQ(dialog.m_start, 3600);
    EXPECT_EQ(dialog.m_end, 3600 + 240);
    EXPECT_EQ(dialog.m_plot, 2);
}

// "End: now" stands in for the duration: the end reads "now" and the
// duration cannot be changed until it is unticked.
TEST_F(TimeRangeDialogTest, EndNowTakesThePlaceOfTheDuration)
{
    Open(3600, 3900);
    wxCheckBox* box = dialog.GetEndNowBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->GetValue());
    auto tick = [&](bool on) {
        box->SetValue(on);
        // SetValue sends no event, so one is built with the new state in its int, as the toolkit's
        // own carries it.
        wxCommandEvent event(wxEVT_CHECKBOX, ID_TIMERANGE_END_NOW);
        event.SetInt(on);
        event.SetEventObject(box);
        box->ProcessWindowEvent(event);
    };
    tick(true);
    EXPECT_EQ(EndText(), "now");
    EXPECT_FALSE(dialog.GetDurationPicker()->IsEnabled());
    tick(false);
    // Unticking shows the end from start and duration again: 3600 plus 300 is 3900, 01:05:00.
    EXPECT_EQ(EndText(), "01:05:00");
    EXPECT_TRUE(dialog.GetDurationPicker()->IsEnabled());
    tick(true);
    Click(wxID_OK);
    EXPECT_TRUE(dialog.m_endNow);
    EXPECT_EQ(dialog.m_start, 3600);
}

TEST_F(TimeRangeDialogTest, CancelKeepsTheFields)
{
    FillTimeRangeDialog(dialog, wxGetApp(), true, true);
    dialog.m_plot = 1;
    Open(100, 400);
    // Both pickers are stepped and the plot is changed, so a Cancel that copied anything back
    // would show in one of the three fields.
    Key(dialog.GetStartPicker(), 0, WXK_UP);
    Key(dialog.GetDurationPicker(), 1, WXK_UP);
    dialog.GetPlotBox()->SetSelection(2);
    Click(wxID_CANCEL);
    EXPECT_EQ(dialog.m_start, 100);
    EXPECT_EQ(dialog.m_end, 400);
    EXPECT_EQ(dialog.m_plot, 1);
}

TEST_F(TimeRangeDialogTest, PlotChoiceFollowsWhichPlotsHoldFiles)
{
    struct Case
    {
        bool plot1, plot2;
        int plotBefore;
        int selection;
        bool enabled;
    };
    // With files in only one plot, the choice is forced onto that plot (0 for plot 1, 1 for plot
    // 2) and the box is disabled, whatever m_plot held before.
    const Case cases[] = {
        {true, false, 1, 0, false},
        {false, true, 0, 1, false},
        {true, true, 0, 0, true},
        {true, true, 1, 1, true}, // both: the choice is left as it was
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.plot1 << c.plot2 << " from " << c.plotBefore);
        // A fresh dialog for each row, so one row's choice cannot carry into the next.
        TimeRange fresh(nullptr);
        fresh.m_plot = c.plotBefore;
        FillTimeRangeDialog(fresh, wxGetApp(), c.plot1, c.plot2);
        fresh.InitDialog();
        EXPECT_EQ(fresh.GetPlotBox()->GetSelection(), c.selection);
        EXPECT_EQ(fresh.GetPlotBox()->IsEnabled(), c.enabled);
    }
}

TEST_F(TimeRangeDialogTest, StoredRangeInAndOut)
{
    MuraServerApp& app = wxGetApp();
    app.m_rangeStart = 3600;
    app.m_rangeEnd = 7200;
    // FillTimeRangeDialog copies the application's stored range into m_start and m_end.
    FillTimeRangeDialog(dialog, app, true, false);
    EXPECT_EQ(dialog.m_start, 3600);
    EXPECT_EQ(dialog.m_end, 7200);
    dialog.InitDialog();
    // An hour more of duration turns 3600..7200 into 3600..10800.
    Key(dialog.GetDurationPicker(), 0, WXK_UP);
    Click(wxID_OK);

    // Here ApplyTimeRangeDialog returns 0 and writes the range both to the application and to the
    // RangeStart and RangeEnd keys. The guard restores both afterwards.
    EXPECT_EQ(ApplyTimeRangeDialog(dialog, app), 0);
    EXPECT_EQ(app.m_rangeStart, 3600);
    EXPECT_EQ(app.m_rangeEnd, 10800);
    int start = -1, end = -1;
    EXPECT_EQ(app.m_config.GetInt(SETTINGS_GROUP, "RangeStart", start, false), 3600);
    EXPECT_EQ(app.m_config.GetInt(SETTINGS_GROUP, "RangeEnd", end, false), 10800);
}

// Lets the X server's input reach the toolkit.
void PumpInput()
{
    // Simulated X input arrives asynchronously, so this yields and runs pending events for 300 ms
    // with 10 ms pauses, not just once.
    wxStopWatch watch;
    while (watch.Time() < 300)
    {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(10);
    }
}

// The dialog on 01:02:03 to 02:00:00, shown for real input.
void ShowForInput(TimeRange& dialog)
{
    // Start 01:02:03 is 3723 seconds; the duration is 3477, 00:57:57.
    dialog.m_start = 3723;
    dialog.m_end = 7200;
    dialog.InitDialog();
    // Shown, so the X server can give the window focus and input.
    dialog.Show();
    PumpInput();
}

// Real input through the X server: what GTK delivers for keys typed into the
// field and for clicks on the spin button's two halves.
TEST(TimePickerInput, KeysAndSpinClicks)
{
    // Makes an event loop active for this test, for Yield and the simulated input to run in.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    TimeRange dialog(nullptr);
    ShowForInput(dialog);
    TpTextCtrl* text = dialog.GetStartPicker()->GetTextCtrl();
    text->SetFocus();
    // The cursor goes on the minutes, so the two digits typed next overwrite them.
    text->SetInsertionPoint(3);
    PumpInput();
    ASSERT_EQ(wxWindow::FindFocus(), text);

    wxUIActionSimulator input;
    // Typed over the minutes, and back.
    input.Text("59");
    PumpInput();
    // 01:59:03 is 7143 seconds; with the duration of 3477 kept, the end is 10620, 02:57:00.
    EXPECT_EQ(text->GetValue(), "01:59:03");
    EXPECT_EQ(dialog.GetEndText()->GetLabel(), "02:57:00");
    text->SetInsertionPoint(3);
    input.Text("02");
    PumpInput();
    EXPECT_EQ(text->GetValue(), "01:02:03");

    // After "02" the cursor is at position 5, still in the minutes field, so the up arrow steps
    // the minutes.
    input.Char(WXK_UP);
    PumpInput();
    EXPECT_EQ(text->GetValue(), "01:03:03");
    EXPECT_EQ(dialog.GetEndText()->GetLabel(), "02:01:00");

    // GTK 3 draws the spin button as "-" and "+" side by side.
    const wxRect spin = dialog.GetStartPicker()->GetSpinButton()->GetScreenRect();
    // Three quarters across is the "+" half, one minute up; the two clicks a quarter across each
    // take a minute off.
    input.MouseMove(spin.x + spin.width * 3 / 4, spin.y + spin.height / 2);
    PumpInput();
    input.MouseClick();
    PumpInput();
    EXPECT_EQ(text->GetValue(), "01:04:03");
    input.MouseMove(spin.x + spin.width / 4, spin.y + spin.height / 2);
    PumpInput();
    input.MouseClick();
    input.MouseClick();
    PumpInput();
    EXPECT_EQ(text->GetValue(), "01:02:03");
    EXPECT_EQ(dialog.GetEndText()->GetLabel(), "02:00:00");
    // The button is back on 0 after the clicks.
    EXPECT_EQ(dialog.GetStartPicker()->GetSpinButton()->GetValue(), 0);
}

// A whole time typed through the X server, over the selected text and from
// the first digit on; a time that is none is refused and keeps the dialog open.
TEST(TimePickerInput, TypedTimes)
{
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    TimeRange dialog(nullptr);
    ShowForInput(dialog);
    TimePicker* start = dialog.GetStartPicker();
    TpTextCtrl* text = start->GetTextCtrl();
    // Kept to compare with the refusal mark and with its removal.
    const wxColour plain = text->GetBackgroundColour();
    text->SetFocus();
    PumpInput();
    ASSERT_EQ(wxWindow::FindFocus(), text);
    wxUIActionSimulator input;

    text->SelectAll();
    // A whole time typed over the selection, colons included, replaces it: 52645 plus 3477 is
    // 56122, 15:35:22.
    input.Text("14:37:25");
    PumpInput();
    EXPECT_EQ(text->GetValue(), "14:37:25");
    EXPECT_EQ(start->GetSeconds(), 14 * 3600 + 37 * 60 + 25);
    EXPECT_EQ(dialog.GetEndText()->GetLabel(), "15:35:22");

    text->SetInsertionPoint(0);
    // Only digits are typed from position 0, and the colons are stepped over, giving 09:05:00.
    input.Text("090500");
    PumpInput();
    EXPECT_EQ(text->GetValue(), "09:05:00");
    EXPECT_EQ(start->GetSeconds(), 9 * 3600 + 5 * 60);

    text->SelectAll();
    // Hours 25 and minutes 61 are no time. The text stays for correcting, the seconds keep the
    // last good time, and the refusal names the text.
    input.Text("25:61:00");
    PumpInput();
    EXPECT_EQ(text->GetValue(), "25:61:00") << "left for correcting";
    EXPECT_EQ(start->GetSeconds(), 9 * 3600 + 5 * 60);
    EXPECT_NE(start->Refusal().Find("25:61:00"), wxNOT_FOUND) << start->Refusal();
    EXPECT_NE(text->GetBackgroundColour(), plain);
    // OK is pressed through its own button event, so the dialog's validation decides whether it
    // closes.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(dialog.FindWindow(wxID_OK));
    dialog.FindWindow(wxID_OK)->ProcessWindowEvent(ok);
    PumpInput();
    EXPECT_TRUE(dialog.IsShown()) << "OK is refused while the field holds no time";

    text->SetInsertionPoint(0);
    // "2000" overwrites "25:61" from the start, and the seconds already read 00.
    input.Text("2000");
    PumpInput();
    EXPECT_EQ(text->GetValue(), "20:00:00");
    EXPECT_EQ(start->Refusal(), "");
    EXPECT_EQ(text->GetBackgroundColour(), plain);
    EXPECT_TRUE(dialog.Validate());
}

} // namespace
