/*
 * Carries meter records and input faults to a server over one connection, holding records in a
 * bounded buffer while the server is away. Put and Fault store under m_lock, then wake the thread
 * or, without one, pump on the caller's thread. Pump connects once records are held and the
 * backoff is over, and Service reads acknowledgements, sends faults and numbered record batches,
 * and watches the acknowledgement deadline. Close stops the thread, retries, says BYE and reports
 * what went unacknowledged.
 */
#include "meter/ServerLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

std::string DateText(const wxDateTime& day)
{
    return day.Format("%Y-%m-%d").utf8_string();
}

// Records sent in one go when many are held.
constexpr std::size_t SEND_BATCH_BYTES = 64 * 1024;
// Faults held while the server is away; the meter's own log has them all.
constexpr std::size_t MAX_HELD_FAULTS = 64;

// Empties the pipe: it was made with O_NONBLOCK, so once it is empty read fails instead of
// blocking and the loop ends.
void Drain(int fd)
{
    char sink[64];
    while (read(fd, sink, sizeof sink) > 0)
    {
    }
}

} // namespace

ServerLink::ServerLink(ServerLinkSettings settings)
    : m_settings(std::move(settings)), m_buffer(m_settings.bufferRecords), m_retry(m_settings.firstRetry)
{
    // Only m_secret keeps the secret; Connect copies it into an introduction only for protocol 1
    // over TLS or when clear sending is allowed. The thread below starts only when both pipes
    // exist; without it, Put pumps on the caller's thread.
    m_secret = std::move(m_settings.intro.secret);
    m_settings.intro.secret.clear();
    m_nextAttempt = m_settings.now();
    if (m_settings.ownThread && pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0 &&
        pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) == 0)
        m_thread = std::thread([this] { Run(); });
}

ServerLink::~ServerLink()
{
    // Joined before the stream closes, since Run uses the stream; the pipes close last, and those
    // StopThread already closed are -1 and skipped.
    StopThread();
    m_stream.Close();
    for (int* pipe : {m_stopPipe, m_wakePipe})
    {
        for (int i = 0; i < 2; ++i)
        {
            if (pipe[i] >= 0)
                close(pipe[i]);
            pipe[i] = -1;
        }
    }
}

void ServerLink::StopThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so that Run, which checks it under the same lock before each wait and
        // each pump, cannot miss it.
        m_stopping = true;
    }
    m_wake.notify_all();
    const char c = 0;
    // The byte ends a poll in Run or a stream wait on this pipe; it is never read.
    [[maybe_unused]] const ssize_t n = write(m_stopPipe[1], &c, 1);
    m_thread.join();
    // From here on the caller's waits must not end at once.
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

std::size_t ServerLink::Held() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffer.Size();
}

unsigned long long ServerLink::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffer.Dropped();
}

void ServerLink::Wake()
{
    // The exchange lets at most one byte wait in the pipe until Run drains it and clears the flag,
    // so a burst of Puts cannot fill the pipe.
    m_wake.notify_one();
    // A connected thread waits in poll, not on the condition.
    if (!m_wakePending.exchange(true))
    {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(m_wakePipe[1], &c, 1);
    }
}

bool ServerLink::Put(const wxDateTime& day, const MeterRecord& record, std::string&)
{
    bool dropped = false;
    unsigned long long droppedSoFar = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dropped = m_buffer.Push({day, record});
        // Taken under the same lock as the push, so the log below counts this drop: it speaks at
        // the 1st, 600th, 1200th drop and so on.
        droppedSoFar = m_buffer.Dropped();
    }
    // Counts every record given, dropped ones too; Close fails while fewer are acknowledged.
    ++m_measured;
    // Once an outage outgrows the buffer every record drops one; saying so
    // for each would flood the log.
    if (dropped && (droppedSoFar == 1 || droppedSoFar % 600 == 0))
        m_settings.log("outage buffer full: dropped the oldest record (" + std::to_string(droppedSoFar) +
                       " so far)");
    if (m_thread.joinable())
        Wake();
    else
        Pump();
    return true;
}

void ServerLink::Run()
{
    for (;;)
    {
        if (!m_stream.IsOpen())
        {
            std::unique_lock<std::mutex> lock(m_lock);
            for (;;)
            {
                if (m_stopping)
                    return;
                if (!m_buffer.Empty())
                {
                    // Records held: wait out the backoff; Put's notify ends the wait early, and
                    // the loop checks again before going on.
                    const auto wait = m_nextAttempt - m_settings.now();
                    if (wait <= SteadyTime::duration::zero())
                        break;
                    m_wake.wait_for(lock, wait);
                }
                else
                    m_wake.wait(lock);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping)
                return;
        }
        Pump();
        if (!m_stream.IsOpen())
            continue;
        // Connected: wait for the server, a new record, the stop, or the
        // time an acknowledgement is due.
        std::chrono::milliseconds wait{1000};
        bool inFlight = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            inFlight = m_buffer.InFlight() > 0;
        }
        // An acknowledgement is due timeout after m_ackWaitSince: with a 10000 ms timeout and 9400
        // ms gone, poll waits 600 ms; past it, 0, so the next Service disconnects at once.
        if (inFlight && m_version >= 2)
        {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_ackWaitSince + m_settings.timeout - m_settings.now());
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        pollfd p[3] = {{m_stream.Fd(), POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // Data the stream already holds skips poll and pumps at once; a ready server or stop pipe
        // just loops, and only the wake pipe is drained here.
        if (!m_stream.Readable() && poll(p, 3, int(wait.count())) > 0 && p[1].revents)
        {
            // Drained before the flag is cleared: a Put in between finds the
            // flag set, and its record is sent by the Pump that follows.
            Drain(m_wakePipe[0]);
            m_wakePending = false;
        }
    }
}

void ServerLink::Backoff()
{
    // Doubling pause: a first retry of 1 s gives 1, 2, 4, 8 s and so on up to longestRetry;
    // Connect resets it on success.
    m_nextAttempt = m_settings.now() + m_retry;
    m_retry = std::min(m_retry * 2, m_settings.longestRetry);
}

void ServerLink::Disconnect(const std::string& why)
{
    if (m_stream.IsOpen())
    {
        m_stream.Close();
        m_connected = false;
        m_settings.log("connection lost: " + why + "; holding records until the server is back");
    }
    m_inbox.clear();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Records sent but not acknowledged go back to be sent again, and the per-connection
        // counts restart since a new connection numbers from zero.
        m_buffer.Unsend();
    }
    m_connSent = m_connAcked = 0;
    Backoff();
}

bool ServerLink::TakeLine(std::string& line)
{
    // A partial line stays in m_inbox for the next read; a CR before the LF is dropped too.
    const std::size_t end = m_inbox.find('\n');
    if (end == std::string::npos)
        return false;
    line.assign(m_inbox, 0, end);
    m_inbox.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// One line of the server, without its end of line; false at the end, after
// the timeout, or when stopped.
bool ServerLink::ReadLine(std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (TakeLine(line))
            return true;
        // No newline within MAX_LINE_BYTES: the line is refused rather than letting the inbox
        // grow.
        if (m_inbox.size() >= MAX_LINE_BYTES)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Ceil keeps a sub-millisecond remainder a 1 ms wait rather than 0.
        if (left.count() < 0 || !m_stream.WaitReadable(left, m_stopPipe[0]))
            return false;
        const bool open = m_stream.ReadAvailable(m_inbox);
        // After the peer closes, lines already complete in m_inbox are still handed out by the
        // loop.
        if (!open && m_inbox.find('\n') == std::string::npos)
            return false;
    }
}

bool ServerLink::Introduce(const Introduction& intro, std::string& reason)
{
    std::string answer;
    bool accepted = false;
    reason.clear();
    if (!m_stream.Send(FormatIntroduction(intro), m_settings.timeout, m_stopPipe[0]) ||
        !ReadLine(answer, m_settings.timeout))
    {
        reason = "no answer";
        return false;
    }
    std::string keyParams, challenge;
    // Version 2 and up may be challenged; the answer to the proof then replaces the first one for
    // the checks below.
    if (intro.version >= 2 && ParseChallenge(answer, keyParams, challenge))
    {
        if (m_secret.empty())
        {
            reason = "the server asks for a secret (--secret-file or " + std::string("LDF_METER_SECRET") + ")";
            return false;
        }
        // The key is derived again only when the server's parameters differ from the last ones, so
        // reconnects to the same server skip the derivation.
        if (keyParams != m_keyParams)
        {
            std::string error;
            if (!DeriveSecretKey(keyParams, m_secret, m_key, error))
            {
                reason = error;
                return false;
            }
            m_keyParams = keyParams;
        }
        if (!m_stream.Send(ProofLine(ProveSecret(m_key, intro.name, challenge)), m_settings.timeout,
                           m_stopPipe[0]) ||
            !ReadLine(answer, m_settings.timeout))
        {
            reason = "no answer";
            return false;
        }
    }
    if (!ParseAnswer(answer, accepted, reason))
    {
        reason = "an answer that is not the protocol's";
        return false;
    }
    // An accepting answer from version 2 on must be exactly OK followed by the protocol's name.
    if (accepted && intro.version >= 2 && answer != "OK " + std::string(ProtocolName(intro.version)))
    {
        reason = "an answer that is not the protocol's";
        return false;
    }
    return accepted;
}

bool ServerLink::Connect()
{
    wxDateTime day;
    std::size_t resend = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nothing held, no connection: the introduction needs the date of the front record.
        if (m_buffer.Empty())
            return false;
        day = m_buffer.Front().day;
        resend = m_buffer.Resendable();
    }
    ++m_attempts;
    std::string error;
    if (!m_stream.Open(m_settings.host, m_settings.port, m_settings.tls, m_settings.timeout, m_stopPipe[0], error))
    {
        m_settings.log(error);
        Backoff();
        return false;
    }
    m_inbox.clear();
    Introduction intro = m_settings.intro;
    // The server dates the new file by the first record it gets.
    intro.date = DateText(day);
    intro.version = m_version;
    // From version 2 the server hears how many records it will get again.
    intro.resend = m_version >= 2 ? int(resend) : 0;
    // Only protocol 1 carries the secret itself, and only over TLS or when clear sending is
    // allowed; later versions answer a challenge instead.
    intro.secret = m_version == 1 && (m_settings.tls.enabled || m_settings.clearSecretToOldServer) ? m_secret
                                                                                                 : std::string();
    std::string reason;
    bool accepted = Introduce(intro, reason);
    // An older server refuses the version, and is asked again at once in
    // its own on a new connection.
    auto reconnect = [&] {
        m_stream.Close();
        m_inbox.clear();
        if (m_stream.Open(m_settings.host, m_settings.port, m_settings.tls, m_settings.timeout, m_stopPipe[0], error))
            return true;
        m_settings.log(error);
        Backoff();
        return false;
    };
    // A version 3 refusal that names version 2 steps to 2; one that does not goes on to the check
    // below and falls to 1. The lowered version lasts for later connections.
    if (!accepted && m_version == 3 && reason.starts_with("unsupported protocol version") &&
        reason.find(PROTOCOL_V2) != std::string::npos)
    {
        // A server from before LDF/3: the same again without the faults.
        m_version = 2;
        m_settings.log("the server speaks " + std::string(PROTOCOL_V2) + ": it does not hear of the input's faults");
        if (!reconnect())
            return false;
        intro.version = 2;
        accepted = Introduce(intro, reason);
    }
    if (!accepted && m_version >= 2 && reason.starts_with("unsupported protocol version"))
    {
        // An old server: once more at once, in its protocol. Anyone who can
        // answer for the server on a plain connection could say this to
        // learn the secret: it goes in clear only over TLS or when allowed.
        m_version = 1;
        const bool clear = !m_secret.empty() && (m_settings.tls.enabled || m_settings.clearSecretToOldServer);
        m_settings.log("the server speaks only " + std::string(PROTOCOL_V1) + ": it does not acknowledge records" +
                       (m_secret.empty() ? std::string()
                        : clear      ? ", and the secret goes to it in clear"
                                     : "; the secret is not sent to it in clear (--allow-clear-secret)"));
        if (!reconnect())
            return false;
        intro.version = 1;
        intro.resend = 0;
        intro.secret = clear ? m_secret : std::string();
        accepted = Introduce(intro, reason);
    }
    if (!accepted)
    {
        // A refusal pauses for the backoff like a failed connect.
        m_settings.log("server refused the introduction: " + reason);
        m_stream.Close();
        Backoff();
        return false;
    }
    m_connected = true;
    m_connSent = m_connAcked = 0;
    m_byeAnswered = false;
    // Success resets the backoff and the per-connection counts that acknowledgements refer to.
    m_retry = m_settings.firstRetry;
    const std::size_t held = Held();
    m_settings.log(std::string(m_wasConnected ? "reconnected" : "connected") + " to " + m_settings.host + ":" +
                   std::to_string(m_settings.port) +
                   (held > 1 ? ", sending " + std::to_string(held) + " held records" : ""));
    m_wasConnected = true;
    return true;
}

bool ServerLink::Answer(const std::string& line)
{
    unsigned long long count = 0;
    bool accepted = false;
    std::string reason;
    if (m_version >= 2 && ParseAck(line, count))
    {
        // Acknowledgements are cumulative per connection: with 50 sent and 20 acknowledged, a
        // count of 35 acknowledges 15 more, while 60 or 10 ends the connection.
        if (count < m_connAcked || count > m_connSent)
        {
            Disconnect("the server acknowledged " + std::to_string(count) + " records of " +
                       std::to_string(m_connSent));
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_buffer.Acknowledge(count);
        }
        m_acknowledged += count - m_connAcked;
        // The deadline restarts only on progress; a repeated count leaves it running.
        if (count > m_connAcked)
            m_ackWaitSince = m_settings.now();
        m_connAcked = count;
        return true;
    }
    if (m_version >= 2 && line == BYE_ANSWER)
    {
        m_byeAnswered = true;
        return true;
    }
    // Any other line ends the connection: an ERR with its reason, or anything else, even an OK.
    if (ParseAnswer(line, accepted, reason) && !accepted)
        Disconnect("server said ERR " + reason);
    else
        Disconnect("the server said something else than the protocol's");
    return false;
}

bool ServerLink::ReadServer()
{
    if (!m_stream.IsOpen())
        return false;
    if (!m_stream.Readable())
        return true;
    const bool open = m_stream.ReadAvailable(m_inbox);
    std::string line;
    // Complete lines are answered before the length and close checks, so acknowledgements sent
    // just before a close still count.
    while (TakeLine(line))
    {
        if (!Answer(line))
            return false;
    }
    if (m_inbox.size() >= MAX_LINE_BYTES)
    {
        Disconnect("the server sent a line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
        return false;
    }
    if (!open)
    {
        Disconnect("the server closed the connection");
        return false;
    }
    return true;
}

void ServerLink::Fault(const InputFault& fault)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Faults are held only for protocol 3; beyond 64 the oldest goes.
        if (m_version < 3)
            return;
        if (m_faults.size() >= MAX_HELD_FAULTS)
            m_faults.erase(m_faults.begin());
        m_faults.push_back(fault);
    }
    if (m_thread.joinable())
        Wake();
}

bool ServerLink::SendFaults()
{
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // After a step down, faults held for version 3 are dropped unsent.
        if (m_version < 3)
            m_faults.clear();
        for (const InputFault& f : m_faults)
            lines += FaultLine(f);
        m_faults.clear();
    }
    if (lines.empty() || m_stream.Send(lines, m_settings.timeout, m_stopPipe[0]))
        return true;
    Disconnect(std::strerror(errno));
    return false;
}

void ServerLink::SendHeld()
{
    if (!SendFaults())
        return;
    while (m_stream.IsOpen())
    {
        // Numbered and taken as a batch; the buffer stays free for Put
        // while the batch is on its way.
        std::string batch;
        std::size_t count = 0;
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The acknowledgement clock starts only when nothing was in flight, so a steady stream
            // of batches does not keep pushing the deadline back.
            first = m_buffer.InFlight() == 0;
            // Checked before each record, so a batch may pass SEND_BATCH_BYTES by one record.
            while (batch.size() < SEND_BATCH_BYTES)
            {
                HeldRecord* next = m_buffer.NextToSend();
                if (!next)
                    break;
                batch += FormatRecord(next->record.time, next->record.values);
                // Each record gets the next per-connection number, the one acknowledgement counts
                // refer to.
                m_buffer.MarkSent(++m_connSent);
                ++count;
            }
        }
        if (count == 0)
            return;
        if (first)
            m_ackWaitSince = m_settings.now();
        if (!m_stream.Send(batch, m_settings.timeout, m_stopPipe[0]))
        {
            Disconnect(std::strerror(errno));
            return;
        }
        m_sent += count;
        if (m_version == 1)
        {
            // No acknowledgements: sent is as good as it gets.
            std::lock_guard<std::mutex> lock(m_lock);
            m_buffer.Acknowledge(m_connSent);
            m_acknowledged += m_connSent - m_connAcked;
            m_connAcked = m_connSent;
        }
    }
}

void ServerLink::Service()
{
    // What the server said first: an ERR ends the sending.
    if (!ReadServer())
        return;
    SendHeld();
    if (!m_stream.IsOpen() || m_version < 2)
        return;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        waiting = m_buffer.InFlight() > 0;
    }
    // Past the deadline with records unacknowledged, the connection ends and Disconnect returns
    // them for resending; a 10000 ms timeout reads as 10 s.
    if (waiting && m_settings.now() - m_ackWaitSince > m_settings.timeout)
        Disconnect("no acknowledgement for " + std::to_string(m_settings.timeout.count() / 1000) + " s");
}

bool ServerLink::Pump()
{
    // True when a connection was attempted, whether or not it succeeded; false when nothing is
    // held or the backoff is still running.
    bool attempted = false;
    if (!m_stream.IsOpen())
    {
        // The introduction carries the date of the first record.
        if (Held() == 0 || m_settings.now() < m_nextAttempt)
            return false;
        attempted = true;
        if (!Connect())
            return true;
    }
    Service();
    return attempted;
}

void ServerLink::WaitForServer(std::chrono::milliseconds timeout)
{
    // For callers without the thread: waits up to timeout for the server, with no stop pipe, then
    // pumps.
    if (m_stream.IsOpen())
        m_stream.WaitReadable(timeout, -1);
    Pump();
}

// Sends BYE once everything is sent and waits for the server's last
// acknowledgement and its goodbye (LDF/2) or its close (LDF/1). True when
// the connection ended as it should.
bool ServerLink::SayGoodbye()
{
    if (!m_stream.Send(BYE_LINE, m_settings.timeout, -1))
    {
        Disconnect(std::strerror(errno));
        return false;
    }
    std::string line;
    while (ReadLine(line, m_settings.timeout))
    {
        // Under version 1, lines are ignored until the server closes or the timeout passes, and
        // that counts as a clean end.
        if (m_version == 1)
            continue;
        if (!Answer(line))
            return false;
        if (m_byeAnswered)
            break;
    }
    const bool clean = m_version == 1 || m_byeAnswered;
    if (!clean)
        Disconnect("no answer to BYE");
    else if (m_version >= 2 && Held() > 0)
        Disconnect("the server said goodbye to records it did not acknowledge");
    m_stream.Close();
    m_connected = false;
    return clean;
}

bool ServerLink::Close(std::string& error)
{
    StopThread();
    // The end of the input: up to closeAttempts more attempts, each when its
    // pause is over. A sleep may end early: one that did is no attempt.
    int attempts = 0;
    for (;;)
    {
        if (m_stream.IsOpen())
        {
            Service();
            if (m_stream.IsOpen() && SayGoodbye() && Held() == 0)
                break;
        }
        // With closeAttempts 3, at most three more connects follow whatever connection was open.
        if (Held() == 0 || attempts >= m_settings.closeAttempts)
            break;
        for (SteadyTime now = m_settings.now(); now < m_nextAttempt; now = m_settings.now())
            m_settings.sleep(std::chrono::ceil<std::chrono::milliseconds>(m_nextAttempt - now));
        ++attempts;
        Connect();
    }
    m_stream.Close();
    m_connected = false;
    // Measured includes dropped records, so Close fails whenever fewer were acknowledged than were
    // ever given to Put.
    if (m_acknowledged < m_measured)
    {
        error = Summary();
        return false;
    }
    return true;
}

std::string ServerLink::Summary() const
{
    const unsigned long long measured = m_measured, acknowledged = m_acknowledged, dropped = Dropped();
    std::string text = m_version >= 2
                           ? "the server acknowledged " + std::to_string(acknowledged) + " of " +
                                 std::to_string(measured) + " records"
                           : "sent " + std::to_string(acknowledged) + " of " + std::to_string(measured) +
                                 " records to a server that speaks only " + PROTOCOL_V1 +
                                 " (no acknowledgements)";
    if (acknowledged < measured)
        text += "; " + std::to_string(measured - acknowledged) + " not " +
                (m_version >= 2 ? "acknowledged" : "sent");
    // A record dropped while on its way may still have been acknowledged.
    if (dropped > 0 && acknowledged < measured)
        text += " (" + std::to_string(dropped) + " dropped from the full outage buffer)";
    return text;
}
