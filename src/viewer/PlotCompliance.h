#pragma once
// The views of one plot's judging: the verdict line under the plot, and the
// profile's band and the true-peak overs in the plot. The model judges.

#include "viewer/ComplianceView.h"

#include <wx/colour.h>

class MyPlotFrame;
class PlotModel;
class wxBoxSizer;
class wxStaticText;

class PlotCompliance
{
public:
    // The model, its plot, and its verdict line: the word and the text.
    void Attach(const PlotModel* model, MyPlotFrame* frame, wxBoxSizer* row, wxStaticText* word,
                wxStaticText* text);

    // The model's verdict on its range.
    void ShowVerdict();
    // The profile's band and lines in the plot.
    void ShowProfile(const LoudnessProfile& profile, bool showAsLUFS);
    // The model's true-peak overs along the time axis.
    void ShowOvers();

    // The verdict the plot shows now.
    const VerdictLine& Line() const { return m_verdict; }

private:
    const PlotModel* m_model = nullptr;
    MyPlotFrame* m_frame = nullptr;
    wxBoxSizer* m_row = nullptr;
    wxStaticText* m_word = nullptr;
    wxStaticText* m_text = nullptr;
    // The word's colour when the verdict has none.
    wxColour m_plainColour;
    VerdictLine m_verdict;
};
