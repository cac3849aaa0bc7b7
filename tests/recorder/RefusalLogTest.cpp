// The refusal lines of a flood of connections, thinned to a few a second,
// with the lines the recorder really writes.

#include "recorder/RefusalLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// These are the reason texts the log groups on: whatever follows "refused <peer>: " in a line.
const std::string WAITING = "too many connections waiting for their introduction";
const std::string FULL = "server full: 8 clients are connected";
const std::string NOT_ALLOWED = "address not allowed";

// Builds a refusal line in the form the log thins: "refused ", the peer, ": ", then the reason.
// The peer may take any form; only the reason decides which refusals are counted together.
std::string Refused(const std::string& peer, const std::string& reason)
{
    return "refused " + peer + ": " + reason;
}

// Builds the summary line expected for a reason's held-back refusals, singular for one. More(1,
// WAITING) gives "refused 1 more connection in the last second: " followed by WAITING.
std::string More(int count, const std::string& reason)
{
    return "refused " + std::to_string(count) + (count == 1 ? " more connection" : " more connections") +
           " in the last second: " + reason;
}

// Picks the RefusalLog method a step calls. Take hands over a line. Flush only moves time on.
// Drain gives out whatever is held, whatever the time.
enum class Call { Take, Flush, Drain };

// One call at one moment, with the exact lines it must return in order. An empty expected list
// means the line was held back or nothing was due.
struct Step
{
    int ms; // since the start of the case
    Call call;
    // Ignored by Flush and Drain, which take no line.
    std::string line; // for Take
    Lines expected;
};

} // namespace

// Each case runs on a fresh log, so no count carries from one case to the next. In the first case
// the refusal at 0 passes and opens a one-second window for WAITING, and the one at 20 is only
// counted. Flush at 999 is still inside that window; at 1000 the window is over and the count of 1
// comes out. At 1001 nothing is left to give.
TEST(RefusalLog, TheFirstRefusalOfEachReasonASecondIsLoggedTheRestCounted)
{
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"other lines pass at once, amid refusals and after them",
         {
             {0, Call::Take, Refused("10.0.0.1:4000", WAITING), {Refused("10.0.0.1:4000", WAITING)}},
             {10, Call::Take, "connect from 10.0.0.2:4001", {"connect from 10.0.0.2:4001"}},
             {20, Call::Take, Refused("10.0.0.3:4002", WAITING), {}},
             {30, Call::Take, "Studio1 (10.0.0.2:4001) refused after 12 records",
              {"Studio1 (10.0.0.2:4001) refused after 12 records"}},
             {40, Call::Take, "10.0.0.3:4002: disconnected", {"10.0.0.3:4002: disconnected"}},
             {999, Call::Flush, "", {}},
             {1000, Call::Flush, "", {More(1, WAITING)}},
             {1001, Call::Flush, "", {}},
             {1002, Call::Take, "stopped listening", {"stopped listening"}},
         }},
        {"every form of peer shares its reason; the next line brings the count before it",
         {
             {0, Call::Take, Refused("10.0.0.1:4000", WAITING), {Refused("10.0.0.1:4000", WAITING)}},
             {100, Call::Take, Refused("[::1]:4001", WAITING), {}},
             {200, Call::Take, Refused("[fe80::1%eth0]:4002", WAITING), {}},
             {300, Call::Take, Refused("Studio1 (10.0.0.2:4003)", WAITING), {}},
             {400, Call::Take, Refused("unknown peer", WAITING), {}},
             {1500, Call::Take, "stopped listening", {More(4, WAITING), "stopped listening"}},
         }},
        {"reasons apart, counted in the order they came; a refusal after the second opens the next",
         {
             {0, Call::Take, Refused("10.0.0.1:4000", NOT_ALLOWED), {Refused("10.0.0.1:4000", NOT_ALLOWED)}},
             {1, Call::Take, Refused("10.0.0.2:4000", FULL), {Refused("10.0.0.2:4000", FULL)}},
             {2, Call::Take, Refused("10.0.0.2:4001", FULL), {}},
             {3, Call::Take, Refused("10.0.0.1:4001", NOT_ALLOWED), {}},
             {4, Call::Take, Refused("10.0.0.2:4002", FULL), {}},
             {1000, Call::Take, Refused("10.0.0.4:4000", NOT_ALLOWED),
              {More(1, NOT_ALLOWED), More(2, FULL), Refused("10.0.0.4:4000", NOT_ALLOWED)}},
             {1500, Call::Take, Refused("10.0.0.4:4001", NOT_ALLOWED), {}},
             {1600, Call::Take, Refused("10.0.0.2:4003", FULL), {Refused("10.0.0.2:4003", FULL)}},
             {1999, Call::Flush, "", {}},
             {2000, Call::Flush, "", {More(1, NOT_ALLOWED)}},
         }},
        {"a lone refusal a second is never counted",
         {
             {0, Call::Take, Refused("10.0.0.1:4000", WAITING), {Refused("10.0.0.1:4000", WAITING)}},
             {1000, Call::Flush, "", {}},
             {1200, Call::Take, Refused("10.0.0.1:4001", WAITING), {Refused("10.0.0.1:4001", WAITING)}},
             {2300, Call::Take, Refused("10.0.0.1:4002", WAITING), {Refused("10.0.0.1:4002", WAITING)}},
         }},
        {"lines that only look like refusals pass every time",
         {
             {0, Call::Take, "refused", {"refused"}},
             {1, Call::Take, "refused", {"refused"}},
             {2, Call::Take, "refused without a reason", {"refused without a reason"}},
             {3, Call::Take, "refused without a reason", {"refused without a reason"}},
             {4, Call::Take, "refused : no peer", {"refused : no peer"}},
             {5, Call::Take, "refused : no peer", {"refused : no peer"}},
             {6, Call::Take, "Refused 10.0.0.1:4000: " + WAITING, {"Refused 10.0.0.1:4000: " + WAITING}},
             {7, Call::Take, "Refused 10.0.0.1:4000: " + WAITING, {"Refused 10.0.0.1:4000: " + WAITING}},
         }},
        {"a stop drains what is held before its second is over",
         {
             {0, Call::Take, Refused("10.0.0.1:4000", WAITING), {Refused("10.0.0.1:4000", WAITING)}},
             {1, Call::Take, Refused("10.0.0.1:4001", WAITING), {}},
             {2, Call::Take, Refused("10.0.0.1:4002", FULL), {Refused("10.0.0.1:4002", FULL)}},
             {3, Call::Drain, "", {More(1, WAITING)}},
             {4, Call::Drain, "", {}},
             {5, Call::Take, Refused("10.0.0.1:4003", WAITING), {Refused("10.0.0.1:4003", WAITING)}},
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RefusalLog log;
        // A fixed start makes every step's time exact, so the outcome never depends on the real
        // clock.
        const RefusalLog::SteadyTime start{std::chrono::hours(1)};
        for (const Step& step : c.steps)
        {
            // With both traces, a failure names the case and the step's time.
            SCOPED_TRACE(step.ms);
            const RefusalLog::SteadyTime now = start + milliseconds(step.ms);
            const Lines out = step.call == Call::Take    ? log.Take(step.line, now)
                              : step.call == Call::Flush ? log.Flush(now)
                                                         : log.Drain();
            EXPECT_EQ(out, step.expected);
        }
    }
}

// Thirty seconds of 4,800 refusals a second, as a flood from allowed
// addresses gives: two lines a second remain, and every refusal is counted.
TEST(RefusalLog, AFloodLeavesTwoLinesASecond)
{
    RefusalLog log;
    const RefusalLog::SteadyTime start{std::chrono::hours(1)};
    Lines out;
    for (int second = 0; second < 30; ++second)
        for (int i = 0; i < 4800; ++i)
        {
            // The 4,800 refusals of a second fall 208 µs apart: 4,800 × 208 = 998,400 µs, so the
            // last lands at 0.9984 s, still inside the window. The first refusal of the next
            // second closes the window and brings out the count of the other 4,799.
            const auto now = start + std::chrono::seconds(second) + std::chrono::microseconds(i * 208);
            // Peers cycle over 250 hosts with a new port each time, so consecutive refusals never
            // share a peer, yet all share WAITING.
            const Lines lines = log.Take(Refused("10.0.0." + std::to_string(i % 250 + 1) + ":" +
                                                     std::to_string(40000 + i),
                                                 WAITING),
                                         now);
            out.insert(out.end(), lines.begin(), lines.end());
        }
    // No refusal follows the thirtieth second, so only Drain brings out its count.
    const Lines last = log.Drain();
    out.insert(out.end(), last.begin(), last.end());

    // 30 seconds, each with one logged refusal and one count line, gives 60.
    ASSERT_EQ(out.size(), 60u);
    for (std::size_t i = 0; i < out.size(); i += 2)
    {
        EXPECT_EQ(out[i].find("refused 10.0.0.1:40000: "), 0u) << out[i];
        EXPECT_EQ(out[i + 1], More(4799, WAITING));
    }
}

// Reasons that carry a client's own words could be new with every line; past
// the bound they are counted together instead of each logged.
TEST(RefusalLog, ReasonsBeyondTheBoundAreCountedTogether)
{
    RefusalLog log;
    const RefusalLog::SteadyTime start{std::chrono::hours(1)};
    const auto reason = [](std::size_t i) { return "unknown command 'X" + std::to_string(i) + "'"; };
    // There are eight more distinct reasons than the log keeps apart. The second round repeats
    // every one of them.
    const std::size_t total = RefusalLog::MAX_REASONS + 8;
    std::size_t logged = 0;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < total; ++i)
            logged += log.Take(Refused("10.0.0.1:4000", reason(i)), start + milliseconds(round)).size();
    // The first MAX_REASONS reasons give one line each. The 8 past the bound give none, and every
    // repeat in round 1 is only counted.
    EXPECT_EQ(logged, RefusalLog::MAX_REASONS);

    const Lines counts = log.Flush(start + std::chrono::seconds(1));
    // One count line for each reason kept apart, plus one line for all the rest.
    ASSERT_EQ(counts.size(), RefusalLog::MAX_REASONS + 1);
    EXPECT_EQ(counts.front(), More(1, reason(0)));
    // The 8 reasons past the bound, seen in both rounds: 8 × 2 = 16.
    EXPECT_EQ(counts.back(), "refused 16 more connections in the last second for other reasons");
}
