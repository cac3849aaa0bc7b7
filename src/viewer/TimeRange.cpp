/*
 * Lets the operator choose a range within one day as a start time and a duration, shows the
 * resulting end, offers an end that follows the newest data, and asks which plot the range is for.
 * FillTimeRangeDialog loads the stored pair and the plot choice before the dialog is shown, and
 * OnInitDialog corrects that pair before giving it to the pickers. Each picker change arrives as a
 * queued spin event carrying its seconds, and the handlers keep start plus duration within the
 * day. OnOK copies the pickers into m_start, m_end and m_endNow, and ApplyTimeRangeDialog stores
 * them and returns the chosen plot.
 */
#include "viewer/TimeRange.h"

#include "viewer/AppSettings.h"
#include "viewer/TimePicker.h"

#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include <algorithm>

namespace {

constexpr int LAST_SECOND = SECONDS_PER_DAY - 1;

} // namespace

// The start is clamped so that MIN_RANGE_DURATION still fits before the last second, which keeps
// the duration clamp's lower bound at or below its upper one. For example, start 3600 with end 0
// gives {3600, 3600 + MIN_RANGE_DURATION}, and start -5 with end 100000 gives {0, 86399}.
TimeRangeSeconds CorrectTimeRange(int start, int end)
{
    const int s = std::clamp(start, 0, LAST_SECOND - MIN_RANGE_DURATION);
    // 64 bits: a hand-edited end can be anything an int holds.
    const long long duration = static_cast<long long>(end) - s;
    const int d = static_cast<int>(std::clamp<long long>(duration, MIN_RANGE_DURATION, LAST_SECOND - s));
    return {s, s + d};
}

wxIMPLEMENT_DYNAMIC_CLASS(TimeRange, wxDialog);

wxBEGIN_EVENT_TABLE(TimeRange, wxDialog)
    EVT_INIT_DIALOG(TimeRange::OnInitDialog)
    EVT_SPINCTRL(ID_TIMERANGE_START, TimeRange::OnStartChanged)
    EVT_SPINCTRL(ID_TIMERANGE_DURATION, TimeRange::OnDurationChanged)
    EVT_CHECKBOX(ID_TIMERANGE_END_NOW, TimeRange::OnEndNow)
    EVT_BUTTON(wxID_OK, TimeRange::OnOK)
wxEND_EVENT_TABLE()

TimeRange::TimeRange(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool TimeRange::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    // Set before Create so it holds from the start: command events from the controls stop at this
    // dialog and do not travel on to the parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style, "dialog"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void TimeRange::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* grid = new wxFlexGridSizer(3, 2, 0, 0);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxFIXED_MINSIZE, 0);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Start:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The requested 70 x 20 is only a floor; TimePicker::Create enlarges it to what its text field
    // and spin button need.
    m_startPicker = new TimePicker(this, ID_TIMERANGE_START, wxDefaultPosition, wxSize(70, 20), wxNO_BORDER);
    grid->Add(m_startPicker, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Duration:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_durationPicker = new TimePicker(this, ID_TIMERANGE_DURATION, wxDefaultPosition, wxSize(70, 20), wxNO_BORDER);
    grid->Add(m_durationPicker, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("End:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_endText = new wxStaticText(this, ID_TIMERANGE_END, "__:__:__", wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE);
    // It does not resize itself, and digits can be wider than underscores.
    wxSize endSize = m_endText->GetBestSize();
    endSize.IncTo(m_endText->GetTextExtent("00:00:00"));
    m_endText->SetMinSize(endSize);
    grid->Add(m_endText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_endNowBox = new wxCheckBox(this, ID_TIMERANGE_END_NOW, _("End: &now (a range that follows the data)"));
    m_endNowBox->SetToolTip(_("Selects the range from the start to the newest record; its end moves "
                              "along while the file grows."));
    top->Add(m_endNowBox, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    const wxString plots[] = {_("&1"), _("&2"), _("&Both")};
    // The validator copies m_plot into the selection when the dialog initialises and back on OK,
    // so it overrides the SetSelection below. Index 2 means both plots.
    m_plotBox = new wxRadioBox(this, ID_TIMERANGE_PLOT, _("Plot"), wxDefaultPosition, wxDefaultSize,
                               WXSIZEOF(plots), plots, 1, wxRA_SPECIFY_ROWS, wxGenericValidator(&m_plot));
    m_plotBox->SetSelection(0);
    m_plotBox->Enable(false);
    top->Add(m_plotBox, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void TimeRange::UpdateEndText()
{
    if (m_endNowBox && m_endNowBox->GetValue())
    {
        m_endText->SetLabel(_("now"));
        return;
    }
    // This stays within the day because the change handlers keep start plus duration at or below
    // 23:59:59.
    const int end = m_startPicker->GetSeconds() + m_durationPicker->GetSeconds();
    m_endText->SetLabel(FormatTimeOfDay(end));
}

void TimeRange::OnEndNow(wxCommandEvent&)
{
    // Its validator passes over a disabled picker, so a refused text left in the duration does not
    // keep the dialog open.
    m_durationPicker->Enable(!m_endNowBox->GetValue());
    UpdateEndText();
}

void TimeRange::OnInitDialog(wxInitDialogEvent& event)
{
    // A stored pair can be out of order or out of the day (a damaged or
    // hand-edited configuration); the pickers only ever get a valid range.
    const TimeRangeSeconds range = CorrectTimeRange(m_start, m_end);
    m_startPicker->SetSeconds(range.start);
    m_durationPicker->SetSeconds(range.end - range.start);
    m_endNowBox->SetValue(m_endNow);
    m_durationPicker->Enable(!m_endNow);
    UpdateEndText();
    event.Skip();
}

void TimeRange::OnStartChanged(wxSpinEvent& event)
{
    const int start = event.GetPosition();
    const int duration = m_durationPicker->GetSeconds();
    // The start gives way rather than the duration. For example, duration 01:00:00 and start
    // 23:30:00 (84600) sum to 88200, so the start becomes 82799 (22:59:59). SetSeconds sends no
    // change event, so this does not loop.
    if (start + duration > LAST_SECOND)
        m_startPicker->SetSeconds(LAST_SECOND - duration);
    UpdateEndText();
}

void TimeRange::OnDurationChanged(wxSpinEvent& event)
{
    int duration = event.GetPosition();
    if (duration < MIN_RANGE_DURATION)
    {
        duration = MIN_RANGE_DURATION;
        m_durationPicker->SetSeconds(duration);
    }
    else if (duration > LAST_SECOND)
    {
        duration = LAST_SECOND;
        m_durationPicker->SetSeconds(duration);
    }
    // Once the duration is settled, the start is pulled back as in OnStartChanged.
    if (m_startPicker->GetSeconds() + duration > LAST_SECOND)
        m_startPicker->SetSeconds(LAST_SECOND - duration);
    UpdateEndText();
}

void TimeRange::OnOK(wxCommandEvent& event)
{
    m_start = m_startPicker->GetSeconds();
    m_end = m_start + m_durationPicker->GetSeconds();
    m_endNow = m_endNowBox->GetValue();
    // Skipping the event lets the dialog's default OK handling run the validators, which refuse an
    // untaken picker text, and transfer the plot choice before the dialog closes.
    event.Skip();
}

void FillTimeRangeDialog(TimeRange& dialog, const AppSettings& app, bool plot1HasFiles,
                         bool plot2HasFiles)
{
    // With files in only one plot the choice is forced to that plot; with files in both plots or
    // in neither, m_plot keeps its value.
    dialog.GetPlotBox()->Enable(plot1HasFiles && plot2HasFiles);
    if (plot1HasFiles && !plot2HasFiles)
        dialog.m_plot = 0;
    else if (plot2HasFiles && !plot1HasFiles)
        dialog.m_plot = 1;
    dialog.m_start = app.m_rangeStart;
    dialog.m_end = app.m_rangeEnd;
}

// Returns the radio box index: 0, 1 or 2 for both.
int ApplyTimeRangeDialog(const TimeRange& dialog, AppSettings& app)
{
    app.m_rangeStart = dialog.m_start;
    app.m_rangeEnd = dialog.m_end;
    app.m_config.SetInt(SETTINGS_GROUP, "RangeStart", app.m_rangeStart);
    app.m_config.SetInt(SETTINGS_GROUP, "RangeEnd", app.m_rangeEnd);
    return dialog.m_plot;
}
