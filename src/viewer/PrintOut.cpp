/*
 * Lays out and draws a one-page print of one or two loudness plots: a header, a block per plot
 * with its files, range figures and verdict, then the framed plots with level and time labels and
 * their curves. The data arrives as a PrintSource built beforehand by PrintedPlotOf,
 * PrintedRangeOf and ReadPrintedFiles, so drawing needs no window. DrawPage resets all per-page
 * records, scales the page, then draws from top to bottom, each block returning the y where the
 * next begins. PrintPlots and PreviewPlots run CheckFiles before any print job or preview exists.
 */
#include "viewer/PrintOut.h"

#include "config/ProgramPaths.h"
#include "core/PlotModel.h"
#include "logfile/DataLogFile.h"
#include "plot/PlotFrame.h"
#include "plot/PlotMath.h"
#include "viewer/AverageDisplay.h"
#include "viewer/ComplianceView.h"
#include "viewer/LoudnessScale.h"

#include <wx/dc.h>
#include <wx/print.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

wxIMPLEMENT_DYNAMIC_CLASS(PrintOut, wxPrintout);

namespace {

const wxColour GRID_GREY(64, 64, 64);

// Printed in the header after the program version.
constexpr int BUILD_NUMBER = 108;

// The information line of a file in the pieces a page too narrow for it
// breaks it into.
std::vector<wxString> FileLinePieces(const DataLogFile& file)
{
    // A damaged date in the header leaves the start time unset.
    const wxDateTime& start = file.m_startTime;
    // An invalid start time leaves both fields empty, so the piece reads "Start:  ; ".
    const wxString date = start.IsValid() ? start.Format("%Y-%m-%d") : wxString();
    const wxString time = start.IsValid() ? start.Format("%H:%M:%S") : wxString();

    // Every piece ends in its separator: the step text has none of its own.
    wxString step = StepPrintText(file.m_logMode, file.m_sender, file.m_step);
    // An empty step text stays empty and adds nothing to the line; any other step text gets the ";
    // " separator unless it already ends in one.
    if (!step.empty() && !step.EndsWith("; "))
        step += "; ";
    // The last piece, "Log types: ", is followed by the type names that DrawFileBlock appends in
    // their colours.
    return {file.m_clientName + "; ",
            wxString::Format(_("Start: %s %s; "), date, time),
            wxString::Format(_("Sender app: %s; "), SenderName(file.m_sender)),
            wxString::Format(_("Sample rate: %d Hz; "), static_cast<int>(file.m_sampleRate)),
            step,
            wxString::Format(_("Log mode: %s; "), LogModeName(file.m_logMode)),
            _("Log types: ")};
}

// The words of a piece, each with the blank that follows it.
std::vector<wxString> Words(const wxString& piece)
{
    // Splits only at ASCII blanks, and each word keeps its blank. For example, "a bc d" gives "a
    // ", "bc " and "d", so joining the words rebuilds the piece exactly.
    std::vector<wxString> words;
    wxString word;
    for (const wxUniChar c : piece)
    {
        word += c;
        if (c == ' ')
        {
            words.push_back(word);
            word.clear();
        }
    }
    // A last word with no blank after it is kept too; an empty piece gives no words.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The page was laid out for a Swiss face of Arial's width; fontconfig gives
// the metric-compatible face installed. The plain Sans is a sixth wider and
// runs long file lines off the page.
wxFont PageFont(int points)
{
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS).FaceName("Arial"));
}

// Of each run of points in one page column keeps the first, the lowest, the
// highest and the last, in their order: the same ink as the whole run, and a
// day of readings has dozens of points per column.
std::vector<wxPoint> ReduceColumns(const std::vector<wxPoint>& points)
{
    std::vector<wxPoint> kept;
    // keep drops a point equal to the last one kept, so a one-point run, or lo and hi falling on
    // the first or last point, adds no repeats.
    auto keep = [&kept](const wxPoint& p) {
        if (kept.empty() || kept.back() != p)
            kept.push_back(p);
    };
    for (std::size_t i = 0; i < points.size();)
    {
        // A run is a stretch of consecutive points with equal x; equal x values that are not
        // adjacent form separate runs.
        std::size_t end = i + 1, lo = i, hi = i;
        for (; end < points.size() && points[end].x == points[i].x; ++end)
        {
            if (points[end].y < points[lo].y)
                lo = end;
            if (points[end].y > points[hi].y)
                hi = end;
        }
        keep(points[i]);
        // Taking min and max of the indices keeps lo and hi in their order. For example, y values
        // 5, 9, 2, 4 have hi at index 1 and lo at index 2, so the run keeps 5, 9, 2, 4.
        keep(points[std::min(lo, hi)]);
        keep(points[std::max(lo, hi)]);
        keep(points[end - 1]);
        i = end;
    }
    return kept;
}

// Cairo strokes a long zigzag of readings in one path several times slower
// than the same path cut into short pieces that share their ends.
constexpr std::size_t POLYLINE_PIECE = 16;

void DrawPolyline(wxDC& dc, const std::vector<wxPoint>& points, wxPoint offset)
{
    // Each piece starts at the last point of the one before, stepping by POLYLINE_PIECE - 1. With
    // 40 points the pieces cover 0–15, 15–30 and 30–39; fewer than two points draw nothing.
    for (std::size_t i = 0; i + 1 < points.size(); i += POLYLINE_PIECE - 1)
    {
        const std::size_t n = std::min(POLYLINE_PIECE, points.size() - i);
        dc.DrawLines(static_cast<int>(n), points.data() + i, offset.x, offset.y);
    }
}

// The order the page's columns keep points in, with NaN lowest: the page
// puts it on the bottom edge.
float LevelKey(float v)
{
    return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v;
}

} // namespace

// Snapshots the frame's level axis and each visible curve that has both arrays, so the page can be
// drawn later without the frame.
PrintedPlot PrintedPlotOf(const PlotFrame& frame)
{
    PrintedPlot printed;
    printed.levelMin = frame.m_yRange.m_fMin;
    printed.levelMax = frame.m_yRange.m_fMax;
    printed.logScale = frame.m_yRange.m_log;
    // Only each tic's value and label are copied; the tic pointers are not kept.
    for (const Tic* tic : frame.m_yRange.m_labelTics)
        printed.levelLabels.push_back({tic->m_value, tic->m_label});
    for (const Curve* curve : frame.m_curves)
    {
        if (!curve->m_visible || !curve->m_xValues || !curve->m_yValues)
            continue;
        PrintedCurve& kept = printed.curves.emplace_back();
        kept.colour = curve->m_colour;
        auto keep = [&kept, curve](int i) {
            // An exact repeat of the last kept point is skipped, with two NaN levels counted as
            // equal, which == alone would not do.
            if (!kept.times.empty() && kept.times.back() == curve->m_xValues[i] &&
                (kept.levels.back() == curve->m_yValues[i] ||
                 (std::isnan(kept.levels.back()) && std::isnan(curve->m_yValues[i]))))
                return;
            kept.times.push_back(curve->m_xValues[i]);
            kept.levels.push_back(curve->m_yValues[i]);
        };
        // A page column holds one time index or more: the first, lowest,
        // highest and last point of each index keep every column's ink.
        const int count = std::max(0, curve->m_count);
        for (int i = 0; i < count;)
        {
            int end = i + 1, lo = i, hi = i;
            for (; end < count && curve->m_xValues[end] == curve->m_xValues[i]; ++end)
            {
                // LevelKey ranks NaN lowest, so a NaN can become the run's lo but never displaces
                // a real value as its hi.
                if (LevelKey(curve->m_yValues[end]) < LevelKey(curve->m_yValues[lo]))
                    lo = end;
                if (LevelKey(curve->m_yValues[end]) > LevelKey(curve->m_yValues[hi]))
                    hi = end;
            }
            keep(i);
            keep(std::min(lo, hi));
            keep(std::max(lo, hi));
            keep(end - 1);
            i = end;
        }
    }
    return printed;
}

bool ReadPrintedFiles(PrintSource& source)
{
    // fileLines[1] is cleared even when there is no second plot; the second plot's files are read
    // only when that plot is present.
    for (int n = 0; n < 2; ++n)
    {
        source.fileLines[n].clear();
        if (n == 1 && !source.plots[1])
            break;
        for (const wxString& path : source.files[n])
        {
            DataLogFile file;
            // The first file that fails to open, or whose header does not read, stops the whole
            // read with its path in error; the lines read so far are kept.
            if (!file.Open(path, 1))
            {
                source.error = _("Could not open file!") + "\n" + path;
                return false;
            }
            if (file.ReadHeader() != LOG_OK)
            {
                source.error = _("Could not read from file!") + "\n" + path;
                return false;
            }
            PrintedFileLine line;
            line.pieces = FileLinePieces(file);
            // The type codes are copied from the header's array of m_typeCount entries.
            line.types.assign(file.m_types, file.m_types + file.m_typeCount);
            source.fileLines[n].push_back(std::move(line));
        }
    }
    return true;
}

PrintedRange PrintedRangeOf(const PlotModel& model)
{
    PrintedRange range;
    range.start = model.RangeStart();
    range.end = model.RangeEnd();
    range.band = BandText(model.Profile(), model.ShowAsLUFS());
    // Without a range only start, end and band are set; the figures stay empty and the over counts
    // keep their defaults.
    if (!model.HasRange())
        return range;
    // As the display shows them: its items, labels and units.
    const std::vector<FigureLine> lines = DisplayLines(model.Figures());
    for (int kind : model.ShownKinds())
    {
        // Times are left out because the range line prints the start, end and length itself.
        if (kind == RangeTimes)
            continue;
        AvListItem item(kind, model.ShowAsLUFS());
        for (const FigureLine& line : lines)
            if (line.kind == kind && !line.isText)
                item.value[line.line] = line.value;
        for (int i = 0; i < item.lineCount; ++i)
            range.figures.push_back(item.label[i] + " " + AvValueText(item, i) + AvUnitText(item, i));
    }
    range.overCount = model.Compliance().overCount;
    range.overSeconds = model.Compliance().overSeconds;
    return range;
}

wxColour PrintColour(const wxColour& colour)
{
    // Pure yellow (255, 255, 0) prints as (128, 128, 0); every other colour passes through
    // unchanged.
    if (colour.Red() == 255 && colour.Green() == 255 && colour.Blue() == 0)
        return wxColour(128, 128, 0);
    return colour;
}

PrintOut::PrintOut() = default;

// The source is read once, here, so every later drawing of the page shows the data as it was then.
// A job without a read function leaves the source empty, and DrawPage then refuses to draw, as
// does the default-built printout.
PrintOut::PrintOut(PrintJob job, const wxString& title)
    : wxPrintout(title),
      m_job(std::move(job)),
      m_textFont(PageFont(10)),
      m_axisFont(PageFont(10))
{
    if (!m_job.read)
        return;
    m_source = m_job.read();
    for (int n = 0; n < 2; ++n)
    {
        m_visibleFrom[n] = m_source.visibleFrom[n];
        m_visibleTo[n] = m_source.visibleTo[n];
    }
}

// Wraps a ready source in a job that returns a copy of it and has no error callback.
PrintOut::PrintOut(const PrintSource& source, const wxString& title)
    : PrintOut(PrintJob{[source] { return source; }, {}}, title)
{
}

bool PrintOut::OnBeginDocument(int startPage, int endPage)
{
    return wxPrintout::OnBeginDocument(startPage, endPage);
}

void PrintOut::OnEndDocument()
{
    wxPrintout::OnEndDocument();
}

// The print is always exactly one page.
bool PrintOut::HasPage(int page)
{
    return page == 1;
}

void PrintOut::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    *minPage = *maxPage = *pageFrom = *pageTo = 1;
}

bool PrintOut::OnPrintPage(int)
{
    wxDC* dc = GetDC();
    // Without a DC nothing is drawn and the page fails.
    if (!dc)
        return false;
    int w = 0, h = 0;
    GetPageSizePixels(&w, &h);
    return DrawPage(*dc, w, h);
}

void PrintOut::ShowError() const
{
    if (m_job.showError)
        m_job.showError(m_error);
}

wxColour PrintOut::TypeColour(int type) const
{
    // A type code outside the table, or a missing table, prints black.
    if (type < 0 || type >= TYPE_COLOUR_COUNT || !m_typeColours)
        return *wxBLACK;
    return PrintColour(m_typeColours[type]);
}

bool PrintOut::CheckFiles()
{
    // The page is drawn from the source; a print still wants the files it
    // names to be there.
    PrintSource again;
    // The headers are re-read into a throwaway source, leaving the drawn data untouched. The empty
    // PrintedPlots only mark which plots exist, because ReadPrintedFiles reads the second plot's
    // files only when that plot is present.
    for (int n = 0; n < 2; ++n)
    {
        again.plots[n] = m_source.plots[n] ? std::optional<PrintedPlot>(PrintedPlot()) : std::nullopt;
        again.files[n] = m_source.files[n];
    }
    // An error already recorded in the source takes precedence over a fresh read.
    m_error = m_source.error;
    if (m_error.empty() && !ReadPrintedFiles(again))
        m_error = again.error;
    if (m_error.empty())
        return true;
    // The failure is shown through the job's callback here, so callers only need to stop.
    ShowError();
    return false;
}

bool PrintOut::DrawPage(wxDC& dc, int pageWidth, int pageHeight)
{
    if (!m_job.read)
        return false;
    // Draws from the source read at construction and never reads again; a failed page shows its
    // error.
    if (DrawPage(dc, pageWidth, pageHeight, m_source))
        return true;
    ShowError();
    return false;
}

bool PrintOut::DrawPage(wxDC& dc, int pageWidth, int pageHeight, const PrintSource& source)
{
    m_error = source.error;
    // Every per-page record is reset first, even when drawing then fails, so a page redrawn at
    // another size keeps nothing from the pass before.
    for (int n = 0; n < 2; ++n)
    {
        m_fileLines[n].clear();
        m_fileRows[n].clear();
        m_rangeRows[n].clear();
        m_verdictRows[n].clear();
        m_typeNames[n].clear();
        m_levelLabels[n].clear();
        m_timeLabels[n].clear();
        m_plotRect[n] = m_innerRect[n] = wxRect();
        m_blockEnd[n] = 0;
        const std::optional<PrintedPlot>& printed = source.plots[n];
        m_fMin[n] = printed ? printed->levelMin : 0.0;
        m_fMax[n] = printed ? printed->levelMax : 0.0;
        m_log[n] = printed && printed->logScale;
    }
    m_plot2Printed = source.plots[1].has_value();
    m_typeColours = source.typeColours;
    m_pageWidth = pageWidth;
    m_pageHeight = pageHeight;

    // A source whose files could not be read draws nothing: the printer
    // (and the preview) get nothing half-drawn.
    if (!m_error.empty())
        return false;

    SetUpPage(dc);
    const int W = m_pageWidth;
    const int H = m_pageHeight;
    m_headerEnd = DrawHeader(dc, source);
    m_blockEnd[0] = DrawFileBlock(dc, 1, m_headerEnd, source);
    // With two plots, the space below both file blocks is halved, and each plot gets a half less
    // one line. The second plot starts one unit above the halfway mark.
    if (m_plot2Printed)
    {
        m_blockEnd[1] = DrawFileBlock(dc, 2, m_blockEnd[0], source);
        const int y2 = m_blockEnd[1];
        const int half = static_cast<int>((H - y2) * 0.5);
        // m_lineHeight here is still the text font's value from SetUpPage; it is remeasured for
        // the axis font just below.
        m_plotRect[0] = wxRect(m_marginX, y2, W - 2 * m_marginX, half - m_lineHeight);
        m_plotRect[1] = wxRect(m_marginX, y2 + half - 1, W - 2 * m_marginX, half - m_lineHeight);
    }
    else
    {
        const int y1 = m_blockEnd[0];
        m_plotRect[0] = wxRect(m_marginX, y1, W - 2 * m_marginX, H - y1 - m_lineHeight);
    }

    m_axisFont.SetWeight(wxFONTWEIGHT_NORMAL);
    dc.SetFont(m_axisFont);
    wxCoord d = 0, th = 0, descent = 0;
    dc.GetTextExtent("-1.0", &d, &th, &descent);
    // From here on m_lineHeight is the axis font's, and TimeToX, ValueToY and the label code use
    // it as their margin.
    m_lineHeight = th + descent;
    const int L = m_lineHeight;

    const int plots = m_plot2Printed ? 2 : 1;
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(PagePen(*wxBLACK));
    for (int n = 0; n < plots; ++n)
    {
        const wxRect& r = m_plotRect[n];
        dc.DrawRectangle(r);
        // The inner area leaves twice the width of "-1.0" free on the left for the level labels,
        // and the same amount at the bottom for the time labels.
        m_innerRect[n] = wxRect(r.x + 2 * d, r.y, r.width - 2 * d, r.height - 2 * d);
    }
    dc.SetPen(PagePen(GRID_GREY));
    for (int n = 0; n < plots; ++n)
    {
        const wxRect& r = m_innerRect[n];
        const int bottom = r.y + r.height - 1;
        // The vertical axis starts half a line below the top; the bottom axis stops one line short
        // of the right edge.
        dc.DrawLine(r.x, r.y + L / 2, r.x, bottom);
        dc.DrawLine(r.x, bottom, r.x + r.width - L, bottom);
    }

    // Grid and labels are drawn before the curves, so the curves lie over them.
    DrawGrid(dc, source);
    for (int n = 0; n < plots; ++n)
        if (source.plots[n])
            DrawCurves(dc, n + 1, *source.plots[n]);
    return true;
}

void PrintOut::SetUpPage(wxDC& dc)
{
    dc.SetMapMode(wxMM_TEXT);
    // Far below a hundred units the fonts would have no size at all.
    const int points = std::max(1, m_pageHeight / 100);
    m_textFont = PageFont(points);
    m_axisFont = PageFont(points);

    int w = 0, h = 0;
    dc.GetSize(&w, &h);
    // Fits the page, plus 100 units of slack in each direction, into the DC at a single scale. For
    // example, a 500 by 700 DC and a 4800 by 6600 page give min(500/4900, 700/6700), which is
    // about 0.102.
    m_scale = std::min(static_cast<float>(w) / static_cast<float>(m_pageWidth + 100),
                       static_cast<float>(h) / static_cast<float>(m_pageHeight + 100));
    // The scaled page is centred on the DC.
    m_origin = wxPoint(static_cast<int>((w - m_pageWidth * m_scale) / 2),
                       static_cast<int>((h - m_pageHeight * m_scale) / 2));
    dc.SetDeviceOrigin(m_origin.x, m_origin.y);
    dc.SetUserScale(m_scale, m_scale);
    dc.SetBackgroundMode(wxTRANSPARENT);

    dc.SetTextForeground(*wxBLACK);
    m_textFont.SetWeight(wxFONTWEIGHT_NORMAL);
    dc.SetFont(m_textFont);
    wxCoord tw = 0, th = 0, descent = 0;
    dc.GetTextExtent("-97", &tw, &th, &descent);
    // The text line height is measured on "-97" in the normal-weight text font.
    m_lineHeight = th + descent;
}

int PrintOut::DrawHeader(wxDC& dc, const PrintSource& source)
{
    const wxString title = _("Tessel Loudness Server");
    m_textFont.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(m_textFont);
    dc.DrawText(title, m_marginX, m_marginY);
    // t, the title's width plus two blanks, also sets how far the date stands from the right
    // margin.
    const int t = dc.GetTextExtent(title + "  ").x;

    m_textFont.SetWeight(wxFONTWEIGHT_NORMAL);
    dc.SetFont(m_textFont);
    const wxString version = wxString("v") + ProgramVersion() + wxString::Format(_(" Build %d "), BUILD_NUMBER);
    dc.DrawText(version, m_marginX + t, m_marginY);

    // A source that records when it was taken prints that time; otherwise the current time is
    // printed.
    const wxDateTime now = source.takenAt.IsValid() ? source.takenAt : wxDateTime::Now();
    dc.DrawText(now.Format("%Y-%m-%d") + " " + now.Format("%H:%M:%S"), m_pageWidth - t - m_marginX,
                m_marginY);
    // The next block starts half a line below the header line.
    return static_cast<int>(m_lineHeight * 1.5 + m_marginY);
}

int PrintOut::DrawFileBlock(wxDC& dc, int plot, int y, const PrintSource& source)
{
    // Draws "Plot n:" and, below it, each file line wrapped at the right margin; then, when the
    // plot has a verdict, the range line and the verdict. Returns the y one line below the last
    // row, and records the boxes of rows, whole lines, type names and range and verdict rows for
    // this plot.
    const int n = plot - 1;
    m_textFont.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(m_textFont);
    // The indent is the width of the bold word "Plot", not of the translated label.
    const int p = dc.GetTextExtent("Plot").x;
    dc.DrawText(wxString::Format(_("Plot %d:"), plot), m_marginX, y);

    // Lines wider than the page go on in further rows at the same indent:
    // cut off, they would lose the type names, the page's only legend.
    const int left = m_marginX + p;
    const int right = m_pageWidth - m_marginX;
    std::vector<PrintedText>& rows = m_fileRows[n];
    int rowY = y;
    for (const PrintedFileLine& line : source.fileLines[n])
    {
        struct Piece
        {
            wxString text;
            wxColour colour;
            bool typeName;
        };
        std::vector<Piece> pieces;
        wxString text;
        for (const wxString& piece : line.pieces)
        {
            // text gathers the whole unbroken line for m_fileLines, however many rows it is drawn
            // in.
            text += piece;
            // A piece wider than a whole row is broken between its words.
            if (left + dc.GetTextExtent(wxString(piece).Trim()).x <= right)
                pieces.push_back({piece, *wxBLACK, false});
            else
                for (const wxString& word : Words(piece))
                    pieces.push_back({word, *wxBLACK, false});
        }
        for (std::size_t j = 0; j < line.types.size(); ++j)
        {
            // Only these comma-separated type names are drawn in their type's colour and recorded
            // as type names.
            wxString name = LogTypeName(static_cast<std::uint8_t>(line.types[j]));
            if (j + 1 < line.types.size())
                name += ", ";
            pieces.push_back({name, TypeColour(line.types[j]), true});
        }

        rowY += m_lineHeight;
        rows.push_back({wxString(), wxPoint(left, rowY), wxSize()});
        const std::size_t firstRow = rows.size() - 1;
        int x = left;
        for (const Piece& piece : pieces)
        {
            // The test is skipped while x is still at the indent, so every row takes at least one
            // piece. The width test ignores the trailing blank.
            if (x > left && x + dc.GetTextExtent(wxString(piece.text).Trim()).x > right)
            {
                rowY += m_lineHeight;
                rows.push_back({wxString(), wxPoint(left, rowY), wxSize()});
                x = left;
            }
            const wxSize size = dc.GetTextExtent(piece.text);
            dc.SetTextForeground(piece.colour);
            dc.DrawText(piece.text, x, rowY);
            if (piece.typeName)
                m_typeNames[n].push_back({piece.text, wxPoint(x, rowY), size});
            x += size.x;
            PrintedText& row = rows.back();
            row.text += piece.text;
            // A row's size is the width drawn from the indent and the height of its tallest piece.
            row.size = wxSize(x - left, std::max(row.size.y, size.y));
        }
        dc.SetTextForeground(*wxBLACK);
        wxRect box;
        // A line's box is the union of its rows; for example, rows 1200 and 800 units wide give a
        // box 1200 wide and two rows high.
        for (std::size_t r = firstRow; r < rows.size(); ++r)
            box.Union(wxRect(rows[r].pos, rows[r].size));
        m_fileLines[n].push_back({text, box.GetPosition(), box.GetSize()});
    }
    const wxString& verdict = source.verdicts[n];
    if (!verdict.empty())
    {
        // The range the verdict judges and its figures, never another's.
        const PrintedRange& range = source.ranges[n];
        // A range whose start is not before its end prints no range line, only the verdict.
        if (range.start < range.end)
        {
            wxString text = wxString::Format(_("Range: %s to %s (%s)"), RangeTimeText(range.start),
                                             RangeTimeText(range.end), RangeTimeText(range.end - range.start));
            for (const wxString& figure : range.figures)
                text += "; " + figure;
            if (!range.band.empty())
                text += "; " + _("band ") + range.band;
            // FromCDouble prints the seconds with one decimal and a point whatever the locale; for
            // example, 3.14 prints as 3.1.
            text += "; " + wxString::Format(_("true-peak overs: %d, %s s."), range.overCount,
                                            wxString::FromCDouble(range.overSeconds, 1));
            // Each of the range line and the verdict starts one line below the last row above it.
            rowY = DrawWords(dc, text, left, rowY + m_lineHeight, m_rangeRows[n]);
        }
        rowY = DrawWords(dc, verdict, left, rowY + m_lineHeight, m_verdictRows[n]);
    }
    // DrawWords returns the y of its last row, so one line is added to clear it.
    return rowY + m_lineHeight;
}

int PrintOut::DrawWords(wxDC& dc, const wxString& text, int left, int y, std::vector<PrintedText>& rows)
{
    const int right = m_pageWidth - m_marginX;
    // Wraps text word by word at the right margin into rows appended to rows; the first row is
    // pushed before any word, so empty text still records one empty row.
    rows.push_back({wxString(), wxPoint(left, y), wxSize()});
    int x = left;
    for (const wxString& word : Words(text))
    {
        // As in DrawFileBlock, a word moves to a new row only when the current row already holds
        // something.
        if (x > left && x + dc.GetTextExtent(wxString(word).Trim()).x > right)
        {
            y += m_lineHeight;
            rows.push_back({wxString(), wxPoint(left, y), wxSize()});
            x = left;
        }
        const wxSize size = dc.GetTextExtent(word);
        dc.DrawText(word, x, y);
        x += size.x;
        PrintedText& row = rows.back();
        row.text += word;
        row.size = wxSize(x - left, std::max(row.size.y, size.y));
    }
    return y;
}

void PrintOut::DrawGrid(wxDC& dc, const PrintSource& source)
{
    dc.SetFont(m_axisFont);
    // m_dash, the axis font's width of "-", is the gap used for the label offsets and tick marks
    // from here on.
    m_dash = dc.GetTextExtent("-").x;
    dc.SetPen(PagePen(*wxBLACK));
    for (int n = 0; n < (m_plot2Printed ? 2 : 1); ++n)
    {
        if (source.plots[n])
            DrawLevelLabels(dc, n + 1, *source.plots[n]);
        // Time labels are drawn for each printed plot even when its source holds no curves, since
        // they depend only on the visible span.
        DrawTimeLabels(dc, n + 1);
    }
}

void PrintOut::DrawLevelLabels(wxDC& dc, int plot, const PrintedPlot& printed)
{
    const wxRect& r = m_innerRect[plot - 1];
    for (const PrintedPlot::Label& label : printed.levelLabels)
    {
        // A label outside the level range gets -1 here and is skipped together with its grid line.
        const int y = ValueToY(plot, label.value);
        if (y < 0)
            continue;
        const wxSize size = dc.GetTextExtent(label.text);
        // Each label ends two dashes left of the inner area and is centred on its grid line.
        const wxPoint pos(r.x - 2 * m_dash - size.x, y - size.y / 2);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(label.text, pos);
        m_levelLabels[plot - 1].push_back({label.text, pos, size});
        dc.SetPen(PagePen(GRID_GREY));
        // Grid lines stop one line short of the right edge, as the bottom axis does.
        dc.DrawLine(r.x, y, r.x + r.width - m_lineHeight, y);
    }
}

void PrintOut::DrawTimeLabels(wxDC& dc, int plot)
{
    const unsigned from = m_visibleFrom[plot - 1];
    const unsigned to = m_visibleTo[plot - 1];
    const wxRect& r = m_innerRect[plot - 1];
    const wxRect& frame = m_plotRect[plot - 1];
    // Seconds are shown when TimeLabelStep, given how many times the visible span fits into a day,
    // is below 60. An empty span never shows seconds.
    const bool seconds = to > from && TimeLabelStep(double(TIME_INDEX_DAY) / (to - from)) < 60;
    const int sample = dc.GetTextExtent(seconds ? " 00:00:00  " : " 00:00  ").x;
    // A label wider than the plot leaves the axis unlabelled.
    const int fit = sample > 0 ? r.width / sample : 0;

    // The screen's round times, each text kept inside the frame; an inner
    // label gives way to the ends of the span.
    const std::vector<ClockLabel> clock = SpanClockLabels(from, to, fit);
    std::vector<AxisLabel> places;
    std::vector<int> xs;
    for (const ClockLabel& label : clock)
    {
        const int x = TimeToX(plot, label.t);
        xs.push_back(x);
        places.push_back({x, dc.GetTextExtent(label.text).x, label.t == from || label.t == to});
    }
    const std::vector<int> lefts =
        PlaceAxisLabels(places, frame.x + m_dash, frame.GetRight() + 1 - m_dash, m_dash);
    for (std::size_t i = 0; i < clock.size(); ++i)
    {
        // A time outside the visible span gets neither tick nor label; a label that
        // PlaceAxisLabels leaves out still gets its tick.
        if (xs[i] < 0)
            continue;
        dc.DrawLine(xs[i], r.y + m_lineHeight / 2, xs[i], r.y + r.height - 1);
        if (lefts[i] == LABEL_LEFT_OUT)
            continue;
        const wxSize size = dc.GetTextExtent(clock[i].text);
        // Labels sit one dash, less a unit, below the inner area.
        const wxPoint pos(lefts[i], r.y + r.height + m_dash - 1);
        dc.DrawText(clock[i].text, pos);
        m_timeLabels[plot - 1].push_back({clock[i].text, pos, size});
    }
}

void PrintOut::DrawCurves(wxDC& dc, int plot, const PrintedPlot& printed)
{
    // Maps each kept point to page pixels and drops times before the span or outside it, clamping
    // levels to the axis. Each pixel column is thinned with ReduceColumns, and the result is
    // stroked three times, once straight and once offset a pixel diagonally each way, which
    // thickens the line.
    const double fMin = m_fMin[plot - 1];
    const double fMax = m_fMax[plot - 1];
    std::vector<wxPoint> points;
    for (const PrintedCurve& curve : printed.curves)
    {
        points.clear();
        points.reserve(curve.times.size());
        for (std::size_t i = 0; i < curve.times.size(); ++i)
        {
            const int t = curve.times[i];
            if (t < 0)
                continue;
            const int x = TimeToX(plot, static_cast<unsigned>(t));
            if (x < 0)
                continue;
            // Missing readings (-200) and anything else outside the range
            // lie on its edge; the negated test also catches NaN.
            double v = curve.levels[i];
            if (v > fMax)
                v = fMax;
            else if (!(v >= fMin))
                v = fMin;
            const int y = ValueToY(plot, v);
            if (y < 0)
                continue;
            points.emplace_back(x, y);
        }
        // Thinning again in pixels matters, since several time indices can share one page column.
        const std::vector<wxPoint> kept = ReduceColumns(points);
        if (kept.empty())
            continue;
        dc.SetPen(PagePen(PrintColour(curve.colour)));
        for (const wxPoint offset : {wxPoint(0, 0), wxPoint(1, 1), wxPoint(-1, -1)})
            DrawPolyline(dc, kept, offset);
    }
}

int PrintOut::TimeToX(int plot, unsigned t) const
{
    // Plots other than 1 and 2, and times outside from..to, give -1.
    if (plot < 1 || plot > 2)
        return -1;
    const unsigned from = m_visibleFrom[plot - 1];
    const unsigned to = m_visibleTo[plot - 1];
    if (t < from || t > to)
        return -1;
    const wxRect& r = m_innerRect[plot - 1];
    const int L = m_lineHeight;
    int x = 0;
    // At the left edge the quotient is infinite (or 0 / 0 on an empty span).
    if (t != from)
        x = TruncPixel((r.width - 2.0 * L) / (static_cast<double>(to - from) / (t - from)) + 0.5);
    // A negative offset is mirrored to -x - 1.
    if (x < 0)
        x = -x - 1;
    return r.x + L + x;
}

int PrintOut::ValueToY(int plot, double v) const
{
    if (plot < 1 || plot > 2)
        return -1;
    const double fMin = m_fMin[plot - 1];
    const double fMax = m_fMax[plot - 1];
    // The negated test also returns -1 for NaN.
    if (!(v <= fMax && v >= fMin))
        return -1;
    const wxRect& r = m_innerRect[plot - 1];
    const int L = m_lineHeight;
    int y = 0;
    if (!m_log[plot - 1])
    {
        const float a = static_cast<float>(v - fMax);
        int row = 0;
        if (a != 0.0f)
        {
            // The row is the level's distance below fMax, scaled to the height less one line. For
            // example, with height 500, L 20 and range -60..0, a level of -30 lands about 240
            // pixels below r.y + 10; fMax lands at r.y + L/2.
            row = TruncPixel(static_cast<float>(r.height - L) / (static_cast<float>(fMax - fMin) / a) + 0.5f);
            // The row is negative for any level below fMax and is mirrored here to a distance
            // downward.
            if (row < 0)
                row = -row - 1;
        }
        y = r.y + L / 2 + row;
    }
    else
    {
        const float c = static_cast<float>(v - 1.0);
        const double span = std::log10(fMax - fMin);
        const float g = static_cast<float>(std::log10(fMin / c));
        int k = r.height;
        if (g != 0.0f || c != 0.0f)
        {
            const int e = g == 0.0f ? 0 : TruncPixel(static_cast<float>(r.height - L) / (static_cast<float>(span) / g));
            k = TruncPixel(e + 0.5);
            if (k < 0)
                k = -k;
        }
        // On the log axis k is counted upward from the bottom of the area, shifted up by half a
        // line.
        y = r.y + r.height - k + L / 2 - L;
    }
    // A point that would fall below the area gives -1.
    if (y > r.y + r.height)
        return -1;
    return y;
}

wxPen PrintOut::PagePen(const wxColour& colour) const
{
    // Printer drivers never draw a line thinner than a device pixel; cairo
    // would fade it away on the small preview page.
    int width = 1;
    if (m_scale > 0.0f && m_scale < 1.0f)
        width = std::max(1, static_cast<int>(std::lround(1.0f / m_scale)));
    return wxPen(colour, width, wxPENSTYLE_SOLID);
}

void PrintPlots(wxWindow* parent, wxPrintDialogData& data, const PrintJob& job)
{
    // The printout reads the source once at construction, before the files are checked.
    PrintOut printout(job, _("Tessel Loudness Server"));
    // GTK printing goes on with the job whatever the page returns: a file
    // that cannot be read must stop the command before there is a job.
    if (!printout.CheckFiles())
        return;
    wxPrinter printer(&data);
    // The true argument shows the printer dialog before printing.
    const bool printed = printer.Print(parent, &printout, true);
    // A page that failed all the same (the file went while the dialog was
    // open) was shown as an error and is no print to remember.
    if (printed && printout.m_error.empty())
        data = printer.GetPrintDialogData();
}

bool PagePreview::Print(bool interactive)
{
    // Printing from an open preview checks the files again first, so a file removed meanwhile
    // stops it with the error shown.
    return CanPrint() && wxPrintPreview::Print(interactive);
}

bool PagePreview::CanPrint()
{
    auto* printout = dynamic_cast<PrintOut*>(GetPrintoutForPrinting());
    // Without a printout of this type there is nothing to check, and printing goes ahead.
    return !printout || printout->CheckFiles();
}

void PreviewPlots(wxWindow* parent, wxPrintDialogData& data, const PrintJob& job)
{
    const wxString title = _("Tessel Loudness Server");
    // One source for the page shown and the page printed from the preview.
    const PrintSource source = job.read ? job.read() : PrintSource();
    const PrintJob fixed{[source] { return source; }, job.showError};
    auto shown = std::make_unique<PrintOut>(fixed, title);
    // The preview would show a blank page behind the message.
    if (!shown->CheckFiles())
        return;
    // The preview takes ownership of both printouts, one to show and one to print from it, so
    // deleting the preview on failure frees both.
    auto* preview = new PagePreview(shown.release(), new PrintOut(fixed, title), &data);
    if (!preview->IsOk())
    {
        delete preview;
        if (job.showError)
            job.showError(_("There was a problem previewing.\nPerhaps your current printer is not set correctly?"));
        return;
    }
    // The zoom is set to 50 percent on the preview and on its control bar alike.
    preview->SetZoom(50);
    auto* frame = new wxPreviewFrame(preview, parent, _("Tessel Loudness Server Print Preview"),
                                     wxPoint(100, 100), wxSize(800, 600),
                                     wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, "frame");
    frame->Centre(wxBOTH);
    // Initialize builds the frame's canvas and control bar and must run before Show.
    frame->Initialize();
    if (frame->GetControlBar())
        frame->GetControlBar()->SetZoomControl(50);
    frame->Show();
}
