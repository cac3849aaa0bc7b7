#include "viewer/TimePicker.h"

#include "viewer/TimeRangeIds.h"

#include <wx/intl.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>
#include <wx/validate.h>

#include <algorithm>
#include <iterator>

namespace {

// Seconds of one step of each field, and the characters the field occupies.
struct FieldInfo
{
    int step;
    long from;
    long to;
};
constexpr FieldInfo FIELDS[] = {{3600, 0, 2}, {60, 3, 5}, {1, 6, 8}};
constexpr int FIELD_COUNT = 3;
static_assert(std::size(FIELDS) == FIELD_COUNT);
constexpr long TEXT_LENGTH = 8;

wxString HowToType()
{
    return _("Type the time as HH:MM:SS, or step the field under the cursor with the arrow keys.");
}

// Keeps the dialog open while a picker holds a refused text: OK would
// otherwise take the picker's last good time, not what the field shows.
class TimePickerValidator : public wxValidator
{
public:
    wxObject* Clone() const override { return new TimePickerValidator(*this); }
    bool Validate(wxWindow*) override
    {
        auto* picker = wxDynamicCast(GetWindow(), TimePicker);
        if (!picker || !picker->IsEnabled() || picker->TakeText(true))
            return true;
        wxBell();
        picker->GetTextCtrl()->SetFocus();
        return false;
    }
    bool TransferToWindow() override { return true; }
    bool TransferFromWindow() override { return true; }
};

} // namespace

wxString FormatTimeOfDay(int seconds)
{
    return wxString::Format("%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

int StepTimeOfDay(int seconds, int field, bool up)
{
    const int step = FIELDS[std::clamp(field, 0, FIELD_COUNT - 1)].step;
    return ((seconds + (up ? step : -step)) % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY;
}

bool ParseClockText(const wxString& text, int& seconds)
{
    wxString t = text;
    t.Trim(true).Trim(false);
    if (t.length() != std::size_t(TEXT_LENGTH) || t[2] != ':' || t[5] != ':')
        return false;
    int parts[FIELD_COUNT] = {};
    for (int f = 0; f < FIELD_COUNT; ++f)
    {
        const wxUniChar hi = t[std::size_t(3 * f)];
        const wxUniChar lo = t[std::size_t(3 * f + 1)];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
            return false;
        parts[f] = 10 * (hi.GetValue() - '0') + (lo.GetValue() - '0');
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return false;
    seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(TpTextCtrl, wxTextCtrl)
    EVT_KEY_DOWN(TpTextCtrl::OnKeyDown)
    EVT_CHAR(TpTextCtrl::OnChar)
    EVT_TEXT(wxID_ANY, TpTextCtrl::OnText)
    EVT_KILL_FOCUS(TpTextCtrl::OnKillFocus)
wxEND_EVENT_TABLE()

TpTextCtrl::TpTextCtrl(TimePicker* owner, wxWindowID id, const wxString& value, const wxPoint& pos,
                       const wxSize& size, long style, const wxString& name)
    : wxTextCtrl(owner, id, value, pos, size, style, wxDefaultValidator, name)
    , m_owner(owner)
{
}

void TpTextCtrl::ShowTime(bool notify)
{
    ChangeValue(FormatTimeOfDay(m_owner->GetSeconds()));
    m_owner->ShowRefusal(wxString());
    if (notify)
        SetFocus();
    // The selection ends at character 2, 5 or 8, so the next key or click
    // reads the same field back from the insertion point.
    SetSelection(FIELDS[m_field].from, FIELDS[m_field].to);
    if (notify)
        m_owner->NotifyChange();
}

int TpTextCtrl::FieldAtInsertionPoint() const
{
    return std::clamp(static_cast<int>(GetInsertionPoint() / 3), 0, FIELD_COUNT - 1);
}

bool TpTextCtrl::ShowsTime() const
{
    return GetValue() == FormatTimeOfDay(m_owner->GetSeconds());
}

void TpTextCtrl::OnKeyDown(wxKeyEvent& event)
{
    m_field = FieldAtInsertionPoint();
    switch (event.GetKeyCode())
    {
    case WXK_LEFT:
    case WXK_RIGHT:
        // While a typed text is being corrected the arrows move the cursor.
        if (!ShowsTime())
        {
            event.Skip();
            break;
        }
        if (event.GetKeyCode() == WXK_LEFT)
            m_field = m_field == 0 ? FIELD_COUNT - 1 : m_field - 1;
        else
            m_field = m_field == FIELD_COUNT - 1 ? 0 : m_field + 1;
        ShowTime(true);
        break;
    case WXK_UP:
    case WXK_DOWN:
        m_owner->Step(event.GetKeyCode() == WXK_UP);
        ShowTime(true);
        break;
    default:
        event.Skip();
        break;
    }
}

void TpTextCtrl::OnChar(wxKeyEvent& event)
{
    const wxChar c = event.GetUnicodeKey();
    // Editing keys, shortcuts and keys without a character work as anywhere.
    if (c == WXK_NONE || c < WXK_SPACE || c == WXK_DELETE ||
        (event.GetModifiers() & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_META)))
    {
        event.Skip();
        return;
    }
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != ':')
    {
        wxBell();
        m_owner->ShowRefusal(_("Only digits and ':' can be typed: HH:MM:SS."));
        return;
    }
    long from = 0, to = 0;
    GetSelection(&from, &to);
    // A full text is typed over, digit by digit, stepping over the colons,
    // so that a time can be typed from the first digit on without clearing
    // it; it never grows longer.
    if (from == to && GetLastPosition() >= TEXT_LENGTH)
    {
        long at = GetInsertionPoint();
        const wxString text = GetValue();
        if (at < TEXT_LENGTH && text[std::size_t(at)] == ':')
            ++at;
        if (c == ':' || at >= TEXT_LENGTH)
        {
            SetInsertionPoint(std::min(at, TEXT_LENGTH));
            return;
        }
        Replace(at, at + 1, wxString(c));
        SetInsertionPoint(at + 1);
        return;
    }
    event.Skip();
}

void TpTextCtrl::OnText(wxCommandEvent& event)
{
    m_owner->TakeText(false);
    event.Skip();
}

void TpTextCtrl::OnKillFocus(wxFocusEvent& event)
{
    if (!m_owner->IsBeingDeleted() && !IsBeingDeleted())
        m_owner->TakeText(true);
    event.Skip();
}

// ---------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(TimePicker, wxControl);

wxBEGIN_EVENT_TABLE(TimePicker, wxControl)
    EVT_SPIN(ID_TIMEPICKER_SPIN, TimePicker::OnSpin)
wxEND_EVENT_TABLE()

TimePicker::TimePicker(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
{
    Create(parent, id, pos, size, style);
}

bool TimePicker::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                        long style)
{
    if (!wxControl::Create(parent, id, pos, size, style, wxDefaultValidator, "control"))
        return false;
    SetBackgroundStyle(wxBG_STYLE_CUSTOM);
    m_seconds = 0;

    m_text = new TpTextCtrl(this, ID_TIMEPICKER_TEXT, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                            "text");
    m_text->ChangeValue(FormatTimeOfDay(m_seconds));
    // Nine average characters leave room for eight digits and colons where
    // the field's frame is thin; GTK's frame and padding need more.
    const int textWidth = std::max(9 * m_text->GetCharWidth(),
                                   m_text->GetSizeFromTextSize(m_text->GetTextExtent("00:00:00").x).x);
    m_text->SetInitialSize(wxSize(textWidth, -1));
    // No maximum length: GTK drops a key at the maximum before it becomes a
    // character event, and typing over a full field must see every digit.
    m_text->SetToolTip(HowToType());
    SetValidator(TimePickerValidator());

    m_spin = new wxSpinButton(this, ID_TIMEPICKER_SPIN, wxDefaultPosition, wxDefaultSize,
                              wxSP_VERTICAL | wxSP_ARROW_KEYS, "wxSpinButton");
    // Text and spin button share one height, that of the taller: GTK's spin
    // button cannot shrink to a text field's height.
    const wxSize textSize = m_text->GetSize();
    const int height = std::max(textSize.y, m_spin->GetBestSize().y);
    m_text->SetSize(textSize.x, height);
    m_spin->SetSize(textSize.x, 0, -1, height);
    // Every click moves the value off 0 and OnSpin puts it back, so each
    // click arrives as +1 or -1.
    m_spin->SetRange(-1, 1);
    m_spin->SetValue(0);

    // A requested size smaller than the parts (GTK's text fields are taller
    // than the classic 20 pixels) would cut them off.
    const wxSize best = DoGetBestSize();
    SetInitialSize(wxSize(std::max(size.x, best.x), std::max(size.y, best.y)));
    return true;
}

wxSize TimePicker::DoGetBestSize() const
{
    if (!m_text || !m_spin)
        return wxControl::DoGetBestSize();
    const wxSize textSize = m_text->GetSize();
    return wxSize(textSize.x + m_spin->GetSize().x, textSize.y);
}

void TimePicker::SetSeconds(int seconds)
{
    m_seconds = std::clamp(seconds, 0, SECONDS_PER_DAY - 1);
    if (m_text)
        m_text->ShowTime(false);
}

bool TimePicker::TakeText(bool final)
{
    if (!m_text)
        return true;
    const wxString text = m_text->GetValue();
    int seconds = 0;
    if (ParseClockText(text, seconds))
    {
        ShowRefusal(wxString());
        if (seconds != m_seconds)
        {
            m_seconds = seconds;
            NotifyChange();
        }
        return true;
    }
    if (final || text.length() >= std::size_t(TEXT_LENGTH))
        ShowRefusal(wxString::Format(_("\"%s\" is not a time of day: type HH:MM:SS, from 00:00:00 to 23:59:59."),
                                     text));
    return false;
}

void TimePicker::ShowRefusal(const wxString& why)
{
    if (why == m_refusal || !m_text)
        return;
    m_refusal = why;
    if (why.empty())
    {
        m_text->SetBackgroundColour(wxNullColour);
        m_text->SetToolTip(HowToType());
    }
    else
    {
        m_text->SetBackgroundColour(wxColour(255, 190, 190));
        m_text->SetToolTip(why);
    }
    m_text->Refresh();
}

void TimePicker::Step(bool up)
{
    m_seconds = StepTimeOfDay(m_seconds, m_text ? m_text->m_field : 0, up);
}

void TimePicker::NotifyChange()
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    wxSpinEvent event(wxEVT_SPINCTRL, GetId());
    event.SetEventObject(this);
    event.SetPosition(GetSeconds());
    event.SetString(m_text->GetValue());
    parent->GetEventHandler()->AddPendingEvent(event);
}

void TimePicker::OnSpin(wxSpinEvent& event)
{
    // Read before the focus comes: GTK selects an editable field's whole
    // text as it takes the focus, which puts the cursor on the seconds.
    m_text->m_field = m_text->FieldAtInsertionPoint();
    m_text->SetFocus();
    const int value = m_spin->GetValue();
    if (value == 1)
        Step(true);
    else if (value == -1)
        Step(false);
    m_text->ShowTime(true);
    m_spin->SetValue(0);
    event.Skip();
}
