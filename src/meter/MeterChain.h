#pragma once
// One programme's measurement: its audio measured, gathered into records,
// stamped and handed to its sinks. A file run has one; a live input split
// into programmes has one each, fed from the same blocks.

#include "meter/LoudnessMeter.h"
#include "meter/MeterSummary.h"
#include "meter/RecordBuilder.h"
#include "meter/RecordSink.h"

#include <functional>
#include <string>
#include <vector>

class MeterChain
{
public:
    // The day and time of the record that ends `offsetMs` after the first
    // sample.
    using Stamp = std::function<void(long long offsetMs, wxDateTime& day, RecordTime& time)>;

    MeterChain(const MeterFormat& format, std::vector<RecordSink*> sinks, Stamp stamp);

    bool Init(int sampleRate, int channels, const std::vector<int>& kinds, unsigned threads);
    // Interleaved frames; false when a sink failed (Error says why), and
    // nothing more is taken.
    bool Add(const float* frames, std::size_t count);
    // Measures what is left, completes a started record and closes the
    // sinks; false when a sink failed.
    bool Finish();
    void Fault(const InputFault& fault);

    const std::string& Error() const { return m_error; }
    unsigned long long Frames() const { return m_frames; }
    unsigned long long Records() const { return m_records; }
    RangeFigures Figures() const { return m_summary.Figures(); }

private:
    bool Emit();
    bool Take(const std::vector<SubValue>& readings);

    MeterFormat m_format;
    std::vector<RecordSink*> m_sinks;
    Stamp m_stamp;
    LoudnessMeter m_meter;
    RecordBuilder m_builder;
    MeterSummary m_summary;
    long long m_recordMs;
    std::vector<SubValue> m_readings;
    MeterRecord m_record;
    wxDateTime m_day;
    unsigned long long m_frames = 0;
    unsigned long long m_records = 0;
    std::string m_error;
    bool m_failed = false;
    bool m_finished = false;
};
