#include "viewer/TimePicker.h"

#include "viewer/TimeRangeIds.h"

#include <wx/spinbutt.h>
#include <wx/spinctrl.h>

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

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(TpTextCtrl, wxTextCtrl)
    EVT_KEY_DOWN(TpTextCtrl::OnKeyDown)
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

void TpTextCtrl::OnKeyDown(wxKeyEvent& event)
{
    m_field = FieldAtInsertionPoint();
    switch (event.GetKeyCode())
    {
    case WXK_LEFT:
        m_field = m_field == 0 ? FIELD_COUNT - 1 : m_field - 1;
        ShowTime(true);
        break;
    case WXK_RIGHT:
        m_field = m_field == FIELD_COUNT - 1 ? 0 : m_field + 1;
        ShowTime(true);
        break;
    case WXK_UP:
        m_owner->Step(true);
        ShowTime(true);
        break;
    case WXK_DOWN:
        m_owner->Step(false);
        ShowTime(true);
        break;
    default:
        break;
    }
    // Not skipped, whatever the key: that is what keeps the text from being typed in.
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

    m_text = new TpTextCtrl(this, ID_TIMEPICKER_TEXT, wxString(), wxDefaultPosition, wxDefaultSize,
                            wxTE_READONLY, "text");
    m_text->ChangeValue(FormatTimeOfDay(m_seconds));
    // Nine average characters leave room for eight digits and colons where
    // the field's frame is thin; GTK's frame and padding need more.
    const int textWidth = std::max(9 * m_text->GetCharWidth(),
                                   m_text->GetSizeFromTextSize(m_text->GetTextExtent("00:00:00").x).x);
    m_text->SetInitialSize(wxSize(textWidth, -1));
    m_text->SetMaxLength(8);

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
    m_text->SetFocus();
    m_text->m_field = m_text->FieldAtInsertionPoint();
    const int value = m_spin->GetValue();
    if (value == 1)
        Step(true);
    else if (value == -1)
        Step(false);
    m_text->ShowTime(true);
    m_spin->SetValue(0);
    event.Skip();
}
