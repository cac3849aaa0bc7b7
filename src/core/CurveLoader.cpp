#include "core/CurveLoader.h"

#include "core/CurveReader.h"
#include "core/Prefault.h"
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

// Records read before the sub-value arrays are sized for the rest.
constexpr unsigned SUB_VALUE_SAMPLE_RECORDS = 1024;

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

void LoadCurves(CurveListData& data, DataLogFile& file, const LoadOptions& options,
                CurveReader* keep)
{
    CurveReader own;
    CurveReader& reader = keep ? *keep : own;
    reader.Start(data, file);
    // The arrays were sized for the most records the file can hold; never
    // read more. The records really there end at the first incomplete one.
    unsigned total = unsigned(std::max(data.m_numPoints, 0));
    for (int j = 0; j < std::min<int>(data.m_channelCount, file.m_typeCount); ++j)
        total = std::min<unsigned>(total, unsigned(data.m_levels[j].size()));
    total = std::min(total, file.RecordCountBound());

    std::vector<wxString> dumpLines;
    std::function<void(unsigned, const RawRecord&)> dump;
    if (options.dump)
    {
        dump = [&dumpLines](unsigned i, const RawRecord& record) {
            const wxString text(record.values.data(), wxConvAuto(), record.values.size());
            dumpLines.push_back(DumpLine(int(i), record.time, text));
        };
    }
    std::function<void(unsigned, unsigned)> progress;
    if (options.progress)
        progress = [&options, total](unsigned done, unsigned) { options.progress(done, total); };
    unsigned first = 0;
    if (reader.SubValues())
    {
        // The header's values per type promise far more sub-values than
        // records usually hold; the first block shows how many they do, and
        // the rest is made room for at that pace, within what its bytes can hold.
        first = std::min(total, SUB_VALUE_SAMPLE_RECORDS);
        reader.Read(data, file, first, dump, progress);
        if (reader.Records() == first && first < total)
        {
            const std::uint64_t rest = total - first;
            const std::uint64_t used = reader.Position() - file.m_headerSize;
            const std::uint64_t bytes = file.RecordBytes();
            const std::size_t room = std::min<std::uint64_t>(
                reader.SubValueBound(rest, bytes > used ? bytes - used : 0), reader.SubValuePace() * rest);
            ReservePrefaulted(data.m_subLevels, data.m_subLevels.size() + room);
            ReservePrefaulted(data.m_subTimes, data.m_subTimes.size() + room);
        }
    }
    // Fewer records than asked for: the file's records ended in the first block.
    if (reader.Records() == first && first < total)
        reader.Read(data, file, total - first, dump, progress);
    data.m_numPoints = int(reader.Records());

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
