/*
 * Turns recorder log lines into the lines to write now. A refusal is keyed by the text after the
 * first ": " past the peer; the first of each reason in a window passes through and repeats only
 * raise a count. Take flushes a finished window before looking at the new line, so old counts come
 * out ahead of it.
 */
#include "recorder/RefusalLog.h"

#include <algorithm>
#include <string_view>

namespace
{

constexpr std::string_view REFUSED = "refused ";

std::string CountLine(unsigned long long count, const std::string& why)
{
    return "refused " + std::to_string(count) + (count == 1 ? " more connection" : " more connections") +
           " in the last second" + why;
}

// The reason of a refusal line ("refused <peer>: <reason>"); empty for any
// other line.
std::string ReasonOf(const std::string& line)
{
    if (line.compare(0, REFUSED.size(), REFUSED) != 0)
        return std::string();
    // No peer text holds ": " ("1.2.3.4:5678", "[::1]:5678", "Studio1
    // (1.2.3.4:5678)", "unknown peer"); a reason may ("server full: ...").
    const std::size_t colon = line.find(": ", REFUSED.size());
    // An empty peer makes the line count as no refusal, so it is logged as it stands.
    if (colon == std::string::npos || colon == REFUSED.size())
        return std::string();
    return line.substr(colon + 2);
}

} // namespace

std::vector<std::string> RefusalLog::Take(const std::string& line, SteadyTime now)
{
    std::vector<std::string> out = Flush(now);
    const std::string reason = ReasonOf(line);
    if (reason.empty())
    {
        out.push_back(line);
        return out;
    }
    if (!m_open)
    {
        m_open = true;
        m_start = now;
    }
    const auto known = std::find_if(m_reasons.begin(), m_reasons.end(),
                                    [&](const Reason& r) { return r.text == reason; });
    // A repeat, or any new reason once MAX_REASONS are held, is only counted and logs nothing now.
    if (known != m_reasons.end())
        ++known->counted;
    else if (m_reasons.size() >= MAX_REASONS)
        ++m_others;
    else
    {
        m_reasons.push_back({reason, 0});
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> RefusalLog::Flush(SteadyTime now)
{
    // The window opens at the first refusal, not on a clock second: opened at 0.4 s, a Flush at
    // 1.3 s returns nothing and one at 1.4 s drains.
    if (!m_open || now - m_start < WINDOW)
        return {};
    return Drain();
}

std::vector<std::string> RefusalLog::Drain()
{
    std::vector<std::string> out;
    for (const Reason& r : m_reasons)
        if (r.counted > 0)
            out.push_back(CountLine(r.counted, ": " + r.text));
    if (m_others > 0)
        out.push_back(CountLine(m_others, " for other reasons"));
    m_reasons.clear();
    m_others = 0;
    m_open = false;
    return out;
}
