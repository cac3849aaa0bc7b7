/*
 * Judges each meter client's records against its limits and turns sustained breaches into raise
 * and clear events. Every alarm kind goes through an AlarmHold: it raises only after a condition
 * has held for its time, and clears only after a clearly good condition has held as long. Join
 * sets up a Client from its introduction, and Record feeds the silence, loudness, overs and clock
 * checks. Fault and Tick drive input faults, meter loss and the disk alarm, while Leave ends a
 * connection's alarms. Emit queues events for TakeEvents and stores what Active reports while each
 * hold stays active.
 */
#include "recorder/Alarms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

constexpr long long DAY_MS = 86400000;

// Fixed-point text with the given number of decimals, such as "-23.5", used in event texts.
std::string Number(double v, int decimals = 1)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A connection's own alarms: none when it comes, all cleared when it goes.
constexpr AlarmKind CONNECTION_ALARMS[] = {AlarmKind::Silence, AlarmKind::Loud, AlarmKind::Overs, AlarmKind::Clock,
                                           AlarmKind::InputFaults};

// ln(10) / 10: a level in dB to its power through exp, which is cheaper than pow.
constexpr float POWER_PER_DB = 0.23025851f;

} // namespace

const char* AlarmName(AlarmKind kind)
{
    switch (kind)
    {
    case AlarmKind::Silence: return "silence";
    case AlarmKind::Loud: return "loud";
    case AlarmKind::Overs: return "overs";
    case AlarmKind::MeterLost: return "meter-lost";
    case AlarmKind::Disk: return "disk";
    case AlarmKind::Clock: return "clock";
    case AlarmKind::InputFaults: return "input-faults";
    }
    // Reached only for a value outside the enum's cases.
    return "?";
}

const char* AlarmUnit(AlarmKind kind, bool peakSilence)
{
    switch (kind)
    {
    // Silence is in LUFS when the client has a loudness type, otherwise in dBFS of a peak-like
    // level.
    case AlarmKind::Silence: return peakSilence ? "dBFS" : "LUFS";
    case AlarmKind::Loud: return "LUFS";
    case AlarmKind::Overs: return "overs";
    case AlarmKind::MeterLost: return "s";
    case AlarmKind::Disk: return "MB";
    case AlarmKind::Clock: return "s";
    case AlarmKind::InputFaults: return "faults";
    }
    return "";
}

const AlarmLimits& AlarmSettings::For(const std::string& client) const
{
    const auto it = clients.find(client);
    // A client listed by name gets its own limits in full; any other client uses the defaults.
    return it == clients.end() ? limits : it->second;
}

// Returns 1 on raise, -1 on clear and 0 otherwise. Raising needs bad on every step for hold ms,
// and any good step restarts that count. Clearing needs clearlyGood on every step for hold ms.
// With hold 5000, bad at t=0 and at t=5000 raises at 5000; with hold 0 the first bad step raises.
int AlarmHold::Step(long long now, bool bad, bool clearlyGood, long long hold)
{
    if (!active)
    {
        if (!bad)
        {
            badSince = -1;
            return 0;
        }
        if (badSince < 0)
            badSince = now;
        if (now - badSince < hold)
            return 0;
        active = true;
        raisedAt = now;
        // goodSince is reset so the clear count starts at the first clearly good step after the
        // raise.
        goodSince = -1;
        return 1;
    }
    if (!clearlyGood)
    {
        goodSince = -1;
        return 0;
    }
    if (goodSince < 0)
        goodSince = now;
    if (now - goodSince < hold)
        return 0;
    active = false;
    badSince = -1;
    return -1;
}

// The engine keys Clients by name, and Join reuses an existing one, so this state outlives a
// disconnect.
struct AlarmEngine::Client
{
    std::string name;
    AlarmLimits limits;
    int valueCount = 0;
    int readings = 1;     // values of a type that are readings of their own
    int loudness = -1;    // offset of the loudness type's first value
    int peak = -1;        // of the true peak's (PEAK)
    int silencePeak = -1; // of the level silence is judged by without loudness
    int recordBytes = 0;
    bool connected = false;

    // The short-term window: powers of the newest momentary readings.
    std::array<float, 32> powers{};
    // Slots used by the short-term window, 1 to 32; windowFill counts how many of the first slots
    // hold data.
    int windowSize = 1;
    int windowNext = 0;
    int windowFill = 0;

    // Times of the newest true-peak overs, a ring of oversPerMinute + 1.
    std::vector<long long> overs;
    // Index of the oldest time in the ring, which is also the next one overwritten.
    int oversNext = 0;

    std::array<AlarmHold, ALARM_KINDS> hold;
    std::array<ActiveAlarm, ALARM_KINDS> active;
    long long lastRecord = -1;
    // Starts far in the past so the first record's clock is checked at once.
    long long lastClockCheck = -1000000;
    long long backSince = -1;
    // The newest record with sound (above the silence threshold), or any
    // record of a client whose silence is not judged.
    long long lastSound = -1;
    InputFaults faults;

    AlarmHold& Hold(AlarmKind k) { return hold[std::size_t(k)]; }
};

AlarmEngine::AlarmEngine(AlarmSettings settings) : m_settings(std::move(settings)) {}

AlarmEngine::~AlarmEngine() = default;

AlarmEngine::Client* AlarmEngine::Join(const Introduction& intro, long long now)
{
    // Each Client is held by unique_ptr, so the pointer returned stays valid as the map grows.
    auto& slot = m_clients[intro.name];
    if (!slot)
    {
        slot = std::make_unique<Client>();
        slot->name = intro.name;
    }
    Client& c = *slot;
    // Limits, layout and windows are refreshed on every join, so a client that reconnects with a
    // new introduction is judged by it.
    c.limits = m_settings.For(intro.name);
    c.valueCount = intro.ValueCount();
    const int n = std::max(intro.valuesPerType, 1);
    // Only mode 4 spreads a type's values over the record's time.
    long long spacing = (intro.step + 1) * 500LL;
    // The default is one reading per record, spaced (step + 1) × 500 ms: step 1 gives 1000 ms. In
    // mode 4 with two or more values per type, the readings are 100 or 200 ms apart.
    c.readings = 1;
    if (intro.mode == 4 && n >= 2)
    {
        c.readings = n;
        spacing = intro.step == 3 ? 100 : 200;
    }
    c.loudness = c.peak = c.silencePeak = -1;
    int itu = -1, irt = -1, qppm = -1, rms = -1;
    // Values are laid out type by type, n per type, so type j starts at j × n. The first
    // occurrence of a type wins.
    for (std::size_t j = 0; j < intro.types.size(); ++j)
    {
        const int offset = int(j) * n;
        switch (intro.types[j])
        {
        case 0: c.peak = c.peak < 0 ? offset : c.peak; break;
        case 1: rms = rms < 0 ? offset : rms; break;
        case 2: qppm = qppm < 0 ? offset : qppm; break;
        case 3: irt = irt < 0 ? offset : irt; break;
        case 4: itu = itu < 0 ? offset : itu; break;
        default: break;
        }
    }
    // Loudness prefers type 4 over type 3. The silence level falls back from type 0 to type 2 to
    // type 1.
    c.loudness = itu >= 0 ? itu : irt;
    c.silencePeak = c.peak >= 0 ? c.peak : (qppm >= 0 ? qppm : rms);
    c.recordBytes = RecordBytes(intro);
    // Rounds the short-term span divided by the spacing to the nearest count, clamped to 1..32.
    // For example, a 3000 ms span with spacing 200 gives (3000 + 100) / 200 = 15 slots.
    c.windowSize = int(std::clamp<long long>((SHORT_TERM_MS + spacing / 2) / spacing, 1, (long long)c.powers.size()));
    c.windowNext = c.windowFill = 0;
    const int overs = std::clamp(c.limits.oversPerMinute, 0, MAX_OVERS_PER_MINUTE);
    // The ring holds oversPerMinute + 1 times, at least one. It starts filled with half the
    // minimum value, which lies outside any window yet keeps now - t from overflowing.
    c.overs.assign(std::size_t(overs) + 1, std::numeric_limits<long long>::min() / 2);
    c.oversNext = 0;
    // Only the connection's own alarms are reset; meter-lost and disk carry over.
    for (AlarmKind k : CONNECTION_ALARMS)
        c.Hold(k).Reset();
    c.connected = true;
    c.lastSound = now;
    // As the overs: a connection's faults are its own, as the displays count them.
    c.faults = InputFaults();
    c.lastClockCheck = -1000000;
    // While meter-lost is active, lastRecord keeps the old record's time, so the gap check in
    // Record measures from it.
    if (!c.Hold(AlarmKind::MeterLost).active)
        c.lastRecord = now;
    c.backSince = -1;
    return &c;
}

void AlarmEngine::Record(Client& c, const float* values, int count, long long recordDayMs, long long now)
{
    // A record with fewer values than the introduction promised is ignored altogether.
    if (count < c.valueCount)
        return;
    const AlarmLimits& l = c.limits;

    // The rate for the disk alarm.
    AdvanceBytes(now);
    // Each record adds its size to the current second's bucket, which feeds WriteRate.
    m_bytes[std::size_t(m_bytesSecond % 60)] += c.recordBytes;

    // Meter lost: back once it has sent without a gap for its time.
    AlarmHold& lost = c.Hold(AlarmKind::MeterLost);
    if (lost.active)
    {
        // backSince restarts on the first record and after any gap of staleSeconds or more. With
        // staleSeconds 10 and records every 500 ms from t = 100 s, the alarm clears at t = 110 s.
        if (c.backSince < 0 || now - c.lastRecord >= l.staleSeconds * 1000LL)
            c.backSince = now;
        if (now - c.backSince >= l.staleSeconds * 1000LL)
        {
            lost.Reset();
            Emit(&c, AlarmKind::MeterLost, false, now, c.active[std::size_t(AlarmKind::MeterLost)].since, 0.0,
                 l.staleSeconds, c.name + " is back");
        }
    }
    c.lastRecord = now;

    // A client with neither a loudness nor a peak-like type is not judged for silence, and each of
    // its records counts as sound.
    const bool judged = c.loudness >= 0 || c.silencePeak >= 0;
    const bool byLoudness = c.loudness >= 0;
    float level = 0.0f;
    const double threshold = byLoudness ? SILENCE_LUFS : SILENCE_PEAK_DBFS;
    if (judged)
    {
        const float* v = values + (byLoudness ? c.loudness : c.silencePeak);
        // The loudest of the record's readings decides, so one reading at or above the threshold
        // counts the whole record as sound.
        level = v[0];
        for (int k = 1; k < c.readings; ++k)
            level = std::max(level, v[k]);
    }
    if (!judged || level >= threshold)
        c.lastSound = now;
    if (l.silenceSeconds > 0 && judged)
    {
        // Clearing needs the level ALARM_BAND_DB above the threshold, so a level hovering at the
        // threshold does not flap.
        const int change =
            c.Hold(AlarmKind::Silence)
                .Step(now, level < threshold, level >= threshold + ALARM_BAND_DB, l.silenceSeconds * 1000LL);
        if (change)
            Emit(&c, AlarmKind::Silence, change > 0, now, c.Hold(AlarmKind::Silence).raisedAt, level, threshold,
                 change > 0 ? c.name + ": silence, " + (byLoudness ? "loudness " : "peak ") + Number(level) + " " +
                                  AlarmUnit(AlarmKind::Silence, !byLoudness) + " for " +
                                  std::to_string(l.silenceSeconds) + " s" + StallReason(c)
                            : c.name + ": sound again, " + Number(level) + " " +
                                  AlarmUnit(AlarmKind::Silence, !byLoudness));
    }

    if (c.loudness >= 0)
    {
        const float* v = values + c.loudness;
        for (int k = 0; k < c.readings; ++k)
        {
            // Each reading in dB becomes a power, exp(dB × ln 10 / 10) = 10^(dB/10): -20 gives
            // 0.01. Readings below -200 are lifted to -200.
            c.powers[std::size_t(c.windowNext)] = std::exp(std::max(v[k], -200.0f) * POWER_PER_DB);
            // The ring fills from slot 0, so after a join the first windowFill slots are the valid
            // ones.
            c.windowNext = c.windowNext + 1 == c.windowSize ? 0 : c.windowNext + 1;
            c.windowFill = std::min(c.windowFill + 1, c.windowSize);
        }
        if (l.loudSeconds > 0)
        {
            float sum = 0.0f;
            for (int k = 0; k < c.windowFill; ++k)
                sum += c.powers[std::size_t(k)];
            // Short-term loudness is the mean power in dB. Readings of -20 and -10 give
            // 10·log10(0.055), about -12.6. A window whose powers sum to zero reads -200.
            const double shortTerm = sum > 0.0f ? 10.0 * std::log10(double(sum) / c.windowFill) : -200.0;
            // For example, target -23 with margin 5 raises above -18 and clears at or below -18
            // minus ALARM_BAND_DB.
            const double threshold = l.target + l.loudMarginLU;
            const int change = c.Hold(AlarmKind::Loud)
                                   .Step(now, shortTerm > threshold, shortTerm <= threshold - ALARM_BAND_DB,
                                         l.loudSeconds * 1000LL);
            if (change)
                Emit(&c, AlarmKind::Loud, change > 0, now, c.Hold(AlarmKind::Loud).raisedAt, shortTerm, threshold,
                     change > 0 ? c.name + ": too loud, short-term " + Number(shortTerm) + " LUFS above " +
                                      Number(threshold) + " LUFS for " + std::to_string(l.loudSeconds) + " s"
                                : c.name + ": loudness back to " + Number(shortTerm) + " LUFS");
        }
    }

    if (c.peak >= 0 && l.oversPerMinute > 0)
    {
        const float* v = values + c.peak;
        const float ceiling = float(l.ceiling);
        for (int k = 0; k < c.readings; ++k)
            if (v[k] > ceiling)
            {
                // Each reading above the ceiling writes its time over the oldest entry.
                c.overs[std::size_t(c.oversNext)] = now;
                c.oversNext = c.oversNext + 1 == int(c.overs.size()) ? 0 : c.oversNext + 1;
            }
        // The ring holds the newest oversPerMinute + 1: more than that many in
        // a minute when the oldest of them is within it.
        const bool bad = now - c.overs[std::size_t(c.oversNext)] < OVERS_WINDOW_MS;
        AlarmHold& h = c.Hold(AlarmKind::Overs);
        // Hold 0 raises on the first bad record. Once the alarm is active the hold becomes
        // OVERS_WINDOW_MS, so clearing needs that long with the oldest entry outside the window.
        // With oversPerMinute 3 the ring holds 4, and a fourth over within the first one's window
        // raises.
        const int change = h.Step(now, bad, !bad, h.active ? OVERS_WINDOW_MS : 0);
        if (change)
        {
            // The reported count is the number of ring entries inside the window, at most
            // oversPerMinute + 1.
            const long long shown = std::count_if(c.overs.begin(), c.overs.end(),
                                                  [&](long long t) { return now - t < OVERS_WINDOW_MS; });
            Emit(&c, AlarmKind::Overs, change > 0, now, h.raisedAt, double(shown), l.oversPerMinute,
                 change > 0 ? c.name + ": " + std::to_string(shown) + " true-peak readings above " +
                                  Number(l.ceiling) + " dBTP within a minute"
                            : c.name + ": no more than " + std::to_string(l.oversPerMinute) +
                                  " overs a minute for a minute");
        }
    }

    // The meter's clock, once a second is plenty.
    if (l.clockSkewSeconds > 0 && now - c.lastClockCheck >= 1000)
    {
        c.lastClockCheck = now;
        // The difference in time of day is folded into the half day either side of zero. A record
        // at 00:00:01 while the server reads 23:59:59 local gives -86,398,000 ms; adding a day
        // makes 2000, so +2 s.
        long long skew = (recordDayMs - (now + m_localOffset)) % DAY_MS;
        if (skew < 0)
            skew += DAY_MS;
        if (skew >= DAY_MS / 2)
            skew -= DAY_MS;
        const long long limit = l.clockSkewSeconds * 1000LL;
        const long long off = std::llabs(skew);
        // Clears at the larger of the limit less one second and half the limit: a 5 s limit clears
        // at 4 s, a 1 s limit at 0.5 s. Raising and clearing both need CLOCK_HOLD_MS.
        const int change = c.Hold(AlarmKind::Clock).Step(now, off > limit, off <= std::max(limit - 1000, limit / 2),
                                                         CLOCK_HOLD_MS);
        if (change)
            Emit(&c, AlarmKind::Clock, change > 0, now, c.Hold(AlarmKind::Clock).raisedAt, double(skew) / 1000.0,
                 l.clockSkewSeconds,
                 change > 0 ? c.name + ": the meter's clock is " + Number(double(skew) / 1000.0) +
                                  " s off the server's"
                            : c.name + ": the meter's clock agrees with the server's again");
    }
}

void AlarmEngine::Fault(Client& c, const InputFault& fault, long long now)
{
    c.faults.Add(fault, now);
    // Faults are checked as they arrive, so the fault that reaches the limit raises at once.
    CheckInputFaults(c, now);
}

// Raised by the fault that makes the minute's count reach the limit, cleared
// by the tick once the minute holds fewer.
void AlarmEngine::CheckInputFaults(Client& c, long long now)
{
    const int limit = c.limits.inputFaultsPerMinute;
    // Nothing is judged while the limit is off or the client is disconnected.
    if (limit <= 0 || !c.connected)
        return;
    const InputFaults::Minute minute = c.faults.LastMinute(now);
    const bool bad = minute.count >= (unsigned long long)limit;
    AlarmHold& h = c.Hold(AlarmKind::InputFaults);
    // With hold 0, the alarm raises as soon as the minute's count reaches the limit and clears as
    // soon as it drops below.
    const int change = h.Step(now, bad, !bad, 0);
    if (!change)
        return;
    std::string text;
    if (change > 0)
    {
        std::string kinds;
        for (const std::string& k : minute.kinds)
            kinds += (kinds.empty() ? "" : ", ") + k;
        text = c.name + ": " + std::to_string(minute.count) + " input fault" + (minute.count == 1 ? "" : "s") +
               " within a minute (" + kinds + ")" +
               (minute.lostMs > 0 ? ", " + LostAudioText(minute.lostMs) + " of audio lost" : std::string());
    }
    else
        text = limit == 1 ? c.name + ": no input fault for a minute"
                          : c.name + ": fewer than " + std::to_string(limit) + " input faults within a minute";
    Emit(&c, AlarmKind::InputFaults, change > 0, now, h.raisedAt, double(minute.count), limit, std::move(text));
}

std::string AlarmEngine::StallReason(const Client& c) const
{
    // A stall before the last sound is over: the input came back since.
    const long long at = c.faults.LastAtMs();
    // A stall is named only if it was the latest fault and came at or after the last sound.
    if (c.faults.LastKind() != "stall" || at < c.lastSound)
        return std::string();
    // The stall's time is moved to local time and wrapped into one day: 30,600,000 ms prints as
    // 08:30:00.
    long long local = (at + m_localOffset) % DAY_MS;
    if (local < 0)
        local += DAY_MS;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", local / 3600000, local / 60000 % 60, local / 1000 % 60);
    return std::string(" (its input stalled at ") + text + ")";
}

void AlarmEngine::ClearLevelAlarms(Client& c, long long now, const char* why)
{
    for (AlarmKind k : CONNECTION_ALARMS)
    {
        AlarmHold& h = c.Hold(k);
        // A clear repeats the value and threshold stored at the raise.
        if (h.active)
            Emit(&c, k, false, now, h.raisedAt, c.active[std::size_t(k)].value, c.active[std::size_t(k)].threshold,
                 c.name + ": " + AlarmName(k) + " alarm ends, " + why);
        // Every hold is reset, inactive ones too, so a condition part-way to its hold time starts
        // over.
        h.Reset();
    }
}

void AlarmEngine::Leave(Client& c, bool bye, long long now)
{
    // A second Leave does nothing.
    if (!c.connected)
        return;
    c.connected = false;
    ClearLevelAlarms(c, now, bye ? "the client said goodbye" : "the client is gone");
    AlarmHold& lost = c.Hold(AlarmKind::MeterLost);
    if (bye)
    {
        if (lost.active)
            Emit(&c, AlarmKind::MeterLost, false, now, lost.raisedAt, 0.0, c.limits.staleSeconds,
                 c.name + " said goodbye");
        lost.Reset();
        return;
    }
    // Without a goodbye, meter-lost is raised at once rather than after staleSeconds, valued by
    // the time since the last record. Record clears it only after a rejoined client has sent
    // without a gap for staleSeconds.
    if (c.limits.staleSeconds > 0 && !lost.active)
    {
        lost.active = true;
        lost.raisedAt = now;
        const double quiet = double(now - c.lastRecord) / 1000.0;
        Emit(&c, AlarmKind::MeterLost, true, now, now, quiet, c.limits.staleSeconds,
             c.name + ": disconnected without goodbye");
    }
}

void AlarmEngine::AdvanceBytes(long long now)
{
    // Buckets are indexed by second mod 60. Moving from second 100 to 103 zeroes buckets 41, 42
    // and 43, and a jump of more than a minute zeroes all 60 once. The first call only sets the
    // second.
    const long long second = now / 1000;
    if (second == m_bytesSecond)
        return;
    if (m_bytesSecond >= 0)
        for (long long s = m_bytesSecond + 1; s <= second && s <= m_bytesSecond + 60; ++s)
            m_bytes[std::size_t(s % 60)] = 0;
    m_bytesSecond = second;
}

void AlarmEngine::Tick(long long now, long long freeBytes)
{
    for (auto& [name, c] : m_clients)
    {
        AlarmHold& lost = c->Hold(AlarmKind::MeterLost);
        const long long stale = c->limits.staleSeconds * 1000LL;
        // Raised only for a connected client whose last record is at least staleSeconds old and
        // whose alarm is not already up.
        if (!c->connected || lost.active || stale <= 0 || now - c->lastRecord < stale)
            continue;
        lost.active = true;
        lost.raisedAt = now;
        const double quiet = double(now - c->lastRecord) / 1000.0;
        Emit(c.get(), AlarmKind::MeterLost, true, now, now, quiet, c->limits.staleSeconds,
             name + ": nothing received for " + Number(quiet) + " s" + StallReason(*c));
    }
    // Only active input-fault alarms are re-checked here, so they clear once the minute empties
    // even with no new fault.
    for (auto& [name, c] : m_clients)
        if (c->Hold(AlarmKind::InputFaults).active)
            CheckInputFaults(*c, now);

    // Seconds without records count as none written.
    AdvanceBytes(now);
    // If free space is unknown or the disk alarm is off, the disk check is skipped; the byte
    // buckets have still advanced.
    if (freeBytes < 0 || m_settings.diskMinMB <= 0)
        return;
    const double freeMB = double(freeBytes) / (1024.0 * 1024.0);
    const double hourMB = WriteRate() * 3600.0 / (1024.0 * 1024.0);
    // The bound is the larger of diskMinMB and one hour of writing at the last minute's rate. 120
    // MB written in the last minute is 2 MB/s, or 7200 MB an hour, so with diskMinMB 500 the bound
    // is 7200 MB. Clearing needs bound × DISK_CLEAR_FACTOR free.
    const double bound = std::max(double(m_settings.diskMinMB), hourMB);
    const int change = m_disk.Step(now, freeMB < bound, freeMB >= bound * DISK_CLEAR_FACTOR, DISK_HOLD_MS);
    if (change)
        Emit(nullptr, AlarmKind::Disk, change > 0, now, m_disk.raisedAt, freeMB, bound,
             change > 0 ? "log directory: " + Number(freeMB, 0) + " MB free, below " + Number(bound, 0) + " MB"
                        : "log directory: " + Number(freeMB, 0) + " MB free again");
}

double AlarmEngine::WriteRate() const
{
    long long sum = 0;
    for (long long b : m_bytes)
        sum += b;
    // Bytes per second: the sum of the 60 one-second buckets divided by 60.
    return double(sum) / 60.0;
}

void AlarmEngine::Emit(Client* c, AlarmKind kind, bool raised, long long now, long long since, double value,
                       double threshold, std::string text)
{
    AlarmEvent e;
    e.kind = kind;
    e.client = c ? c->name : std::string();
    e.raised = raised;
    e.at = now;
    e.since = since;
    e.value = value;
    e.threshold = threshold;
    // Silence is in dBFS only for a client without a loudness type; the disk event has no client.
    e.unit = AlarmUnit(kind, kind == AlarmKind::Silence && c && c->loudness < 0);
    e.text = std::move(text);
    // Only a raise stores a snapshot. A clear leaves the old one in place, and Active skips it
    // because the hold is no longer active.
    if (raised)
    {
        ActiveAlarm a;
        a.kind = kind;
        a.client = e.client;
        a.since = since;
        a.value = value;
        a.threshold = threshold;
        a.unit = e.unit;
        a.text = e.text;
        if (c)
            c->active[std::size_t(kind)] = std::move(a);
        else
        {
            m_diskValue = value;
            m_diskThreshold = threshold;
        }
    }
    m_events.push_back(std::move(e));
}

std::vector<AlarmEvent> AlarmEngine::TakeEvents()
{
    std::vector<AlarmEvent> out;
    // Swapping leaves the engine's queue empty for the next batch.
    out.swap(m_events);
    return out;
}

std::vector<ActiveAlarm> AlarmEngine::Active() const
{
    std::vector<ActiveAlarm> all;
    // The disk alarm is rebuilt from its saved value and threshold, with a fixed text.
    if (m_disk.active)
    {
        ActiveAlarm a;
        a.kind = AlarmKind::Disk;
        a.since = m_disk.raisedAt;
        a.value = m_diskValue;
        a.threshold = m_diskThreshold;
        a.unit = AlarmUnit(AlarmKind::Disk);
        a.text = "log directory: little free space";
        all.push_back(a);
    }
    for (const auto& [name, c] : m_clients)
        for (int k = 0; k < ALARM_KINDS; ++k)
            if (c->hold[std::size_t(k)].active)
                all.push_back(c->active[std::size_t(k)]);
    // Oldest raise first.
    std::sort(all.begin(), all.end(), [](const ActiveAlarm& a, const ActiveAlarm& b) { return a.since < b.since; });
    return all;
}
