#pragma once
// A time-of-day entry made of a read-only "HH:MM:SS" field and a spin button:
// the selected field steps by one with the spin button or the arrow keys,
// wrapping within the day; typing is not possible.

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

// The picker's text field: shows its owner's time, selects one of the three
// fields and consumes every key.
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

    TpTextCtrl* GetTextCtrl() const { return m_text; }
    wxSpinButton* GetSpinButton() const { return m_spin; }

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnSpin(wxSpinEvent& event);

    // Seconds of the day rather than a date-time: a date's DST switch would
    // otherwise shift the hour when stepping across it.
    int m_seconds = 0;
    TpTextCtrl* m_text = nullptr;
    wxSpinButton* m_spin = nullptr;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(TimePicker);
    wxDECLARE_EVENT_TABLE();
};
