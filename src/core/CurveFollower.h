#pragma once
// Following a log file while the recording server writes it: each step reads
// only the records added since the last, and leaves the curve data exactly as
// a fresh load (and the same smoothing) of the file as it is now would.

#include "core/CurveListData.h"
#include "core/CurveLoader.h"
#include "core/CurveReader.h"
#include "core/Smoothing.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <climits>
#include <cstdint>
#include <vector>

enum class FollowResult
{
    Unchanged,
    Grew,
    // Shrunk, or another file under the same name: load it afresh.
    Reload,
    // Cannot be opened or read now; the data stays as it was.
    Unreadable
};

class CurveFollower
{
public:
    // The first read: `file` was opened from `path` and its header read;
    // `data` was made for it by NewCurveListData. Gives what LoadCurves and
    // SmoothLoudness give.
    void Load(CurveListData& data, DataLogFile& file, const wxString& path,
              const AverageWindow& smoothing, const LoadOptions& options = {});

    // Reads at most maxRecords of the records added since the last step.
    FollowResult Step(unsigned maxRecords = UINT_MAX);

    // Whether a step moved the data's arrays since the last call: curves that
    // point into them must be pointed anew.
    bool TakeMoved();
    // Points at the end whose levels a later step may still change.
    unsigned UnsettledPoints() const;
    // A record at or after midnight ended the file's points for good.
    bool Finished() const { return m_reader.Cut(); }
    const wxString& Path() const { return m_path; }
    CurveListData* Data() const { return m_data; }

private:
    struct Header
    {
        wxString client;
        wxDateTime start;
        std::int32_t sampleRate = 0;
        std::uint8_t valuesPerType = 0, logMode = 0, sender = 0, step = 0, typeCount = 0,
                     recordSize = 0;
        std::uint8_t types[MAX_LOG_TYPES] = {};
        std::uint32_t size = 0;
        bool operator==(const Header&) const = default;
    };
    static Header HeaderOf(const DataLogFile& file);
    bool SameRecordsSoFar(DataLogFile& file);
    // Room for `points` points (and their sub-values) without a move while the
    // file keeps its pace until midnight; the new records take newBytes.
    void MakeRoom(unsigned points, unsigned newRecords, std::uint64_t newBytes);
    void Smooth(unsigned oldCount);
    bool Smoothed(int channel) const;

    CurveListData* m_data = nullptr;
    wxString m_path;
    Header m_header;
    CurveReader m_reader;
    AverageWindow m_smoothing;
    int m_intervalMs = 1000;
    // Unsmoothed levels of the last points of each smoothed channel: the
    // points a new record's smoothing reaches back to.
    std::vector<float> m_rawTail[MAX_LOG_TYPES];
    bool m_moved = false;
};
