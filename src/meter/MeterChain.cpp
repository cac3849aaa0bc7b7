/*
 * Turns audio into stamped records for a set of sinks. Meter readings go to the builder, and each
 * time it completes m_record.values the record is stamped, summed and put to every sink. Any
 * failure sets m_failed, after which Add refuses. Finish measures what is left, closes every sink
 * once, and gives the same answer when called again.
 */
#include "meter/MeterChain.h"

MeterChain::MeterChain(const MeterFormat& format, std::vector<RecordSink*> sinks, Stamp stamp)
    : m_format(format), m_sinks(std::move(sinks)), m_stamp(std::move(stamp)), m_builder(format), m_summary(format),
      m_recordMs(static_cast<long long>(format.ValuesPerType()) * format.SubIntervalMs())
{
}

bool MeterChain::Init(int sampleRate, int channels, const std::vector<int>& kinds, unsigned threads)
{
    if (m_meter.Init(sampleRate, channels, m_format.SubIntervalMs(), kinds, threads))
        return true;
    m_error = "cannot measure " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz";
    m_failed = true;
    return false;
}

bool MeterChain::Emit()
{
    // The stamp is the record's end: with 10 values of 100 ms, record 0 is at 1000 ms and record 1
    // at 2000.
    const long long offsetMs = (static_cast<long long>(m_records) + 1) * m_recordMs;
    m_stamp(offsetMs, m_day, m_record.time);
    m_summary.AddRecordValues(m_record.values, offsetMs);
    ++m_records;
    for (RecordSink* sink : m_sinks)
    {
        // The first sink that fails stops the record, so later sinks do not get it.
        if (!sink->Put(m_day, m_record, m_error))
        {
            m_failed = true;
            return false;
        }
    }
    return true;
}

bool MeterChain::Take(const std::vector<SubValue>& readings)
{
    for (const SubValue& v : readings)
    {
        if (m_builder.Add(v, m_record.values) && !Emit())
            return false;
    }
    return true;
}

bool MeterChain::Add(const float* frames, std::size_t count)
{
    if (m_failed)
        return false;
    m_readings.clear();
    m_meter.Add(frames, count, m_readings);
    m_frames += count;
    return Take(m_readings);
}

void MeterChain::Fault(const InputFault& fault)
{
    for (RecordSink* sink : m_sinks)
        sink->Fault(fault);
}

bool MeterChain::Finish()
{
    if (m_finished)
        return !m_failed;
    m_finished = true;
    if (!m_failed)
    {
        m_readings.clear();
        m_meter.Finish(m_readings);
        if (Take(m_readings) && m_builder.Flush(m_record.values))
            Emit();
    }
    for (RecordSink* sink : m_sinks)
    {
        std::string error;
        // Sinks are closed even after a failure; a close error is kept only if nothing failed
        // before.
        if (!sink->Close(error) && !m_failed)
        {
            m_error = error;
            m_failed = true;
        }
    }
    return !m_failed;
}
