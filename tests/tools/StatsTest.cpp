// ldftool stats against figures computed by hand on small files written with
// the project's writer.

#include "LdfTool.h"
#include "MiniJson.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "core/Compliance.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

namespace
{

using namespace logtest;

// Every test reaches the subcommand through this call. The run it returns carries the exit status
// and the captured standard output and error text that the cases compare.
ToolRun Stats(std::vector<std::string> args)
{
    return RunTool("stats", std::move(args));
}

// Joins n copies of level with semicolons and no separator at either end. Repeat("-20.0", 3) gives
// "-20.0;-20.0;-20.0", and an n of zero gives an empty string.
wxString Repeat(const char* level, int n)
{
    wxString text;
    for (int i = 0; i < n; ++i)
        text << (i ? ";" : "") << level;
    return text;
}

// Studio1 at 10:00:01 to 10:00:04, five values per type every 200 ms:
// loudness -20 in the first record, -30 in the others; PEAK at most -3.2
// (10:00:02), QPPM at most -8.0.
wxString WriteSubValueFile(const TempDir& dir)
{
    const wxString path = dir.File("Studio1_2010-03-01_10-00-00.ldf");
    LogLayout layout;
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 10, 0, 0);
    // Five values per type and three types make fifteen values per record string, five per type in
    // the order of layout.types. The figures in the comment above are read off that way.
    layout.valuesPerType = 5;
    layout.types = {0, 2, 4};
    // The last record's ten values of -20 lie below every earlier peak and QPPM value. It
    // therefore changes no maximum and only adds five loudness values of -30.
    WriteLogFile(path, layout,
                 {{At(10, 0, 1), "-10.0;-9.5;-12.0;-11.0;-10.5;-15.0;-14.0;-14.5;-16.0;-15.5;" + Repeat("-20.0", 5)},
                  {At(10, 0, 2), "-8.0;-3.2;-7.5;-9.0;-6.0;-13.0;-12.0;-8.0;-9.0;-10.0;" + Repeat("-30.0", 5)},
                  {At(10, 0, 3), "-6.0;-5.0;-4.0;-7.0;-6.5;-11.0;-10.5;-12.0;-13.0;-14.0;" + Repeat("-30.0", 5)},
                  {At(10, 0, 4), Repeat("-20.0", 10) + ";" + Repeat("-30.0", 5)}});
    return path;
}

// Studio1 again from 12:00:00, one value per type every second.
wxString WritePlainFile(const TempDir& dir)
{
    const wxString path = dir.File("Studio1_2010-03-01_12-00-00.ldf");
    LogLayout layout;
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 12, 0, 0);
    // Here each record string holds three values, one per type. The records at 12:00:00 and
    // 12:00:01 give the maxima -5.0 and -9.0 and the loudness points -20 and -30 that the range
    // test expects.
    layout.logMode = 2;
    layout.step = 1;
    layout.types = {0, 2, 4};
    WriteLogFile(path, layout, {{At(12, 0, 0), "-6.0;-9.0;-20.0"}, {At(12, 0, 1), "-5.0;-99.0;-30.0"}});
    return path;
}

// The members of the one-line object, in order: name and raw value text.
std::vector<std::pair<std::string, std::string>> JsonMembers(const std::string& line)
{
    std::vector<std::pair<std::string, std::string>> members;
    // Matches a quoted word name, a colon and a space, then a quoted string, null or a number. A
    // value that is a nested object or array does not match, but the plain members inside a nested
    // object do.
    const std::regex member(R"re("(\w+)": ("[^"]*"|null|-?[0-9.e+-]+))re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), member); it != std::sregex_iterator(); ++it)
        members.push_back({(*it)[1], (*it)[2]});
    return members;
}

double DbOfPower(double power)
{
    // Turns a mean power back into decibels: 0.01 gives -20 and 0.001 gives -30. The expected
    // loudness figures below are therefore means of 10^(L/10) over the values.
    return 10.0 * std::log10(power);
}

} // namespace

TEST(LdfToolStats, JsonFiguresOfTheRange)
{
    TempDir dir;
    const std::string sub = WriteSubValueFile(dir).utf8_string();
    const std::string plain = WritePlainFile(dir).utf8_string();
    // Momentary: 5 x -20 and 15 x -30; the gate at -34.9 keeps all. Short-term
    // over the two full windows: -24.0 and -30.0.
    const double wholeDay = DbOfPower((5 * 0.01 + 15 * 0.001) / 20);
    // The plain file's two loudness points, -20 and -30, averaged as powers: 10 log10(0.0055) ≈
    // -22.6.
    const double plainPoints = DbOfPower((0.01 + 0.001) / 2);
    const double nan = NAN;

    // Each case gives the arguments, the start, end and length strings expected (nullptr where the
    // member must be null), and the five figures in the order of the keys below.
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        const char* times[3];
        double tp, qppm, ungated, integrated, lra; // NAN: null
    } cases[] = {
        {"whole day", {sub, "--json"}, {"00:00:00", "24:00:00", "24:00:00"},
         -3.2, -8.0, wholeDay, wholeDay, 6.0},
        // Sub-values from 10:00:02.000 to 10:00:03.000 inclusive: six of -30.
        // Points after 10:00:02 up to 10:00:03: only the third record.
        {"part of the file", {sub, "--from", "10:00:02", "--to", "10:00:03", "--json"},
         {"10:00:02", "10:00:03", "00:00:01"}, -4.0, -10.5, -30.0, -30.0, nan},
        // Sorted by name the plain file is last: the ungated loudness comes
        // from the points; no sub-value lies in the range.
        {"plain file last", {plain, sub, "--json", "--from", "11:00:00", "--to", "24:00:00"},
         {"11:00:00", "24:00:00", "13:00:00"}, -5.0, -9.0, plainPoints, nan, nan},
        {"no range", {sub, "--from", "10:00:00", "--to", "10:00:00", "--json"},
         {nullptr, nullptr, nullptr}, nan, nan, nan, nan, nan},
    };
    // The members must come in exactly this order, because the loop checks each position, not mere
    // presence.
    const char* const keys[] = {"start", "end", "length", "tp_max", "qppm_max", "ungated", "integrated", "lra"};
    // In "part of the file" the third record alone gives the maxima -4.0 and -10.5. Its six
    // sub-values are fewer than the fifteen of a short-term window, and the LRA is expected null.
    // In "no range" a zero-length range leaves every member null, yet the exit status is still 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToolRun r = Stats(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole result is one line holding one object, which lets JsonMembers scan it with a
        // single regex.
        ASSERT_EQ(r.out.front(), '{');
        ASSERT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        const auto members = JsonMembers(r.out);
        // Without --profile exactly eight flat members are written. An extra one would shift the
        // positions checked below.
        ASSERT_EQ(members.size(), 8u) << r.out;
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_EQ(members[i].first, keys[i]);
            if (i < 3)
            {
                // Times are compared as raw text, quotes included, so the exact form of the tool's
                // clock strings is under test.
                EXPECT_EQ(members[i].second, c.times[i] ? std::string("\"") + c.times[i] + "\"" : "null");
                continue;
            }
            // Indexing by i - 3 lines the five figures up with keys three to seven.
            const double expected[] = {c.tp, c.qppm, c.ungated, c.integrated, c.lra};
            // NAN never compares equal, so here it stands for the literal null instead of a
            // number.
            if (std::isnan(expected[i - 3]))
                EXPECT_EQ(members[i].second, "null") << keys[i];
            else
                EXPECT_NEAR(std::strtod(members[i].second.c_str(), nullptr), expected[i - 3], 1e-4) << keys[i];
        }
    }
}

// Times as the viewer shows and exports them, with the half second where the
// range has one.
TEST(LdfToolStats, TimesOnAHalfSecond)
{
    TempDir dir;
    const std::string sub = WriteSubValueFile(dir).utf8_string();
    // Fractions of .5 and .0 written with one to three digits are accepted here. Output prints a
    // half as ".5" and drops a zero fraction: 10:00:03.50 becomes 10:00:03.5, and the length 3.5 -
    // 1.5 = 2 s becomes 00:00:02.
    const struct
    {
        const char *from, *to;
        const char* times[3];
    } cases[] = {
        {"10:00:01.5", "10:00:03", {"10:00:01.5", "10:00:03", "00:00:01.5"}},
        {"10:00:01.500", "10:00:03.50", {"10:00:01.5", "10:00:03.5", "00:00:02"}},
        {"10:00:01.0", "10:00:03.000", {"10:00:01", "10:00:03", "00:00:02"}},
        {"00:00:00.5", "24:00:00", {"00:00:00.5", "24:00:00", "23:59:59.5"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + " " + c.to);
        const ToolRun r = Stats({sub, "--from", c.from, "--to", c.to, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto members = JsonMembers(r.out);
        // This guards the indexing of the first three members; the figures after them are not
        // checked here.
        ASSERT_GE(members.size(), 3u) << r.out;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(members[std::size_t(i)].second, std::string("\"") + c.times[i] + "\"");
        // The same range in text mode must print the three times as consecutive lines. The leading
        // newline requires that Start is not the first line, since it follows the figure lines.
        const ToolRun plain = Stats({sub, "--from", c.from, "--to", c.to});
        EXPECT_NE(plain.out.find(std::string("\nStart: ") + c.times[0] + "\nEnd: " + c.times[1] + "\nLength: " +
                                 c.times[2] + "\n"),
                  std::string::npos)
            << plain.out;
    }
}

TEST(LdfToolStats, PlainLinesAsTheDisplayShowsThem)
{
    TempDir dir;
    const ToolRun r = Stats({WriteSubValueFile(dir).utf8_string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Figures print with one decimal. With no --from or --to the range is the whole day, 00:00:00
    // to 24:00:00, and its loudness matches the whole-day figure of the JSON test.
    EXPECT_EQ(r.out, "TP max: -3.2 dBTP\n"
                     "QPPM max: -8.0 dBFS\n"
                     "ITU (no gate): -24.9 LUFS\n"
                     "EBU-I: -1.9 LU\n"
                     "LRA: 6.0 LU\n"
                     "Start: 00:00:00\n"
                     "End: 24:00:00\n"
                     "Length: 24:00:00\n");

    // A file without QPPM and ITU loudness: the display has no such items, but
    // an IRT item with the loudness of the plotted points.
    const wxString radio = dir.File("Radio2_2010-03-01_05-30-00.ldf");
    LogLayout layout;
    layout.logMode = 2;
    // The record's third value, -23, is what the IRT line prints as -23.0 dB. Missing items print
    // as --- and keep their units.
    layout.types = {0, 1, 3};
    WriteLogFile(radio, layout, {{At(5, 30, 0), "-6.5;-20.0;-23"}});
    // Only --to is given, so the start falls back to 00:00:00 and the length equals the end.
    const ToolRun plain = Stats({radio.utf8_string(), "--to", "06:00:00"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "TP max: -6.5 dBTP\n"
                         "QPPM max: --- dBFS\n"
                         "ITU (no gate): --- LUFS\n"
                         "EBU-I: --- LU\n"
                         "LRA: --- LU\n"
                         "IRT: -23.0 dB\n"
                         "Start: 00:00:00\n"
                         "End: 06:00:00\n"
                         "Length: 06:00:00\n");
}

TEST(LdfToolStats, FailuresAndTheirExitStatuses)
{
    TempDir dir;
    const std::string sub = WriteSubValueFile(dir).utf8_string();
    // Both files are written with no records. The error they draw is about the client and day in
    // their names, and it comes in either argument order.
    const wxString otherDay = dir.File("Studio1_2010-03-02_10-00-00.ldf");
    const wxString otherClient = dir.File("Studio2_2010-03-01_10-00-00.ldf");
    WriteLogFile(otherDay, LogLayout(), {});
    WriteLogFile(otherClient, LogLayout(), {});
    const wxString text = dir.File("Studio1_2010-03-01_11-00-00.ldf");
    // A file named like a log but holding plain text exits with status 2. A missing file exits
    // with status 1.
    WriteBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'l', 'o', 'g'});

    // Argument errors exit 64. The time cases bound the accepted form: two-digit hours, minutes
    // below 60, and 24:00:00 only as an end and never with a fraction. A fraction must have one to
    // three digits after a dot, and .3 is rejected.
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{sub, otherDay.utf8_string()}, 64, "not the same client and day"},
        {{otherClient.utf8_string(), sub}, 64, "not the same client and day"},
        {{sub, dir.File("Studio1_2010-03-01_23-00-00.ldf").utf8_string()}, 1, "cannot open file"},
        {{sub, text.utf8_string()}, 2, "not a loudness log file"},
        {{}, 64, "usage"},
        {{sub, "--from", "24:00:00"}, 64, "invalid time"},
        {{sub, "--to", "24:00:01"}, 64, "invalid time"},
        {{sub, "--to", "7:00:00"}, 64, "invalid time"},
        {{sub, "--from", "12:60:00"}, 64, "invalid time"},
        {{sub, "--from", "10:00:02.3"}, 64, "invalid time"},
        {{sub, "--from", "10:00:02."}, 64, "invalid time"},
        {{sub, "--from", "10:00:02.5000"}, 64, "invalid time"},
        {{sub, "--from", "10:00:02,5"}, 64, "invalid time"},
        {{sub, "--to", "24:00:00.5"}, 64, "invalid time"},
        {{sub, "--from"}, 64, "usage"},
        {{sub, "--from", "12:00:00", "--to", "11:00:00"}, 64, "starts after it ends"},
        {{sub, "--lufs"}, 64, "usage"},
    };
    // Each case becomes its argument line in the trace, so a failing case names itself.
    for (const auto& c : cases)
    {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const ToolRun r = Stats(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // No failure may write anything to standard output.
        EXPECT_EQ(r.out, "");
    }

    // Help exits 0 and writes to standard output. The top-level help lists the subcommand indented
    // by two spaces.
    const ToolRun help = Stats({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ldftool stats FILE..."), std::string::npos);
    std::ostringstream out, err;
    EXPECT_EQ(RunLdfTool({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("  stats FILE..."), std::string::npos);
}

namespace
{

// Studio1 from 10:00:01, six sub-value records a second apart: PEAK and
// LOUDNESS, five values each; every loudness value `loudness` except the
// third value of the third record, `spike`.
wxString WriteProgramme(const TempDir& dir, double loudness, const std::vector<double>& peaks,
                        double spike)
{
    const wxString path = dir.File("Studio1_2010-03-01_10-00-00.ldf");
    LogLayout layout;
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 10, 0, 0);
    layout.valuesPerType = 5;
    // Two types of five values each make ten values per record: five copies of the record's peak,
    // then five loudness values.
    layout.types = {0, 4};
    LogRecords records;
    // peaks must hold at least six values, one per record, since it is indexed by r without a
    // check.
    for (int r = 0; r < 6; ++r)
    {
        wxString text = Repeat(wxString::Format("%.1f", peaks[std::size_t(r)]).c_str(), 5);
        for (int k = 0; k < 5; ++k)
            text << ";" << wxString::Format("%.1f", r == 2 && k == 2 ? spike : loudness);
        records.push_back({At(10, 0, 1 + r), text});
    }
    WriteLogFile(path, layout, records);
    return path;
}

// Returns the first member of that name anywhere in the line, nested ones included. Otherwise it
// returns "absent", so a missing member fails the comparison instead of matching an empty value.
std::string Member(const std::string& line, const std::string& key)
{
    for (const auto& [name, value] : JsonMembers(line))
        if (name == key)
            return value;
    return "absent";
}

} // namespace

TEST(LdfToolStats, ProfileVerdictsAndExitStatus)
{
    // quiet keeps every peak at -3.0. overs puts -0.5 in records 2, 3 and 5, giving the two runs
    // and three seconds that the second case expects.
    const std::vector<double> quiet(6, -3.0);
    const std::vector<double> overs = {-3.0, -0.5, -0.5, -3.0, -0.5, -3.0};
    // Status 0 goes with a pass and 3 with out of tolerance. The verdict and over count are
    // compared as raw text, the three second counts as numbers.
    const struct
    {
        const char* name;
        double loudness;
        std::vector<double> peaks;
        const char* profile;
        int status;
        const char* verdict;
        int overCount;
        double overSeconds, above, below;
        const char* reason; // part of the reasons, or "" for none
    } cases[] = {
        {"within", -23.0, quiet, "ebu-r128", 0, "pass", 0, 0, 0, 0, ""},
        // Two runs of overs: records 2-3 and record 5, a second each.
        {"true-peak overs", -23.0, overs, "EBU R128", 3, "out of tolerance", 2, 3.0, 0, 0, "True peak -0.5 dBTP"},
        {"too loud", -20.0, quiet, "ebu-r128", 3, "out of tolerance", 0, 0, 6.0, 0, "above the target"},
        // The band's edge belongs to the band.
        {"at the lower edge", -26.0, quiet, "atsc-a85", 0, "pass", 0, 0, 0, 0, ""},
        {"too quiet", -26.5, quiet, "atsc-a85", 3, "out of tolerance", 0, 0, 0, 6.0, "below the target"},
        // A broadcast level is far below a streaming target.
        {"streaming", -23.0, quiet, "streaming-14", 3, "out of tolerance", 0, 0, 0, 6.0, "9.0 LU below"},
    };
    // In the streaming case the integrated -23 is reported 9.0 LU below the target, which puts
    // that target at -14; all six seconds count as below tolerance.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = WriteProgramme(dir, c.loudness, c.peaks, c.loudness).utf8_string();
        // The profile is passed as the case's text, a key or the name "EBU R128". Both are
        // accepted, and the JSON must name the key that FindProfile gives for the same text.
        const ToolRun r = Stats({file, "--json", "--profile", c.profile});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Member(r.out, "verdict"), std::string("\"") + c.verdict + "\"");
        EXPECT_EQ(Member(r.out, "overs"), std::to_string(c.overCount));
        EXPECT_NEAR(std::strtod(Member(r.out, "overs_seconds").c_str(), nullptr), c.overSeconds, 1e-9);
        EXPECT_NEAR(std::strtod(Member(r.out, "seconds_above_tolerance").c_str(), nullptr), c.above, 1e-9);
        EXPECT_NEAR(std::strtod(Member(r.out, "seconds_below_tolerance").c_str(), nullptr), c.below, 1e-9);
        // The reasons array is always written. When it is empty it must close the object, so it is
        // the last member.
        const std::size_t reasons = r.out.find("\"reasons\": [");
        ASSERT_NE(reasons, std::string::npos) << r.out;
        if (*c.reason)
            EXPECT_NE(r.out.find(c.reason, reasons), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("\"reasons\": []}"), reasons) << r.out;
        // The profile as the object export and report write.
        const minijson::Value v = minijson::Parse(r.out);
        EXPECT_EQ(v["profile"]["key"].text, FindProfile(c.profile)->key);
        EXPECT_DOUBLE_EQ(v["profile"]["tolerance"].number, FindProfile(c.profile)->tolerance);
        // The figures stats printed before stay as they were.
        EXPECT_EQ(JsonMembers(r.out)[0].first, "start");
        EXPECT_EQ(JsonMembers(r.out)[7].first, "lra");
    }
}

TEST(LdfToolStats, MomentaryAndShortTermMaximaAgainstTheShortFormLimit)
{
    TempDir dir;
    // The third record's third loudness value is -6, every other loudness value is -23 and every
    // peak stays -3.0. Only loudness can therefore fail the short-form profile.
    const std::string file = WriteProgramme(dir, -23.0, std::vector<double>(6, -3.0), -6.0).utf8_string();
    // Every short-term window from the third record on holds the spike and
    // fourteen values of -23.
    const double shortTerm = DbOfPower((14 * std::pow(10.0, -2.3) + std::pow(10.0, -0.6)) / 15);
    const ToolRun json = Stats({file, "--json", "--profile", "ebu-r128-s1"});
    EXPECT_EQ(json.status, 3);
    // The momentary maximum equals the spike and is written in JSON without decimals.
    EXPECT_EQ(Member(json.out, "max_momentary"), "-6");
    EXPECT_NEAR(std::strtod(Member(json.out, "max_short_term").c_str(), nullptr), shortTerm, 1e-3);
    EXPECT_NE(json.out.find("Short-term loudness reaches -16.7 LUFS"), std::string::npos) << json.out;

    // Without a verdict to give, "none" adds just the maxima; the exit status
    // does not change.
    const ToolRun none = Stats({file, "--profile", "none"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("\nMax momentary: -6.0 LUFS\nMax short-term: -16.7 LUFS\n"), std::string::npos)
        << none.out;
    // With the none profile the text has no verdict line at all.
    EXPECT_EQ(none.out.find("Verdict"), std::string::npos);

    const ToolRun text = Stats({file, "--profile", "ebu-r128-s1"});
    EXPECT_EQ(text.status, 3);
    const std::size_t tail = text.out.find("Max momentary");
    ASSERT_NE(tail, std::string::npos) << text.out;
    // "Length: 24:00:00\n" is 17 characters long, so the maxima must follow the Length line
    // directly.
    EXPECT_EQ(text.out.substr(0, tail).find("Length: 24:00:00\n"), tail - 17) << text.out;
    // Integrated loudness: 29 values of -23 and one of -6 average to 10 log10(0.01322) ≈ -18.8.
    // That is 4.2 LU above -23 and outside the 0.5 LU tolerance.
    EXPECT_EQ(text.out.substr(tail),
              "Max momentary: -6.0 LUFS\n"
              "Max short-term: -16.7 LUFS\n"
              "Profile: EBU R128 s1 short-form\n"
              "TP overs: 0, 0.0 s\n"
              // The short-term curve's points of records 3 to 5.
              "Above tolerance: 3.0 s\n"
              "Below tolerance: 0.0 s\n"
              "Verdict: out of tolerance\n"
              "  Integrated loudness -18.8 LUFS is 4.2 LU above the target of -23.0 LUFS (tolerance 0.5 LU).\n"
              "  Short-term loudness reaches -16.7 LUFS, above the limit of -18.0 LUFS.\n");
}

TEST(LdfToolStats, ProfileWithoutLoudnessOrUnknown)
{
    TempDir dir;
    // A plain file has no sub-values: no integrated loudness, no verdict,
    // and that is not a failure.
    const std::string plain = WritePlainFile(dir).utf8_string();
    // The plain file's points carry no sub-values, so the profile has nothing to judge. The
    // verdict says so and the status stays 0.
    const ToolRun noData = Stats({plain, "--json", "--profile", "ebu-r128"});
    EXPECT_EQ(noData.status, 0) << noData.err;
    EXPECT_EQ(Member(noData.out, "verdict"), "\"no verdict\"");

    const ToolRun unknown = Stats({plain, "--profile", "r128"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(unknown.out, "");
    // An unknown profile is reported in a single error line, which also names each known key after
    // a space.
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;
    EXPECT_NE(unknown.err.find("unknown profile 'r128'"), std::string::npos);
    // Every key the table knows is named there and in the help texts.
    const ToolRun help = Stats({"--help"});
    std::ostringstream reportHelp, ignored;
    RunLdfTool({"report", "--help"}, reportHelp, ignored);
    // Each profile in the table must appear in that error line, in the stats help and in the
    // report help.
    for (const LoudnessProfile& p : LoudnessProfiles())
    {
        SCOPED_TRACE(p.key);
        EXPECT_NE(unknown.err.find(std::string(" ") + p.key), std::string::npos);
        EXPECT_NE(help.out.find(p.key), std::string::npos);
        EXPECT_NE(reportHelp.str().find(p.key), std::string::npos);
    }
    // --profile with no value is an argument error.
    EXPECT_EQ(Stats({plain, "--profile"}).status, 64);
}

TEST(LdfToolStats, BandTimesWithoutLoudnessCurveShowNoValue)
{
    TempDir dir;
    // IRT loudness only, far above the band: no ITU loudness curve to time.
    const wxString radio = dir.File("Radio2_2010-03-01_05-30-00.ldf");
    LogLayout layout;
    layout.logMode = 2;
    layout.types = {0, 3};
    WriteLogFile(radio, layout, {{At(5, 30, 0), "-6.5;-10.0"}, {At(5, 30, 1), "-6.0;-10.0"}});
    // Both band times come out null in JSON and --- in text. "No verdict" leaves the exit status
    // at 0.
    const ToolRun json = Stats({radio.utf8_string(), "--json", "--profile", "ebu-r128"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Member(json.out, "seconds_above_tolerance"), "null") << json.out;
    EXPECT_EQ(Member(json.out, "seconds_below_tolerance"), "null") << json.out;
    EXPECT_EQ(Member(json.out, "verdict"), "\"no verdict\"");

    const ToolRun text = Stats({radio.utf8_string(), "--profile", "ebu-r128"});
    EXPECT_NE(text.out.find("Above tolerance: ---\nBelow tolerance: ---\n"), std::string::npos) << text.out;

    // With the ITU curve the same times are numbers, 0 s included.
    const std::string programme = WriteProgramme(dir, -23.0, std::vector<double>(6, -3.0), -23.0).utf8_string();
    // A constant -23 programme has an ITU curve, so the times are measured and are zero: "0" in
    // JSON and "0.0 s" in text.
    EXPECT_EQ(Member(Stats({programme, "--json", "--profile", "ebu-r128"}).out, "seconds_below_tolerance"), "0");
    EXPECT_NE(Stats({programme, "--profile", "ebu-r128"}).out.find("Above tolerance: 0.0 s\nBelow tolerance: 0.0 s\n"),
              std::string::npos);
}
