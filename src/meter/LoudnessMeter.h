#pragma once
// The measurement of a meter: audio in, one reading of each kind per
// sub-interval (100 or 200 ms) out. Loudness and true peak come from
// libebur128 (channel by channel, see ChannelMeters); the quasi-peak reading
// from QppmMeter.

#include "meter/ChannelMeters.h"
#include "meter/QppmMeter.h"

#include <cstddef>
#include <vector>

// The readings of one sub-interval, in dB; minus infinity for silence.
struct SubValue
{
    double truePeak = 0.0;  // dBTP, highest over the channels and the interval
    double qppm = 0.0;      // dBFS, highest over the channels and the interval
    double momentary = 0.0; // LUFS of the 400 ms ending with the interval
};

constexpr int MAX_METER_CHANNELS = 8;

// libebur128's channel kind of channel `index` of `channels`, by the usual
// file orders (L R C LFE Ls Rs for 5.1).
int MeterChannelKind(int channels, int index);

class LoudnessMeter
{
public:
    // False for a channel count outside 1..MAX_METER_CHANNELS or a rate
    // libebur128 refuses. `kinds`: libebur128's channel kind of each channel;
    // empty for the usual file order (MeterChannelKind). `threads`: 0 for one
    // per core (at most one per channel).
    bool Init(int sampleRate, int channels, int subIntervalMs, const std::vector<int>& kinds = {},
              unsigned threads = 0);
    // Interleaved frames, full scale 1.0; appends a SubValue for every
    // sub-interval the frames complete.
    void Add(const float* frames, std::size_t count, std::vector<SubValue>& out);
    // Ends the input: a started sub-interval is measured as far as it goes.
    void Finish(std::vector<SubValue>& out);

    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }

private:
    SubValue Take(const ChannelMeters::Reading& reading);
    // Frames of sub-interval `k`: the intervals end on the frame nearest below
    // k x the interval, so a rate that is no multiple of 10 keeps its fraction.
    std::size_t IntervalFrames(unsigned long long k) const;

    ChannelMeters m_meters;
    QppmMeter m_qppm;
    std::vector<ChannelMeters::Reading> m_completed;
    std::vector<std::size_t> m_cuts;
    int m_rate = 0;
    int m_channels = 0;
    int m_subIntervalMs = 0;
    std::size_t m_filled = 0; // frames of the current sub-interval
    unsigned long long m_intervals = 0;
};
