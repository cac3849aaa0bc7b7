/*
 * Keeps the last range seen and whether its end follows; Grown moves only a following end up to
 * the newest record.
 */
#include "core/FollowedRange.h"

void FollowedRange::Drawn(int start, int end, int newest)
{
    // Redrawing the kept range leaves its follow rule as it was, even once the data has passed its
    // end.
    if (start == m_start && end == m_end)
        return;
    m_start = start;
    m_end = end;
    m_follows = start < end && newest >= 0 && end == newest;
}

bool FollowedRange::FollowFrom(int start, int newest)
{
    if (newest <= start)
        return false;
    m_start = start;
    m_end = newest;
    m_follows = true;
    return true;
}

int FollowedRange::Grown(int newest)
{
    if (m_follows && newest > m_end)
        m_end = newest;
    return m_end;
}

bool FollowedRange::Follows(int start, int end) const
{
    return m_follows && start == m_start && end == m_end;
}
