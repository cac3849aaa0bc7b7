#pragma once
// What a client's log files say about it in their header, and one of its
// records as the log writer takes it. The meter protocol's introduction
// carries the same fields, so that the files' writer needs no protocol.

#include "logfile/DataLogFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct ClientHeader
{
    std::string name;
    int kind = 0;       // sender code
    int rate = 0;       // sample rate in Hz
    int mode = 0;       // log mode code
    int step = 0;       // step code
    std::vector<std::uint8_t> types;
    int valuesPerType = 1;

    // Values in a record: types x values per type.
    int ValueCount() const { return int(types.size()) * valuesPerType; }
};

struct MeterRecord
{
    RecordTime time;
    std::string values;
};

// Milliseconds of the day of a record time.
inline long long TimeOfDayMs(const RecordTime& t)
{
    return (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000 + t.millisecond;
}
