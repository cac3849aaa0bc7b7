#pragma once
// Time stamps of a live input: its own sample count, tied to the wall clock
// once at the start and re-tied gently when the two drift apart, so that a
// record's time never jumps back (the server refuses that) and a sound card
// whose crystal runs 100 ppm fast does not drift off the wall clock by
// 8.6 s a day.

class SampleClock
{
public:
    // The fastest correction: 5 ms a second of audio.
    static constexpr double SLEW = 0.005;
    // A drift smaller than this is left alone: arrival times jitter.
    static constexpr double DEADBAND_MS = 20.0;
    // A gap this far ahead (a suspended machine, a stepped clock) is
    // closed at once; behind, it is only ever slewed.
    static constexpr double JUMP_MS = 10000.0;

    // The wall clock (ms since the epoch) of the audio `audioMs` after the
    // first sample, as the input saw it.
    void Observe(double audioMs, double wallMs);
    // Audio that never came: what follows is that much later.
    void Lost(double ms);
    // The wall clock of the audio `audioMs` after the first sample; never
    // earlier than an earlier answer.
    double At(double audioMs);

    bool Tied() const { return m_tied; }
    // The correction still to come, in ms (wall minus sample time).
    double Drift() const { return m_error; }

private:
    bool m_tied = false;
    double m_offset = 0.0; // wall minus audio time
    double m_error = 0.0;  // smoothed difference still to slew
    double m_lastAudio = 0.0;
    double m_lastAnswer = 0.0;
};
