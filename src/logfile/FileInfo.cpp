#include "logfile/FileInfo.h"

#include <algorithm>

namespace
{

// Formatting an unset time would assert; a damaged record leaves it unset.
wxString TimeText(const wxDateTime& t)
{
    return t.IsValid() ? t.Format(wxS("%H:%M:%S")) : wxString();
}

// Both loudness types are named LOUDNESS; a file holding both gets them told
// apart as the export's columns are.
wxString TypeText(const DataLogFile& file, int i)
{
    const std::uint8_t code = file.m_types[i];
    const auto* end = file.m_types + file.m_typeCount;
    const bool both = std::find(file.m_types, end, 3) != end && std::find(file.m_types, end, 4) != end;
    if (both && code == 3)
        return wxS("LOUDNESS IRT");
    if (both && code == 4)
        return wxS("LOUDNESS ITU");
    return LogTypeName(code);
}

} // namespace

int BuildFileInfo(const wxString& path, wxString& text)
{
    DataLogFile file;
    if (!file.Open(path, 1))
        return file.OpenError();
    if (file.ReadHeader() != LOG_OK)
        return LOG_NOT_A_LOG_FILE;

    wxString info;
    info << wxS(" Sender: ") << SenderName(file.m_sender) << wxS("; ");
    info << wxString::Format(wxS("Sample rate: %d Hz; "), file.m_sampleRate);
    info << StepInfoText(file.m_logMode, file.m_sender, file.m_step);
    info << wxS(" Log mode: ") << LogModeName(file.m_logMode) << wxS("; ");
    info << wxS(" Log types: ");
    for (int i = 0; i < file.m_typeCount; ++i)
        info << TypeText(file, i) << (i + 1 < file.m_typeCount ? wxS(", ") : wxS("\n"));

    wxDateTime first, last;
    wxString values;
    // A count with no record behind it gives no time to show.
    if (file.HoldsRecord(0) && file.SeekRecord(0, first, values, true) == LOG_OK)
    {
        info << wxS(" First at: ") << TimeText(first) << wxS("; ");
        // The last record of a file cut short cannot be trusted.
        if (file.IsComplete() &&
            file.SeekRecord(unsigned(file.m_recordCount - 1), last, values, false) == LOG_OK)
        {
            const wxTimeSpan span =
                first.IsValid() && last.IsValid() ? last - first : wxTimeSpan();
            info << wxS("Last at: ") << TimeText(last) << wxS("; ");
            info << wxS("Duration: ") << span.Format(wxS("%H:%M:%S"));
        }
    }
    text = info;
    return LOG_OK;
}

wxString DumpLine(int index, const RecordTime& time, const wxString& values)
{
    return wxString::Format(wxS("%05d - %02d:%02d:%02d.%03d %s #%d"), index, int(time.hour),
                            int(time.minute), int(time.second), int(time.millisecond), values,
                            int(values.length()));
}
