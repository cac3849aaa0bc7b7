#pragma once
// The "Select time range" dialog: a start time and a duration within one day,
// the resulting end, and the plot the range is for.

#include "viewer/TimeRangeIds.h"

#include <wx/dialog.h>

class AppSettings;
class TimePicker;
class wxCheckBox;
class wxRadioBox;
class wxSpinEvent;
class wxStaticText;

// The shortest range the dialog allows, in seconds.
constexpr int MIN_RANGE_DURATION = 60;

struct TimeRangeSeconds
{
    int start;
    int end;
    bool operator==(const TimeRangeSeconds&) const = default;
};

// A stored pair brought into the dialog's rules: start within the day, and a
// duration of at least a minute that ends by 23:59:59. A start too late for
// one minute moves back; otherwise the start stays and the duration gives way.
TimeRangeSeconds CorrectTimeRange(int start, int end);

class TimeRange : public wxDialog
{
public:
    TimeRange() = default;
    TimeRange(wxWindow* parent, wxWindowID id = ID_TIMERANGE_DIALOG,
              const wxString& caption = _("Select time range"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_TIMERANGE_DIALOG,
                const wxString& caption = _("Select time range"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    void CreateControls();
    void UpdateEndText();

    TimePicker* GetStartPicker() const { return m_startPicker; }
    TimePicker* GetDurationPicker() const { return m_durationPicker; }
    wxStaticText* GetEndText() const { return m_endText; }
    wxRadioBox* GetPlotBox() const { return m_plotBox; }
    wxCheckBox* GetEndNowBox() const { return m_endNowBox; }

    // 0 upper plot, 1 lower plot, 2 both.
    int m_plot = 0;
    // Seconds of the day; read after OK.
    int m_start = 0;
    int m_end = 60;
    // "End: now": the viewer selects the range from the start to the newest
    // record and lets it follow the data; read after OK.
    bool m_endNow = false;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnStartChanged(wxSpinEvent& event);
    void OnDurationChanged(wxSpinEvent& event);
    void OnEndNow(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    TimePicker* m_startPicker = nullptr;
    TimePicker* m_durationPicker = nullptr;
    wxStaticText* m_endText = nullptr;
    wxRadioBox* m_plotBox = nullptr;
    wxCheckBox* m_endNowBox = nullptr;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(TimeRange);
    wxDECLARE_EVENT_TABLE();
};

// What the viewer's zoom-to-time-range command does before the modal show:
// the stored range in, and the plot choice offered only when both plots hold
// files, preset to the one plot that does otherwise.
void FillTimeRangeDialog(TimeRange& dialog, const AppSettings& app, bool plot1HasFiles,
                         bool plot2HasFiles);

// What it does after OK: the range becomes the setting and is written to the
// configuration ("RangeStart", "RangeEnd"). Returns the chosen plot (m_plot).
int ApplyTimeRangeDialog(const TimeRange& dialog, AppSettings& app);
