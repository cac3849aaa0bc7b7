#pragma once
// The selected range of a plot whose files grow. Its end moves along with the
// newest record only when the range ended at the newest record when it was
// drawn, or was asked to follow; any other end is the one the operator chose
// and holds, also once the data reaches or passes it.

class FollowedRange
{
public:
    // The plot's range as it is now, and the newest record's time index at
    // this moment (-1: none). A range other than the one kept is a new one and
    // follows when it ends at the newest record; the kept one keeps its rule.
    void Drawn(int start, int end, int newest);
    // The range from start to the newest record, following from now on.
    // False (nothing changes) when no record lies after start.
    bool FollowFrom(int start, int newest);
    // After the files grew: the end of the kept range, moved to the newest
    // record when the range follows.
    int Grown(int newest);
    bool Follows(int start, int end) const;
    int End() const { return m_end; }

private:
    int m_start = 0;
    int m_end = 0;
    bool m_follows = false;
};
