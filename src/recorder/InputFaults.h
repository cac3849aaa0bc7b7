#pragma once
// What a client's meter says of its input (LDF/3 FAULT lines): the faults in
// all and by kind, the audio lost, and the faults of the last minute. Its
// size stays the same whatever a meter sends: the minute is a ring of
// seconds, and only so many kinds are named.

#include "protocol/MeterProtocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The minute the alarm and the displays count faults over, to the second.
constexpr long long FAULT_WINDOW_MS = 60000;
// Kinds beyond ldfmeter's that a client's counts name; any further kind
// counts as "other".
constexpr std::size_t MAX_OTHER_FAULT_KINDS = 10;
constexpr const char* OTHER_FAULT_KIND = "other";

class InputFaults
{
public:
    struct Minute
    {
        unsigned long long count = 0;
        long long lostMs = 0;
        // Named kinds, in the order they were first seen.
        std::vector<std::string> kinds;
    };

    // One fault at `nowMs` (ms since 1970); a clock that steps back counts
    // it in the newest second.
    void Add(const InputFault& fault, long long nowMs);
    // The faults of the minute up to `nowMs`.
    Minute LastMinute(long long nowMs) const;

    unsigned long long Total() const { return m_total; }
    long long LostMs() const { return m_lostMs; }
    // Counts by kind in the order first seen; "other" holds what no name was
    // left for.
    const std::vector<std::pair<std::string, unsigned long long>>& ByKind() const { return m_byKind; }
    // The newest fault's kind as the meter said it; empty before the first.
    const std::string& LastKind() const { return m_lastKind; }
    // When it came, ms since 1970; -1 before the first.
    long long LastAtMs() const { return m_lastAt; }
    long long LastLostMs() const { return m_lastLost; }

private:
    struct Second
    {
        long long second = -1;
        long long lostMs = 0;
        std::uint32_t count = 0;
        std::uint32_t kinds = 0; // bits: indexes into m_byKind
    };
    std::size_t KindIndex(const std::string& kind);

    std::array<Second, FAULT_WINDOW_MS / 1000> m_seconds{};
    long long m_newest = -1; // the newest second counted into
    std::vector<std::pair<std::string, unsigned long long>> m_byKind;
    std::size_t m_otherNamed = 0;
    unsigned long long m_total = 0;
    long long m_lostMs = 0;
    std::string m_lastKind;
    long long m_lastAt = -1;
    long long m_lastLost = 0;
};

// "40 ms", "1.2 s": audio lost, as the log and the alarms say it.
std::string LostAudioText(long long ms);
// "lost 40 ms (xrun)", or the kind alone when nothing was lost.
std::string FaultText(const InputFault& fault);
