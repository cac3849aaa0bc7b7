#pragma once
// Turning log records into curve points, a block at a time: the loader reads
// a whole file with it, the follower reads on from where it stopped. What one
// record's points depend on of the records before (the loudness window, the
// byte position) is kept here between blocks.

#include "core/CurveListData.h"
#include "core/LoudnessWindow.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CurveReader
{
public:
    CurveReader();
    ~CurveReader();
    CurveReader(const CurveReader&) = delete;
    CurveReader& operator=(const CurveReader&) = delete;

    // Before the first record: names the channels' types and chooses the
    // sub-value mode of `data` for `file`, whose header was read.
    void Start(CurveListData& data, const DataLogFile& file);

    // Reads at most `count` records from the file's position into the points
    // from Records() on; the arrays of `data` must hold them. Stops before the
    // first incomplete record (it is read again next time) and for good at the
    // first record at or after midnight. `perRecord` sees every whole record
    // before its points are taken, with its index.
    void Read(CurveListData& data, DataLogFile& file, unsigned count,
              const std::function<void(unsigned index, const RawRecord&)>& perRecord = {},
              const std::function<void(unsigned done, unsigned total)>& progress = {});

    // Whole records taken as points.
    unsigned Records() const { return m_records; }
    // Whether a record at or after midnight ended the file's points.
    bool Cut() const { return m_cut; }
    // Offset of the next record in the file.
    std::uint64_t Position() const { return m_position; }
    // Offset and stored bytes of the last record taken, to notice a file that
    // was written over.
    std::uint64_t LastRecordAt() const { return m_lastAt; }
    const std::string& LastRecordBytes() const { return m_lastBytes; }
    // The most sub-values `records` records can add that take `bytes` bytes
    // of the file: a record's own text bounds what it holds, whatever the
    // header promises.
    std::size_t SubValueBound(std::uint64_t records, std::uint64_t bytes) const;
    // The most sub-values one record has added so far: the pace to make room
    // for while the file grows.
    std::size_t SubValuePace() const { return m_subPace; }
    bool SubValues() const { return m_subValues; }

private:
    // False for a record at or after midnight.
    bool Add(CurveListData& data, unsigned i, const RawRecord& record);

    int m_channels = 0;
    int m_n = 0;
    bool m_subValues = false;
    int m_spacing = 0; // ms between sub-values
    int m_span = 0;    // ms from the first sub-value to the record's time
    int m_shortTermCount = 0;
    int m_fieldCount = 1;
    std::size_t m_subPerRecord = 0;
    std::size_t m_subPace = 0;
    WindowBuffer m_window;
    std::unique_ptr<LevelPowerCache> m_powers;
    std::vector<float> m_values;
    std::string m_bytes;
    std::vector<RawRecord> m_raw;

    unsigned m_records = 0;
    bool m_cut = false;
    std::uint64_t m_position = 0;
    std::uint64_t m_lastAt = 0;
    std::string m_lastBytes;
};
