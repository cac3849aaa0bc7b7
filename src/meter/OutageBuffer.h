#pragma once
// The records a meter holds while its server is away: oldest first, at most
// a fixed number; beyond that the oldest go.

#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>

#include <cstddef>
#include <deque>

struct HeldRecord
{
    wxDateTime day;
    MeterRecord record;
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
            m_records.pop_front();
            ++m_dropped;
            dropped = true;
        }
        m_records.push_back(std::move(held));
        return dropped;
    }
    // Puts back a record taken from the front; when the buffer has filled
    // meanwhile it is the oldest and goes (true).
    bool PushFront(HeldRecord held)
    {
        if (m_records.size() == m_capacity)
        {
            ++m_dropped;
            return true;
        }
        m_records.push_front(std::move(held));
        return false;
    }
    bool Empty() const { return m_records.empty(); }
    std::size_t Size() const { return m_records.size(); }
    const HeldRecord& Front() const { return m_records.front(); }
    void PopFront() { m_records.pop_front(); }
    unsigned long long Dropped() const { return m_dropped; }

private:
    std::size_t m_capacity;
    std::deque<HeldRecord> m_records;
    unsigned long long m_dropped = 0;
};
