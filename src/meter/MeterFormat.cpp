/*
 * Builds the introduction a meter of the given format sends, and turns an offset from a start time
 * into a record's local day and its hour, minute, second and millisecond.
 */
#include "meter/MeterFormat.h"

Introduction MeterIntroduction(const std::string& name, int sampleRate, const MeterFormat& format)
{
    Introduction intro;
    intro.name = name;
    intro.kind = METER_SENDER;
    intro.rate = sampleRate;
    intro.mode = METER_LOG_MODE;
    intro.step = format.step;
    intro.types = {0, 2, 4};
    intro.valuesPerType = format.ValuesPerType();
    return intro;
}

void StampAfter(const wxDateTime& start, long long offsetMs, wxDateTime& day, RecordTime& time)
{
    // The offset is added as a time span, so a record past midnight gets the next day from
    // GetDateOnly.
    const wxDateTime t = start + wxTimeSpan::Milliseconds(wxLongLong(offsetMs));
    day = t.GetDateOnly();
    time.hour = std::uint8_t(t.GetHour());
    time.minute = std::uint8_t(t.GetMinute());
    time.second = std::uint8_t(t.GetSecond());
    time.millisecond = t.GetMillisecond();
}
