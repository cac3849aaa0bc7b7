/*
 * Exports a range of the plot as CSV or JSON. RangeColumns turns each file's channels, and its
 * momentary sub-values when it has them, into columns of millisecond times and levels inside the
 * range; time indices are half seconds, so they are multiplied by 500. WriteRangeCsv merges the
 * columns into one row per distinct time. WriteRangeJson writes the range figures and compliance
 * members, and the columns when asked. The remaining helpers quote CSV cells and JSON strings and
 * format levels, fixed numbers and times of day.
 */
#include "core/RangeExport.h"

#include <wx/filename.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace
{

std::string FileStem(const wxArrayString& names, std::size_t i)
{
    // Without a listed name the stem is "file" plus the 1-based index; for example, i = 2 gives
    // "file3".
    if (i >= names.size())
        return "file" + std::to_string(i + 1);
    // A full path from the file dialog heads a column by its file name alone.
    return wxFileName(names[i]).GetName().utf8_string();
}

std::string TypeName(int type)
{
    // Both loudness types read "LOUDNESS" in the viewer; a column must say
    // which of them it holds.
    if (type == 3)
        return "LOUDNESS IRT";
    if (type == 4)
        return "LOUDNESS ITU";
    // Clamped to 0..255 before the uint8 cast so the value cannot wrap; for example, 300 becomes
    // 255.
    return LogTypeName(std::uint8_t(std::clamp(type, 0, 255))).utf8_string();
}

std::string LevelText(float value)
{
    // A non-finite level gives an empty string, which becomes an empty CSV cell.
    if (!std::isfinite(value))
        return {};
    char buffer[32];
    // to_chars without a format writes the shortest text that reads back to the same float.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string SecondsText(double value)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string RangeTime(const wxString& text)
{
    // The range text that means no range becomes JSON null; any other text becomes a quoted
    // string.
    return text == NO_RANGE_TEXT ? "null" : JsonString(text.utf8_string());
}

} // namespace

std::vector<ExportColumn> RangeColumns(const PlotFiles& files, const wxArrayString& names, int start,
                                       int end)
{
    std::vector<ExportColumn> columns;
    // Sub-value times are kept in milliseconds, so the range is converted once. For example, start
    // 7200 half seconds becomes 3600000 ms.
    const long long startMs = 500LL * start;
    const long long endMs = 500LL * end;
    for (std::size_t f = 0; f < files.size(); ++f)
    {
        const CurveListData* data = files[f];
        if (!data)
            continue;
        const std::string stem = FileStem(names, f);
        for (int j = 0; j < data->m_channelCount; ++j)
        {
            ExportColumn column;
            column.heading = stem + " " + TypeName(data->m_channelTypes[j]);
            // Bounded by the smallest of m_numPoints and both array sizes; a negative m_numPoints
            // counts as 0.
            const std::size_t points =
                std::min({std::size_t(std::max(data->m_numPoints, 0)), data->m_levels[j].size(),
                          data->m_timeIndex[j].size()});
            for (std::size_t k = 0; k < points; ++k)
            {
                const int x = data->m_timeIndex[j][k];
                // The range includes both of its ends.
                if (x < start || x > end)
                    continue;
                column.timesMs.push_back(x * 500);
                column.levels.push_back(data->m_levels[j][k]);
            }
            columns.push_back(std::move(column));
        }
        // Only files whose m_subMode is 0 or above get a momentary column.
        if (data->m_subMode >= 0)
        {
            ExportColumn column;
            column.heading = stem + " LOUDNESS momentary";
            const std::size_t count = std::min(data->m_subTimes.size(), data->m_subLevels.size());
            for (std::size_t i = 0; i < count; ++i)
            {
                const int t = data->m_subTimes[i];
                if (t < startMs || t > endMs)
                    continue;
                column.timesMs.push_back(t);
                column.levels.push_back(data->m_subLevels[i]);
            }
            columns.push_back(std::move(column));
        }
    }
    return columns;
}

void WriteRangeCsv(const PlotFiles& files, const wxArrayString& names, int start, int end,
                   std::ostream& out)
{
    const std::vector<ExportColumn> columns = RangeColumns(files, names, start, end);
    std::string line = "time";
    for (const ExportColumn& c : columns)
    {
        line += ',';
        line += CsvCell(c.heading);
    }
    // The header row is "time" followed by each heading, quoted only where CsvCell requires it.
    out << line << '\n';

    // Sub-values of a record reach back into the time of the one before, so
    // a column's points may run backwards or repeat a time: each column in
    // time order first (file order among equal times), then one row per time.
    std::vector<std::vector<std::size_t>> order(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
    {
        const std::vector<int>& times = columns[c].timesMs;
        order[c].resize(times.size());
        for (std::size_t k = 0; k < times.size(); ++k)
            order[c][k] = k;
        // A stable sort of indices, so points at one time keep the order they were read in.
        std::stable_sort(order[c].begin(), order[c].end(),
                         [&times](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    }
    // One cursor per column into its sorted order.
    std::vector<std::size_t> next(columns.size(), 0);
    for (;;)
    {
        // Becomes the smallest pending time over all columns; -1 remains once every column is used
        // up.
        long long time = -1;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (next[c] < order[c].size() && (time < 0 || columns[c].timesMs[order[c][next[c]]] < time))
                time = columns[c].timesMs[order[c][next[c]]];
        if (time < 0)
            break;
        line = TimeOfDayMs(time);
        for (std::size_t c = 0; c < columns.size(); ++c)
        {
            line += ',';
            // Of several points at one time the cell holds the last read.
            const std::size_t first = next[c];
            // Consumes every point at this time. Column times 1000, 500, 1000 with levels a, b, c
            // give a row at 0.5 s with b and a row at 1 s with c; columns without a point here get
            // an empty cell.
            while (next[c] < order[c].size() && columns[c].timesMs[order[c][next[c]]] == time)
                ++next[c];
            if (next[c] > first)
                line += LevelText(columns[c].levels[order[c][next[c] - 1]]);
        }
        out << line << '\n';
    }
}

void WriteRangeJson(const PlotFiles& files, const wxArrayString& names, int start, int end,
                    const RangeJsonOptions& options, std::ostream& out)
{
    // Figures are always taken in LUFS here, and kinds are hidden as for the file listed last.
    RangeFigures f = UpdateAverages(files, start, end, true);
    if (!files.empty() && files.back())
        HideMissingFigures(AverageItemsFor(*files.back()), f);
    // Without a profile the compliance numbers are still computed, but the members on the profile
    // line are left out.
    const LoudnessProfile& profile = options.profile ? *options.profile : NoProfile();
    const ComplianceFigures c = ComputeComplianceFigures(files, start, end, profile);

    out << "{\n  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << (i ? ", " : "") << JsonString(i < names.size() ? names[i].utf8_string() : FileStem(names, i));
    out << "],\n";
    out << "  \"start\": " << RangeTime(f.rangeTimes[0]) << ",\n  \"end\": " << RangeTime(f.rangeTimes[1])
        << ",\n  \"length\": " << RangeTime(f.rangeTimes[2]) << ",\n";
    out << "  \"tp_max\": " << JsonLevel(f.tpMax) << ",\n  \"qppm_max\": " << JsonLevel(f.qppmMax)
        << ",\n  \"ungated\": " << JsonLevel(f.ituNoGate[0]) << ",\n  \"integrated\": " << JsonLevel(f.ituNoGate[1])
        << ",\n  \"lra\": " << JsonLevel(f.ituNoGate[2]) << ",\n";
    out << "  \"max_momentary\": " << JsonLevel(c.maxMomentary)
        << ",\n  \"max_short_term\": " << JsonLevel(c.maxShortTerm);
    if (!IsNoProfile(profile))
        out << ComplianceJsonMembers(c, JudgeRange(f, true, c, profile), profile, true, ",\n  ");
    if (options.points)
    {
        out << ",\n  \"columns\": [";
        const std::vector<ExportColumn> columns = RangeColumns(files, names, start, end);
        for (std::size_t i = 0; i < columns.size(); ++i)
        {
            const ExportColumn& column = columns[i];
            out << (i ? ",\n" : "\n") << "    {\"heading\": " << JsonString(column.heading) << ", \"times_ms\": [";
            for (std::size_t k = 0; k < column.timesMs.size(); ++k)
                out << (k ? "," : "") << column.timesMs[k];
            out << "], \"levels\": [";
            for (std::size_t k = 0; k < column.levels.size(); ++k)
            {
                // Missing readings stay numbers (as plotted); only non-numbers are null.
                const float v = column.levels[k];
                out << (k ? "," : "") << (std::isfinite(v) ? LevelText(v) : "null");
            }
            out << "]}";
        }
        // An empty list is closed on the same line, as "[]".
        out << (columns.empty() ? "]" : "\n  ]");
    }
    out << "\n}\n";
}

std::string ComplianceJsonMembers(const ComplianceFigures& figures, const Verdict& verdict,
                                  const LoudnessProfile& profile, bool withProfile, std::string_view separator)
{
    // Each member starts with the separator, so the result can follow an existing member directly;
    // without a profile it adds nothing.
    if (IsNoProfile(profile))
        return {};
    const std::string sep(separator);
    // Without a loudness curve the band times are not 0 s but unknown.
    const auto bandTime = [&](double seconds) {
        return figures.loudnessCurve ? SecondsText(seconds) : std::string("null");
    };
    std::string json;
    if (withProfile)
        json += sep + "\"profile\": " + ProfileJson(profile);
    json += sep + "\"overs\": " + std::to_string(figures.overCount) + sep +
            "\"overs_seconds\": " + SecondsText(figures.overSeconds) + sep +
            "\"seconds_above_tolerance\": " + bandTime(figures.secondsAboveTolerance) + sep +
            "\"seconds_below_tolerance\": " + bandTime(figures.secondsBelowTolerance) + sep +
            "\"verdict\": " + JsonString(VerdictWord(verdict.kind)) + sep + "\"reasons\": [";
    for (std::size_t i = 0; i < verdict.reasons.size(); ++i)
        json += (i ? ", " : "") + JsonString(verdict.reasons[i]);
    return json + "]";
}

std::string ProfileJson(const LoudnessProfile& p)
{
    if (IsNoProfile(p))
        return "null";
    return "{\"key\": " + JsonString(p.key) + ", \"name\": " + JsonString(p.name) +
           ", \"source\": " + JsonString(p.source) + ", \"target\": " + JsonLevel(p.target) +
           ", \"tolerance\": " + JsonLevel(p.tolerance) + ", \"max_true_peak\": " + JsonLevel(p.maxTruePeak) +
           ", \"max_short_term\": " + JsonLevel(p.maxShortTerm) + "}";
}

std::string CsvCell(const std::string& text)
{
    // Quoted only when a comma, quote, CR or LF occurs; inner quotes are doubled, so a"b becomes
    // "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string JsonString(std::string_view utf8)
{
    std::string text = "\"";
    for (char ch : utf8)
    {
        const auto c = static_cast<unsigned char>(ch);
        switch (c)
        {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                text += escape;
            }
            else
            {
                text += ch;
            }
        }
    }
    return text + '"';
}

std::string JsonLevel(float value)
{
    // The no-value mark and any non-finite level both become null.
    if (value == FIGURE_NO_VALUE || !std::isfinite(value))
        return "null";
    return LevelText(value);
}

std::string JsonFixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[400]; // DBL_MAX in full
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A conversion error also gives null.
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : "null";
}

std::string TimeOfDayMs(long long ms)
{
    // Negative times count as 0. Hours do not wrap at 24: 90061001 ms gives "25:01:01.001".
    ms = std::max(ms, 0LL);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buffer;
}
