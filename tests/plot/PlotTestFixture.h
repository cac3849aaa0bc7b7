#pragma once
// A plot frame of a known size in a shown window, a day of samples to put
// into it, and synthetic mouse events for its view.

#include "plot/PlotAxes.h"
#include "plot/PlotFrame.h"
#include "plot/PlotView.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <cmath>
#include <vector>

class PlotFixture : public ::testing::Test
{
protected:
    static constexpr int DAY = 172800;
    static constexpr int PLOT_ID = 4242;

    void SetUp() override
    {
        m_top = new wxFrame(nullptr, wxID_ANY, "plot test", wxPoint(0, 0), wxSize(1000, 560));
        // The panel keeps the frame from stretching the plot over its client area.
        m_parent = new wxPanel(m_top);
        m_top->Show();
        m_plot = Make();
        m_parent->Bind(PLOT_SCROLLED, [this](wxCommandEvent& e) {
            ++m_scrolled;
            m_lastScroll = e.GetInt();
            EXPECT_EQ(e.GetId(), PLOT_ID);
            EXPECT_EQ(e.GetEventObject(), m_plot);
        });
        m_parent->Bind(PLOT_RANGE_SELECTED, [this](wxCommandEvent& e) {
            ++m_selected;
            EXPECT_EQ(e.GetId(), PLOT_ID);
            EXPECT_EQ(e.GetEventObject(), m_plot);
        });
        Flush();
        m_scrolled = 0;
    }

    void TearDown() override { delete m_top; }

    virtual PlotFrame* Make()
    {
        auto* plot = new PlotFrame(m_parent, PLOT_ID, wxPoint(0, 0), wxSize(800, 300));
        plot->SetXRange(0, DAY);
        plot->UpdatePlotArea();
        return plot;
    }

    // One sample per second over the whole day, a slow wave.
    Curve* AddDay(int group = -1, const wxString& name = "curve")
    {
        if (m_x.empty()) {
            for (int i = 0; i < DAY / 2; ++i) {
                m_x.push_back(2 * i);
                m_y.push_back(-40.0f + 20.0f * static_cast<float>(std::sin(i / 3000.0)));
            }
        }
        return m_plot->AddCurve(DAY / 2, m_x.data(), m_y.data(), name, *wxRED, 1, DAY, group);
    }

    void Flush() { wxTheApp->ProcessPendingEvents(); }

    PlotView* View() const { return m_plot->m_view; }

    void Mouse(wxEventType type, int x, int y, bool shift = false, bool ctrl = false,
               int rotation = 0, wxWindow* target = nullptr)
    {
        wxWindow* w = target ? target : View();
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.m_shiftDown = shift;
        e.m_controlDown = ctrl;
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        e.SetEventObject(w);
        e.SetId(w->GetId());
        w->GetEventHandler()->ProcessEvent(e);
    }

    void Drag(wxEventType down, wxEventType up, wxPoint from, wxPoint to, bool shift = false,
              bool ctrl = false)
    {
        Mouse(down, from.x, from.y, shift, ctrl);
        Mouse(wxEVT_MOTION, (from.x + to.x) / 2, (from.y + to.y) / 2, shift, ctrl);
        Mouse(wxEVT_MOTION, to.x, to.y, shift, ctrl);
        Mouse(up, to.x, to.y, shift, ctrl);
    }

    // Axis value at a view client x, by the selection inverse.
    int ValueAt(int clientX) const
    {
        return m_plot->GetXMapping().FromPixel(View()->m_scrollX + clientX - m_plot->m_xMargin);
    }
    // Axis units per canvas pixel: the tolerance of a value read off pixels.
    double UnitsPerPixel() const
    {
        return static_cast<double>(DAY) / m_plot->m_plotW;
    }
    // Vertical axis value at the top edge of the view, by the linear anchor
    // arithmetic the frame uses for the vertical direction.
    double TopValue() const
    {
        return m_plot->m_yRange.m_fMax - (View()->m_scrollY - m_plot->m_yMargin) *
                                             (m_plot->m_yRange.m_fMax - m_plot->m_yRange.m_fMin) /
                                             m_plot->m_plotH;
    }

    wxFrame* m_top = nullptr;
    wxPanel* m_parent = nullptr;
    PlotFrame* m_plot = nullptr;
    std::vector<int> m_x;
    std::vector<float> m_y;
    int m_scrolled = 0;
    int m_lastScroll = -1;
    int m_selected = 0;
};
