#include "meter/MeterRun.h"

#include "meter/MeterChain.h"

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
    Stamper stamper(options);
    MeterChain chain(options.format, sinks,
                     [&stamper](long long offsetMs, wxDateTime& day, RecordTime& time) {
                         stamper.Stamp(offsetMs, day, time);
                     });
    if (!chain.Init(source.SampleRate(), source.Channels(), source.ChannelKinds(), options.threads))
    {
        result.error = chain.Error();
        return false;
    }

    const std::size_t channels = std::size_t(source.Channels());
    const std::size_t blockFrames =
        options.live ? LIVE_BLOCK_FRAMES
                     : std::max<std::size_t>(1, std::min(std::size_t(source.SampleRate()), MAX_BLOCK_SAMPLES / channels));
    std::vector<float> samples(blockFrames * channels);
    for (;;)
    {
        const std::size_t n = source.Read(samples.data(), blockFrames);
        if (n == 0 || !chain.Add(samples.data(), n))
            break;
        if (options.progress)
            options.progress(chain.Frames());
    }
    const bool ok = chain.Finish();
    result.frames = chain.Frames();
    result.records = chain.Records();
    result.error = chain.Error();
    result.figures = chain.Figures();
    result.shortfall = source.Shortfall();
    return ok;
}
