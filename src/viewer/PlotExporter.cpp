/*
 * Writes a plot's range as CSV points, JSON figures and a PNG picture, each beside the chosen path
 * with its own extension. Write picks the kinds and Target fixes each file name. WriteText and
 * WritePicture report any failure through the error callback given at construction. SuggestedName
 * and the filter helpers feed the file dialog.
 */
#include "viewer/PlotExporter.h"

#include "core/CurveListData.h"
#include "core/RangeExport.h"
#include "viewer/LoudnessScale.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <fstream>
#include <utility>

namespace {

// Only an extension of ours is replaced: a range on a half second
// ("..._07-08-28.5_07-12-08") has a point in its name.
wxString Target(const wxString& path, const char* extension)
{
    wxFileName name(path);
    const wxString ext = name.GetExt().Lower();
    // For example, "day.csv" asked for as json becomes "day.json". "day_07-08-28.5_07-12-08" has
    // the extension "5_07-12-08", so it becomes "day_07-08-28.5_07-12-08.json".
    if (ext == "csv" || ext == "json" || ext == "png")
        name.SetExt(extension);
    else
        name.SetFullName(name.GetFullName() + "." + extension);
    return name.GetFullPath();
}

} // namespace

PlotExporter::PlotExporter(std::function<void(const wxString&)> showError)
    : m_showError(std::move(showError))
{
}

bool PlotExporter::WriteText(const wxString& file, const std::function<void(std::ostream&)>& write) const
{
    // An existing file is truncated. The stream is checked before writing, after writing and after
    // closing, so a failed open, write or flush each ends in the error message.
    std::ofstream out(file.fn_str(), std::ios::binary | std::ios::trunc);
    if (out)
        write(out);
    if (out)
        out.close();
    if (!out)
    {
        m_showError(wxString::Format(_("Could not write %s!"), file));
        return false;
    }
    return true;
}

bool PlotExporter::WritePicture(const wxBitmap& picture, const wxString& file) const
{
    // The PNG handler is registered at most once per process.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    bool saved = false;
    {
        wxLogNull quiet; // the message box says it
        saved = picture.IsOk() && picture.SaveFile(file, wxBITMAP_TYPE_PNG);
    }
    if (!saved)
    {
        m_showError(wxString::Format(_("Could not write %s!"), file));
        return false;
    }
    return true;
}

bool PlotExporter::Write(const PlotExport& what, const wxString& path, ExportKind kind) const
{
    int start = what.start;
    int end = what.end;
    // Without a selection the whole day.
    if (start >= end)
    {
        start = 0;
        end = TIME_INDEX_DAY;
    }
    // With All, the files are written in the order CSV, JSON, PNG, and the first failure stops the
    // rest. Files already written stay on disk.
    if (kind == ExportKind::All || kind == ExportKind::Csv)
    {
        if (!WriteText(Target(path, "csv"),
                       [&](std::ostream& out) { WriteRangeCsv(what.files, what.names, start, end, out); }))
            return false;
    }
    if (kind == ExportKind::All || kind == ExportKind::Json)
    {
        RangeJsonOptions options;
        options.profile = what.profile;
        // Only the figures and verdict go into the JSON; the points are in the CSV.
        options.points = false;
        if (!WriteText(Target(path, "json"), [&](std::ostream& out) {
                WriteRangeJson(what.files, what.names, start, end, options, out);
            }))
            return false;
    }
    if (kind == ExportKind::All || kind == ExportKind::Png)
        return WritePicture(what.picture, Target(path, "png"));
    return true;
}

wxString PlotExporter::SuggestedName(const wxString& firstFile, int start, int end)
{
    wxString name = wxFileName(firstFile).GetName();
    if (start < end)
    {
        wxString range = RangeTimeText(start) + "_" + RangeTimeText(end);
        // Colons in the clock texts become dashes, so the name holds none.
        range.Replace(":", "-");
        name += "_" + range;
    }
    return name;
}

wxString PlotExporter::Filters()
{
    return _("CSV, JSON and PNG|*.csv;*.json;*.png|CSV: the points (*.csv)|*.csv|"
             "JSON: figures and verdict (*.json)|*.json|PNG: the plot (*.png)|*.png");
}

ExportKind PlotExporter::KindOfFilter(int filter)
{
    static const ExportKind kinds[] = {ExportKind::All, ExportKind::Csv, ExportKind::Json, ExportKind::Png};
    // Indices follow the order of Filters(): 0 is all, 1 CSV, 2 JSON, 3 PNG. Any other index falls
    // back to All.
    return filter >= 0 && filter < 4 ? kinds[filter] : ExportKind::All;
}
