// The meter protocol's lines: what is accepted, what is refused and why, and
// that both ends format what the other parses.

#include "protocol/MeterProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// GOOD is a full LDF/1 introduction without the optional date and secret, which the next test
// appends.
const char* const GOOD = "HELLO LDF/1 name=Studio-1 kind=2 rate=48000 mode=4 step=3 types=0,2,4 values=10";

TEST(MeterProtocol, IntroductionFields)
{
    Introduction intro;
    std::string error;
    ASSERT_TRUE(ParseIntroduction(std::string(GOOD) + " date=2010-03-01 secret=s3cr3t!", intro, error)) << error;
    EXPECT_EQ(intro.name, "Studio-1");
    EXPECT_EQ(intro.kind, 2);
    EXPECT_EQ(intro.rate, 48000);
    EXPECT_EQ(intro.mode, 4);
    EXPECT_EQ(intro.step, 3);
    // types is parsed from its comma list into bytes, and values= lands in valuesPerType.
    EXPECT_EQ(intro.types, (std::vector<std::uint8_t>{0, 2, 4}));
    EXPECT_EQ(intro.valuesPerType, 10);
    EXPECT_EQ(intro.date, "2010-03-01");
    EXPECT_EQ(intro.secret, "s3cr3t!");
    // 3 types x 10 values x 5 characters, and 29 separators.
    EXPECT_EQ(intro.RecordSize(), 179);

    // Formatting gives back what parsing takes.
    Introduction again;
    std::string line = FormatIntroduction(intro);
    // The newline is dropped before the line is parsed again. Comparing the two formatted lines
    // checks every field, not only those asserted above.
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    ASSERT_TRUE(ParseIntroduction(line, again, error)) << error;
    EXPECT_EQ(FormatIntroduction(again), FormatIntroduction(intro));
}

TEST(MeterProtocol, IntroductionsRefusedWithTheirReason)
{
    // base lacks a name and ends in a blank, so appending a name field gives a full line.
    const std::string base = "HELLO LDF/1 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5 ";
    // Counting HELLO as word 1, 'oops' after base and 'name=a' is word 10.
    const struct
    {
        std::string line;
        std::string reason; // a part of the reason
    } cases[] = {
        {"", "introduce yourself first"},
        {"08:00:00.000 -1.0", "introduce yourself first"},
        {"HELLO LDF/4 name=a", "unsupported protocol version"},
        {base, "missing field 'name'"},
        {base + "name=", "name must be"},
        {base + "name=Studio_1", "name must be"},
        {base + "name=../etc", "name must be"},
        {base + "name=.hidden", "name must be"},
        {base + "name=a/b", "name must be"},
        {base + "name=" + std::string(33, 'a'), "name must be"},
        {base + "name=Studio\x7f", "name must be"},
        {base + "name=a name=b", "given twice"},
        {base + "name=a colour=red", "unknown field 'colour'"},
        {base + "name=a oops", "word 10 is not key=value"},
        {"HELLO LDF/1 name=a kind=2 rate=0 mode=4 step=0 types=0 values=1", "rate must be"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=5 step=0 types=0 values=1", "mode must be"},
        {"HELLO LDF/1 name=a kind=-1 rate=48000 mode=4 step=0 types=0 values=1", "kind must be"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=0 types=0,5 values=1", "types must be"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=0 types=0,,4 values=1", "types must be"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=0 types=0,0,0,0,0,0,0,0,0 values=1", "types must be"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=0 types=0 values=0", "values must be"},
        // 4 x 20 values of 5 characters: the record size would wrap.
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=0 types=0,2,4,4 values=20", "at most 255 fit"},
        {base + "name=-rf", "name must be"},
        {base + "name=a date=2010-02-30", "date must be"},
        // The next day would be in year 10000.
        {base + "name=a date=9999-12-31", "date must be"},
        {base + "name=a secret=", "secret must be"},
    };
    // A name is 1 to 32 characters. Letters, digits and hyphens after the first character pass,
    // while '_', '/', '.', DEL and a leading hyphen are refused. Each field may come once. Rate 0,
    // mode 5, a negative kind, type 5, an empty or ninth types entry and values 0 are refused. 4
    // types of 20 values need 400 characters plus 79 separators, 479, which is over 255.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        Introduction intro;
        std::string error;
        // Each line is refused with the reason part in its error, and the line is traced on
        // failure.
        EXPECT_FALSE(ParseIntroduction(c.line, intro, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(MeterProtocol, IntroductionsAtTheEdgesAreAccepted)
{
    const std::string base = "HELLO LDF/1 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5 ";
    // The edges accepted are a name starting with a digit, ending in a hyphen or holding two
    // hyphens in a row, plus the earliest date and the one just before the latest refused.
    for (const std::string fields : {"name=9-a date=9999-12-30", "name=a- date=0001-01-01", "name=A--b"})
    {
        Introduction intro;
        std::string error;
        EXPECT_TRUE(ParseIntroduction(base + fields, intro, error)) << fields << ": " << error;
    }
}

// A blank inside a value makes its rest a word of its own; after "secret="
// that rest is part of the secret. No reason repeats what the client wrote in
// a value.
TEST(MeterProtocol, RefusedIntroductionsDoNotEchoValues)
{
    const std::string base = "HELLO LDF/1 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5 ";
    const struct
    {
        std::string line;
        std::string hidden;
    } cases[] = {
        {base + "name=a secret=open sesame", "sesame"},
        {base + "name=a secret=open sesame=now", "sesame"},
        {base + "name=a secret=open name=x", "name"},
        {base + "secret=open values=3 name=a", "values"},
        {"HELLO LDF/1 secret=hunter2 kind=2 rate=48000 mode=4 step=0 types=0,4 values=5 name=Studio_1", "Studio_1"},
        {base + "name=Studio one", "one"},
        {base + "name=Stu/dio", "Stu/dio"},
        {base + "name=a kind=two", "two"},
        {base + "name=a date=2010-02-30", "2010-02-30"},
    };
    // Each line is refused with a nonempty error that lacks the hidden text. The empty check keeps
    // a blank error from passing the find trivially.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        Introduction intro;
        std::string error;
        EXPECT_FALSE(ParseIntroduction(c.line, intro, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find(c.hidden), std::string::npos) << error;
    }
}

TEST(MeterProtocol, Records)
{
    Introduction intro;
    std::string error;
    ASSERT_TRUE(ParseIntroduction("HELLO LDF/1 name=a kind=2 rate=48000 mode=2 step=0 types=0,3 values=1",
                                  intro, error));
    ASSERT_EQ(intro.RecordSize(), 10); // 5 + 4 + 1

    MeterRecord record;
    // The values part may hold RecordSize characters: '-1.5;-23' is 8 of 10.
    ASSERT_TRUE(ParseRecord("23:59:59.999 -1.5;-23", intro, record, error)) << error;
    EXPECT_EQ(record.time.hour, 23);
    EXPECT_EQ(record.time.minute, 59);
    EXPECT_EQ(record.time.second, 59);
    EXPECT_EQ(record.time.millisecond, 999);
    EXPECT_EQ(record.values, "-1.5;-23");
    // FormatRecord joins the time and the values with one blank and ends them with a newline.
    EXPECT_EQ(FormatRecord(record.time, record.values), "23:59:59.999 -1.5;-23\n");

    // Each time field has two digits, with hours 00 to 23 and minutes 00 to 59, plus milliseconds.
    // The count is checked before the width. A value is a plain decimal with no exponent, nan,
    // blank, doubled sign or lone point. '-1.00;-2.00' and '-12.25;-2.5' are each 11 characters,
    // one over 10.
    const struct
    {
        std::string line;
        std::string reason;
    } bad[] = {
        {"24:00:00.000 -1.0;-2.0", "HH:MM:SS.mmm"},
        {"08:60:00.000 -1.0;-2.0", "HH:MM:SS.mmm"},
        {"8:00:00.000 -1.0;-2.0", "HH:MM:SS.mmm"},
        {"08:00:00 -1.0;-2.0", "HH:MM:SS.mmm"},
        {"08:00:00.000", "HH:MM:SS.mmm"},
        {"08:00:00.000 -1.0", "1 values in the record, expected 2"},
        {"08:00:00.000 -1.00;-2.00", "longer than the record size"},
        {"08:00:00.000 1;2;3", "3 values in the record, expected 2"},
        {"08:00:00.000 -1.0;nan", "value 2 is not a number"},
        {"08:00:00.000 -1.0;", "value 2 is not a number"},
        {"08:00:00.000 1e5;-2", "value 1 is not a number"},
        {"08:00:00.000  -1.0;-2", "value 1 is not a number"},
        {"08:00:00.000 -1.0;-2.0   ", "value 2 is not a number"},
        // The count is named even when the text is too long as well.
        {"08:00:00.000 -10.0;-20.0;-30.0", "3 values in the record, expected 2"},
        {"08:00:00.000 -10.0", "1 values in the record, expected 2"},
        {"08:00:00.000 +-1;2", "value 1 is not a number"},
        {"08:00:00.000 .;2", "value 1 is not a number"},
        // In range, but wider than its place.
        {"08:00:00.000 -12.25;-2.5", "longer than the record size"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.line);
        EXPECT_FALSE(ParseRecord(c.line, intro, record, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Values beyond what a log file holds are recorded at its ends, before the
// width is checked: a meter writing "%.1f" is never dropped for its levels.
TEST(MeterProtocol, ValuesAreClampedToTheLogRange)
{
    Introduction intro;
    std::string error;
    ASSERT_TRUE(ParseIntroduction("HELLO LDF/1 name=a kind=2 rate=48000 mode=2 step=0 types=0,4 values=1",
                                  intro, error));
    // RecordSize is 11 here, so '-99.95;-99.9', at 12 characters, is accepted only because
    // clamping to '-99.9;-99.9' (11) comes first.
    ASSERT_EQ(intro.RecordSize(), 11);
    const struct
    {
        std::string values;
        std::string stored;
    } cases[] = {
        {"-100.0;-23", "-99.9;-23"},
        {"-200;-70.0", "-99.9;-70.0"},
        {"100.0;99.9", "99.9;99.9"},
        {"+123.4;-99.9", "99.9;-99.9"},
        {"-99.95;-99.9", "-99.9;-99.9"},
        {"-" + std::string(400, '9') + ";" + std::string(300, '9') + ".5", "-99.9;99.9"},
        {"-00000100;0", "-99.9;0"},
        // The grammar in full: a sign, and digits on one side of the point.
        {"+3;.5", "+3;.5"},
        {"5.;-.5", "5.;-.5"},
    };
    // Out-of-range values, even 400 digits long or padded with zeros, become -99.9 or 99.9, with
    // no sign kept on the positive end. In-range values such as '+3' and '-23' are stored as
    // written.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.values);
        MeterRecord record;
        ASSERT_TRUE(ParseRecord("12:00:00.000 " + c.values, intro, record, error)) << error;
        EXPECT_EQ(record.values, c.stored);
    }
}

TEST(MeterProtocol, Answers)
{
    bool accepted = false;
    // reason starts as 'x' so that the check below shows an accept answer clears it.
    std::string reason = "x";
    EXPECT_EQ(AcceptLine(1), "OK LDF/1\n");
    ASSERT_TRUE(ParseAnswer(AcceptLine(2), accepted, reason));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(reason, "");
    ASSERT_TRUE(ParseAnswer(RefuseLine("server full"), accepted, reason));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(reason, "server full");
    // A line that is neither answer fails to parse.
    EXPECT_FALSE(ParseAnswer("HELLO\n", accepted, reason));

    // LDF/2's lines.
    unsigned long long n = 0;
    ASSERT_TRUE(ParseAck("ACK 1234", n));
    EXPECT_EQ(n, 1234u);
    EXPECT_EQ(AckLine(7), "ACK 7\n");
    // ACK takes exactly one unsigned decimal count. The 19-digit count is refused even though it
    // would fit in unsigned long long.
    for (const char* bad : {"ACK", "ACK -1", "ACK 1 2", "ACK x", "ACK 1234567890123456789", "OK LDF/2"})
        EXPECT_FALSE(ParseAck(bad, n)) << bad;
    std::string key, challenge, proof;
    // The challenge line holds two words after AUTH, the key and the challenge, and one word is
    // refused. A proof is exactly one word.
    ASSERT_TRUE(ParseChallenge("AUTH $argon2id$v=19$m=8192,t=2,p=1$c2FsdA 00ff", key, challenge));
    EXPECT_EQ(key, "$argon2id$v=19$m=8192,t=2,p=1$c2FsdA");
    EXPECT_EQ(challenge, "00ff");
    EXPECT_FALSE(ParseChallenge("AUTH 00ff", key, challenge));
    ASSERT_TRUE(ParseProof("AUTH abcd", proof));
    EXPECT_EQ(proof, "abcd");
    EXPECT_FALSE(ParseProof("AUTH a b", proof));
}

TEST(MeterProtocol, SecondVersion)
{
    Introduction intro;
    std::string error;
    // resend is accepted only from LDF/2 on, and it comes back in the formatted line.
    ASSERT_TRUE(ParseIntroduction("HELLO LDF/2 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=17",
                                  intro, error))
        << error;
    EXPECT_EQ(intro.version, 2);
    EXPECT_EQ(intro.resend, 17);
    EXPECT_EQ(FormatIntroduction(intro),
              "HELLO LDF/2 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=17\n");
    // Parsing GOOD into the same intro leaves resend at 0, so the earlier resend does not survive.
    ASSERT_TRUE(ParseIntroduction(GOOD, intro, error));
    EXPECT_EQ(intro.version, 1);
    EXPECT_EQ(intro.resend, 0);

    const struct
    {
        const char* line;
        const char* reason;
    } refused[] = {
        // The secret never travels in LDF/2, and its value is not echoed.
        {"HELLO LDF/2 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 secret=hunter2", "no secret in clear"},
        {"HELLO LDF/1 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=3", "unknown field 'resend'"},
        {"HELLO LDF/2 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=-1", "resend must be"},
        {"HELLO LDF/4 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10",
         "unsupported protocol version; this server speaks LDF/1, LDF/2 and LDF/3"},
    };
    // Every refusal is checked for its reason part, and none of the errors may contain the secret
    // value of the first case.
    for (const auto& c : refused)
    {
        EXPECT_FALSE(ParseIntroduction(c.line, intro, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
}

// FaultLineTest has the FAULT lines and input= cases.
TEST(MeterProtocol, ThirdVersionIsTheSecondWithTheInputNamed)
{
    Introduction intro;
    std::string error;
    // LDF/3 takes resend and input together and formats them in that order after the LDF/2 fields.
    ASSERT_TRUE(ParseIntroduction(
        "HELLO LDF/3 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=2 input=alsa:hw:1,0", intro,
        error))
        << error;
    EXPECT_EQ(intro.resend, 2);
    EXPECT_EQ(FormatIntroduction(intro),
              "HELLO LDF/3 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 resend=2 input=alsa:hw:1,0\n");
    // A secret never travels in LDF/3 either, and is not echoed.
    EXPECT_FALSE(ParseIntroduction(
        "HELLO LDF/3 name=a kind=2 rate=48000 mode=4 step=3 types=4 values=10 secret=hunter2", intro, error));
    // The reason names LDF/3 itself.
    EXPECT_NE(error.find("no secret in clear with LDF/3"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

} // namespace
