#pragma once
// The meter protocol: the lines a meter client and the recording server
// exchange over TCP, parsed and formatted here for both ends. Plain ASCII
// lines; the document for meter writers is docs/protocol.md.

#include "logfile/ClientHeader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// LDF/1: records count as delivered once sent. LDF/2: the server
// acknowledges what it has written, and a secret is proved, never sent.
// LDF/3: LDF/2 and the meter's input faults, and which input it measures.
constexpr const char* PROTOCOL_V1 = "LDF/1";
constexpr const char* PROTOCOL_V2 = "LDF/2";
constexpr const char* PROTOCOL_V3 = "LDF/3";
constexpr int NEWEST_PROTOCOL = 3;
// "LDF/<version>".
const char* ProtocolName(int version);
// Longest line either side sends, the end of line included. A record's value
// text is at most 255 bytes, so a meter never comes near it.
constexpr std::size_t MAX_LINE_BYTES = 1024;
constexpr std::size_t MAX_CLIENT_NAME = 32;
// LDF/2: the server acknowledges what it has written after at most this many
// records, or this long after the first it has not acknowledged yet.
constexpr unsigned long long ACK_EVERY_RECORDS = 50;
constexpr int ACK_DELAY_MS = 200;

// What a client says about itself before its first record: its files'
// header, and how it speaks.
struct Introduction : ClientHeader
{
    int version = 1; // 1, 2 or 3: LDF/1, LDF/2 or LDF/3
    // The client's date ("YYYY-MM-DD") for its first record; empty: the
    // server's date.
    std::string date;
    // LDF/1 only: the secret in clear. Never logged nor shown.
    std::string secret;
    // LDF/2 only: how many of the first records were sent on an earlier
    // connection without being acknowledged; those the server has already
    // are dropped.
    int resend = 0;
    // LDF/3 only: what the meter measures ("alsa:hw:1,0", "http://host/live"),
    // as the meter says it; empty when not said.
    std::string input;

    // Whether the server acknowledges records and asks for proof of the
    // secret: LDF/2 and later.
    bool Acknowledged() const { return version >= 2; }
    // The record size by the writer's width rule.
    std::uint8_t RecordSize() const;
};

// Whether `name` may stand in front of a log file name: 1 to MAX_CLIENT_NAME
// letters, digits and '-', the first a letter or digit. Anything else could
// leave the log directory, hide the file, pass for an option of a shell tool,
// or (an '_') break the client and day key of the file lists.
bool IsSafeClientName(std::string_view name);

// A line without its end of line ("\n" or "\r\n"). Returns false and the
// reason the server sends back when the line is not a valid introduction.
bool ParseIntroduction(std::string_view line, Introduction& intro, std::string& error);
// A record line of a client introduced with `intro`. Values beyond what a log
// file holds (-99.9 to 99.9) come back as those ends.
bool ParseRecord(std::string_view line, const Introduction& intro, MeterRecord& record,
                 std::string& error);

// Whether every byte is printable ASCII (or a tab).
bool IsPrintableAscii(std::string_view text);

// The lines a client sends, each with its "\n".
std::string FormatIntroduction(const Introduction& intro);
std::string FormatRecord(const RecordTime& time, std::string_view values);
constexpr const char* BYE_LINE = "BYE\n";

// The server's answers.
std::string AcceptLine(int version);
std::string RefuseLine(std::string_view reason);
// Splits a server line into accepted (true) or refused with its reason.
bool ParseAnswer(std::string_view line, bool& accepted, std::string& reason);

// LDF/2. The server's challenge when it asks for the secret: the key's
// parameters and a random challenge, both without blanks; the client's
// answer carries its proof.
std::string ChallengeLine(std::string_view keyParams, std::string_view challenge);
bool ParseChallenge(std::string_view line, std::string& keyParams, std::string& challenge);
std::string ProofLine(std::string_view proof);
bool ParseProof(std::string_view line, std::string& proof);
// How many records of the connection the server has taken so far.
std::string AckLine(unsigned long long count);
bool ParseAck(std::string_view line, unsigned long long& count);
// LDF/3: audio the meter's input lost or could not take, said as it
// happens. `kind` is a word of 1 to MAX_FAULT_KIND lowercase letters or '-'
// (FAULT_KINDS lists ldfmeter's; a server counts any); `lostMs` is the audio
// lost, 0 when none or not known.
constexpr std::size_t MAX_FAULT_KIND = 16;
constexpr long long MAX_FAULT_MS = 86400000;
struct InputFault
{
    std::string kind;
    long long lostMs = 0;
};
// ldfmeter's kinds: an overrun of a sound card or JACK ("xrun"), RTP packets
// lost or too late ("lost", "late"), a stream that stopped delivering
// ("stall"), a stream connected again ("reconnect"), the meter's own buffer
// full ("overflow").
constexpr const char* FAULT_KINDS[] = {"xrun", "lost", "late", "stall", "reconnect", "overflow"};
std::string FaultLine(const InputFault& fault);
// A line that starts with "FAULT": false and the reason when it is not a
// valid fault.
bool ParseFault(std::string_view line, InputFault& fault, std::string& error);
// What the meter says in `input=`: printable, no blanks, at most this long.
constexpr std::size_t MAX_INPUT_TEXT = 200;

// The server's answer to BYE, after its last ACK.
constexpr const char* BYE_ANSWER = "BYE";

