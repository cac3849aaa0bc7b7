#pragma once
// How the meter's readings are laid out in a record: sub-value mode, types
// PEAK, QPPM and LOUDNESS, 10 values each at 100 ms (step code 3) or 5 at
// 200 ms (step code 0), the last on the record's time stamp.

#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>

#include <string>

constexpr int METER_SENDER = 2;
constexpr int METER_LOG_MODE = 4;
constexpr int STEP_100MS = 3;
constexpr int STEP_200MS = 0;

struct MeterFormat
{
    int step = STEP_100MS;

    int ValuesPerType() const { return step == STEP_100MS ? 10 : 5; }
    int SubIntervalMs() const { return step == STEP_100MS ? 100 : 200; }
};

// The introduction a meter of this format gives (no date, no secret).
Introduction MeterIntroduction(const std::string& name, int sampleRate, const MeterFormat& format);

// The local time `offsetMs` after `start`: its day and its record time.
void StampAfter(const wxDateTime& start, long long offsetMs, wxDateTime& day, RecordTime& time);
