// plotdemo [--zoom Z] [--at FRACTION] [--range FROM TO] [--vzoom Z]
// Two plots of a made-up day: a meter-like logarithmic level scale above,
// a linear one below. --zoom and --at zoom the upper plot horizontally and
// scroll it to a fraction of the day; --range selects a range in it.
#include "plot/PlotAxes.h"
#include "plot/PlotFrame.h"
#include "plot/PlotView.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Time values on the x axis run from 0 to DAY, so halving one gives seconds since midnight.
constexpr int DAY = 172800; // half seconds

// Half-second time axis with clock labels whose density follows the zoom.
class DemoPlot : public PlotFrame
{
public:
    DemoPlot(wxWindow* parent, bool logScale)
    {
        m_titleHeight = 30;
        Create(parent, wxID_ANY, wxDefaultPosition, wxSize(320, 150), wxSIMPLE_BORDER);
        SetXRange(0, DAY);
        m_xMargin = 12;
        UpdatePlotArea();
        m_fixedXGrid = true;
        m_pointerInfo = true;
        m_plotBg = wxColour(0, 80, 0);
        m_view->SetBackgroundColour(m_plotBg);
        m_gridColour = wxColour(0, 128, 0);
        m_hiliteColour = wxColour(0, 192, 0);
        m_frameBg = wxColour(32, 32, 48);
        SetBackgroundColour(m_frameBg);
        SetForegroundColour(wxColour(255, 255, 232));
        m_axisX->SetBackgroundColour(m_frameBg);
        m_axisY->SetBackgroundColour(m_frameBg);
        m_textColour = wxColour(255, 255, 232);
        SetMaxZoom(3000.0, 20.0);
        m_refLine = true;
        m_refLevel = -23.0f;
        if (logScale) {
            SetYRange(-96.0f, 0.0f, true);
            // Each label below 0 dB roughly doubles the previous one, which spreads them evenly on
            // the logarithmic scale.
            const float at[] = {0, -1, -3, -6, -12, -24, -48, -96};
            for (float v : at)
                AddYLabel(v, wxString::Format("%g", v));
        } else {
            SetYRange(-48.0f, 0.0f, false);
            // Sixteen labels, one every 3 dB from 0 to -45; "%3d" pads each to three characters.
            for (int v = 0; v >= -45; v -= 3)
                AddYLabel(static_cast<float>(v), wxString::Format("%3d", v));
        }
    }

    bool FormatXLabel(int x, wxString& text) override
    {
        const int s = x / 2;
        const double z = m_view ? m_view->m_zoomX : 1.0;
        // The label spacing tightens as the zoom grows: hourly below 12, every five minutes below
        // 100, every minute below 200, and every 30 s from 200 on, where seconds are shown too. At
        // zoom 1, x = 7200 gives s = 3600, a multiple of 3600, so the label is "01:00".
        const int every = z < 12 ? 3600 : z < 100 ? 300 : z < 200 ? 60 : 30;
        // Returning false puts no label at this x.
        if (s % every != 0)
            return false;
        text = z < 200 ? wxString::Format("%02d:%02d", s / 3600, s % 3600 / 60)
                       : wxString::Format("%02d:%02d:%02d", s / 3600, s % 3600 / 60, s % 60);
        return true;
    }

    wxString GetPointInfo(int x, int y) override
    {
        if (m_pointCount == 0 || m_plotW <= 0)
            return wxEmptyString;
        // Scales the pixel column to the day, DAY * x / m_plotW, rounded. With m_plotW = 1000 and
        // x = 250 this is 43200 half seconds, which shows as 06:00:00.
        const int t = static_cast<int>(static_cast<double>(DAY) / (static_cast<double>(m_plotW) / x) + 0.5);
        const int s = t / 2;
        float level = static_cast<float>(m_yRange.m_fMax);
        bool ok = true;
        // Steps down from the top of the range in 0.01 dB steps until the level maps to row y or
        // falls below the plot area. On the logarithmic plot that can take up to 9600 steps.
        while (level > m_yRange.m_fMin) {
            const int row = YToPixel(level, ok);
            if (row == y || row >= m_plotY + m_plotH)
                break;
            level -= 0.01f;
        }
        return wxString::Format("%2.1f dB\n%02d:%02d:%02d", level, s / 3600, s % 3600 / 60, s % 60);
    }
};

// A day of readings: quiet night, programme by day, a gap with no readings.
struct DemoDay
{
    std::vector<int> x;
    std::vector<float> peak, momentary, shortTerm;

    DemoDay()
    {
        // The fixed seed gives the same day on every run.
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float m = -40.0f, st = -40.0f;
        for (int i = 0; i < DAY / 2; ++i) {
            // One reading per second, stored in half-second units.
            x.push_back(2 * i);
            const double h = i / 3600.0;
            // Quiet at -45 until 06:00, then a rise of 22 dB per hour, reaching -23 at 07:00 and
            // holding there.
            const float base = h < 6 ? -45.0f : h < 7 ? -45.0f + static_cast<float>(h - 6) * 22.0f : -23.0f;
            m = 0.8f * m + 0.2f * (base + 4.0f * noise(rng));
            // The short-term curve follows the momentary one far more slowly: 3% per second
            // against 20%.
            st = 0.97f * st + 0.03f * m;
            // From 13:00 to 13:30 the readings are -200, far below the lowest value of either
            // scale.
            const bool gap = h > 13.0 && h < 13.5;
            momentary.push_back(gap ? -200.0f : m);
            shortTerm.push_back(gap ? -200.0f : st);
            // Peak lies 12 dB or more above the momentary level and is clamped at 0 dB.
            peak.push_back(gap ? -200.0f : std::min(0.0f, m + 12.0f + 3.0f * std::fabs(noise(rng))));
        }
    }
};

class DemoApp : public wxApp
{
public:
    bool OnInit() override
    {
        double zoom = 1.0, at = 0.0, vzoom = 1.0;
        int rangeFrom = 0, rangeTo = 0;
        // A flag without its value is skipped, as is any unknown argument. wxAtoi gives 0 for text
        // that is not a number.
        for (int i = 1; i < argc; ++i) {
            const wxString a = argv[i];
            if (a == "--zoom" && i + 1 < argc)
                argv[++i].ToDouble(&zoom);
            else if (a == "--at" && i + 1 < argc)
                argv[++i].ToDouble(&at);
            else if (a == "--vzoom" && i + 1 < argc)
                argv[++i].ToDouble(&vzoom);
            else if (a == "--range" && i + 2 < argc) {
                rangeFrom = wxAtoi(argv[++i]);
                rangeTo = wxAtoi(argv[++i]);
            }
        }

        auto* frame = new wxFrame(nullptr, wxID_ANY, "Plot demo", wxPoint(0, 0), wxSize(1200, 800));
        frame->SetBackgroundColour(wxColour(32, 32, 48));
        frame->SetForegroundColour(wxColour(255, 255, 232));
        auto* upper = new DemoPlot(frame, true);
        auto* lower = new DemoPlot(frame, false);
        upper->m_title = "Plot 1  Studio A  2024-03-01";
        lower->m_title = "Plot 2  Studio B  2024-03-01";
        const wxColour colours[] = {wxColour(255, 255, 0), wxColour(255, 96, 96), wxColour(96, 160, 255)};
        // Both plots get the same three curves, all taken from m_day.
        for (DemoPlot* plot : {upper, lower}) {
            plot->AddCurve(DAY / 2, m_day.x.data(), m_day.peak.data(), "PEAK", colours[0], 1, DAY, 0);
            plot->AddCurve(DAY / 2, m_day.x.data(), m_day.momentary.data(), "LOUDNESS M", colours[1], 1, DAY, 3);
            plot->AddCurve(DAY / 2, m_day.x.data(), m_day.shortTerm.data(), "LOUDNESS S", colours[2], 1, DAY, 4);
        }
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(upper, 1, wxEXPAND | wxALL, 4);
        sizer->Add(lower, 1, wxEXPAND | wxALL, 4);
        frame->SetSizer(sizer);
        // The frame is laid out and shown before zooming, because the centring below reads the
        // view's client width.
        frame->Layout();
        frame->Show();

        if (zoom > 1.0) {
            upper->ZoomAt(wxHORIZONTAL, false, zoom);
            bool ok = false;
            // Subtracts half the visible width so that the requested time lands mid-view; --at 0.5
            // centres 12:00.
            const int x = upper->XToPixel(static_cast<int>(at * DAY), ok) - upper->m_view->GetClientSize().x / 2;
            upper->ScrollAll(x, upper->m_view->m_scrollY, false);
        }
        if (vzoom > 1.0)
            upper->ZoomAt(wxVERTICAL, false, vzoom);
        // With no --range, both ends stay 0.
        upper->m_rangeStart = rangeFrom;
        upper->m_rangeEnd = rangeTo;
        upper->UpdateScrollBars();
        upper->Refresh();
        return true;
    }

private:
    // Built when the app is constructed, so the day exists before OnInit adds the curves.
    DemoDay m_day;
};

} // namespace

wxIMPLEMENT_APP(DemoApp);
