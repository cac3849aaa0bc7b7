#pragma once
// The meter protocol: the lines a meter client and the recording server
// exchange over TCP, parsed and formatted here for both ends. Plain ASCII
// lines; the document for meter writers is docs/protocol.md.

#include "logfile/DataLogFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* PROTOCOL_VERSION = "LDF/1";
// Longest line either side sends, the end of line included. A record's value
// text is at most 255 bytes, so a meter never comes near it.
constexpr std::size_t MAX_LINE_BYTES = 1024;
constexpr std::size_t MAX_CLIENT_NAME = 32;

// What a client says about itself before its first record.
struct Introduction
{
    std::string name;
    int kind = 0;       // sender code
    int rate = 0;       // sample rate in Hz
    int mode = 0;       // log mode code
    int step = 0;       // step code
    std::vector<std::uint8_t> types;
    int valuesPerType = 1;
    // The client's date ("YYYY-MM-DD") for its first record; empty: the
    // server's date.
    std::string date;
    // Never logged nor shown.
    std::string secret;

    // The record size by the writer's width rule.
    std::uint8_t RecordSize() const;
    // Values in a record: types x values per type.
    int ValueCount() const { return int(types.size()) * valuesPerType; }
};

struct MeterRecord
{
    RecordTime time;
    std::string values;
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
std::string AcceptLine();
std::string RefuseLine(std::string_view reason);
// Splits a server line into accepted (true) or refused with its reason.
bool ParseAnswer(std::string_view line, bool& accepted, std::string& reason);

// Milliseconds of the day of a record time.
inline long long TimeOfDayMs(const RecordTime& t)
{
    return (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000 + t.millisecond;
}
