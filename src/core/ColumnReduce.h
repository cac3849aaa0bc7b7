#pragma once
// A curve reduced to pixel columns: per column the lowest and the highest
// level of its points, as the plot's curve shape keeps every peak. A day of
// sub-values (864,000 points) becomes a few thousand numbers.

#include <cstddef>
#include <vector>

struct LevelSpan
{
    float low = 0.0f;
    float high = 0.0f;
    bool any = false;
};

// Points at `timesMs` (any order) with `levels`; column c covers the times
// from + c * (to - from) / width up to the next column's start, the last
// column including `to`. Levels that are not finite or at or below `missing`
// are gaps. `out` gets `width` entries; width <= 0 or to <= from: none.
void ReduceToColumns(const int* timesMs, const float* levels, std::size_t count, long long scale,
                     long long from, long long to, int width, float missing, std::vector<LevelSpan>& out);
