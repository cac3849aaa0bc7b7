#pragma once
// The printed page of the viewer: a header, one line per plotted file and
// one or two plots with labels, grid and curves. The page is drawn on any
// device context, so the printer, the preview and tests share one drawing.

#include "core/TypeColours.h"

#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/prntbase.h>

#include <functional>
#include <optional>
#include <vector>

class PlotFrame;
class PlotModel;

// A curve as the page draws it: of the points at each time index the first,
// the lowest, the highest and the last, in their order (the same ink).
struct PrintedCurve
{
    wxColour colour;
    std::vector<int> times;
    std::vector<float> levels;
};

// A plot as the page draws it: its level range and scale labels, and the
// visible curves.
struct PrintedPlot
{
    struct Label
    {
        double value;
        wxString text;
    };
    double levelMin = 0.0;
    double levelMax = 0.0;
    bool logScale = false;
    std::vector<Label> levelLabels;
    std::vector<PrintedCurve> curves;
};

// The plot's scale and curves as they are now.
PrintedPlot PrintedPlotOf(const PlotFrame& frame);

// A plotted file's information line: its pieces and its log types.
struct PrintedFileLine
{
    std::vector<wxString> pieces;
    std::vector<int> types;
};

// The range a plot's verdict judges and what was found in it.
struct PrintedRange
{
    // Time indices; start >= end: none is selected.
    int start = 0;
    int end = 0;
    // Every figure the plot's display shows, "label value unit".
    std::vector<wxString> figures;
    // The profile's tolerance band in the figures' unit; empty without one.
    wxString band;
    // True-peak overs within the range.
    int overCount = 0;
    double overSeconds = 0.0;
};

// What the page shows: a plain value taken when the job starts, so that the
// preview and the print show one page, whatever the window does meanwhile.
struct PrintSource
{
    // Plot 2 is empty when it is not printed.
    std::optional<PrintedPlot> plots[2];
    // The span of time indices of each plot the page shows.
    unsigned visibleFrom[2] = {};
    unsigned visibleTo[2] = {};
    // Paths of the files plotted in each plot, in list order, and their lines.
    std::vector<wxString> files[2];
    std::vector<PrintedFileLine> fileLines[2];
    // The profile and the verdict of each plot, printed under its files;
    // empty without a profile. The range it judges goes with it.
    wxString verdicts[2];
    PrintedRange ranges[2];
    // The legend's colour of each log type, as on the screen.
    wxColour typeColours[TYPE_COLOUR_COUNT];
    // When the source was taken; the page's date and time.
    wxDateTime takenAt;
    // Why the page cannot be drawn (a plotted file could not be read when
    // the source was taken); empty when it can.
    wxString error;
};

// Reads the line of every file of the source; false, with the source's
// error set, when one cannot be read.
bool ReadPrintedFiles(PrintSource& source);

// Where a printout gets what it prints, read once when the printout is
// made, and where its errors go.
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
    // The page is the source when the printout is made: what the operator
    // saw when giving the command.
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
    // from the printout's source. False when a plotted file could not be
    // read: the error has been shown and nothing is drawn.
    bool DrawPage(wxDC& dc, int pageWidth, int pageHeight);
    // The same from a given source; the error is left in m_error, unshown.
    bool DrawPage(wxDC& dc, int pageWidth, int pageHeight, const PrintSource& source);
    // Whether the page's files can still be read, as a print needs them
    // to; false, with the error shown, when one cannot.
    bool CheckFiles();
    // What the page shows.
    const PrintSource& ReadSource() const { return m_source; }

    // Mappings of the last page drawn, in page units; -1 when the value lies
    // outside the plot's visible span or level range.
    int TimeToX(int plot, unsigned t) const;
    int ValueToY(int plot, double v) const;

    PrintJob m_job;
    PrintSource m_source;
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
    // The rows of the judged range and its figures, and of the profile and
    // verdict line.
    std::vector<PrintedText> m_rangeRows[2];
    std::vector<PrintedText> m_verdictRows[2];
    std::vector<PrintedText> m_typeNames[2];
    std::vector<PrintedText> m_levelLabels[2];
    std::vector<PrintedText> m_timeLabels[2];
    // Why the last page or check stopped; empty when it did not.
    wxString m_error;

private:
    wxColour TypeColour(int type) const;
    void ShowError() const;
    void SetUpPage(wxDC& dc);
    int DrawHeader(wxDC& dc, const PrintSource& source);
    int DrawFileBlock(wxDC& dc, int plot, int y, const PrintSource& source);
    // Text word by word from `left`, in as many rows as the page needs;
    // returns the y of the last row.
    int DrawWords(wxDC& dc, const wxString& text, int left, int y, std::vector<PrintedText>& rows);
    void DrawGrid(wxDC& dc, const PrintSource& source);
    void DrawLevelLabels(wxDC& dc, int plot, const PrintedPlot& printed);
    void DrawTimeLabels(wxDC& dc, int plot);
    void DrawCurves(wxDC& dc, int plot, const PrintedPlot& printed);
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

// The range of the model's verdict, its figures as the display shows them,
// the band and the overs.
PrintedRange PrintedRangeOf(const PlotModel& model);

// Pure yellow does not show on paper: it prints dark yellow.
wxColour PrintColour(const wxColour& colour);
