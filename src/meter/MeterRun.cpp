#include "meter/MeterRun.h"

#include "meter/LoudnessMeter.h"
#include "meter/RecordBuilder.h"

#include <algorithm>

namespace
{

// About 100 ms of audio a read: short enough for a live meter.
constexpr std::size_t LIVE_BLOCK_FRAMES = 4800;
// A file is read a second at a time, so that the channel threads are woken
// once a second, not ten times; at most this many samples, so that 8 channels
// at 768 kHz stay small.
constexpr std::size_t MAX_BLOCK_SAMPLES = 1 << 18;

class Stamper
{
public:
    explicit Stamper(const MeterRunOptions& o) : m_options(o) {}

    // The day and time of the reading `offsetMs` after the first sample.
    void Stamp(long long offsetMs, wxDateTime& day, RecordTime& time)
    {
        if (!m_anchor.IsValid())
        {
            m_anchor = m_options.live ? m_options.wallNow() - wxTimeSpan::Milliseconds(offsetMs) : m_options.start;
        }
        else if (m_options.live)
        {
            // A source that lost audio (an overrun) falls behind the wall
            // clock: catch up. Never go back, which the server would refuse.
            const wxDateTime now = m_options.wallNow();
            const wxDateTime due = m_anchor + wxTimeSpan::Milliseconds(offsetMs - m_anchorOffset);
            if ((now - due).GetMilliseconds() > 1000)
            {
                m_anchor = now;
                m_anchorOffset = offsetMs;
            }
        }
        StampAfter(m_anchor, offsetMs - m_anchorOffset, day, time);
    }

private:
    const MeterRunOptions& m_options;
    wxDateTime m_anchor;
    long long m_anchorOffset = 0;
};

} // namespace

bool RunMeter(AudioSource& source, const std::vector<RecordSink*>& sinks, const MeterRunOptions& options,
              MeterRunResult& result)
{
    result = MeterRunResult();
    LoudnessMeter meter;
    if (!meter.Init(source.SampleRate(), source.Channels(), options.format.SubIntervalMs(), source.ChannelKinds(),
                    options.threads))
    {
        result.error = "cannot measure " + std::to_string(source.Channels()) + " channels at " +
                       std::to_string(source.SampleRate()) + " Hz";
        return false;
    }
    RecordBuilder builder(options.format);
    MeterSummary summary(options.format);
    Stamper stamper(options);
    const long long recordMs = options.format.ValuesPerType() * options.format.SubIntervalMs();

    const std::size_t channels = std::size_t(source.Channels());
    const std::size_t blockFrames =
        options.live ? LIVE_BLOCK_FRAMES
                     : std::max<std::size_t>(1, std::min(std::size_t(source.SampleRate()), MAX_BLOCK_SAMPLES / channels));
    std::vector<float> samples(blockFrames * channels);
    std::vector<SubValue> readings;
    MeterRecord record;
    wxDateTime day;
    auto emit = [&]() {
        const long long offsetMs = (static_cast<long long>(result.records) + 1) * recordMs;
        stamper.Stamp(offsetMs, day, record.time);
        summary.AddRecordValues(record.values, offsetMs);
        ++result.records;
        for (RecordSink* sink : sinks)
        {
            if (!sink->Put(day, record, result.error))
                return false;
        }
        return true;
    };

    bool ok = true;
    for (;;)
    {
        const std::size_t n = source.Read(samples.data(), blockFrames);
        if (n == 0)
            break;
        readings.clear();
        meter.Add(samples.data(), n, readings);
        result.frames += n;
        for (const SubValue& v : readings)
        {
            if (builder.Add(v, record.values) && !(ok = emit()))
                break;
        }
        if (!ok)
            break;
        if (options.progress)
            options.progress(result.frames);
    }
    if (ok)
    {
        readings.clear();
        meter.Finish(readings);
        for (const SubValue& v : readings)
        {
            if (builder.Add(v, record.values))
                ok = emit();
        }
        if (ok && builder.Flush(record.values))
            ok = emit();
    }
    for (RecordSink* sink : sinks)
    {
        std::string error;
        if (!sink->Close(error) && ok)
        {
            result.error = error;
            ok = false;
        }
    }
    result.figures = summary.Figures();
    result.shortfall = source.Shortfall();
    return ok;
}
