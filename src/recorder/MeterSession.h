#pragma once
// One meter client's conversation with the recording server, without the
// network: bytes in as they arrive (split anywhere), answer lines out, records
// into the client's log files. The listener owns one per connection.

#include "protocol/MeterProtocol.h"
#include "logfile/ClientLog.h"

#include <wx/datetime.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MeterSession;

// What a session needs from the server around it.
class SessionHost
{
public:
    virtual ~SessionHost() = default;
    // May this introduced client record now? False and the reason otherwise
    // (server full, name in use, wrong secret).
    virtual bool Admit(MeterSession& session, const Introduction& intro, std::string& reason) = 0;
    // An admitted session has ended.
    virtual void Leave(MeterSession& session) = 0;
    // One line per event, for the log.
    virtual void Log(const std::string& line) = 0;
    // Local wall-clock time: the date of a client that sends none.
    virtual wxDateTime Now() = 0;
    // The log directory.
    virtual wxString LogDir() = 0;
    // A client was admitted and told OK.
    virtual void Joined(MeterSession&) {}
    // A record was written; the session's Values() hold its numbers.
    virtual void Recorded(MeterSession&, const MeterRecord&) {}
    // The session refuses its client, for this reason.
    virtual void Refused(MeterSession&, const std::string&) {}
    // LDF/3: the client's input lost audio (a valid FAULT line).
    virtual void Faulted(MeterSession&, const InputFault&) {}
    // LDF/2: whether a secret is asked, and the key's parameters then.
    virtual bool AsksSecret(std::string& /*keyParams*/) { return false; }
    // LDF/2: whether `proof` answers `challenge` for the client `name`.
    virtual bool SecretProved(const std::string& /*name*/, const std::string& /*challenge*/,
                              const std::string& /*proof*/)
    {
        return false;
    }
};

// The latest reading of one log type, for the level meters.
struct TypeLevel
{
    int type = 0;
    float level = -200.0f;
};

class MeterSession
{
public:
    MeterSession(SessionHost& host, std::string peer);
    ~MeterSession();
    MeterSession(const MeterSession&) = delete;
    MeterSession& operator=(const MeterSession&) = delete;

    // Received bytes. Afterwards TakeOutput() holds the lines to send, and
    // Finished() tells whether the connection ends once they are sent.
    void Feed(std::string_view bytes);
    // The peer closed its side.
    void PeerClosed();
    // Ends the session with a reason the client is told (idle, shutdown...).
    void End(const std::string& reason);
    // Ends it as refused: the client is told why, and the log says so.
    void Refuse(const std::string& reason);

    std::string TakeOutput();
    bool Finished() const { return m_finished; }
    bool Introduced() const { return m_admitted; }

    const std::string& Peer() const { return m_peer; }
    const Introduction& Intro() const { return m_intro; }
    wxString FileName() const;
    unsigned long long RecordsWritten() const;
    const std::vector<TypeLevel>& Levels() const { return m_levels; }
    // The numbers of the last record, types x values per type in its order.
    const std::vector<float>& Values() const { return m_values; }
    // Whether the client ended with BYE.
    bool SaidBye() const { return m_bye; }
    // LDF/2: whether the client proved the secret in answer to a challenge.
    bool ProvedSecret() const { return m_proved; }
    // LDF/2: records taken (written, or dropped as ones logged before) and
    // not yet acknowledged.
    bool AckDue() const { return m_intro.Acknowledged() && m_taken > m_acked; }
    // Queues the acknowledgement of every record taken so far, when due.
    void Acknowledge();
    // Whether the last Feed wrote records (the status shown has changed).
    bool TakeChanged();
    // Pushes the open file to the disk.
    void Sync();

private:
    void Line(std::string_view line);
    void Introduce(std::string_view line);
    void Admit(Introduction intro);
    void Finish(const std::string& why);
    void NoteLevels(const std::string& values);

    SessionHost& m_host;
    std::string m_peer;
    std::string m_partial;
    std::string m_output;
    Introduction m_intro;
    std::unique_ptr<ClientLog> m_log;
    std::vector<TypeLevel> m_levels;
    std::vector<float> m_values;
    // An LDF/2 introduction waiting for the proof of the secret.
    std::unique_ptr<Introduction> m_waiting;
    std::string m_challenge;
    unsigned long long m_taken = 0;
    unsigned long long m_acked = 0;
    bool m_proved = false;
    bool m_heard = false; // a byte came
    bool m_bye = false;
    bool m_admitted = false;
    bool m_finished = false;
    bool m_changed = false;
};
