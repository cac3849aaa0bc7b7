// A plot without its window: files in order, the range and its following
// rule, the figures, verdict and overs of the range, and what the views hear.

#include "TestFiles.h"
#include "core/PlotModel.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace logtest;

constexpr int FIRST_SECOND = 10 * 3600; // 10:00:00
// PEAK readings above -1 dBTP: three seconds in a row, then one alone.
constexpr int OVER_RUN[] = {30, 31, 32};
constexpr int OVER_SINGLE = 90;

int TimeIndex(int second)
{
    return 2 * second;
}

LogLayout SubValueLayout(const wxString& client = "Studio1")
{
    LogLayout layout;
    layout.client = client;
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 10, 0, 0);
    layout.valuesPerType = 5;
    layout.logMode = 4;
    layout.types = {0, 4};
    return layout;
}

// Record r of the sub-value fixture: PEAK at -6 dBTP but for the overs,
// loudness at -23 LUFS for the first minute and -14 LUFS after.
wxString RecordText(int r)
{
    const bool over = r == OVER_RUN[0] || r == OVER_RUN[1] || r == OVER_RUN[2] || r == OVER_SINGLE;
    wxString text;
    for (int v = 0; v < 5; ++v)
        text += (v ? ";" : "") + wxString(over ? "-0.5" : "-6.0");
    for (int v = 0; v < 5; ++v)
        text += ";" + wxString(r < 60 ? "-23.0" : "-14.0");
    return text;
}

RecordTime Second(int s)
{
    return At(s / 3600, s / 60 % 60, s % 60);
}

void WriteFixture(const wxString& path, int records, const wxString& client = "Studio1")
{
    LogRecords written;
    for (int r = 0; r < records; ++r)
        written.emplace_back(Second(FIRST_SECOND + r), RecordText(r));
    WriteLogFile(path, SubValueLayout(client), written);
}

// The viewer's way into the model: header read, then the whole file.
void Load(PlotModel& model, const wxString& path, const wxString& name)
{
    DataLogFile file;
    ASSERT_TRUE(file.Open(path, 1));
    ASSERT_EQ(file.ReadHeader(), LOG_OK);
    model.Load(name, path, file, AverageWindowFor("Off", file.m_logMode, file.m_step));
}

// What the observers heard, in order.
struct Heard
{
    explicit Heard(PlotModel& model)
    {
        model.observers.filesChanging = [this](const PlotModelFile* f) { events.push_back("leaving " + f->name); };
        model.observers.filesChanged = [this] { events.push_back("files"); };
        model.observers.rangeChanged = [this] { events.push_back("range"); };
        model.observers.figuresChanged = [this] { events.push_back("figures"); };
        model.observers.tagChanged = [this] { events.push_back("tag"); };
    }
    int Count(const wxString& what) const { return int(std::count(events.begin(), events.end(), what)); }
    std::vector<wxString> events;
};

class PlotModelTest : public NoAssertTest
{
protected:
    TempDir m_logs;
};

} // namespace

TEST_F(PlotModelTest, FilesKeepNameOrderAndAnEmptiedPlotStartsAfresh)
{
    PlotModel model;
    Heard heard(model);
    const wxString names[] = {"Studio1_2010-03-01_10-30-00.ldf", "Studio1_2010-03-01_08-30-00.ldf",
                              "Studio1_2010-03-01_09-30-00.ldf"};
    for (const wxString& name : names)
    {
        WriteFixture(m_logs.File(name), 10);
        Load(model, m_logs.File(name), name);
    }
    ASSERT_EQ(model.Count(), 3u);
    EXPECT_EQ(model.File(0).name, names[1]);
    EXPECT_EQ(model.File(1).name, names[2]);
    EXPECT_EQ(model.File(2).name, names[0]);
    EXPECT_EQ(model.File(1).path, m_logs.File(names[2]));
    EXPECT_EQ(model.Find("studio1_2010-03-01_09-30-00.LDF"), 1);
    EXPECT_EQ(model.Find("Studio2_2010-03-01_09-30-00.ldf"), -1);
    EXPECT_EQ(heard.Count("files"), 3);
    const PlotFiles files = model.Files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2], model.File(2).data.get());
    // PEAK and loudness items, then the range times.
    EXPECT_EQ(model.ShownKinds(), AverageItemsFor(*model.File(2).data));

    model.SetRange(TimeIndex(FIRST_SECOND), TimeIndex(FIRST_SECOND + 5));
    heard.events.clear();
    model.Remove(1);
    EXPECT_EQ(heard.events, (std::vector<wxString>{"leaving " + names[2], "files"}));
    EXPECT_TRUE(model.HasRange()) << "files remain: the range stays";
    model.Remove(0);
    heard.events.clear();
    model.Remove(0);
    // The last file went: no range is left to hold the next files' data out.
    EXPECT_EQ(heard.events, (std::vector<wxString>{"leaving " + names[0], "tag", "range", "files"}));
    EXPECT_TRUE(model.Empty());
    EXPECT_FALSE(model.HasRange());
    EXPECT_EQ(model.NewestTimeIndex(), -1);
}

// The verdict and figures always belong to the range the model holds.
TEST_F(PlotModelTest, FiguresVerdictAndOversOfTheRange)
{
    const wxString name = "Studio1_2010-03-01_10-00-00.ldf";
    WriteFixture(m_logs.File(name), 120);
    PlotModel model;
    Load(model, m_logs.File(name), name);
    const LoudnessProfile& r128 = *FindProfile("ebu-r128");

    struct Case
    {
        int from, to; // seconds after 10:00:00
        VerdictKind kind;
        int overs;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {0, 25, VerdictKind::Pass, 0, "10:00:00", "10:00:25"},
        {0, 50, VerdictKind::Fail, 1, "10:00:00", "10:00:50"},
        {70, 100, VerdictKind::Fail, 1, "10:01:10", "10:01:40"},
        {0, 119, VerdictKind::Fail, 2, "10:00:00", "10:01:59"},
    };
    for (const bool lufs : {false, true})
    {
        model.SetJudging(lufs, r128);
        // The overs of the whole day, whatever the range.
        ASSERT_EQ(model.Overs().size(), 2u);
        EXPECT_EQ(model.Overs()[0].start, TimeIndex(FIRST_SECOND + OVER_RUN[0] - 1));
        EXPECT_EQ(model.Overs()[1].end, TimeIndex(FIRST_SECOND + OVER_SINGLE));
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.from << "-" << c.to << (lufs ? " LUFS" : " LU"));
            model.SetRange(TimeIndex(FIRST_SECOND + c.from), TimeIndex(FIRST_SECOND + c.to));
            EXPECT_EQ(model.Figures().rangeTimes[0], c.start);
            EXPECT_EQ(model.Figures().rangeTimes[1], c.end);
            EXPECT_EQ(model.JudgedVerdict().kind, c.kind);
            EXPECT_EQ(model.Compliance().overCount, c.overs);
        }
    }

    // The second minute only: its loudness, not the first minute's.
    model.SetJudging(true, r128);
    model.SetRange(TimeIndex(FIRST_SECOND + 65), TimeIndex(FIRST_SECOND + 85));
    EXPECT_NEAR(model.Figures().ituNoGate[1], -14.0f, 0.05f);
    model.SetRange(TimeIndex(FIRST_SECOND + 5), TimeIndex(FIRST_SECOND + 25));
    EXPECT_NEAR(model.Figures().ituNoGate[1], -23.0f, 0.05f);

    // No range, or no profile: nothing judged, no stale figures.
    model.SetRange(0, 0);
    EXPECT_EQ(model.JudgedVerdict().kind, VerdictKind::None);
    EXPECT_EQ(model.Compliance().overCount, 0);
    EXPECT_EQ(model.Figures().rangeTimes[0], NO_RANGE_TEXT);
    model.SetJudging(true, NoProfile());
    model.SetRange(TimeIndex(FIRST_SECOND), TimeIndex(FIRST_SECOND + 119));
    EXPECT_EQ(model.JudgedVerdict().kind, VerdictKind::None);
    EXPECT_TRUE(model.Overs().empty());
}

// The following rule: only a range that ends at the newest record, or was
// asked to follow, moves with the data; the LIVE state lasts LIVE_MS.
TEST_F(PlotModelTest, RangeFollowsTheNewestRecordOnlyWhenItEndedThere)
{
    const wxString name = "Studio1_2010-03-01_10-00-00.ldf";
    const wxString path = m_logs.File(name);
    DataLogFile writer;
    ASSERT_TRUE(StartLogFile(writer, path, SubValueLayout()));
    int written = 0;
    auto write = [&](int records) {
        for (int n = 0; n < records; ++n, ++written)
            ASSERT_TRUE(writer.WriteRecord(Second(FIRST_SECOND + written), RecordText(written)));
    };
    write(20);
    PlotModel model;
    Load(model, path, name);
    const int newest = model.NewestTimeIndex();
    ASSERT_EQ(newest, TimeIndex(FIRST_SECOND + 19));
    auto reloaded = [](std::size_t) { ADD_FAILURE() << "the file only grew"; };

    struct Case
    {
        const char* what;
        int start, end; // time indices relative to the newest record
        bool follows;
    };
    const Case cases[] = {
        {"ends at the newest record", -10, 0, true},
        {"ends before it", -10, -2, false},
        {"no range", 0, 0, false},
    };
    long long now = 1000;
    Heard heard(model);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = model.NewestTimeIndex();
        model.SetRange(before + c.start, before + c.end);
        EXPECT_EQ(model.RangeFollows(), c.follows);
        heard.events.clear();
        write(5);
        now += 1000;
        ASSERT_TRUE(model.Follow(now, reloaded));
        const int after = model.NewestTimeIndex();
        EXPECT_EQ(after, before + TimeIndex(5));
        EXPECT_EQ(model.RangeStart(), before + c.start);
        EXPECT_EQ(model.RangeEnd(), c.follows ? after : before + c.end);
        EXPECT_EQ(heard.Count("range"), c.follows ? 1 : 0);
        if (c.follows)
        {
            EXPECT_EQ(model.Figures().rangeTimes[1], RangeTimeText(after));
        }
        EXPECT_TRUE(model.IsLive());
        EXPECT_EQ(model.SinceGrewMs(), 0);
    }

    // Asked to follow: from a start before the newest record only.
    const int endBefore = model.RangeEnd();
    EXPECT_FALSE(model.FollowFrom(model.NewestTimeIndex()));
    EXPECT_EQ(model.RangeEnd(), endBefore) << "a refused start leaves the range as it was";
    ASSERT_TRUE(model.FollowFrom(TimeIndex(FIRST_SECOND + 2)));
    EXPECT_EQ(model.RangeEnd(), model.NewestTimeIndex());
    EXPECT_TRUE(model.RangeFollows());
    write(3);
    ASSERT_TRUE(model.Follow(now + 500, reloaded));
    EXPECT_EQ(model.RangeEnd(), model.NewestTimeIndex());
    // The figures grew with it: those of a fresh computation of the range.
    PlotModel fresh;
    Load(fresh, path, name);
    fresh.SetRange(model.RangeStart(), model.RangeEnd());
    EXPECT_EQ(model.Figures().ituNoGate[0], fresh.Figures().ituNoGate[0]);
    EXPECT_EQ(model.Figures().tpMax, fresh.Figures().tpMax);

    // Nothing new: LIVE until LIVE_MS after the last growth, then the age.
    EXPECT_FALSE(model.Follow(now + 500 + PlotModel::LIVE_MS - 1, reloaded));
    EXPECT_TRUE(model.IsLive());
    EXPECT_FALSE(model.Follow(now + 500 + PlotModel::LIVE_MS + 4000, reloaded));
    EXPECT_FALSE(model.IsLive());
    EXPECT_EQ(model.SinceGrewMs(), PlotModel::LIVE_MS + 4000);

    model.Clear();
    EXPECT_FALSE(model.IsLive());
    EXPECT_EQ(model.SinceGrewMs(), -1);
    EXPECT_FALSE(model.HasRange());
}
