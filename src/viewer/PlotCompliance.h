#pragma once
// One plot's compliance: its range judged against the delivery profile, the
// verdict line under the plot, and the profile's band and overs in the plot.

#include "viewer/ComplianceView.h"

#include <wx/colour.h>

class MyPlotFrame;
class wxBoxSizer;
class wxListBox;
class wxStaticText;

class PlotCompliance
{
public:
    // The plot, its file list, and its verdict line: the word and the text.
    void Attach(MyPlotFrame* frame, wxListBox* files, wxBoxSizer* row, wxStaticText* word,
                wxStaticText* text);

    // Judges the plot's selected range on `figures`, of which only the kinds
    // the display holds (`shownKinds`) count, and shows the verdict.
    void Update(const RangeFigures& figures, const std::vector<int>& shownKinds,
                const LoudnessProfile& profile, bool showAsLUFS);
    // No files, no range: the plot's overs and verdict go.
    void Reset(const LoudnessProfile& profile);
    // The profile's band and lines in the plot, and its overs.
    void ShowProfile(const LoudnessProfile& profile, bool showAsLUFS);
    // The true-peak overs of the plotted files.
    void MarkOvers();

    // The verdict the plot shows now.
    const VerdictLine& Line() const { return m_verdict; }

private:
    void ShowVerdict();

    MyPlotFrame* m_frame = nullptr;
    wxListBox* m_files = nullptr;
    wxBoxSizer* m_row = nullptr;
    wxStaticText* m_word = nullptr;
    wxStaticText* m_text = nullptr;
    // The word's colour when the verdict has none.
    wxColour m_plainColour;
    VerdictLine m_verdict;
};
