// LDF/2 without the network: what the server acknowledges is exactly what it
// has written, an acknowledgement comes before every end it can say, and a
// record a meter sends again after a reconnect is in the files once.

#include "RecorderFixtures.h"
#include "TestFiles.h"
#include "logfile/ClientLog.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

namespace
{

using namespace rectest;

Introduction Intro2(int resend = 0, const std::string& date = "2010-03-01")
{
    Introduction intro = StudioIntro("Studio1", date);
    intro.version = 2;
    intro.resend = resend;
    return intro;
}

std::string Records(int from, int to, int hour = 8)
{
    std::string bytes;
    for (int i = from; i < to; ++i)
        bytes += FormatRecord(Time(hour, 30 + i / 60, i % 60), Values(i));
    return bytes;
}

// The records of every log file in `dir`, file by file in name order.
std::vector<std::vector<std::string>> FileRecords(const TempDir& dir)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir.Path(), &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    std::vector<std::vector<std::string>> all;
    for (const wxString& f : files)
    {
        all.emplace_back();
        for (const auto& [time, text] : ReadLog(f).records)
            all.back().push_back(text);
    }
    return all;
}

struct Conversation
{
    std::string out;
    unsigned long long written = 0;
};

Conversation Talk(FakeHost& host, const std::string& bytes, const std::function<void(MeterSession&)>& then = {})
{
    Conversation c;
    MeterSession session(host, "127.0.0.1:1");
    session.Feed(bytes);
    if (then)
        then(session);
    c.out = session.TakeOutput();
    c.written = session.RecordsWritten();
    return c;
}

TEST(AcknowledgedSession, AcknowledgementsCountWhatIsWrittenAndComeBeforeEveryEnd)
{
    const std::string hello2 = FormatIntroduction(Intro2());
    const std::string bad = "08:59:00.000 -1.0\n"; // too few values
    const struct
    {
        const char* what;
        std::string bytes;
        std::function<void(MeterSession&)> then;
        std::string out;
        unsigned long long written;
    } cases[] = {
        {"every 50 records, and all before the answer to BYE", hello2 + Records(0, 120) + BYE_LINE, {},
         "OK LDF/2\nACK 50\nACK 100\nACK 120\nBYE\n", 120},
        {"a refused record is not counted", hello2 + Records(0, 3) + bad + Records(3, 5), {},
         "OK LDF/2\nACK 3\nERR 1 values in the record, expected 10\n", 3},
        {"before the server's own end", hello2 + Records(0, 7), [](MeterSession& s) { s.End("the server is stopping"); },
         "OK LDF/2\nACK 7\nERR the server is stopping\n", 7},
        {"the batch's timer asks", hello2 + Records(0, 7), [](MeterSession& s) { s.Acknowledge(); s.Acknowledge(); },
         "OK LDF/2\nACK 7\n", 7},
        {"nothing to acknowledge", hello2 + BYE_LINE, {}, "OK LDF/2\nBYE\n", 0},
        {"LDF/1 hears none of it", FormatIntroduction(StudioIntro()) + Records(0, 120) + bad, {},
         "OK LDF/1\nERR 1 values in the record, expected 10\n", 120},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakeHost host(dir.Path());
        const Conversation talk = Talk(host, c.bytes, c.then);
        EXPECT_EQ(talk.out, c.out);
        EXPECT_EQ(talk.written, c.written);
        const auto files = FileRecords(dir);
        std::size_t stored = 0;
        for (const auto& f : files)
            stored += f.size();
        EXPECT_EQ(stored, c.written);
    }
}

TEST(AcknowledgedSession, ARecordSentAgainIsInTheFilesOnce)
{
    TempDir dir;
    FakeHost host(dir.Path());
    // The first connection wrote records 0..9; the meter heard of 0..4 only.
    EXPECT_EQ(Talk(host, FormatIntroduction(Intro2()) + Records(0, 10)).written, 10u);

    // It sends 5..12 again, saying that 5..9 (and one more) went out before.
    const Conversation again = Talk(host, FormatIntroduction(Intro2(6)) + Records(5, 13) + BYE_LINE);
    EXPECT_EQ(again.out, "OK LDF/2\nACK 8\nBYE\n"); // the dropped ones are acknowledged too
    EXPECT_EQ(again.written, 3u);

    // A meter that says nothing of resending loses nothing, even records
    // with earlier times.
    const Conversation fresh = Talk(host, FormatIntroduction(Intro2()) + Records(0, 2) + BYE_LINE);
    EXPECT_EQ(fresh.written, 2u);

    std::vector<std::string> first, second, third;
    for (int i = 0; i < 10; ++i)
        first.push_back(Values(i));
    for (int i = 10; i < 13; ++i)
        second.push_back(Values(i));
    for (int i = 0; i < 2; ++i)
        third.push_back(Values(i));
    // Names sort by the first record's time: 08-30-00, 08-30-00_2, 08-30-10.
    EXPECT_EQ(FileRecords(dir), (std::vector<std::vector<std::string>>{first, third, second}));
}

TEST(AcknowledgedSession, ResendingAcrossMidnightComparesDays)
{
    TempDir dir;
    FakeHost host(dir.Path());
    const auto at = [](int h, int m, int s, int i) { return FormatRecord(Time(h, m, s), Values(i)); };
    // 23:59:58, 23:59:59 on the 1st, 00:00:00 on the 2nd.
    Talk(host, FormatIntroduction(Intro2()) + at(23, 59, 58, 0) + at(23, 59, 59, 1) + at(0, 0, 0, 2));
    // Sent again from 23:59:59: the 2nd's 00:00:00 is known, 00:00:01 is not.
    const Conversation again =
        Talk(host, FormatIntroduction(Intro2(3)) + at(23, 59, 59, 1) + at(0, 0, 0, 2) + at(0, 0, 1, 3) + BYE_LINE);
    EXPECT_EQ(again.out, "OK LDF/2\nACK 3\nBYE\n");
    EXPECT_EQ(again.written, 1u);
    wxArrayString files;
    wxDir::GetAllFiles(dir.Path(), &files, "*.ldf", wxDIR_FILES);
    files.Sort();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(wxFileName(files[2]).GetFullName(), "Studio1_2010-03-02_00-00-01.ldf");
    EXPECT_EQ(ReadLog(files[2]).count, 1);

    // The tail of the client's files of the day and the next, and no one
    // else's.
    const wxDateTime first(1, wxDateTime::Mar, 2010);
    EXPECT_EQ(LoggedTail(dir.Path(), "Studio1", first, 10).size(), 4u);
    EXPECT_EQ(LoggedTail(dir.Path(), "Studio1", first, 1).size(), 3u); // the last of each file
    EXPECT_EQ(LoggedTail(dir.Path(), "Studio1", first, 10).count(
                  RecordKey(wxDateTime(2, wxDateTime::Mar, 2010), Time(0, 0, 1), Values(3))),
              1u);
    EXPECT_TRUE(LoggedTail(dir.Path(), "Studio", first, 10).empty());
    EXPECT_TRUE(LoggedTail(dir.Path(), "Studio1", wxDateTime(3, wxDateTime::Mar, 2010), 10).empty());
}

TEST(AcknowledgedSession, OnlyRecordsTheFilesHoldAreDropped)
{
    TempDir dir;
    FakeHost host(dir.Path());
    const auto at = [](int s, const std::string& values) { return FormatRecord(Time(10, 0, s), values); };
    // 10:00:10..14 written; 10:00:00 refused, as the meter's clock stepped back.
    const Conversation one = Talk(host, FormatIntroduction(Intro2()) + at(10, Values(10)) + at(11, Values(11)) +
                                            at(12, Values(12)) + at(13, Values(13)) + at(14, Values(14)) +
                                            at(0, Values(0)));
    EXPECT_EQ(one.written, 5u);
    // Sent again: the refused record and what came after it are new to the
    // files, whatever the times of the records they hold.
    const Conversation two =
        Talk(host, FormatIntroduction(Intro2(2)) + at(0, Values(0)) + at(1, Values(1)) + at(2, Values(2)) + BYE_LINE);
    EXPECT_EQ(two.written, 3u);
    EXPECT_EQ(two.out, "OK LDF/2\nACK 3\nBYE\n");
    // A record with the time of a logged one but other values is new too.
    const Conversation three = Talk(host, FormatIntroduction(Intro2(1)) + at(14, Values(99)) + BYE_LINE);
    EXPECT_EQ(three.written, 1u);
}

} // namespace
