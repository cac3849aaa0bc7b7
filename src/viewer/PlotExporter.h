#pragma once
// Writes what a plot shows to files: the points as CSV, the figures with the
// verdict as JSON, the plot's picture as PNG. It is given all of it as a
// value, so it knows nothing of the window.

#include "core/RangeFigures.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/string.h>

#include <functional>

struct LoudnessProfile;

// What Export writes: all three files beside each other, or one.
enum class ExportKind
{
    All,
    Csv,
    Json,
    Png
};

// What is exported of a plot.
struct PlotExport
{
    PlotFiles files;
    // The names of the files as the plot lists them.
    wxArrayString names;
    // The range in time indices; start >= end: the whole day.
    int start = 0;
    int end = 0;
    // The profile the verdict is judged against; null: none.
    const LoudnessProfile* profile = nullptr;
    // The plot as shown, with the range exported; needed for PNG only.
    wxBitmap picture;
};

class PlotExporter
{
public:
    // Where the message goes when a file cannot be written.
    explicit PlotExporter(std::function<void(const wxString&)> showError);

    // The files of `kind` at `path` with the extension of each kind. False
    // when a file could not be written; the error has been shown.
    bool Write(const PlotExport& what, const wxString& path, ExportKind kind) const;

    // The name the file dialog offers: the first file's, with the range.
    static wxString SuggestedName(const wxString& firstFile, int start, int end);
    // The file dialog's filters, and the kind each stands for.
    static wxString Filters();
    static ExportKind KindOfFilter(int filter);

private:
    bool WriteText(const wxString& file, const std::function<void(std::ostream&)>& write) const;
    bool WritePicture(const wxBitmap& picture, const wxString& file) const;

    std::function<void(const wxString&)> m_showError;
};
