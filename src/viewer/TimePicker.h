#pragma once
// A time-of-day entry made of an "HH:MM:SS" text field and a spin button. The
// time can be typed (digits overwrite the ones under the cursor, or replace a
// selection); a text that is no time of day is refused and marked, and the
// picker keeps the last time it took. The field under the cursor steps by
// one with the spin button or the up and down keys, wrapping within the day.

#include <wx/control.h>
#include <wx/textctrl.h>

class TimePicker;
class wxSpinButton;
class wxSpinEvent;

constexpr int SECONDS_PER_DAY = 86400;

// "HH:MM:SS" of a second of the day.
wxString FormatTimeOfDay(int seconds);
// One step of field 0 (hours), 1 (minutes) or 2 (seconds) up or down,
// wrapping around midnight.
int StepTimeOfDay(int seconds, int field, bool up);
// The second of the day of exactly "HH:MM:SS" (blanks around it allowed),
// 00:00:00 to 23:59:59; false for any other text.
bool ParseClockText(const wxString& text, int& seconds);

// The picker's text field: shows its owner's time, selects one of the three
// fields, takes typed digits and hands what it holds to its owner.
class TpTextCtrl : public wxTextCtrl
{
public:
    TpTextCtrl(TimePicker* owner, wxWindowID id, const wxString& value, const wxPoint& pos,
               const wxSize& size, long style, const wxString& name);

    void ShowTime(bool notify);
    // The field under the insertion point: characters 0-2 hours, 3-5 minutes, 6-8 seconds.
    int FieldAtInsertionPoint() const;

    int m_field = 0;
    TimePicker* m_owner = nullptr;

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnText(wxCommandEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    // Whether the text is the owner's time as ShowTime wrote it.
    bool ShowsTime() const;

    wxDECLARE_EVENT_TABLE();
};

class TimePicker : public wxControl
{
public:
    TimePicker() = default;
    TimePicker(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    int GetSeconds() const { return m_seconds; }
    // Shows the time without a change event; values outside the day are
    // clamped into it.
    void SetSeconds(int seconds);

    // Steps the field selected in the text by one, up or down.
    void Step(bool up);
    // Queues a wxEVT_SPINCTRL with the picker's id, the seconds and the text
    // to the parent, so its handler runs after the step is complete.
    void NotifyChange();

    // Takes the text if it is a time of day (notifying the change), else
    // marks it refused once it is complete or `final` (focus left, OK pressed).
    // Returns whether it was taken.
    bool TakeText(bool final);
    // Why the text was refused; empty while it is accepted.
    const wxString& Refusal() const { return m_refusal; }

    TpTextCtrl* GetTextCtrl() const { return m_text; }
    wxSpinButton* GetSpinButton() const { return m_spin; }

    // Marks the text field with the reason, or clears the mark (empty text).
    void ShowRefusal(const wxString& why);

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnSpin(wxSpinEvent& event);

    // Seconds of the day rather than a date-time: a date's DST switch would
    // otherwise shift the hour when stepping across it.
    int m_seconds = 0;
    wxString m_refusal;
    TpTextCtrl* m_text = nullptr;
    wxSpinButton* m_spin = nullptr;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(TimePicker);
    wxDECLARE_EVENT_TABLE();
};
