#pragma once
// The alarm rules: what the recorder sees of each client (its records, its
// coming and going) and of the log directory, turned into alarms that are
// raised once and cleared once. No threads, no clock of its own: every call
// carries the time, so a day of input runs through in a test in moments.
// The actions (log line, webhook, command) live in AlarmMonitor.

#include "protocol/MeterProtocol.h"
#include "recorder/InputFaults.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class AlarmKind
{
    Silence,
    Loud,
    Overs,
    MeterLost,
    Disk,
    Clock,
    InputFaults,
};
constexpr int ALARM_KINDS = 7;

// "silence", "loud", "overs", "meter-lost", "disk", "clock", "input-faults":
// the alarm's name in the log, the webhook's JSON, the command's arguments
// and metrics.
const char* AlarmName(AlarmKind kind);
// The unit of an alarm's value ("LUFS", "dBFS", "overs", "s", "MB", "faults").
const char* AlarmUnit(AlarmKind kind, bool peakSilence = false);

// One client's limits. A time of 0 turns that alarm off.
struct AlarmLimits
{
    int silenceSeconds = 30;
    int loudSeconds = 60;
    double loudMarginLU = 8.0;
    int oversPerMinute = 10;
    int staleSeconds = 5;
    int clockSkewSeconds = 5;
    // Faults of the meter's input within a minute that raise the alarm.
    int inputFaultsPerMinute = 1;
    // From the profile: its target, else -23 LUFS; its true-peak ceiling,
    // else -1 dBTP.
    double target = -23.0;
    double ceiling = -1.0;
};

struct AlarmSettings
{
    AlarmLimits limits;
    // Per client name; a client not listed has `limits`.
    std::map<std::string, AlarmLimits> clients;
    long long diskMinMB = 500;

    const AlarmLimits& For(const std::string& client) const;
};

// The alarms as the server's settings give them: the rules and the actions.
struct AlarmConfig
{
    AlarmSettings rules;
    std::string webhook; // URL to POST each change to; empty: none
    std::string command; // absolute path of a program run for each change; empty: none
};

// Fixed parts of the rules.
constexpr double SILENCE_LUFS = -60.0;
constexpr double SILENCE_PEAK_DBFS = -50.0;
// How far past its threshold a level has to be before its alarm counts as
// gone: a level that hovers at the threshold keeps the alarm as it is.
constexpr double ALARM_BAND_DB = 2.0;
constexpr long long SHORT_TERM_MS = 3000;
constexpr long long OVERS_WINDOW_MS = 60000;
// A meter's clock off by more than its limit this long raises the alarm; a
// meter catching up on buffered records after an outage does not.
constexpr long long CLOCK_HOLD_MS = 30000;
constexpr long long DISK_HOLD_MS = 10000;
// The disk alarm clears at 5 % above its bound.
constexpr double DISK_CLEAR_FACTOR = 1.05;
// Longest values-per-type a client's overs window keeps count of.
constexpr int MAX_OVERS_PER_MINUTE = 10000;
constexpr int MAX_INPUT_FAULTS_PER_MINUTE = 10000;

// Bytes a record of this client takes in its log file: the writer's 11
// bytes of time and length, then the value text padded to the record size.
inline int RecordBytes(const Introduction& intro)
{
    return 11 + intro.RecordSize();
}

// A change of one alarm.
struct AlarmEvent
{
    AlarmKind kind = AlarmKind::Silence;
    std::string client; // empty for the server's own (disk)
    bool raised = true;
    long long at = 0;    // ms, the engine's clock
    long long since = 0; // when it was raised (== at for a raise)
    // The value that raised it (the latest one for a clear) and its limit,
    // in AlarmUnit.
    double value = 0.0;
    double threshold = 0.0;
    const char* unit = "";
    // One short sentence in words.
    std::string text;
};

struct ActiveAlarm
{
    AlarmKind kind = AlarmKind::Silence;
    std::string client;
    long long since = 0; // ms, the engine's clock
    double value = 0.0;
    double threshold = 0.0;
    const char* unit = "";
    std::string text;
};

// Raise and clear with hysteresis: the condition must hold for `hold` to
// raise, and its clear opposite must hold as long to clear.
struct AlarmHold
{
    bool active = false;
    long long badSince = -1;
    long long goodSince = -1;
    long long raisedAt = 0;

    // +1 raised, -1 cleared, 0 unchanged.
    int Step(long long now, bool bad, bool clearlyGood, long long hold);
    void Reset() { *this = AlarmHold(); }
};

class AlarmEngine
{
public:
    struct Client;

    explicit AlarmEngine(AlarmSettings settings);
    ~AlarmEngine();
    AlarmEngine(const AlarmEngine&) = delete;
    AlarmEngine& operator=(const AlarmEngine&) = delete;

    // An introduced client; the handle stays valid until the engine goes
    // (a client that comes back by the same name gets the same one).
    Client* Join(const Introduction& intro, long long now);
    // One record: `values` are the record's numbers, types x values per type
    // in record order; `recordDayMs` its time of day on the meter's clock.
    void Record(Client& client, const float* values, int count, long long recordDayMs, long long now);
    // LDF/3: the client's input lost audio.
    void Fault(Client& client, const InputFault& fault, long long now);
    // The client ended: with BYE it goes quietly, otherwise it is lost.
    void Leave(Client& client, bool bye, long long now);
    // Once a second or so: the time-driven rules (stale meters, disk).
    // `freeBytes` < 0: not known.
    void Tick(long long now, long long freeBytes);
    // Local time minus the engine's clock, in ms, for the meters' clock
    // check (the engine's clock is UTC when it is the system's).
    void SetLocalOffset(long long ms) { m_localOffset = ms; }

    // The changes since the last call, oldest first.
    std::vector<AlarmEvent> TakeEvents();
    bool HasEvents() const { return !m_events.empty(); }
    std::vector<ActiveAlarm> Active() const;
    // Bytes a second written over the last minute.
    double WriteRate() const;

private:
    void Emit(Client* c, AlarmKind kind, bool raised, long long now, long long since, double value,
              double threshold, std::string text);
    void ClearLevelAlarms(Client& c, long long now, const char* why);
    // " (its input stalled at 23:10:02)" when a stall is why nothing comes.
    std::string StallReason(const Client& c) const;
    void CheckInputFaults(Client& c, long long now);
    // Moves the write-rate ring on to the second of `now`.
    void AdvanceBytes(long long now);

    AlarmSettings m_settings;
    std::map<std::string, std::unique_ptr<Client>> m_clients;
    std::vector<AlarmEvent> m_events;
    long long m_localOffset = 0;
    AlarmHold m_disk;
    double m_diskValue = 0.0;
    double m_diskThreshold = 0.0;
    // Bytes recorded per second over the last minute, as a ring.
    std::array<long long, 60> m_bytes{};
    long long m_bytesSecond = -1;
    long long m_bytesPending = 0;
};
