/*
 * Shows one plot's judging, taken from its PlotModel, on the plot and on its verdict line. Attach
 * must come first, because every other method dereferences the stored model, frame and labels
 * without checks.
 */
#include "viewer/PlotCompliance.h"

#include "core/PlotModel.h"
#include "viewer/MyPlotFrame.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

void PlotCompliance::Attach(const PlotModel* model, MyPlotFrame* frame, wxBoxSizer* row, wxStaticText* word,
                            wxStaticText* text)
{
    m_model = model;
    m_frame = frame;
    m_row = row;
    m_word = word;
    m_text = text;
    // The colour is captured once here, so a verdict without its own colour puts the word back in
    // the label's original colour.
    m_plainColour = text->GetForegroundColour();
}

void PlotCompliance::ShowProfile(const LoudnessProfile& profile, bool showAsLUFS)
{
    m_frame->SetProfile(profile, showAsLUFS);
    ShowOvers();
}

void PlotCompliance::ShowOvers()
{
    std::vector<SpanMark> marks;
    for (const OverRun& run : m_model->Overs())
        marks.push_back({run.start, run.end});
    // This replaces all earlier marks, so overs that are gone from the model also leave the plot.
    m_frame->m_spanMarks = std::move(marks);
    m_frame->Refresh();
}

void PlotCompliance::ShowVerdict()
{
    m_verdict = DescribeVerdict(m_model->JudgedVerdict(), m_model->Profile(), m_model->HasRange());
    m_word->SetForegroundColour(m_verdict.colour.IsOk() ? m_verdict.colour : m_plainColour);
    m_word->SetLabel(m_verdict.word);
    m_text->SetLabel(m_verdict.text);
    // The whole sentence where the line is too short for it.
    m_text->SetToolTip(m_verdict.text);
    m_word->SetToolTip(m_verdict.text);
    // The word's width follows its text.
    m_row->Layout();
}
