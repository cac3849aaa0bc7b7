// The recording server's side of the meter protocol, fed byte streams as a
// client would send them: whole, split at an offset the input chooses, and a
// byte at a time. However the bytes arrive, the answers and the records
// written must be the same.

#include "FuzzSupport.h"

#include "logfile/DataLogFile.h"
#include "protocol/MeterProtocol.h"
#include "recorder/MeterSession.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Session host for one run: it turns away a client introduced as "Refused" and admits any other.
// It counts admissions and leaves so that Run can check they pair up, and it gives each run a
// fixed clock and its own log directory.
class Host : public SessionHost
{
public:
    explicit Host(std::string dir) : m_dir(std::move(dir))
    {
        std::error_code ignored;
        // The directory is emptied first, so log files left by an earlier input are not counted by
        // the directory scan in Run; the error_code form does not throw when the directory is
        // absent.
        std::filesystem::remove_all(m_dir, ignored);
        std::filesystem::create_directories(m_dir);
    }

    bool Admit(MeterSession&, const Introduction& intro, std::string& reason) override
    {
        // One name stands for a client the server turns away.
        if (intro.name == "Refused")
        {
            reason = "refused by the host";
            return false;
        }
        ++m_admitted;
        return true;
    }
    void Leave(MeterSession&) override { ++m_left; }
    void Log(const std::string&) override {}
    // A fixed clock puts the three runs of one input on the same time, so they differ only in how
    // the bytes arrive.
    wxDateTime Now() override { return wxDateTime(15, wxDateTime::Jun, 2011, 12, 0, 0); }
    wxString LogDir() override { return wxString::FromUTF8(m_dir); }

    std::string m_dir;
    int m_admitted = 0;
    int m_left = 0;
};

struct Outcome
{
    std::string output;
    unsigned long long records = 0;
    bool finished = false;
};

// Feeds the pieces in order and collects the output after each one. It then closes the peer and
// checks the host's counters, that every answer is a whole line the client can parse, and that the
// log files hold exactly the records written.
Outcome Run(const char* name, const std::vector<std::string_view>& pieces)
{
    Host host(fuzz::TempDir() + "/" + name);
    Outcome o;
    {
        // The session lives in its own block so that it is destroyed before the host's counters
        // and the log directory are checked.
        MeterSession session(host, "fuzz");
        for (std::string_view piece : pieces)
        {
            session.Feed(piece);
            o.output += session.TakeOutput();
            // Pieces after the session finishes are dropped, so all three runs stop feeding at the
            // same point of the stream.
            if (session.Finished())
                break;
        }
        // Recorded before PeerClosed, so it tells whether the client's own bytes ended the
        // session.
        o.finished = session.Finished();
        session.PeerClosed();
        o.output += session.TakeOutput();
        FUZZ_CHECK(session.Finished());
        o.records = session.RecordsWritten();
    }
    // At most one admission per stream, every admitted client has left, and records exist only if
    // a client was admitted.
    FUZZ_CHECK(host.m_admitted <= 1);
    FUZZ_CHECK(host.m_left == host.m_admitted);
    FUZZ_CHECK(o.records == 0 || host.m_admitted == 1);

    // Every answer is a whole line the client's parser takes.
    std::string_view rest = o.output;
    while (!rest.empty())
    {
        const std::size_t end = rest.find('\n');
        // Output ending without a newline fails here, because a partial line is not an answer.
        FUZZ_CHECK(end != std::string_view::npos);
        const std::string_view line = rest.substr(0, end);
        bool accepted = false;
        std::string reason;
        unsigned long long acknowledged = 0;
        if (ParseAck(line, acknowledged))
            FUZZ_CHECK(acknowledged <= o.records);
        else if (line != BYE_ANSWER)
        {
            FUZZ_CHECK(ParseAnswer(line, accepted, reason));
            FUZZ_CHECK(IsPrintableAscii(reason));
        }
        rest.remove_prefix(end + 1);
    }

    // What was written reads back as log files holding every record.
    unsigned long long stored = 0;
    // Each file in the run's directory must open and have a good header, and their record counts
    // must add up to RecordsWritten.
    for (const auto& entry : std::filesystem::directory_iterator(host.m_dir))
    {
        DataLogFile log;
        FUZZ_CHECK(log.Open(wxString::FromUTF8(entry.path().string()), 1));
        FUZZ_CHECK(log.ReadHeader() == LOG_OK);
        stored += unsigned(log.m_recordCount);
    }
    FUZZ_CHECK(stored == o.records);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the split point and the rest is the stream, so inputs need at least one
    // byte; long inputs are skipped.
    if (size < 1 || size > 16384)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // Each line on its own, as the parsers see it.
    {
        Introduction intro;
        std::string error;
        std::string_view rest = bytes;
        bool introduced = false;
        while (!rest.empty())
        {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // A last line with no newline is taken whole, so the loop ends once the rest is empty.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            Introduction candidate;
            if (ParseIntroduction(line, candidate, error))
            {
                FUZZ_CHECK(IsSafeClientName(candidate.name));
                intro = candidate;
                introduced = true;
                continue;
            }
            FUZZ_CHECK(!error.empty());
            // Until an introduction parses, other lines have nothing to be read against as
            // records.
            if (!introduced)
                continue;
            MeterRecord record;
            // A record is parsed against the latest introduction and never holds more values than
            // that introduction allows.
            if (ParseRecord(line, intro, record, error))
                FUZZ_CHECK(record.values.size() <= intro.RecordSize());
        }
    }

    // Scaled by the first byte: 100 bytes with a first byte of 128 split at 50. A byte of 0 makes
    // the first piece empty, and 255 still leaves the second piece at least one byte.
    const std::size_t split = bytes.size() * data[0] / 256;
    const Outcome whole = Run("whole", {bytes});
    const Outcome two = Run("split", {bytes.substr(0, split), bytes.substr(split)});
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        single.push_back(bytes.substr(i, 1));
    const Outcome each = Run("bytes", single);
    for (const Outcome* o : {&two, &each})
    {
        FUZZ_CHECK(o->output == whole.output);
        FUZZ_CHECK(o->records == whole.records);
        FUZZ_CHECK(o->finished == whole.finished);
    }
    return 0;
}
