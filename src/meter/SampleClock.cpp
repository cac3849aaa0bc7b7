/*
 * Keeps an offset from audio time to wall time: the first observation sets it, later ones feed a
 * smoothed error that is slewed off in step with the audio elapsed, or closed at once when far
 * ahead.
 */
#include "meter/SampleClock.h"

#include <algorithm>
#include <cmath>

void SampleClock::Observe(double audioMs, double wallMs)
{
    if (!m_tied)
    {
        m_tied = true;
        m_offset = wallMs - audioMs;
        m_lastAudio = audioMs;
        return;
    }
    const double e = wallMs - (audioMs + m_offset);
    // Smoothed, so that one late arrival does not move the stamps.
    m_error += 0.05 * (e - m_error);
    const double elapsed = std::max(0.0, audioMs - m_lastAudio);
    m_lastAudio = std::max(m_lastAudio, audioMs);
    if (e > JUMP_MS && m_error > 0.0)
    {
        m_offset += e;
        m_error = 0.0;
        return;
    }
    if (std::fabs(m_error) <= DEADBAND_MS)
        return;
    // With 200 ms of new audio the step is at most 1 ms either way.
    const double step = std::clamp(m_error, -SLEW * elapsed, SLEW * elapsed);
    m_offset += step;
    m_error -= step;
}

void SampleClock::Lost(double ms)
{
    if (ms > 0.0)
        m_offset += ms;
}

double SampleClock::At(double audioMs)
{
    m_lastAnswer = std::max(m_lastAnswer, audioMs + m_offset);
    return m_lastAnswer;
}
