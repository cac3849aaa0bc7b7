#include "core/CurveLoader.h"

#include "core/LoudnessWindow.h"
#include "core/Prefault.h"
#include "core/ValueFields.h"
#include "logfile/FileInfo.h"
#include "logfile/StrHlp.h"

#include <wx/convauto.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace
{

// The first time index at or after the next midnight.
constexpr int DAY_TIME_INDEXES = 172800;
// Records read per block.
constexpr unsigned LOAD_BLOCK = 1024;

// R(): half up, and 1 for a time before midnight. The times are whole
// milliseconds, so this integer form gives what rounding the floating-point
// quotients gives, without a floor per sub-value.
int RoundTime(long long ms)
{
    return ms < 0 ? 1 : int(std::min<long long>(ms, INT_MAX));
}

int TimeIndex(long long ms)
{
    return ms < 0 ? 1 : int(std::min<long long>((ms + 250) / 500, INT_MAX));
}

void WriteDump(const wxString& path, const std::vector<wxString>& lines)
{
    std::string text;
    for (const wxString& line : lines)
    {
        text += line.utf8_string();
        text += "\r\n";
    }
    // A dump that cannot be written is not worth stopping the load for.
    wxLogNull quiet;
    wxFFile out(path, "wb");
    if (out.IsOpened())
        out.Write(text.data(), text.size());
}

} // namespace

void LoadCurves(CurveListData& data, DataLogFile& file, const LoadOptions& options)
{
    const int channels = std::min<int>(data.m_channelCount, file.m_typeCount);
    // Set before the first record, so that a file without records still names
    // its channels' types.
    for (int j = 0; j < channels; ++j)
        data.m_channelTypes[j] = file.m_types[j];

    WindowBuffer window;
    window.Fill(15);
    data.m_subMode = -1;

    const int n = file.m_valuesPerType;
    const bool subValues = file.m_logMode == 4 && n > 1;
    int spacing = 0; // C: ms between sub-values
    int span = 0;    // D: ms from the first sub-value to the record's time
    // The arrays were sized for the most records the file can hold; never
    // read more. The records really there end at the first incomplete one.
    unsigned total = unsigned(std::max(data.m_numPoints, 0));
    for (int j = 0; j < channels; ++j)
        total = std::min<unsigned>(total, unsigned(data.m_levels[j].size()));
    total = std::min(total, file.RecordCountBound());

    if (subValues)
    {
        // Only values a record's text holds are kept, and a text of the record
        // size holds at most one more field than it has characters: the header
        // alone must not make the loader reserve what the file cannot hold.
        const int loudnessChannels = int(std::count(data.m_channelTypes, data.m_channelTypes + channels, 4));
        const std::size_t perRecord =
            std::min<std::size_t>(std::size_t(n) * loudnessChannels, std::size_t(file.m_recordSize) + 1);
        ReservePrefaulted(data.m_subLevels, perRecord * total);
        ReservePrefaulted(data.m_subTimes, perRecord * total);
        if (file.m_step == 3)
        {
            data.m_subMode = 1;
            window.Fill(30);
            spacing = 100;
            span = 900;
        }
        else
        {
            data.m_subMode = 0;
            spacing = 200;
            span = 800;
        }
    }
    // 3n entries make the short-term level; a larger n takes the whole window.
    const int shortTermCount = std::min(3 * n, window.Size());

    std::vector<wxString> dumpLines;
    LevelPowerCache powers;
    // n fields per channel; plain mode takes the first of each type's values.
    const int fieldCount = channels * std::max(n, 1);
    std::vector<float> values(std::size_t(std::max(fieldCount, 1)));
    std::string bytes;
    std::vector<RawRecord> records;
    unsigned numPoints = total;
    bool cut = false;

    for (unsigned first = 0; first < total && !cut; first += LOAD_BLOCK)
    {
        const unsigned block = std::min(LOAD_BLOCK, total - first);
        file.ReadRecordsRaw(block, bytes, records);
        for (unsigned r = 0; r < records.size(); ++r)
        {
            const unsigned i = first + r;
            const RawRecord& record = records[r];
            if (!record.complete)
            {
                numPoints = i;
                cut = true;
                break;
            }
            const RecordTime& t = record.time;
            if (options.dump)
            {
                const wxString text(record.values.data(), wxConvAuto(), record.values.size());
                dumpLines.push_back(DumpLine(int(i), t, text));
            }

            const long long ms = (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000 + t.millisecond;
            if (i == 0)
                data.m_firstTimeMs = RoundTime(ms) - (subValues ? span : 0);
            data.m_lastTimeMs = RoundTime(ms);
            const int x = TimeIndex(ms);
            if (x > DAY_TIME_INDEXES - 1)
            {
                numPoints = i;
                cut = true;
                break;
            }

            const int present = ReadFieldValues(record.values, values.data(), fieldCount);
            for (int j = 0; j < channels; ++j)
            {
                float level = 0.0f;
                if (!subValues)
                {
                    level = values[std::size_t(j) * std::max(n, 1)];
                }
                else if (data.m_channelTypes[j] == 4)
                {
                    // Sub-values the text does not hold are not readings.
                    for (int k = 0; k < n && j * n + k < present; ++k)
                    {
                        const float v = values[std::size_t(j * n + k)];
                        window.Push(v, powers);
                        data.m_subLevels.push_back(v);
                        data.m_subTimes.push_back(RoundTime(ms - span + k * spacing));
                    }
                    // Three seconds of nothing but missing readings.
                    if (!window.PowerMean(shortTermCount, level))
                        level = MISSING_LEVEL;
                }
                else
                {
                    level = MISSING_LEVEL;
                    // A value that is not a number is passed over.
                    for (int k = 0; k < n; ++k)
                        level = std::max(level, values[std::size_t(j * n + k)]);
                }
                data.m_levels[j][i] = level;
                data.m_timeIndex[j][i] = x;
            }

            if (options.progress && (i + 1) % LOAD_PROGRESS_RECORDS == 0)
                options.progress(i + 1, total);
        }
    }
    data.m_numPoints = int(numPoints);

    if (options.dump)
    {
        const wxString name = DumpFileName(file.m_clientName, file.m_startTime);
        WriteDump(options.dumpDir.empty() ? name : wxFileName(options.dumpDir, name).GetFullPath(),
                  dumpLines);
    }
}

wxString DumpFileName(const wxString& clientName, const wxDateTime& startTime)
{
    // A damaged header leaves the start time unset.
    const bool known = startTime.IsValid();
    wxString name = clientName + " " +
                    (known ? startTime.Format("%Y-%m-%d") : wxString("0000-00-00")) + " " +
                    (known ? startTime.Format("%H:%M:%S") : wxString("00:00:00")) + ".txt";
    name.Replace(" ", "_");
    name.Replace(":", "-");

    for (auto it = name.begin(); it != name.end(); ++it)
    {
        const wxUniChar::value_type c = wxUniChar(*it).GetValue();
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        if (control || c == '/' || c == '\\')
            *it = '_';
    }
    // "." and ".." name directories, and a leading dot hides the file.
    for (auto it = name.begin(); it != name.end() && *it == '.'; ++it)
        *it = '_';
    return name;
}

bool SameClientAndDay(const wxString& name, const wxArrayString& entries)
{
    if (entries.empty())
        return true;
    // Entries picked in the file dialog are full paths: the key is taken from
    // the file name alone, or an underscore in a directory would make files
    // of every client and day look alike.
    auto key = [](const wxString& entry) {
        StrHlp split;
        const wxString fileName = split.GetFileName(entry);
        const wxString client = split.GetField(0, fileName, '_');
        return client + "_" + split.GetField(1, fileName, '_');
    };
    const wxString own = key(name);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const wxString& entry) { return key(entry) == own; });
}
