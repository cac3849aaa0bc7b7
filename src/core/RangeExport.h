#pragma once
// A plot's range written out for other programs: the points as the plot draws
// them (CSV or JSON) and the range figures with the verdict (JSON). GUI-free:
// ldftool export and the viewer's Export share it, so both write the same.

#include "core/Compliance.h"
#include "core/RangeFigures.h"

#include <wx/arrstr.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One column of the export: the points of one curve, or the loudness
// sub-values of a file, in file order.
struct ExportColumn
{
    // "<file name without .ldf> <type name>" (PEAK, RMS, QPPM, LOUDNESS IRT,
    // LOUDNESS ITU), "... LOUDNESS momentary" for the sub-values.
    std::string heading;
    std::vector<int> timesMs;  // time of day in ms
    std::vector<float> levels; // dB as plotted
};

// The columns of the range start..end (time indices, both included) over the
// plot's files, in list order: per file one column per channel (its points at
// time index x 500 ms), then, in the sub-value mode, the loudness sub-values
// at their own times. names[i] is the list entry of files[i] (a file name or
// a full path); a missing name reads as "file<i+1>".
std::vector<ExportColumn> RangeColumns(const PlotFiles& files, const wxArrayString& names,
                                       int start, int end);

// CSV, comma-separated, "\n" line ends, UTF-8. First row: "time" and the
// headings (quoted where they hold a comma, quote or line end). Then one row
// per distinct time in ascending order, the time as HH:MM:SS.mmm; a column
// holds its level in the row of its point's time and an empty cell elsewhere.
// Of a column's points at one time (overlapping records' sub-values,
// sub-values before midnight that all read 00:00:00.001) the cell holds the
// last in file order.
// Levels with as many digits as make the float again; not a number: empty.
void WriteRangeCsv(const PlotFiles& files, const wxArrayString& names, int start, int end,
                   std::ostream& out);

struct RangeJsonOptions
{
    // Judge the range against it; null or the profile "None": no compliance
    // members and no verdict.
    const LoudnessProfile* profile = nullptr;
    // Write the columns' points too ("columns"); the viewer's figure export
    // leaves them out.
    bool points = true;
};

// One JSON object, indented, ending in "\n":
//   "files": [names], "start"/"end"/"length": "HH:MM:SS" or null,
//   "tp_max", "qppm_max", "ungated", "integrated" (LUFS), "lra": as
//   ldftool stats --json (null where the display shows no value),
//   "max_momentary", "max_short_term": LUFS or null,
//   with a profile: "profile": {"key","name","source","target","tolerance",
//   "max_true_peak","max_short_term"}, "overs", "overs_seconds",
//   "seconds_above_tolerance", "seconds_below_tolerance" (null without a
//   loudness curve), "verdict": "pass" | "out of tolerance" | "no verdict", "reasons": [...],
//   with points: "columns": [{"heading", "times_ms": [...], "levels": [...]}].
void WriteRangeJson(const PlotFiles& files, const wxArrayString& names, int start, int end,
                    const RangeJsonOptions& options, std::ostream& out);

// The members a profile adds to a JSON object, each led by `separator`
// (", " or ",\n  "): with withProfile "profile": {"key", "name", "source",
// "target", "tolerance", "max_true_peak", "max_short_term"}, then "overs",
// "overs_seconds", "seconds_above_tolerance", "seconds_below_tolerance" (null
// without a loudness curve), "verdict", "reasons". Nothing for "None".
std::string ComplianceJsonMembers(const ComplianceFigures& figures, const Verdict& verdict,
                                  const LoudnessProfile& profile, bool withProfile, std::string_view separator);
// The "profile" object, or null for "None".
std::string ProfileJson(const LoudnessProfile& profile);

// Helpers shared by the writers of ldftool's outputs.
// A CSV cell: quoted where it holds a comma, quote or line end.
std::string CsvCell(const std::string& text);
// A JSON string literal, quotes included, control characters escaped.
std::string JsonString(std::string_view utf8);
// Shortest text that reads back as the same float; "null" for no value
// (FIGURE_NO_VALUE or not finite).
std::string JsonLevel(float value);
// Fixed-point with `decimals` digits after the point; "null" when not finite.
std::string JsonFixed(double value, int decimals);
// HH:MM:SS.mmm of a time of day in ms.
std::string TimeOfDayMs(long long ms);
