#pragma once
// The records a meter holds until its server has acknowledged them: oldest
// first, at most a fixed number; beyond that the oldest go. The first
// InFlight() of them were sent on the current connection and wait for their
// acknowledgement.

#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>

#include <cstddef>
#include <deque>

struct HeldRecord
{
    wxDateTime day;
    MeterRecord record;
    // Sent on some connection: the server may have it already.
    bool sent = false;
    // Its number on the current connection (1, 2, ...); 0: not sent on it.
    unsigned long long seq = 0;
};

class OutageBuffer
{
public:
    explicit OutageBuffer(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    // Returns whether the oldest record had to go to make room.
    bool Push(HeldRecord held)
    {
        bool dropped = false;
        if (m_records.size() == m_capacity)
        {
            if (m_records.front().seq != 0)
                --m_inFlight;
            m_records.pop_front();
            ++m_dropped;
            dropped = true;
        }
        m_records.push_back(std::move(held));
        return dropped;
    }
    // The next record to send on the current connection; null when all are.
    HeldRecord* NextToSend() { return m_inFlight < m_records.size() ? &m_records[m_inFlight] : nullptr; }
    void MarkSent(unsigned long long seq)
    {
        HeldRecord& r = m_records[m_inFlight++];
        r.sent = true;
        r.seq = seq;
    }
    // The server has every record of the connection up to `seq`: they go.
    // Returns how many went.
    std::size_t Acknowledge(unsigned long long seq)
    {
        std::size_t n = 0;
        while (m_inFlight > 0 && m_records.front().seq <= seq)
        {
            m_records.pop_front();
            --m_inFlight;
            ++n;
        }
        return n;
    }
    // The connection is gone: what was in flight waits for the next one.
    void Unsend()
    {
        for (std::size_t i = 0; i < m_inFlight; ++i)
            m_records[i].seq = 0;
        m_inFlight = 0;
    }
    // Records at the front sent on an earlier connection and never
    // acknowledged.
    std::size_t Resendable() const
    {
        std::size_t n = 0;
        while (n < m_records.size() && m_records[n].sent)
            ++n;
        return n;
    }
    std::size_t InFlight() const { return m_inFlight; }
    bool Empty() const { return m_records.empty(); }
    std::size_t Size() const { return m_records.size(); }
    const HeldRecord& Front() const { return m_records.front(); }
    unsigned long long Dropped() const { return m_dropped; }

private:
    std::size_t m_capacity;
    std::deque<HeldRecord> m_records;
    std::size_t m_inFlight = 0;
    unsigned long long m_dropped = 0;
};
