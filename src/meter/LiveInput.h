#pragma once
// A live input: audio that arrives in real time (a sound card, JACK, a
// PulseAudio or PipeWire source, an RTP or an HTTP/SRT stream). Its own
// thread hands blocks of samples with their capture time to the meter
// through a bounded queue; a queue that overflows loses audio, which is a
// fault like any other, counted and said.

#include "protocol/MeterProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The wall clock in ms since the epoch; "1.5 s" for a fault's words.
double WallClockMs();
std::string SecondsText(double ms);

struct InputBlock
{
    std::vector<float> samples; // interleaved, full scale 1.0
    std::size_t frames = 0;
    // Wall clock of the first frame, ms since the epoch, as the input saw it.
    double captureMs = 0.0;
    // Audio lost right before this block: the block's time is that much
    // later than the one before's end.
    double lostMsBefore = 0.0;
};

// A fault with the words the meter logs for it.
struct FaultEvent
{
    InputFault fault;
    std::string text;
};

class BlockQueue
{
public:
    enum class Next
    {
        BLOCK,
        TIMEOUT,
        END
    };

    // `capacityMs` of audio at `rate` Hz are held at most.
    void Configure(int rate, double capacityMs);
    // False when the queue was full and the block is lost (counted).
    bool Push(InputBlock&& block);
    void Fault(FaultEvent event);
    // No more blocks; `reason` empty for an orderly end.
    void End(const std::string& reason);
    // The next block, the faults since the last call, or the end.
    Next Pop(InputBlock& block, std::vector<FaultEvent>& faults, std::chrono::milliseconds timeout);
    std::string EndReason() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<InputBlock> m_blocks;
    std::vector<FaultEvent> m_faults;
    std::size_t m_frames = 0;
    std::size_t m_capacityFrames = 0;
    int m_rate = 0;
    double m_droppedMs = 0.0; // lost to a full queue since the last block taken in
    bool m_ended = false;
    std::string m_endReason;
};

class LiveInput
{
public:
    virtual ~LiveInput() = default;
    // Starts the input and waits until its format is known (or it fails).
    // False with no error when the wait was cancelled.
    virtual bool Start(std::string& error) = 0;
    // Asked while Start waits: true ends the wait (a stop requested).
    void SetCancel(std::function<bool()> cancel) { m_cancel = std::move(cancel); }
    // Ends the input; Pop then ends too.
    virtual void Stop() = 0;
    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;
    BlockQueue& Queue() { return m_queue; }

protected:
    bool Cancelled() const { return m_cancel && m_cancel(); }

    BlockQueue m_queue;
    std::function<bool()> m_cancel;
};

// Audio that arrived later than its own sample count says, and stayed late:
// an overrun the input did not report (a sound card after an xrun, a stream
// that dropped what it could not send). A lateness that goes away again (a
// network hiccup followed by a burst) is no loss.
class LossDetector
{
public:
    // Late by more than `thresholdMs` for `settleMs` counts as lost.
    LossDetector(double thresholdMs, double settleMs) : m_threshold(thresholdMs), m_settle(settleMs) {}
    // `audioMs`: the end of the audio so far by its samples (lost audio
    // already known included); `wallMs`: when it arrived. The audio found
    // lost, or 0.
    double Observe(double audioMs, double wallMs);
    void Reset() { m_started = false; }

private:
    double m_threshold;
    double m_settle;
    bool m_started = false;
    double m_base = 0.0;       // the usual lateness
    double m_lastAudio = 0.0;
    double m_lateSince = -1.0; // audio time the lateness went over, or -1
    double m_leastExcess = 0.0;
};
