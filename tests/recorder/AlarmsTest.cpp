#include "recorder/Alarms.h"
#include "recorder/RecorderFixtures.h"
#include "recorder/ServerSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

constexpr long long S = 1000;

// What a second of the scripted day holds for one meter: its momentary
// loudness and true peak (all five readings of the record alike), whether a
// record arrives at all, and how far the meter's clock is off.
struct Second
{
    float loudness = -23.0f;
    float peak = -6.0f;
    bool record = true;
    long long clockOffMs = 0;
};

using Script = std::function<Second(long long)>;

struct Seen
{
    AlarmKind kind;
    bool raised;
    long long second;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s)
{
    return o << AlarmName(s.kind) << (s.raised ? " raised at " : " cleared at ") << s.second;
}

// Runs a meter through seconds from..to (one record a second, the engine's
// clock in ms of the day, local time = the engine's clock) and collects the
// changes.
class DayRun
{
public:
    explicit DayRun(AlarmSettings settings = {}, Introduction intro = rectest::StudioIntro())
        : m_engine(std::move(settings)), m_intro(std::move(intro))
    {
        m_client = m_engine.Join(m_intro, 0);
    }

    // `also` runs after each second's record (input faults).
    void Run(long long from, long long to, const Script& script, const std::function<void(long long)>& also = {})
    {
        std::vector<float> values(std::size_t(m_intro.ValueCount()));
        for (long long t = from; t < to; ++t)
        {
            m_engine.Tick(t * S, -1);
            const Second s = script(t);
            if (s.record)
            {
                const int n = m_intro.valuesPerType;
                for (std::size_t j = 0; j < m_intro.types.size(); ++j)
                    for (int k = 0; k < n; ++k)
                        values[j * std::size_t(n) + std::size_t(k)] =
                            m_intro.types[j] == 3 || m_intro.types[j] == 4 ? s.loudness : s.peak;
                m_engine.Record(*m_client, values.data(), int(values.size()), t * S + s.clockOffMs, t * S);
            }
            if (also)
                also(t);
            Collect();
        }
    }

    void Ticks(long long from, long long to)
    {
        for (long long t = from; t < to; ++t)
            m_engine.Tick(t * S, -1);
        Collect();
    }

    void Collect()
    {
        for (const AlarmEvent& e : m_engine.TakeEvents())
        {
            EXPECT_EQ(e.client, m_intro.name);
            m_seen.push_back({e.kind, e.raised, e.at / S});
            m_texts.push_back(e.text);
        }
    }

    AlarmEngine m_engine;
    Introduction m_intro;
    AlarmEngine::Client* m_client;
    std::vector<Seen> m_seen;
    std::vector<std::string> m_texts;
};

Second Programme(long long t)
{
    // Speech-like: a few LU up and down around the target, never near a limit.
    Second s;
    s.loudness = -23.0f + 3.0f * float(std::sin(double(t) * 0.7));
    s.peak = -8.0f + 2.0f * float(std::cos(double(t) * 1.3));
    return s;
}

} // namespace

// A day of one meter with the defaults (EBU R128: -23 LUFS, -1 dBTP): each
// alarm raised and cleared once at the second its time has passed, and
// nothing on the stretches that hover at a threshold or stay short of the time.
TEST(Alarms, DayOfOneMeterRaisesAndClearsEachAlarmOnce)
{
    DayRun day;
    day.Run(0, 86400, [](long long t) {
        Second s = Programme(t);
        if (t >= 3600 && t < 3620) // a pause shorter than 30 s
            s.loudness = -80.0f;
        if (t >= 7200 && t < 7300) // dead air
            s.loudness = -80.0f, s.peak = -90.0f;
        if (t >= 10000 && t < 13600) // a quiet passage at the silence threshold
            s.loudness = t % 2 ? -59.5f : -60.5f;
        if (t >= 14000 && t < 17600) // loud around target + 8 LU, over and under by turns
            s.loudness = -15.0f + float(std::sin(double(t) * 2.0 * M_PI / 40.0));
        if (t >= 20000 && t < 20100) // too loud
            s.loudness = -10.0f;
        if (t >= 30000 && t < 30003) // a burst of overs: 15 readings
            s.peak = 3.5f;
        if (t >= 32000 && t < 35600 && t % 30 == 0) // ten over readings a minute, not more
            s.peak = 0.0f;
        if (t >= 40000 && t < 40100) // dead air, then a murmur just above the threshold
            s.loudness = -80.0f;
        if (t >= 40100 && t < 40200)
            s.loudness = t < 40150 ? -59.0f : (t % 2 ? -59.5f : -60.5f);
        if (t >= 50000 && t < 50100) // the meter's clock 10 s ahead
            s.clockOffMs = 10 * S;
        if (t >= 51000 && t < 52000) // 4 s off: within the limit
            s.clockOffMs = 4 * S;
        if (t >= 60000 && t < 60010) // no records for 10 s
            s.record = false;
        if (t >= 60100 && t < 60200 && t % 4 != 0) // a record every 4 s: never stale
            s.record = false;
        return s;
    });
    const std::vector<Seen> expected = {
        {AlarmKind::Silence, true, 7230},    {AlarmKind::Silence, false, 7330},
        {AlarmKind::Loud, true, 20060},      {AlarmKind::Loud, false, 20162},
        {AlarmKind::Overs, true, 30002},     {AlarmKind::Overs, false, 30120},
        {AlarmKind::Silence, true, 40030},   {AlarmKind::Silence, false, 40230},
        {AlarmKind::Clock, true, 50030},     {AlarmKind::Clock, false, 50130},
        {AlarmKind::MeterLost, true, 60004}, {AlarmKind::MeterLost, false, 60015},
    };
    EXPECT_EQ(day.m_seen, expected);
    EXPECT_TRUE(day.m_engine.Active().empty());
}

// A client that goes without BYE is lost at once and back once it has
// recorded for its stale time again; one that says BYE goes quietly. The
// alarms a client had end when it goes.
TEST(Alarms, MeterLostOnDisconnectUntilBackAndQuietOnBye)
{
    DayRun day;
    day.Run(0, 40, [](long long) { return Second{-80.0f, -90.0f, true, 0}; });
    day.m_engine.Leave(*day.m_client, false, 40 * S);
    day.Ticks(41, 100);
    ASSERT_EQ(day.m_engine.Active().size(), 1u);
    EXPECT_EQ(day.m_engine.Active()[0].kind, AlarmKind::MeterLost);
    ASSERT_EQ(day.m_engine.Join(day.m_intro, 100 * S), day.m_client);
    day.Run(100, 110, Programme);
    day.m_engine.Leave(*day.m_client, true, 110 * S);
    day.Ticks(111, 200);
    EXPECT_EQ(day.m_seen, (std::vector<Seen>{{AlarmKind::Silence, true, 30},
                                             {AlarmKind::Silence, false, 40},
                                             {AlarmKind::MeterLost, true, 40},
                                             {AlarmKind::MeterLost, false, 105}}));
    EXPECT_TRUE(day.m_engine.Active().empty());
}

// Who is judged by what: a meter without a loudness type is silent by its
// peaks; a client set to 0 s has no silence alarm; limits per client.
TEST(Alarms, SilenceByPeakWithoutLoudnessAndPerClientLimits)
{
    AlarmSettings settings;
    settings.clients["Talk"].silenceSeconds = 0;
    settings.clients["Quick"].silenceSeconds = 5;
    Introduction peaks = rectest::StudioIntro("Radio-2");
    peaks.types = {0, 2};
    peaks.mode = 2;
    peaks.valuesPerType = 1;
    const struct
    {
        Introduction intro;
        float loudness, peak;
        std::vector<Seen> expected;
    } cases[] = {
        // -55 dBFS peaks: silent for a peak meter, whatever "loudness" says.
        {peaks, -10.0f, -55.0f, {{AlarmKind::Silence, true, 30}}},
        {peaks, -80.0f, -45.0f, {}},
        // With loudness, the loudness decides.
        {rectest::StudioIntro(), -61.0f, -20.0f, {{AlarmKind::Silence, true, 30}}},
        {rectest::StudioIntro(), -59.0f, -90.0f, {}},
        {rectest::StudioIntro("Talk"), -80.0f, -90.0f, {}},
        {rectest::StudioIntro("Quick"), -80.0f, -90.0f, {{AlarmKind::Silence, true, 5}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.intro.name + " " + std::to_string(c.loudness) + " " + std::to_string(c.peak));
        DayRun run(settings, c.intro);
        run.Run(0, 100, [&](long long) { return Second{c.loudness, c.peak, true, 0}; });
        EXPECT_EQ(run.m_seen, c.expected);
    }
}

// InputFaultsPerMinute: raised by the fault that makes the minute's count
// reach the limit, cleared at the second the minute holds fewer; off at 0;
// a client's own limit over the server's.
TEST(Alarms, InputFaultsWithinAMinute)
{
    AlarmSettings settings;
    settings.limits.inputFaultsPerMinute = 3;
    settings.clients["Flaky"].inputFaultsPerMinute = 0;
    settings.clients["Strict"].inputFaultsPerMinute = 1;
    const struct
    {
        const char* client;
        std::vector<long long> faults; // seconds
        std::vector<Seen> expected;
    } cases[] = {
        {"Studio1", {10, 20, 30}, {{AlarmKind::InputFaults, true, 30}, {AlarmKind::InputFaults, false, 70}}},
        {"Studio1", {10, 20, 70}, {}},
        {"Studio1",
         {10, 20, 30, 40, 50, 85},
         {{AlarmKind::InputFaults, true, 30}, {AlarmKind::InputFaults, false, 100}}},
        {"Flaky", {10, 20, 30, 40}, {}},
        {"Strict", {10}, {{AlarmKind::InputFaults, true, 10}, {AlarmKind::InputFaults, false, 70}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.client) + " " + std::to_string(c.faults.size()));
        DayRun run(settings, rectest::StudioIntro(c.client));
        run.Run(0, 200, Programme, [&](long long t) {
            if (std::count(c.faults.begin(), c.faults.end(), t))
                run.m_engine.Fault(*run.m_client, {"xrun", 20}, t * S);
        });
        EXPECT_EQ(run.m_seen, c.expected);
    }

    // Raised with what the minute held; ended when the client goes.
    DayRun run(settings);
    run.Run(0, 40, Programme, [&](long long t) {
        if (t == 10 || t == 20)
            run.m_engine.Fault(*run.m_client, {"lost", 1500}, t * S);
        if (t == 30)
            run.m_engine.Fault(*run.m_client, {"xrun", 0}, t * S);
    });
    run.m_engine.Leave(*run.m_client, true, 40 * S);
    run.Collect();
    EXPECT_EQ(run.m_texts, (std::vector<std::string>{
                               "Studio1: 3 input faults within a minute (lost, xrun), 3.0 s of audio lost",
                               "Studio1: input-faults alarm ends, the client said goodbye"}));
    ASSERT_EQ(run.m_seen.size(), 2u);
    EXPECT_FALSE(run.m_seen[1].raised);

    // Back within the minute: the new connection counts its own faults.
    ASSERT_EQ(run.m_engine.Join(run.m_intro, 41 * S), run.m_client);
    run.Run(41, 50, Programme, [&](long long t) {
        if (t == 42 || t == 43)
            run.m_engine.Fault(*run.m_client, {"xrun", 10}, t * S);
    });
    EXPECT_EQ(run.m_seen.size(), 2u);
}

// A stall the meter reported is the reason its client goes silent or sends
// nothing; not once the sound came back or another fault followed.
TEST(Alarms, AStalledInputIsTheReasonOfSilenceAndOfALostMeter)
{
    const std::string reason = " (its input stalled at 00:01:40)";
    const struct
    {
        const char* what;
        Script script;
        std::vector<std::pair<long long, const char*>> faults;
        std::string text;
    } cases[] = {
        {"silent after the stall", [](long long t) { return t < 100 ? Programme(t) : Second{-80.0f, -90.0f, true, 0}; },
         {{100, "stall"}}, "Studio1: silence, loudness -80.0 LUFS for 30 s" + reason},
        {"no records after the stall",
         [](long long t) { return t < 100 ? Programme(t) : Second{-23.0f, -6.0f, false, 0}; },
         {{100, "stall"}}, "Studio1: nothing received for 5.0 s" + reason},
        {"silent without a fault", [](long long t) { return t < 100 ? Programme(t) : Second{-80.0f, -90.0f, true, 0}; },
         {}, "Studio1: silence, loudness -80.0 LUFS for 30 s"},
        {"another fault after the stall",
         [](long long t) { return t < 100 ? Programme(t) : Second{-80.0f, -90.0f, true, 0}; },
         {{100, "stall"}, {101, "reconnect"}}, "Studio1: silence, loudness -80.0 LUFS for 30 s"},
        {"sound after the stall", [](long long t) { return t < 150 ? Programme(t) : Second{-80.0f, -90.0f, true, 0}; },
         {{100, "stall"}}, "Studio1: silence, loudness -80.0 LUFS for 30 s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AlarmSettings settings;
        settings.limits.inputFaultsPerMinute = 0;
        DayRun run(settings);
        run.Run(0, 300, c.script, [&](long long t) {
            for (const auto& [at, kind] : c.faults)
                if (at == t)
                    run.m_engine.Fault(*run.m_client, {kind, 0}, t * S);
        });
        ASSERT_FALSE(run.m_texts.empty());
        EXPECT_EQ(run.m_texts[0], c.text);
    }
}

// The log directory's free space against DiskMinMB and against an hour of
// recording at the rate of the last minute, with the same hysteresis.
TEST(Alarms, DiskBelowMinimumOrAnHourOfRecording)
{
    constexpr long long MB = 1024 * 1024;
    AlarmSettings settings;
    AlarmEngine engine(settings);
    std::vector<Seen> seen;
    auto tick = [&](long long from, long long to, long long freeBytes) {
        for (long long t = from; t < to; ++t)
            engine.Tick(t * S, freeBytes);
        for (const AlarmEvent& e : engine.TakeEvents())
        {
            EXPECT_EQ(e.client, "");
            seen.push_back({e.kind, e.raised, e.at / S});
        }
    };
    tick(0, 100, 600 * MB);
    tick(100, 200, 499 * MB);  // raised after 10 s
    tick(200, 300, 520 * MB);  // above the bound, inside the band: stays
    tick(300, 400, 526 * MB);  // cleared after 10 s
    tick(400, 405, 10 * MB);   // 5 s only
    tick(405, 500, -1);        // not known: nothing
    EXPECT_EQ(seen, (std::vector<Seen>{{AlarmKind::Disk, true, 110}, {AlarmKind::Disk, false, 310}}));

    // 100 records a second of the largest size: 26.6 kB/s, 91 MB an hour.
    seen.clear();
    settings.diskMinMB = 1;
    AlarmEngine busy(settings);
    Introduction big = rectest::StudioIntro();
    big.types = {0, 1, 2, 4};
    big.valuesPerType = 10;
    big.mode = 2;
    AlarmEngine::Client* c = busy.Join(big, 0);
    std::vector<float> values(40, -20.0f);
    for (long long ms = 0; ms < 120 * S; ms += 10)
    {
        busy.Record(*c, values.data(), 40, ms, ms);
        if (ms % S == 0)
            busy.Tick(ms, 80 * MB);
    }
    EXPECT_NEAR(busy.WriteRate(), 100.0 * RecordBytes(big), 1.0);
    const auto events = busy.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AlarmKind::Disk);
    EXPECT_TRUE(events[0].raised);
    // Raised while the minute's rate was still filling up: its hour was past
    // the 80 MB free, far past DiskMinMB.
    EXPECT_GT(events[0].threshold, 80.0);
    EXPECT_LE(events[0].threshold, 100.0 * RecordBytes(big) * 3600 / MB);

    // Once the meters stop, the minute's rate falls to nothing and the
    // alarm clears.
    busy.Leave(*c, true, 120 * S);
    for (long long t = 120; t < 200; ++t)
        busy.Tick(t * S, 80 * MB);
    EXPECT_EQ(busy.WriteRate(), 0.0);
    const auto after = busy.TakeEvents();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, AlarmKind::Disk);
    EXPECT_FALSE(after[0].raised);
}

// The keys as the rules take them: a client's own values over the server's,
// a profile's target and ceiling, and entries that make no sense skipped.
TEST(Alarms, SettingsPerServerAndPerClient)
{
    ServerSettings s;
    s.loudSeconds = 90;
    s.silenceSeconds = -4; // edited by hand: the default
    s.profile = "atsc-a85";
    s.inputFaultsPerMinute = 4;
    s.clientAlarms = "SilenceSeconds.Talk-3=0;Profile.Web1=streaming-14;LoudMarginLU.Web1=4.5;"
                     "DiskMinMB.Web1=1;SilenceSeconds.bad_name=1;StaleSeconds.Talk-3=x;InputFaultsPerMinute.Web1=0";
    s.alarmWebhook = "https://hooks.example/alarm";
    s.alarmCommand = "relative/script";
    AlarmConfig a;
    ApplyAlarmSettings(s, a);
    EXPECT_EQ(a.rules.limits.loudSeconds, 90);
    EXPECT_EQ(a.rules.limits.silenceSeconds, 30);
    EXPECT_EQ(a.rules.limits.target, -24.0);
    EXPECT_EQ(a.rules.limits.ceiling, -2.0);
    ASSERT_EQ(a.rules.clients.size(), 2u);
    const AlarmLimits& talk = a.rules.For("Talk-3");
    EXPECT_EQ(talk.silenceSeconds, 0);
    EXPECT_EQ(talk.loudSeconds, 90);
    EXPECT_EQ(talk.staleSeconds, 5);
    EXPECT_EQ(talk.inputFaultsPerMinute, 4);
    EXPECT_EQ(talk.target, -24.0);
    const AlarmLimits& web = a.rules.For("Web1");
    EXPECT_EQ(web.target, -14.0);
    EXPECT_EQ(web.ceiling, -1.0);
    EXPECT_EQ(web.loudMarginLU, 4.5);
    EXPECT_EQ(web.silenceSeconds, 30);
    EXPECT_EQ(web.inputFaultsPerMinute, 0);
    EXPECT_EQ(&a.rules.For("Studio1"), &a.rules.limits);
    EXPECT_EQ(a.webhook, "https://hooks.example/alarm");
    EXPECT_EQ(a.command, "");
}
