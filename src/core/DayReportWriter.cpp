/*
 * Writes a built DayReport as Markdown, CSV, JSON or HTML; WriteDayReport picks the writer. Each
 * writer walks the clients, and through ForEachRow each client's day row followed by its hourly
 * rows. RowFigures and Headings give the table cells and column titles, in matching order, to the
 * Markdown and HTML writers, while CSV and JSON spell out their own fixed fields. Text that comes
 * from files goes through MdText, HtmlText, CsvCell or JsonString to suit the format. The HTML
 * report adds an inline SVG per client, drawn from its picture columns.
 */
#include "core/DayReportWriter.h"

#include "core/RangeExport.h"
#include "core/TypeColours.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace
{

// Where the picture's level axis ends, dB.
constexpr float PICTURE_TOP = 0.0f;
// Levels are clamped to this range before drawing, so anything below -60 dB lies on the bottom
// edge of the level area.
constexpr float PICTURE_BOTTOM = -60.0f;

std::string Utf8(const wxString& s)
{
    return s.utf8_string();
}

// A figure has no value when it holds the sentinel or is NaN or infinite. Such figures print as
// "---" in the tables and as empty cells in the CSV.
bool NoValue(float v)
{
    return v == FIGURE_NO_VALUE || !std::isfinite(v);
}

// std::to_chars writes one fixed decimal with a '.' whatever the locale: -23.04 gives "-23.0".
std::string Fixed1(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr);
}

std::string Level1(float v)
{
    return NoValue(v) ? "---" : Fixed1(v);
}

// Writes the shortest text that reads back as the same double, which is what std::to_chars gives
// without a format. The CSV's seconds columns use it.
std::string Number(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// A negative time (no record) prints as empty; otherwise the first eight characters of
// TimeOfDayMs.
std::string Clock(int ms)
{
    return ms < 0 ? std::string() : TimeOfDayMs(ms).substr(0, 8);
}

// Day rows read "day". Hour rows join the first five characters of the range's start text and end
// text with "-".
std::string Period(const ReportRow& row, bool day)
{
    if (day)
        return "day";
    return Utf8(row.figures.rangeTimes[0]).substr(0, 5) + "-" + Utf8(row.figures.rangeTimes[1]).substr(0, 5);
}

// The separator goes only between parts, so a single part prints alone and no parts give an empty
// string.
std::string Joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? separator : "") + parts[i];
    return text;
}

std::string FileList(const ClientDay& client, const char* separator)
{
    std::vector<std::string> names;
    for (const wxString& f : client.files)
        names.push_back(Utf8(f));
    return Joined(names, separator);
}

// Compliance columns, verdicts and the profile's band appear only when a profile other than None
// is in force.
bool Judged(const DayReport& report)
{
    return report.profile && !IsNoProfile(*report.profile);
}

// The IRT column only when some client's display would hold the IRT item.
bool HasIrt(const DayReport& report)
{
    // Only the day rows are checked. If any of them holds an IRT value, every client's table gets
    // the column, and rows without a value print "---".
    return std::any_of(report.clients.begin(), report.clients.end(),
                       [](const ClientDay& c) { return !NoValue(c.day.figures.irt); });
}

// Names and figures come from files: nothing of them may act as markup.
std::string MdText(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        // Line breaks and tabs become spaces, so a name cannot end a table row or list item. Each
        // listed punctuation character gets a backslash; "|" is among them, so it cannot split a
        // table cell.
        if (c == '\n' || c == '\r' || c == '\t')
            out += ' ';
        else if (std::string_view("\\`*_[]<>|&#!~").find(c) != std::string_view::npos)
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

std::string HtmlText(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        // Quotes are escaped as well as &, < and >, so the text can stand inside a quoted
        // attribute value as well as in element content.
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The figures of a row in display order, one decimal, "---" for no value.
std::vector<std::string> RowFigures(const ReportRow& row, bool judged, bool irt)
{
    // The cells follow FIGURE_HEADINGS, then the IRT cell, then JUDGED_HEADINGS. Headings builds
    // the titles in that same order, so a cell added or moved here must be added or moved there as
    // well.
    const RangeFigures& f = row.figures;
    std::vector<std::string> cells = {Level1(f.tpMax),        Level1(f.qppmMax),
                                      Level1(f.ituNoGate[0]), Level1(f.ituNoGate[1]),
                                      Level1(f.ituNoGate[2]), Level1(row.compliance.maxMomentary),
                                      Level1(row.compliance.maxShortTerm)};
    if (irt)
        cells.push_back(Level1(f.irt));
    if (judged)
    {
        const ComplianceFigures& c = row.compliance;
        cells.push_back(std::to_string(c.overCount));
        cells.push_back(Fixed1(c.overSeconds));
        // Without a loudness curve 0 s would read as within the band.
        cells.push_back(c.loudnessCurve ? Fixed1(c.secondsAboveTolerance) : "---");
        cells.push_back(c.loudnessCurve ? Fixed1(c.secondsBelowTolerance) : "---");
        cells.push_back(VerdictWord(row.verdict.kind));
    }
    return cells;
}

const char* const FIGURE_HEADINGS[] = {"TP max (dBTP)", "QPPM max (dBFS)", "Ungated (LUFS)", "Integrated (LUFS)",
                                       "LRA (LU)",      "Max M (LUFS)",  "Max S (LUFS)"};
const char* const JUDGED_HEADINGS[] = {"Overs", "Over time (s)", "Above band (s)", "Below band (s)", "Verdict"};

// Seven figure titles, then "IRT (dB)" when irt is set, then the five judged titles: 7, 8, 12 or
// 13 columns in all.
std::vector<std::string> Headings(bool judged, bool irt)
{
    std::vector<std::string> h(std::begin(FIGURE_HEADINGS), std::end(FIGURE_HEADINGS));
    if (irt)
        h.push_back("IRT (dB)");
    if (judged)
        h.insert(h.end(), std::begin(JUDGED_HEADINGS), std::end(JUDGED_HEADINGS));
    return h;
}

// Every row of a client: the day, then its hours.
template <typename Each>
void ForEachRow(const ClientDay& client, Each&& each)
{
    // The day row goes first with day set to true. The writers use the flag for the period text
    // and for cells that only the day row carries.
    each(client.day, true);
    for (const ReportRow& hour : client.hours)
        each(hour, false);
}

void WriteMarkdown(const DayReport& report, std::ostream& out)
{
    const bool judged = Judged(report);
    out << "# Loudness report " << Utf8(report.date.Format("%Y-%m-%d")) << "\n\n";
    // The two trailing spaces make a Markdown line break, keeping the directory and profile lines
    // in one paragraph.
    out << "Directory: " << MdText(Utf8(report.dir)) << "  \n";
    out << "Profile: " << MdText(report.profile->name);
    if (judged)
        out << " (" << MdText(report.profile->source) << ")";
    out << "\n\n";
    if (!report.skipped.empty())
    {
        out << "Skipped files (left out of the report):\n\n";
        for (const SkippedFile& f : report.skipped)
            out << "- " << MdText(Utf8(f.name)) << ": " << MdText(f.problem) << '\n';
        out << '\n';
    }
    // With no clients, the table, file list and reasons are left out. The message tells an empty
    // day apart from a day whose files were all skipped.
    if (report.clients.empty())
    {
        out << (report.skipped.empty() ? "No log files of this day.\n" : "No readable log files of this day.\n");
        return;
    }
    const bool irt = HasIrt(report);
    const std::vector<std::string> headings = Headings(judged, irt);
    out << "| Client | Period | Recorded";
    for (const std::string& h : headings)
        out << " | " << h;
    // The separator row right-aligns every figure column with "--:" and leaves the client, period
    // and recorded columns in default alignment.
    out << " |\n|---|---|---";
    for (std::size_t i = 0; i < headings.size(); ++i)
        out << "|--:";
    out << "|\n";
    for (const ClientDay& client : report.clients)
    {
        ForEachRow(client, [&](const ReportRow& row, bool day) {
            out << "| " << MdText(Utf8(client.client)) << " | " << Period(row, day) << " | ";
            // The Recorded cell is filled only on the day row of a client that has record times;
            // hour rows leave it empty.
            if (day && client.firstMs >= 0)
                out << Clock(client.firstMs) << "-" << Clock(client.lastMs);
            for (const std::string& cell : RowFigures(row, judged, irt))
                out << " | " << cell;
            out << " |\n";
        });
    }
    out << "\nFiles:\n\n";
    for (const ClientDay& client : report.clients)
        out << "- " << MdText(Utf8(client.client)) << ": " << MdText(FileList(client, ", ")) << '\n';
    // Reasons only exist when a profile judges. The heading is written just before the first row
    // that has reasons, and not at all when no row has any.
    if (!judged)
        return;
    bool heading = false;
    for (const ClientDay& client : report.clients)
    {
        ForEachRow(client, [&](const ReportRow& row, bool day) {
            if (row.verdict.reasons.empty())
                return;
            if (!heading)
                out << "\nReasons:\n\n";
            heading = true;
            out << "- " << MdText(Utf8(client.client)) << ", " << Period(row, day) << ": "
                << MdText(Joined(row.verdict.reasons, " ")) << '\n';
        });
    }
}

void WriteCsv(const DayReport& report, std::ostream& out)
{
    const bool judged = Judged(report);
    // Unlike the tables, the header always has the irt column, so the layout depends only on
    // judging: 15 columns, or 21. A skipped file's row fills the same number: ",skipped,,,,,"
    // gives the period, four empty time columns and the comma before files, then 8 commas (14 when
    // judged) give the empty columns after it.
    out << "client,period,start,end,first_record,last_record,files,tp_max,qppm_max,ungated,integrated,lra,"
           "max_momentary,max_short_term,irt";
    if (judged)
        out << ",overs,overs_seconds,seconds_above_tolerance,seconds_below_tolerance,verdict,reasons";
    out << '\n';
    // Levels without a value become empty cells; the others use JsonLevel's number text.
    auto level = [](float v) { return NoValue(v) ? std::string() : JsonLevel(v); };
    for (const ClientDay& client : report.clients)
    {
        ForEachRow(client, [&](const ReportRow& row, bool day) {
            const RangeFigures& f = row.figures;
            // The client's record times and its files joined with ";" repeat on every row, day and
            // hour alike.
            out << CsvCell(Utf8(client.client)) << ',' << (day ? "day" : "hour") << ','
                << Utf8(f.rangeTimes[0]) << ',' << Utf8(f.rangeTimes[1]) << ','
                << (client.firstMs >= 0 ? TimeOfDayMs(client.firstMs) : "") << ','
                << (client.lastMs >= 0 ? TimeOfDayMs(client.lastMs) : "") << ','
                << CsvCell(FileList(client, ";")) << ',' << level(f.tpMax) << ',' << level(f.qppmMax) << ','
                << level(f.ituNoGate[0]) << ',' << level(f.ituNoGate[1]) << ',' << level(f.ituNoGate[2]) << ','
                << level(row.compliance.maxMomentary) << ',' << level(row.compliance.maxShortTerm) << ','
                << level(f.irt);
            if (judged)
            {
                const ComplianceFigures& c = row.compliance;
                out << ',' << c.overCount << ',' << Number(c.overSeconds) << ','
                    << (c.loudnessCurve ? Number(c.secondsAboveTolerance) : "") << ','
                    << (c.loudnessCurve ? Number(c.secondsBelowTolerance) : "") << ','
                    << CsvCell(VerdictWord(row.verdict.kind)) << ',' << CsvCell(Joined(row.verdict.reasons, " "));
            }
            out << '\n';
        });
    }
    // A row per skipped file, its name under "files"; the figure columns stay
    // empty so that they hold numbers only (stderr says what was wrong).
    for (const SkippedFile& skipped : report.skipped)
        out << CsvCell(Utf8(skipped.name.BeforeFirst('_'))) << ",skipped,,,,," << CsvCell(Utf8(skipped.name))
            << std::string(judged ? 14 : 8, ',') << '\n';
}

// One JSON object per row, with the same member names for day and hour rows, taking start and end
// from the range's texts.
std::string JsonRow(const ReportRow& row, const LoudnessProfile& profile)
{
    const RangeFigures& f = row.figures;
    std::string json = "{\"start\": " + JsonString(Utf8(f.rangeTimes[0])) +
                       ", \"end\": " + JsonString(Utf8(f.rangeTimes[1])) + ", \"tp_max\": " + JsonLevel(f.tpMax) +
                       ", \"qppm_max\": " + JsonLevel(f.qppmMax) + ", \"ungated\": " + JsonLevel(f.ituNoGate[0]) +
                       ", \"integrated\": " + JsonLevel(f.ituNoGate[1]) + ", \"lra\": " + JsonLevel(f.ituNoGate[2]) +
                       ", \"max_momentary\": " + JsonLevel(row.compliance.maxMomentary) +
                       ", \"max_short_term\": " + JsonLevel(row.compliance.maxShortTerm) +
                       ", \"irt\": " + JsonLevel(f.irt);
    // The profile is the report's, written once at its top.
    return json + ComplianceJsonMembers(row.compliance, row.verdict, profile, false, ", ") + "}";
}

void WriteJson(const DayReport& report, std::ostream& out)
{
    // The JSON is written by hand. Every element but the first is preceded by ",", and an empty
    // array closes on the same line, so no trailing comma is ever written.
    const LoudnessProfile& p = *report.profile;
    out << "{\n  \"date\": " << JsonString(Utf8(report.date.Format("%Y-%m-%d")))
        << ",\n  \"directory\": " << JsonString(Utf8(report.dir)) << ",\n  \"profile\": " << ProfileJson(p);
    out << ",\n  \"skipped\": [";
    for (std::size_t i = 0; i < report.skipped.size(); ++i)
        out << (i ? ", " : "") << "{\"file\": " << JsonString(Utf8(report.skipped[i].name))
            << ", \"problem\": " << JsonString(report.skipped[i].problem) << "}";
    out << "],\n  \"clients\": [";
    for (std::size_t i = 0; i < report.clients.size(); ++i)
    {
        const ClientDay& client = report.clients[i];
        out << (i ? "," : "") << "\n    {\"client\": " << JsonString(Utf8(client.client)) << ", \"files\": [";
        for (std::size_t k = 0; k < client.files.size(); ++k)
            out << (k ? ", " : "") << JsonString(Utf8(client.files[k]));
        // A client without record times gets null for both times.
        out << "],\n     \"first_record\": "
            << (client.firstMs >= 0 ? JsonString(TimeOfDayMs(client.firstMs)) : std::string("null"))
            << ", \"last_record\": "
            << (client.lastMs >= 0 ? JsonString(TimeOfDayMs(client.lastMs)) : std::string("null"))
            << ",\n     \"day\": " << JsonRow(client.day, p) << ",\n     \"hours\": [";
        for (std::size_t h = 0; h < client.hours.size(); ++h)
            out << (h ? "," : "") << "\n       " << JsonRow(client.hours[h], p);
        out << (client.hours.empty() ? "]}" : "\n     ]}");
    }
    out << (report.clients.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// --- HTML -------------------------------------------------------------------

constexpr int SVG_LEFT = 44;
// SVG_LEFT leaves room for the level labels and SVG_BOTTOM for the hour labels and over ticks. The
// plot area is one pixel wide per picture column.
constexpr int SVG_TOP = 8;
constexpr int SVG_HEIGHT = 150; // the level area
constexpr int SVG_BOTTOM = 22;

// Maps a level to y, with 0 dB at SVG_TOP (8) and -60 dB at 158. Example: -23 dB gives 8 + 23 / 60
// * 150 = 65.5.
double LevelY(float level)
{
    const float clamped = std::clamp(level, PICTURE_BOTTOM, PICTURE_TOP);
    return SVG_TOP + double(PICTURE_TOP - clamped) / double(PICTURE_TOP - PICTURE_BOTTOM) * SVG_HEIGHT;
}

std::string Coordinate(double v)
{
    return Fixed1(v);
}

// Per column a vertical stroke from the lowest to the highest level; at least
// one pixel long, so that a flat column shows.
std::string ColumnPath(const std::vector<PictureColumn>& picture, bool loudness)
{
    std::string d;
    for (std::size_t c = 0; c < picture.size(); ++c)
    {
        const float low = loudness ? picture[c].loudnessLow : picture[c].peakLow;
        const float high = loudness ? picture[c].loudnessHigh : picture[c].peakHigh;
        if (NoValue(low) || NoValue(high))
            continue;
        const double top = LevelY(high);
        const double bottom = std::max(LevelY(low), top + 1.0);
        // The x value is the column's pixel plus .5, so the one-pixel stroke covers that pixel
        // column instead of straddling two.
        d += "M" + std::to_string(SVG_LEFT + c) + ".5 " + Coordinate(top) + "V" + Coordinate(bottom);
    }
    return d;
}

std::string Svg(const ClientDay& client, const LoudnessProfile& profile, bool judged)
{
    const int columns = int(client.picture.size());
    // A right margin of 20 pixels follows the last column; the height is 8 + 150 + 22 = 180.
    const int width = SVG_LEFT + columns + 20;
    const int height = SVG_TOP + SVG_HEIGHT + SVG_BOTTOM;
    const double bottom = SVG_TOP + SVG_HEIGHT;
    std::ostringstream s;
    s << "<svg class=\"day\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\" role=\"img\">\n";
    s << "<title>" << HtmlText(Utf8(client.client)) << ": loudness and true peak over the day</title>\n";
    s << "<rect class=\"area\" x=\"" << SVG_LEFT << "\" y=\"" << SVG_TOP << "\" width=\"" << columns
      << "\" height=\"" << SVG_HEIGHT << "\"/>\n";
    // Level grid every 10 dB from 0 down to -60, seven lines in all. The steps are whole numbers,
    // so the float reaches -60 exactly. Labels are right-aligned to the left of the area and moved
    // 3 px down to sit on their line.
    for (float level = PICTURE_TOP; level >= PICTURE_BOTTOM; level -= 10.0f)
    {
        const double y = LevelY(level);
        s << "<line class=\"grid\" x1=\"" << SVG_LEFT << "\" x2=\"" << SVG_LEFT + columns << "\" y1=\""
          << Coordinate(y) << "\" y2=\"" << Coordinate(y) << "\"/><text class=\"axis\" x=\"" << SVG_LEFT - 4
          << "\" y=\"" << Coordinate(y + 3) << "\" text-anchor=\"end\">" << int(level) << "</text>\n";
    }
    for (int hour = 0; hour <= 24; hour += 3)
    {
        // Hour lines every three hours, from 0 to 24 inclusive, placed by integer division: with
        // 720 columns, hour 3 lies at SVG_LEFT + 90.
        const int x = SVG_LEFT + hour * columns / 24;
        s << "<line class=\"grid\" x1=\"" << x << "\" x2=\"" << x << "\" y1=\"" << SVG_TOP << "\" y2=\"" << bottom
          << "\"/><text class=\"axis\" x=\"" << x << "\" y=\"" << height - 6 << "\" text-anchor=\"middle\">"
          << (hour < 10 ? "0" : "") << hour << ":00</text>\n";
    }
    if (judged)
    {
        // The band runs from target + tolerance to target - tolerance. LevelY grows downward, so
        // high has the smaller y, and the band's height is kept at one pixel or more.
        const double high = LevelY(profile.target + profile.tolerance);
        const double low = LevelY(profile.target - profile.tolerance);
        s << "<rect class=\"band\" x=\"" << SVG_LEFT << "\" y=\"" << Coordinate(high) << "\" width=\"" << columns
          << "\" height=\"" << Coordinate(std::max(low - high, 1.0)) << "\"><title>target "
          << Fixed1(profile.target) << " LUFS &#177;" << Fixed1(profile.tolerance) << " LU</title></rect>\n";
        const double target = LevelY(profile.target);
        s << "<line class=\"target\" x1=\"" << SVG_LEFT << "\" x2=\"" << SVG_LEFT + columns << "\" y1=\""
          << Coordinate(target) << "\" y2=\"" << Coordinate(target) << "\"/>\n";
        // The ceiling line is drawn only when the profile sets a true-peak maximum.
        if (!NoValue(profile.maxTruePeak))
        {
            const double ceiling = LevelY(profile.maxTruePeak);
            s << "<line class=\"ceiling\" x1=\"" << SVG_LEFT << "\" x2=\"" << SVG_LEFT + columns << "\" y1=\""
              << Coordinate(ceiling) << "\" y2=\"" << Coordinate(ceiling) << "\"/>\n";
        }
    }
    // The peak path comes first: later SVG content paints over earlier content, so the loudness
    // strokes show on top.
    s << "<path class=\"peak\" d=\"" << ColumnPath(client.picture, false) << "\"/>\n";
    s << "<path class=\"loudness\" d=\"" << ColumnPath(client.picture, true) << "\"/>\n";
    std::string overs;
    // Each over column gets a 5-pixel tick that starts at the bottom of the level area and reaches
    // into the margin below it.
    for (int c = 0; c < columns; ++c)
        if (client.picture[std::size_t(c)].over)
            overs += "M" + std::to_string(SVG_LEFT + c) + ".5 " + Coordinate(bottom) + "v5";
    if (!overs.empty())
        s << "<path class=\"over\" d=\"" << overs << "\"><title>true-peak overs</title></path>\n";
    s << "</svg>\n";
    return s.str();
}

// The class names here match those that Svg, WriteHtml and VerdictClass write. The two curve
// colours are added separately by CurveStyle.
const char* const STYLE = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #1d2329; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 4px; }
.meta, .files { color: #55606b; margin: 2px 0; }
svg.day { display: block; margin: 8px 0; max-width: 100%; height: auto; }
svg .area { fill: #f6f8fa; stroke: #c9d1d9; }
svg .grid { stroke: #e1e6eb; stroke-width: 1; shape-rendering: crispEdges; }
svg .axis { font: 10px sans-serif; fill: #6b7580; }
svg .band { fill: #2da44e; fill-opacity: 0.18; }
svg .target { stroke: #2da44e; stroke-width: 1; shape-rendering: crispEdges; }
svg .ceiling { stroke: #cf222e; stroke-width: 1; stroke-dasharray: 4 3; shape-rendering: crispEdges; }
svg .over { stroke: #cf222e; stroke-width: 1; shape-rendering: crispEdges; }
table { border-collapse: collapse; margin: 6px 0; font-size: 13px; display: block; max-width: 100%; overflow-x: auto; }
th, td { padding: 3px 6px; border-bottom: 1px solid #e1e6eb; text-align: right; }
th { white-space: normal; vertical-align: bottom; }
td { white-space: nowrap; }
td:last-child { white-space: normal; }
th:first-child, td:first-child { text-align: left; }
tr.day td { font-weight: 600; }
.verdict { display: inline-block; padding: 0 6px; border-radius: 4px; font-size: 12px; font-weight: 600; }
.verdict.pass { background: #dafbe1; color: #116329; }
.verdict.fail { background: #ffebe9; color: #a40e26; }
.verdict.nodata { background: #eaeef2; color: #424a53; }
ul.reasons { margin: 4px 0; color: #a40e26; }
)css";

// The curves as the viewer prints them: true peak, and ITU loudness (IRT
// where a file has no ITU curve).
std::string CurveStyle()
{
    // Each stroke colour is the type's default colour passed through PaperColour. The loudness
    // rule takes type 4's colour even for files whose plotted curve is IRT.
    auto rule = [](const char* name, int type) {
        return std::string("svg .") + name + " { stroke: " + HexColour(PaperColour(DEFAULT_TYPE_COLOURS[type])) +
               "; stroke-width: 1; fill: none; shape-rendering: crispEdges; }\n";
    };
    return rule("peak", 0) + rule("loudness", 4);
}

// Maps verdicts to the badge classes in STYLE; every other kind shows as nodata.
const char* VerdictClass(VerdictKind kind)
{
    switch (kind)
    {
    case VerdictKind::Pass: return "pass";
    case VerdictKind::Fail: return "fail";
    default: return "nodata";
    }
}

void WriteHtml(const DayReport& report, std::ostream& out)
{
    const bool judged = Judged(report);
    const std::string date = Utf8(report.date.Format("%Y-%m-%d"));
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Loudness report "
        << date << "</title>\n<style>" << STYLE << CurveStyle() << "</style>\n</head>\n<body>\n";
    out << "<h1>Loudness report " << date << "</h1>\n";
    out << "<p class=\"meta\">Directory: " << HtmlText(Utf8(report.dir)) << "</p>\n";
    out << "<p class=\"meta\">Profile: " << HtmlText(report.profile->name);
    if (judged)
        out << " &#8212; " << HtmlText(report.profile->source);
    out << "</p>\n";
    if (!report.skipped.empty())
    {
        out << "<section class=\"skipped\">\n<h2>Skipped files</h2>\n<p>Left out of the report:</p>\n<ul>\n";
        for (const SkippedFile& f : report.skipped)
            out << "<li>" << HtmlText(Utf8(f.name)) << ": " << HtmlText(f.problem) << "</li>\n";
        out << "</ul>\n</section>\n";
    }
    // Unlike the Markdown writer there is no early return here: the loops below run over no
    // clients, and the page is still closed.
    if (report.clients.empty())
        out << (report.skipped.empty() ? "<p>No log files of this day.</p>\n"
                                       : "<p>No readable log files of this day.</p>\n");
    const bool irt = HasIrt(report);
    const std::vector<std::string> headings = Headings(judged, irt);
    for (const ClientDay& client : report.clients)
    {
        out << "<section class=\"client\">\n<h2>" << HtmlText(Utf8(client.client));
        // The badge shows only the day's verdict; hour verdicts appear only in the last column of
        // the table.
        if (judged)
            out << " <span class=\"verdict " << VerdictClass(client.day.verdict.kind) << "\">"
                << VerdictWord(client.day.verdict.kind) << "</span>";
        out << "</h2>\n<p class=\"files\">" << HtmlText(FileList(client, ", "));
        if (client.firstMs >= 0)
            out << " &#183; recorded " << Clock(client.firstMs) << "&#8211;" << Clock(client.lastMs);
        out << "</p>\n";
        // No SVG is written when the report was built without picture columns.
        if (!client.picture.empty())
            out << Svg(client, *report.profile, judged);
        out << "<table>\n<tr><th>Period</th>";
        for (const std::string& h : headings)
            out << "<th>" << HtmlText(h) << "</th>";
        out << "</tr>\n";
        ForEachRow(client, [&](const ReportRow& row, bool day) {
            out << "<tr" << (day ? " class=\"day\"" : "") << "><td>" << Period(row, day) << "</td>";
            for (const std::string& cell : RowFigures(row, judged, irt))
                out << "<td>" << HtmlText(cell) << "</td>";
            out << "</tr>\n";
        });
        out << "</table>\n";
        // Only the day row's reasons are listed here, while the Markdown report also lists the
        // reasons of hour rows.
        if (!client.day.verdict.reasons.empty())
        {
            out << "<ul class=\"reasons\">\n";
            for (const std::string& reason : client.day.verdict.reasons)
                out << "<li>" << HtmlText(reason) << "</li>\n";
            out << "</ul>\n";
        }
        out << "</section>\n";
    }
    out << "</body>\n</html>\n";
}

} // namespace

// A format value outside the four cases writes nothing.
void WriteDayReport(const DayReport& report, ReportFormat format, std::ostream& out)
{
    switch (format)
    {
    case ReportFormat::Markdown: WriteMarkdown(report, out); break;
    case ReportFormat::Csv: WriteCsv(report, out); break;
    case ReportFormat::Json: WriteJson(report, out); break;
    case ReportFormat::Html: WriteHtml(report, out); break;
    }
}
