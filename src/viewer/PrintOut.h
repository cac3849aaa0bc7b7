#pragma once
// The printed page of the viewer: a header, one line per plotted file and
// one or two plots with labels, grid and curves. The page is drawn on any
// device context, so the printer, the preview and tests share one drawing.

#include "core/TypeColours.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/prntbase.h>

#include <functional>
#include <vector>

class PlotFrame;

// What the page shows: a plain value, so the page can be drawn without the
// window it came from.
struct PrintSource
{
    // Plot 2's frame is null when plot 2 is not printed.
    const PlotFrame* plots[2] = {};
    // The span of time indices of each plot the page shows.
    unsigned visibleFrom[2] = {};
    unsigned visibleTo[2] = {};
    // Paths of the files plotted in each plot, in list order.
    std::vector<wxString> files[2];
    // The profile and the verdict of each plot, printed under its files;
    // empty without a profile.
    wxString verdicts[2];
    // The legend's colour of each log type, as on the screen.
    wxColour typeColours[TYPE_COLOUR_COUNT];
};

// Where a printout gets what it prints, read again whenever a page starts
// (the preview redraws while the window goes on), and where its errors go.
struct PrintJob
{
    std::function<PrintSource()> read;
    // Empty: the error stays in m_error, unshown.
    std::function<void(const wxString&)> showError;
};

// A text as placed on the page: its top-left corner in page units.
struct PrintedText
{
    wxString text;
    wxPoint pos;
    wxSize size;
};

class PrintOut : public wxPrintout
{
public:
    PrintOut();
    // The spans shown are those of the source when the printout is made, so
    // the page shows what the operator saw when giving the command.
    PrintOut(PrintJob job, const wxString& title);
    // Always the same page.
    PrintOut(const PrintSource& source, const wxString& title);

    bool OnBeginDocument(int startPage, int endPage) override;
    void OnEndDocument() override;
    void OnBeginPrinting() override {}
    void OnEndPrinting() override {}
    void OnPreparePrinting() override {}
    bool HasPage(int page) override;
    bool OnPrintPage(int page) override;
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;

    // The page of pageWidth x pageHeight units, scaled and centred on dc,
    // from the job's source now. False when a plotted file cannot be read:
    // the error has been shown and nothing is drawn.
    bool DrawPage(wxDC& dc, int pageWidth, int pageHeight);
    // The same from a given source; the error is left in m_error, unshown.
    bool DrawPage(wxDC& dc, int pageWidth, int pageHeight, const PrintSource& source);
    // Reads the header of every file the page would list, as the page does;
    // false, with the error shown, when one cannot be read.
    bool CheckFiles();
    // What the page shows now.
    PrintSource ReadSource() const;

    // Mappings of the last page drawn, in page units; -1 when the value lies
    // outside the plot's visible span or level range.
    int TimeToX(int plot, unsigned t) const;
    int ValueToY(int plot, double v) const;

    PrintJob m_job;
    int m_pageWidth = 0;
    int m_pageHeight = 0;
    int m_lineHeight = 0;
    wxFont m_textFont;
    wxFont m_axisFont;
    int m_marginX = 100;
    int m_marginY = 100;
    wxRect m_plotRect[2];
    // Captured when the printout is made.
    unsigned m_visibleFrom[2] = {};
    unsigned m_visibleTo[2] = {};

    // Layout of the last page drawn, for the tests and for anyone laying
    // something over the page.
    float m_scale = 0.0f;
    wxPoint m_origin;
    int m_headerEnd = 0;
    int m_blockEnd[2] = {};
    wxRect m_innerRect[2];
    // Width of "-" in the axis font: the gap of labels from the plot.
    int m_dash = 0;
    bool m_plot2Printed = false;
    // One entry per file (its whole line and the box of all its rows), and
    // one per printed row of the file block.
    std::vector<PrintedText> m_fileLines[2];
    std::vector<PrintedText> m_fileRows[2];
    // The rows of the profile and verdict line.
    std::vector<PrintedText> m_verdictRows[2];
    std::vector<PrintedText> m_typeNames[2];
    std::vector<PrintedText> m_levelLabels[2];
    std::vector<PrintedText> m_timeLabels[2];
    // Why the last page or check stopped; empty when it did not.
    wxString m_error;

private:
    // The information line and log types of one file.
    struct FileLine
    {
        wxString text;
        // The text in the pieces a row may end after.
        std::vector<wxString> pieces;
        std::vector<int> types;
    };

    bool ReadFiles(const PrintSource& source, std::vector<FileLine> (&lines)[2]);
    wxColour TypeColour(int type) const;
    void ShowError() const;
    void SetUpPage(wxDC& dc);
    int DrawHeader(wxDC& dc);
    int DrawFileBlock(wxDC& dc, int plot, int y, const std::vector<FileLine>& lines, const wxString& verdict);
    void DrawGrid(wxDC& dc, const PrintSource& source);
    void DrawLevelLabels(wxDC& dc, int plot, const PlotFrame& frame);
    void DrawTimeLabels(wxDC& dc, int plot);
    void DrawCurves(wxDC& dc, int plot, const PlotFrame& frame);
    // A pen of one page unit that still shows when the page is scaled far
    // down, as on the preview.
    wxPen PagePen(const wxColour& colour) const;

    // Level ranges of the printed plots, for the mappings.
    double m_fMin[2] = {};
    double m_fMax[2] = {};
    bool m_log[2] = {};
    // The legend's colours of the page being drawn.
    const wxColour* m_typeColours = nullptr;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(PrintOut);
};

// The preview of the page. GTK spools a page whatever the page returns, so
// its Print button, like the print command, checks the files before there is
// a job.
class PagePreview : public wxPrintPreview
{
public:
    using wxPrintPreview::wxPrintPreview;

    bool Print(bool interactive) override;
    // Whether the page to print can read its files; the error is shown when not.
    bool CanPrint();
};

// The print command: the printer dialog, then the page; a print made is
// remembered in `data`.
void PrintPlots(wxWindow* parent, wxPrintDialogData& data, const PrintJob& job);
// The preview command: the page in a preview frame at 50 %.
void PreviewPlots(wxWindow* parent, wxPrintDialogData& data, const PrintJob& job);

// Pure yellow does not show on paper: it prints dark yellow.
wxColour PrintColour(const wxColour& colour);
