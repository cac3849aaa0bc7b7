/*
 * Carries audio from an input's own thread to the meter, and finds audio that came late and stayed
 * late. Push, Fault and End run on the input's side and Pop on the meter's, under one mutex and
 * one condition variable. Time refused for a full queue waits in m_droppedMs until the next block
 * let in carries it as lostMsBefore. LossDetector keeps its state between calls and is fed once
 * per arrival.
 */
#include "meter/LiveInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// Past this many pending faults, more are dropped uncounted until Pop takes them.
constexpr std::size_t MAX_FAULTS = 1000;

} // namespace

double WallClockMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

std::string SecondsText(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

void BlockQueue::Configure(int rate, double capacityMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_rate = rate;
    m_capacityFrames = std::size_t(std::llround(capacityMs * rate / 1000.0));
}

bool BlockQueue::Push(InputBlock&& block)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_ended)
            return false;
        // An empty queue takes any block, however large. With room for 24000 frames and 20000
        // queued, 4800 more are refused: 100 ms at 48000 Hz.
        if (m_frames + block.frames > m_capacityFrames && !m_blocks.empty())
        {
            // The time goes on by all of it; the fault counts only what the
            // input had not said lost already.
            const double ms = 1000.0 * double(block.frames) / m_rate;
            m_droppedMs += block.lostMsBefore + ms;
            char text[96];
            std::snprintf(text, sizeof text, "the meter fell behind: its input buffer was full, %.0f ms lost", ms);
            if (m_faults.size() < MAX_FAULTS)
                m_faults.push_back({{"overflow", std::llround(ms)}, text});
            m_ready.notify_one();
            return false;
        }
        // Two refused 100 ms blocks add 200 ms here, plus whatever lostMsBefore they carried.
        block.lostMsBefore += m_droppedMs;
        m_droppedMs = 0.0;
        m_frames += block.frames;
        m_blocks.push_back(std::move(block));
    }
    m_ready.notify_one();
    return true;
}

void BlockQueue::Fault(FaultEvent event)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The reader takes them at least as often as blocks; a bound all the
        // same for an input that fails and nobody reads.
        if (m_faults.size() < MAX_FAULTS)
            m_faults.push_back(std::move(event));
    }
    m_ready.notify_one();
}

void BlockQueue::End(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_ended)
            return;
        m_ended = true;
        m_endReason = reason;
    }
    m_ready.notify_all();
}

BlockQueue::Next BlockQueue::Pop(InputBlock& block, std::vector<FaultEvent>& faults,
                                 std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_ready.wait_for(lock, timeout, [this] { return !m_blocks.empty() || !m_faults.empty() || m_ended; });
    // Faults go out on every return: with a block, at the end or on timeout.
    faults.insert(faults.end(), std::make_move_iterator(m_faults.begin()), std::make_move_iterator(m_faults.end()));
    m_faults.clear();
    if (!m_blocks.empty())
    {
        block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_frames -= block.frames;
        return Next::BLOCK;
    }
    // Queued blocks come out before END, so an ended input is drained first.
    return m_ended ? Next::END : Next::TIMEOUT;
}

std::string BlockQueue::EndReason() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_endReason;
}

double LossDetector::Observe(double audioMs, double wallMs)
{
    // Wall time minus audio time stays steady for a clock that keeps pace, so the first call only
    // sets the base.
    const double lateness = wallMs - audioMs;
    if (!m_started)
    {
        m_started = true;
        m_base = lateness;
        m_lastAudio = audioMs;
        m_lateSince = -1.0;
        return 0.0;
    }
    const double elapsed = std::max(0.0, audioMs - m_lastAudio);
    m_lastAudio = std::max(m_lastAudio, audioMs);
    if (lateness < m_base)
    {
        // Earlier than ever: the usual lateness was less (a card running
        // fast, a burst of a stream's backlog).
        m_base = lateness;
        m_lateSince = -1.0;
        return 0.0;
    }
    // A card running slow: follow by up to 1 ms a second.
    m_base += std::min(lateness - m_base, 0.001 * elapsed);
    const double excess = lateness - m_base;
    if (excess <= m_threshold)
    {
        m_lateSince = -1.0;
        return 0.0;
    }
    if (m_lateSince < 0.0)
    {
        m_lateSince = audioMs;
        m_leastExcess = excess;
        return 0.0;
    }
    // The least excess over the settle time is reported, so a lateness that partly goes away
    // counts only what stayed.
    m_leastExcess = std::min(m_leastExcess, excess);
    if (audioMs - m_lateSince < m_settle)
        return 0.0;
    const double lost = m_leastExcess;
    // Raising the base keeps the same lateness from counting twice: an excess whose least over the
    // settle time was 180 ms returns 180 once.
    m_base += lost;
    m_lateSince = -1.0;
    return lost;
}
