/*
 * Keeps one meter's fault counts in a fixed amount of memory. Add updates the running totals, the
 * count of the fault's kind, and one slot of a ring of seconds chosen by the second modulo the
 * ring length. LastMinute sums the slots whose second is still inside the window and names the
 * kinds from their bit masks. KindIndex gives each kind a fixed index in m_byKind, and every
 * slot's bit mask depends on those indexes staying put. LostAudioText and FaultText turn a fault
 * into the words the log uses.
 */
#include "recorder/InputFaults.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

void InputFaults::Add(const InputFault& fault, long long nowMs)
{
    const std::size_t kind = KindIndex(fault.kind);
    ++m_byKind[kind].second;
    ++m_total;
    m_lostMs += fault.lostMs;
    m_lastKind = fault.kind.substr(0, MAX_FAULT_KIND);
    m_lastAt = nowMs;
    m_lastLost = fault.lostMs;

    // A second older than one already counted goes into the newest second instead. For example,
    // nowMs 125400 gives second 125, which lands in slot 125 % 60 = 5.
    const long long second = std::max(nowMs / 1000, m_newest);
    m_newest = second;
    Second& s = m_seconds[std::size_t(second % std::ssize(m_seconds))];
    // The slot still holds a second from an earlier minute, so it starts over.
    if (s.second != second)
        s = Second{second, 0, 0, 0};
    s.lostMs += fault.lostMs;
    // The count saturates rather than wrapping.
    if (s.count < UINT32_MAX)
        ++s.count;
    s.kinds |= std::uint32_t(1) << kind;
}

InputFaults::Minute InputFaults::LastMinute(long long nowMs) const
{
    Minute m;
    const long long now = nowMs / 1000;
    std::uint32_t kinds = 0;
    for (const Second& s : m_seconds)
        if (s.second >= 0 && s.second <= now && now - s.second < std::ssize(m_seconds))
        {
            m.count += s.count;
            m.lostMs += s.lostMs;
            kinds |= s.kinds;
        }
    for (std::size_t k = 0; k < m_byKind.size(); ++k)
        if (kinds & (std::uint32_t(1) << k))
            m.kinds.push_back(m_byKind[k].first);
    return m;
}

std::size_t InputFaults::KindIndex(const std::string& kind)
{
    const auto named = [&](const std::string& name) {
        const auto it = std::find_if(m_byKind.begin(), m_byKind.end(), [&](const auto& k) { return k.first == name; });
        if (it != m_byKind.end())
            return std::size_t(it - m_byKind.begin());
        m_byKind.emplace_back(name, 0);
        return m_byKind.size() - 1;
    };
    // ldfmeter's kinds always get a name of their own, a meter's own words
    // while there is room: a meter that makes up a word a line cannot grow
    // the counts or the metrics' series.
    const bool known = std::find_if(std::begin(FAULT_KINDS), std::end(FAULT_KINDS),
                                    [&](const char* k) { return kind == k; }) != std::end(FAULT_KINDS);
    const bool seen = std::any_of(m_byKind.begin(), m_byKind.end(), [&](const auto& k) { return k.first == kind; });
    // A kind that is already in m_byKind returns before the cap below, so only new names use up
    // one of the spare names.
    if (known || seen)
        return named(kind);
    // A meter that sends "other" itself goes to the shared slot and uses no spare name.
    if (kind != OTHER_FAULT_KIND && m_otherNamed < MAX_OTHER_FAULT_KINDS)
    {
        ++m_otherNamed;
        return named(kind);
    }
    return named(OTHER_FAULT_KIND);
}

std::string LostAudioText(long long ms)
{
    // Below a second the value is whole ms; from a second up it is seconds to one decimal, so 1234
    // gives "1.2 s".
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

std::string FaultText(const InputFault& fault)
{
    return fault.lostMs > 0 ? "lost " + LostAudioText(fault.lostMs) + " (" + fault.kind + ")" : fault.kind;
}
