// The log reader as the viewer and ldftool use it, on whole files: the header,
// every record read path, and the load into curve data with the range figures.

#include "FuzzSupport.h"

#include "core/Compliance.h"
#include "core/CurveListData.h"
#include "core/CurveLoader.h"
#include "core/RangeFigures.h"
#include "logfile/DataLogFile.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

// A day of half seconds: the plot's whole range.
constexpr int DAY_INDICES = 2 * 86400;
// Enough records to cover every read path; a bigger file adds nothing but time.
constexpr unsigned MAX_READS = 4096;

bool Figure(float v)
{
    return v == FIGURE_NO_VALUE || std::isfinite(v);
}

void CheckFigures(const RangeFigures& f)
{
    FUZZ_CHECK(Figure(f.tpMax));
    FUZZ_CHECK(Figure(f.qppmMax));
    for (float v : f.ituNoGate)
        FUZZ_CHECK(Figure(v));
    FUZZ_CHECK(Figure(f.irt));
    for (const FigureLine& line : DisplayLines(f))
        FUZZ_CHECK(line.isText || Figure(line.value));
}

// The profile with every check: target, ceiling and short-term limit.
void CheckCompliance(const PlotFiles& files, int start, int end)
{
    const LoudnessProfile& profile = *FindProfile("ebu-r128-s1");
    const ComplianceFigures c = ComputeComplianceFigures(files, start, end, profile);
    FUZZ_CHECK(Figure(c.maxMomentary) && Figure(c.maxShortTerm));
    FUZZ_CHECK(c.overCount >= 0);
    for (double s : {c.overSeconds, c.secondsAboveTolerance, c.secondsBelowTolerance})
        FUZZ_CHECK(std::isfinite(s) && s >= 0.0);
    const Verdict v = JudgeRange(UpdateAverages(files, start, end, true), true, c, profile);
    FUZZ_CHECK(v.kind != VerdictKind::None);
    FUZZ_CHECK(v.reasons.empty() == (v.kind == VerdictKind::Pass));
}

bool Ascii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0 && c < 0x7f; });
}

bool SameTime(const RecordTime& a, const RecordTime& b)
{
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.millisecond == b.millisecond;
}

struct Single
{
    RecordTime time;
    std::string text;
    bool ascii;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const wxString path = fuzz::TempPath("input.ldf");
    fuzz::WriteFile(path, data, size);

    // Record by record, as the file-information pane and ldftool dump read.
    std::vector<Single> singles;
    unsigned reads = 0;
    {
        DataLogFile f;
        if (!f.Open(path, 1) || f.ReadHeader() != LOG_OK)
            return 0;
        const unsigned bound = f.RecordCountBound();
        FUZZ_CHECK(bound <= unsigned(std::max(f.m_recordCount, 0)));
        f.IsComplete();
        // One past the bound as well: callers may ask for more than is there.
        reads = std::min(bound + 1, MAX_READS);
        RecordTime t;
        wxString values;
        for (unsigned i = 0; i < reads; ++i)
        {
            f.HoldsRecord(i);
            if (f.ReadRecordTime(t, values) != LOG_OK)
                break;
            const std::string text = values.utf8_string();
            singles.push_back({t, text, Ascii(text)});
        }
        f.IsComplete();
        wxDateTime when;
        for (unsigned i : {0u, bound / 2, bound ? bound - 1 : 0u, bound, bound + 1, 0xFFFFFFFFu})
            f.SeekRecord(i, when, values, (i & 1) != 0);
        f.ReadRecord(when, values);
    }

    // In blocks: the same records as the single reads.
    {
        DataLogFile f;
        FUZZ_CHECK(f.Open(path, 1) && f.ReadHeader() == LOG_OK);
        const unsigned block = size ? data[size - 1] % 9 + 1 : 1;
        std::string buffer;
        std::vector<RawRecord> raw;
        std::size_t at = 0;
        for (unsigned done = 0; done < reads;)
        {
            const unsigned n = std::min(block, reads - done);
            const int result = f.ReadRecordsRaw(n, buffer, raw);
            if (result != LOG_OK)
            {
                FUZZ_CHECK(singles.empty());
                break;
            }
            FUZZ_CHECK(raw.size() == n);
            for (const RawRecord& r : raw)
            {
                if (at < singles.size())
                {
                    FUZZ_CHECK(SameTime(r.time, singles[at].time));
                    if (singles[at].ascii && Ascii(r.values))
                        FUZZ_CHECK(r.values == singles[at].text);
                }
                ++at;
            }
            done += n;
        }
    }

    // The whole load, then the figures over the day and over a part of it.
    DataLogFile f;
    FUZZ_CHECK(f.Open(path, 1) && f.ReadHeader() == LOG_OK);
    std::unique_ptr<CurveListData> curves = NewCurveListData(f);
    LoadCurves(*curves, f);
    FUZZ_CHECK(curves->m_numPoints >= 0);
    for (int c = 0; c < curves->m_channelCount; ++c)
    {
        FUZZ_CHECK(curves->m_levels[c].size() >= std::size_t(curves->m_numPoints));
        FUZZ_CHECK(curves->m_timeIndex[c].size() >= std::size_t(curves->m_numPoints));
        for (int i = 0; i < curves->m_numPoints; ++i)
            FUZZ_CHECK(std::isfinite(curves->m_levels[c][i]));
    }
    for (float v : curves->m_subLevels)
        FUZZ_CHECK(std::isfinite(v));
    // A record keeps no more than its own text holds, whatever the header
    // promises: at most a sub-value per byte of the file.
    FUZZ_CHECK(curves->m_subLevels.capacity() <= size && curves->m_subTimes.capacity() <= size);

    const PlotFiles files{curves.get()};
    for (bool lufs : {true, false})
        CheckFigures(UpdateAverages(files, 0, DAY_INDICES, lufs));
    int from = DAY_INDICES / 3, to = 2 * DAY_INDICES / 3;
    if (curves->m_numPoints > 0 && curves->m_channelCount > 0)
    {
        from = curves->m_timeIndex[0][curves->m_numPoints / 3];
        to = curves->m_timeIndex[0][2 * curves->m_numPoints / 3];
    }
    CheckFigures(UpdateAverages(files, from, to, true));
    CheckFigures(UpdateAverages(files, to, from, false));
    CheckCompliance(files, 0, DAY_INDICES);
    CheckCompliance(files, from, to);
    return 0;
}
