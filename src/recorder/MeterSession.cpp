/*
 * Turns one client's byte stream into protocol steps. Feed cuts chunks split anywhere into lines,
 * and Line sends each one to the introduction handshake until the client is admitted; after that
 * it goes to BYE, FAULT or record handling. Every answer is appended to m_output, which the caller
 * collects with TakeOutput. When the host asks a secret of an acknowledged introduction, Introduce
 * keeps it in m_waiting and sends a challenge whose proof must be the very next line. Refuse, End,
 * PeerClosed and the destructor all end in Finish. Finish sets m_finished so later bytes are
 * ignored, closes the ClientLog made at admission and calls the host's Leave for admitted sessions
 * only.
 */
#include "recorder/MeterSession.h"

#include "protocol/SecretProof.h"

#include <algorithm>
#include <charconv>

MeterSession::MeterSession(SessionHost& host, std::string peer) : m_host(host), m_peer(std::move(peer))
{
}

MeterSession::~MeterSession()
{
    // An unfinished session still closes its log here and, if admitted, calls the host's Leave, so
    // the host must outlive every session it serves.
    if (!m_finished)
        Finish("closed");
}

void MeterSession::Feed(std::string_view bytes)
{
    // Remembers that any byte ever came; Finish uses it so a peer that disconnects without a word
    // is not logged.
    m_heard = m_heard || !bytes.empty();
    while (!m_finished && !bytes.empty())
    {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Counts the buffered part, this piece and the newline when one was found, so a line split
        // over several Feeds is bounded too: a buffered part of MAX_LINE_BYTES - 2 bytes plus a
        // 2-byte piece and its newline comes to MAX_LINE_BYTES + 1 and is refused.
        if (m_partial.size() + piece.size() + (end == std::string_view::npos ? 0 : 1) > MAX_LINE_BYTES)
        {
            Refuse("line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
            return;
        }
        // Without a newline the rest of the chunk is kept for the next Feed.
        if (end == std::string_view::npos)
        {
            m_partial += piece;
            return;
        }
        std::string_view line = piece;
        // A line that arrived whole is handled straight from the input; otherwise it is viewed
        // inside m_partial, which is why m_partial is cleared only after Line returns.
        if (!m_partial.empty())
        {
            m_partial += piece;
            line = m_partial;
        }
        // Only one trailing CR is dropped, so LF and CRLF line ends both work.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Line(line);
        m_partial.clear();
        // Skips the newline as well; once Line has finished the session, the loop stops and any
        // bytes after that line are dropped.
        bytes.remove_prefix(end + 1);
    }
}

void MeterSession::Line(std::string_view line)
{
    if (!IsPrintableAscii(line))
    {
        Refuse("only printable ASCII is allowed");
        return;
    }
    if (!m_admitted)
    {
        Introduce(line);
        return;
    }
    if (line == "BYE")
    {
        // Set before Finish because Finish calls the host's Leave, and the host reads SaidBye
        // there.
        m_bye = true;
        Finish("said goodbye");
        if (m_intro.Acknowledged())
        {
            // The files are closed: what is acknowledged now is on its way
            // to the disk, and the client may go.
            Acknowledge();
            m_output += std::string(BYE_ANSWER) + "\n";
        }
        return;
    }
    std::string error;
    // Older versions know no such line: it is refused as a bad record.
    if (m_intro.version >= 3 && line.starts_with("FAULT"))
    {
        // A FAULT line goes only to the host: it is not written and does not advance m_taken, so
        // it is never acknowledged as a record.
        InputFault fault;
        if (!ParseFault(line, fault, error))
        {
            Refuse(error);
            return;
        }
        m_host.Faulted(*this, fault);
        return;
    }
    MeterRecord record;
    // Write runs only for a parsed record; whichever step fails leaves its message in error, and
    // the client is refused with it.
    if (!ParseRecord(line, m_intro, record, error) || !m_log->Write(record, error))
    {
        Refuse(error);
        return;
    }
    // m_taken counts every accepted record, including ones the log drops as already known, and an
    // acknowledgement is queued once ACK_EVERY_RECORDS have come since the last one; a smaller
    // remainder waits for BYE, Refuse, End or an outside Acknowledge call.
    ++m_taken;
    if (AckDue() && m_taken - m_acked >= ACK_EVERY_RECORDS)
        Acknowledge();
    // A record the server had already: nothing new to show.
    if (m_log->TakeSkipped())
        return;
    const std::string notice = m_log->TakeNotice();
    if (!notice.empty())
        m_host.Log(m_intro.name + ": " + notice);
    if (m_log->TakeOpened())
        m_host.Log(m_intro.name + ": writing " + m_log->FileName().utf8_string());
    // Values must be filled before Recorded, because the host reads session.Values() in that call.
    NoteLevels(record.values);
    m_changed = true;
    m_host.Recorded(*this, record);
}

void MeterSession::Introduce(std::string_view line)
{
    if (m_waiting)
    {
        // The answer to the challenge, and nothing else, comes now.
        std::string proof;
        // The proof is checked against the waiting introduction's name and the challenge this
        // session sent.
        const std::string name = m_waiting->name;
        if (!ParseProof(line, proof) || !m_host.SecretProved(name, m_challenge, proof))
        {
            Refuse("wrong or missing secret");
            return;
        }
        m_proved = true;
        Introduction intro = std::move(*m_waiting);
        m_waiting.reset();
        Admit(std::move(intro));
        return;
    }
    Introduction intro;
    std::string error;
    if (!ParseIntroduction(line, intro, error))
    {
        Refuse(error);
        return;
    }
    std::string keyParams;
    // Only introductions of acknowledged protocol versions are challenged; older ones go straight
    // to Admit, where the host checks the secret by its own means.
    if (intro.Acknowledged() && m_host.AsksSecret(keyParams))
    {
        m_challenge = NewChallenge();
        // Without key parameters or a challenge no proof could be checked, so the client is
        // refused rather than let in unproved.
        if (keyParams.empty() || m_challenge.empty())
        {
            Refuse("the server cannot ask for the secret by " + std::string(ProtocolName(intro.version)) + "; see its log");
            return;
        }
        m_waiting = std::make_unique<Introduction>(std::move(intro));
        // m_admitted stays false, so Line routes the next line back here, into the m_waiting
        // branch.
        m_output += ChallengeLine(keyParams, m_challenge);
        return;
    }
    Admit(std::move(intro));
}

void MeterSession::Admit(Introduction intro)
{
    std::string error;
    // A client told OK must be able to record: the log directory is
    // checked before, not at the first record.
    if (!m_host.Admit(*this, intro, error) || !CheckLogDir(m_host.LogDir(), error))
    {
        Refuse(error);
        return;
    }
    // m_intro and m_admitted are set only after both checks pass, so a refused introduction leaves
    // the session unadmitted and Finish will not call Leave.
    m_intro = std::move(intro);
    m_admitted = true;
    // The client's date when it sent one, else the server's.
    wxDateTime day = m_host.Now();
    // A date sent by the client replaces the day taken from the host's clock.
    if (!m_intro.date.empty())
        day.ParseISODate(wxString::FromAscii(m_intro.date.c_str()));
    m_log = std::make_unique<ClientLog>(m_host.LogDir(), m_intro, day);
    // The log is given up to resend records already logged, so a client's repeated records are
    // dropped (Line then returns early through TakeSkipped).
    if (m_intro.resend > 0)
        m_log->SkipKnown(LoggedTail(m_host.LogDir(), m_intro.name, day, std::size_t(m_intro.resend)),
                         m_intro.resend);
    m_output += AcceptLine(m_intro.version);
    std::string types;
    for (std::uint8_t t : m_intro.types)
    {
        if (!types.empty())
            types += ',';
        types += std::to_string(t);
    }
    m_host.Log(m_intro.name + " (" + m_peer + ") introduced: " + ProtocolName(m_intro.version) +
               ", kind " + std::to_string(m_intro.kind) + ", " + std::to_string(m_intro.rate) + " Hz, mode " +
               std::to_string(m_intro.mode) + ", step " + std::to_string(m_intro.step) + ", types " + types + ", " +
               std::to_string(m_intro.valuesPerType) + " values per type" +
               (m_intro.resend > 0 ? ", resending up to " + std::to_string(m_intro.resend) + " records" : "") +
               (m_intro.input.empty() ? "" : ", input " + m_intro.input));
    m_host.Joined(*this);
}

// AckLine carries the running total of records taken, and m_acked catches up to it, so the next
// acknowledgement is due only after new records.
void MeterSession::Acknowledge()
{
    if (!AckDue())
        return;
    m_output += AckLine(m_taken);
    m_acked = m_taken;
}

// Walks the semicolon-separated values, valuesPerType per type. For example, types {0, 3} with 2
// values each and "-6;-3;-23;-22" give m_values [-6, -3, -23, -22]; type 0 keeps the larger -3,
// and type 3, a loudness type, keeps its newest value -22.
void MeterSession::NoteLevels(const std::string& values)
{
    // Per type: the largest peak or QPPM value of the record, the newest
    // loudness value.
    const int n = m_intro.valuesPerType;
    m_levels.resize(m_intro.types.size());
    m_values.resize(std::size_t(m_intro.ValueCount()));
    std::size_t start = 0;
    for (std::size_t j = 0; j < m_intro.types.size(); ++j)
    {
        const int type = m_intro.types[j];
        const bool loudness = type == 3 || type == 4;
        float level = -200.0f;
        for (int k = 0; k < n && start <= values.size(); ++k)
        {
            std::size_t end = values.find(';', start);
            if (end == std::string::npos)
                end = values.size();
            const char* p = values.data() + start;
            // std::from_chars does not accept a leading '+', so it is skipped first.
            if (*p == '+')
                ++p;
            // A field that does not parse leaves -200, the same floor TypeLevel uses for no
            // reading.
            double v = -200.0;
            std::from_chars(p, values.data() + end, v);
            m_values[j * std::size_t(n) + std::size_t(k)] = float(v);
            level = loudness || k == 0 ? float(v) : std::max(level, float(v));
            start = end + 1;
        }
        m_levels[j] = {type, level};
    }
}

// Records taken so far are acknowledged before the refusal, so the client learns what was kept;
// the host's Refused sees the reason text, and a session that is already finished is not refused
// twice.
void MeterSession::Refuse(const std::string& reason)
{
    if (m_finished)
        return;
    Acknowledge();
    m_output += RefuseLine(reason);
    const std::string who = m_admitted ? m_intro.name + " (" + m_peer + ")" : m_peer;
    m_host.Log("refused " + who + ": " + reason);
    m_host.Refused(*this, reason);
    Finish("refused");
}

// Like Refuse but without the refusal log line or the host's Refused; the reason becomes Finish's
// why.
void MeterSession::End(const std::string& reason)
{
    if (m_finished)
        return;
    Acknowledge();
    m_output += RefuseLine(reason);
    Finish(reason);
}

void MeterSession::PeerClosed()
{
    // Tells apart a peer that left cleanly between lines from one that left with a line half sent.
    if (!m_finished)
        Finish(m_partial.empty() ? "disconnected" : "disconnected in the middle of a line");
}

void MeterSession::Finish(const std::string& why)
{
    m_finished = true;
    m_partial.clear();
    if (m_log)
        m_log->Close();
    if (m_admitted)
    {
        m_host.Log(m_intro.name + " (" + m_peer + ") " + why + " after " +
                   std::to_string(RecordsWritten()) + " records");
        m_host.Leave(*this);
    }
    else if (why != "refused" && (m_heard || why != "disconnected"))
    {
        // A peer that connects and goes without a word (a port check) is
        // not worth a line each time.
        m_host.Log(m_peer + ": " + why);
    }
}

// Swapping hands the queued lines over and leaves the buffer empty for the next Feed.
std::string MeterSession::TakeOutput()
{
    std::string out;
    out.swap(m_output);
    return out;
}

wxString MeterSession::FileName() const
{
    return m_log ? m_log->FileName() : wxString();
}

unsigned long long MeterSession::RecordsWritten() const
{
    return m_log ? m_log->RecordsWritten() : 0;
}

bool MeterSession::TakeChanged()
{
    // Read and reset in one call, so each change is reported once.
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

void MeterSession::Sync()
{
    if (m_log)
        m_log->Sync();
}
