#pragma once
// One plot of the viewer without its window: the files laid over it, its
// selected range and whether that range follows the newest record, the
// figures and verdict of the range, the true-peak overs of the day and the
// live state while the files grow. Views watch it through its observers.

#include "core/Compliance.h"
#include "core/CurveFollower.h"
#include "core/FollowedRange.h"
#include "core/GrowingRangeFigures.h"
#include "core/LevelCounter.h"
#include "core/RangeFigures.h"

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// A file of the plot: its curve data and the file it was read from, which
// stays that file when the log directory changes.
struct PlotModelFile
{
    // As the plot's list shows it.
    wxString name;
    wxString path;
    std::unique_ptr<CurveListData> data;
    // Reads what the recording server adds to the file.
    std::unique_ptr<CurveFollower> follower;
    // When the file last grew (ms of the follow clock); 0: not since loaded.
    long long grewAtMs = 0;
    bool unreadable = false;
};

class PlotModel
{
public:
    // Called after the change; any may be empty.
    struct Observers
    {
        // A file is about to go, still whole (its curves point into it).
        std::function<void(const PlotModelFile* leaving)> filesChanging;
        // Files came or went.
        std::function<void()> filesChanged;
        std::function<void()> oversChanged;
        // A file's points grew (its arrays may have moved) or were read afresh.
        std::function<void(std::size_t file)> dataGrew;
        std::function<void()> rangeChanged;
        std::function<void()> figuresChanged;
        std::function<void()> tagChanged;
        // A file cannot be read now; it keeps what was read.
        std::function<void(std::size_t file)> unreadable;
    };

    // LIVE while a file grew this recently.
    static constexpr long long LIVE_MS = 10000;

    PlotModel();
    ~PlotModel();
    PlotModel(const PlotModel&) = delete;
    PlotModel& operator=(const PlotModel&) = delete;

    Observers observers;

    // ---- Files, in name order
    std::size_t Count() const { return m_files.size(); }
    bool Empty() const { return m_files.empty(); }
    const PlotModelFile& File(std::size_t i) const { return *m_files[i]; }
    PlotModelFile& File(std::size_t i) { return *m_files[i]; }
    // The curve data of every file, in order.
    PlotFiles Files() const;
    // The file listed as `name` (letter case aside); -1 when none.
    int Find(const wxString& name) const;
    // Reads `file` (header read) completely and keeps following it; returns
    // its index.
    std::size_t Load(const wxString& name, const wxString& path, DataLogFile& file, const AverageWindow& window,
                     const LoadOptions& options = LoadOptions());
    // A file already read; returns its index.
    std::size_t Add(PlotModelFile file);
    // File i read afresh from its path (it was replaced); its range and
    // live state stay. False, with nothing changed, when it cannot be read.
    // averageChoice: the loudness average window as the viewer offers it.
    bool Reload(std::size_t i, const wxString& averageChoice, const LoadOptions& options = LoadOptions());
    void Remove(std::size_t i);
    // No files, no range, no live state, no figures.
    void Clear();
    // The time index of the newest point of the plot; -1 without points.
    int NewestTimeIndex() const;
    // The figure kinds the display holds: those of the file added last.
    const std::vector<int>& ShownKinds() const { return m_shownKinds; }

    // ---- How figures are shown and judged; the next figures follow them.
    void SetJudging(bool showAsLUFS, const LoudnessProfile& profile);
    const LoudnessProfile& Profile() const { return *m_profile; }
    bool ShowAsLUFS() const { return m_showAsLUFS; }

    // ---- The selected range (time indices; start >= end: none)
    int RangeStart() const { return m_start; }
    int RangeEnd() const { return m_end; }
    bool HasRange() const { return m_start < m_end; }
    // The operator drew a range (or the files changed under it): the figures
    // are taken afresh, and a range that ends at the newest record follows it.
    void SetRange(int start, int end);
    // The range from start to the newest record, following from now on;
    // false (nothing changes) when no record lies after start.
    bool FollowFrom(int start);
    bool RangeFollows() const { return m_range.Follows(m_start, m_end); }

    // ---- Figures of the range and their verdict
    const RangeFigures& Figures() const { return m_figures; }
    // Compliance figures of the range; zero without a range or profile.
    const ComplianceFigures& Compliance() const { return m_compliance; }
    const Verdict& JudgedVerdict() const { return m_verdict; }
    // The true-peak overs of the whole day against the profile.
    const std::vector<OverRun>& Overs() const { return m_overs; }

    // ---- Following the files while they are written
    // One round at nowMs of a steady clock. reload(i): file i was replaced
    // and must be read afresh under its name (the owner reads it, which may
    // reorder the files). True when a file grew or was read afresh.
    bool Follow(long long nowMs, const std::function<void(std::size_t)>& reload);
    bool IsLive() const { return m_live; }
    // Time since the newest record came; -1 when none came since loading.
    long long SinceGrewMs() const { return m_sinceGrewMs; }

private:
    void Recompute();
    void Judge();
    void FindOvers();
    void SetTag(bool live, long long sinceGrewMs);
    static void Notify(const std::function<void()>& f)
    {
        if (f)
            f();
    }

    std::vector<std::unique_ptr<PlotModelFile>> m_files;
    std::vector<int> m_shownKinds;
    bool m_showAsLUFS = false;
    const LoudnessProfile* m_profile;
    int m_start = 0;
    int m_end = 0;
    FollowedRange m_range;
    GrowingRangeFigures m_growing;
    LevelCounter m_momentary;
    LevelCounter m_shortTerm;
    RangeFigures m_figures;
    ComplianceFigures m_compliance;
    Verdict m_verdict;
    std::vector<OverRun> m_overs;
    bool m_live = false;
    long long m_sinceGrewMs = -1;
};
