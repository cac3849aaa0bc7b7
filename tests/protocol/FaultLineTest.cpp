// LDF/3's additions as the server parses them: FAULT lines, and the input a
// meter names in its introduction.

#include "protocol/MeterProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(FaultLine, ParsedOrRefusedWithTheReason)
{
    // Each case either parses to the listed kind and milliseconds or is refused with an error that
    // contains the reason part.
    const struct
    {
        const char* line;
        const char* kind;   // null: refused
        long long lostMs;
        const char* reason; // a part of the reason when refused
    } cases[] = {
        {"FAULT xrun 40", "xrun", 40, nullptr},
        {"FAULT stall 0\r\n", "stall", 0, nullptr},
        {"FAULT\tlost  86400000", "lost", 86400000, nullptr},
        {"FAULT made-up-word 7", "made-up-word", 7, nullptr},
        {"FAULT abcdefghijklmnop 1", "abcdefghijklmnop", 1, nullptr},
        {"FAULT abcdefghijklmnopq 1", nullptr, 0, "kind must be 1 to 16"},
        {"FAULT Xrun 40", nullptr, 0, "lowercase"},
        {"FAULT x_run 40", nullptr, 0, "lowercase"},
        {"FAULT xrun", nullptr, 0, "FAULT <kind> <milliseconds>"},
        {"FAULT", nullptr, 0, "FAULT <kind> <milliseconds>"},
        {"FAULT xrun 40 more", nullptr, 0, "FAULT <kind> <milliseconds>"},
        {"FAULTS xrun 40", nullptr, 0, "FAULT <kind> <milliseconds>"},
        {"FAULT xrun -40", nullptr, 0, "0 to 86400000 milliseconds"},
        {"FAULT xrun 86400001", nullptr, 0, "0 to 86400000 milliseconds"},
        {"FAULT xrun 999999999999999999999", nullptr, 0, "0 to 86400000 milliseconds"},
        {"FAULT xrun 4.5", nullptr, 0, "0 to 86400000 milliseconds"},
    };
    // The table fixes the rules. A kind of 1 to 16 characters such as 'made-up-word' passes, while
    // uppercase and '_' do not. Tabs, repeated blanks and a trailing CR LF are tolerated. A line
    // is exactly three words with FAULT first. Milliseconds are whole numbers from 0 to 86400000.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        InputFault fault;
        std::string error;
        const bool ok = ParseFault(c.line, fault, error);
        // ASSERT ends the loop at the first case accepted or refused wrongly, and it prints the
        // parser's error.
        ASSERT_EQ(ok, c.kind != nullptr) << error;
        if (ok)
        {
            EXPECT_EQ(fault.kind, c.kind);
            EXPECT_EQ(fault.lostMs, c.lostMs);
            InputFault again;
            // A parsed fault formatted by FaultLine must parse back to the same kind and
            // milliseconds.
            ASSERT_TRUE(ParseFault(FaultLine(fault), again, error)) << error;
            EXPECT_EQ(again.kind, fault.kind);
            EXPECT_EQ(again.lostMs, fault.lostMs);
        }
        else
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// input= belongs to LDF/3 only; what it holds comes back as sent.
TEST(FaultLine, TheInputIsNamedInAnLdf3Introduction)
{
    // rest holds the fields every case shares, so only the version and the input vary.
    const std::string rest = " name=Studio1 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5";
    const struct
    {
        std::string line;
        std::string input;  // when accepted
        const char* reason; // a part of the reason when refused; null: accepted
    } cases[] = {
        {"HELLO LDF/3" + rest + " input=alsa:hw:1,0", "alsa:hw:1,0", nullptr},
        {"HELLO LDF/3" + rest + " input=http://radio.example/live", "http://radio.example/live", nullptr},
        {"HELLO LDF/3" + rest + " input=" + std::string(200, 'a'), std::string(200, 'a'), nullptr},
        {"HELLO LDF/3" + rest, "", nullptr},
        {"HELLO LDF/3" + rest + " input=" + std::string(201, 'a'), "", "input must be 1 to 200"},
        {"HELLO LDF/3" + rest + " input=", "", "input must be 1 to 200"},
        {"HELLO LDF/2" + rest + " input=alsa:hw:1,0", "", "unknown field 'input'"},
        {"HELLO LDF/1" + rest + " input=alsa:hw:1,0", "", "unknown field 'input'"},
    };
    for (const auto& c : cases)
    {
        // Lines over 120 characters are cut in the trace, since one case carries a 200-character
        // input.
        SCOPED_TRACE(c.line.substr(0, 120));
        Introduction intro;
        std::string error;
        const bool ok = ParseIntroduction(c.line, intro, error);
        // Inputs of 1 to 200 characters pass as sent. A bare 'input=' and 201 characters are
        // refused, and LDF/1 and LDF/2 do not know the field.
        ASSERT_EQ(ok, c.reason == nullptr) << error;
        if (!ok)
        {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            continue;
        }
        // Every accepted case is LDF/3, including the one without input, whose input stays empty.
        EXPECT_EQ(intro.version, 3);
        EXPECT_TRUE(intro.Acknowledged());
        EXPECT_EQ(intro.input, c.input);
        Introduction again;
        std::string line = FormatIntroduction(intro);
        // FormatIntroduction ends the line with a newline, which is dropped before the line is
        // parsed again.
        line.pop_back();
        ASSERT_TRUE(ParseIntroduction(line, again, error)) << error;
        EXPECT_EQ(again.input, intro.input);
        // The accept answer for version 3 names LDF/3.
        EXPECT_EQ(AcceptLine(intro.version), "OK LDF/3\n");
    }
}

} // namespace
