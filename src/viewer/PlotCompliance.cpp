#include "viewer/PlotCompliance.h"

#include "viewer/MyPlotFrame.h"
#include "viewer/PlottedFile.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

void PlotCompliance::Attach(MyPlotFrame* frame, wxListBox* files, wxBoxSizer* row, wxStaticText* word,
                            wxStaticText* text)
{
    m_frame = frame;
    m_files = files;
    m_row = row;
    m_word = word;
    m_text = text;
    m_plainColour = text->GetForegroundColour();
}

void PlotCompliance::Update(const RangeFigures& figures, const std::vector<int>& shownKinds,
                            const LoudnessProfile& profile, bool showAsLUFS)
{
    const bool selected = m_frame->m_rangeStart < m_frame->m_rangeEnd;
    Verdict verdict;
    if (selected && !IsNoProfile(profile))
    {
        const ComplianceFigures compliance = ComputeComplianceFigures(
            FilesOf(m_files), m_frame->m_rangeStart, m_frame->m_rangeEnd, profile);
        // Judged on the figures the display shows, as ldftool judges them.
        RangeFigures judged = figures;
        HideMissingFigures(shownKinds, judged);
        verdict = JudgeRange(judged, showAsLUFS, compliance, profile);
    }
    m_verdict = DescribeVerdict(verdict, profile, selected);
    ShowVerdict();
}

void PlotCompliance::Reset(const LoudnessProfile& profile)
{
    MarkOvers();
    m_verdict = DescribeVerdict(Verdict(), profile, false);
    ShowVerdict();
}

void PlotCompliance::ShowProfile(const LoudnessProfile& profile, bool showAsLUFS)
{
    m_frame->SetProfile(profile, showAsLUFS);
    MarkOvers();
}

void PlotCompliance::MarkOvers()
{
    m_frame->MarkOvers(FilesOf(m_files));
}

void PlotCompliance::ShowVerdict()
{
    m_word->SetForegroundColour(m_verdict.colour.IsOk() ? m_verdict.colour : m_plainColour);
    m_word->SetLabel(m_verdict.word);
    m_text->SetLabel(m_verdict.text);
    // The whole sentence where the line is too short for it.
    m_text->SetToolTip(m_verdict.text);
    m_word->SetToolTip(m_verdict.text);
    // The word's width follows its text.
    m_row->Layout();
}
