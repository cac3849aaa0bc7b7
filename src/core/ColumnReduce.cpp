#include "core/ColumnReduce.h"

#include <cmath>

void ReduceToColumns(const int* times, const float* levels, std::size_t count, long long scale, long long from,
                     long long to, int width, float missing, std::vector<LevelSpan>& out)
{
    out.assign(width > 0 ? std::size_t(width) : 0, LevelSpan());
    if (width <= 0 || to <= from)
        return;
    const long long span = to - from;
    // Column c holds the offsets from ceil(c * span / width) on. Curves run
    // forward in time, so the column moves on by its boundaries instead of a
    // division per point; a point before the current column (sub-values may
    // reach back) takes the division.
    auto columnStart = [&](long long c) { return (c * span + width - 1) / width; };
    long long column = 0;
    long long begin = 0;
    long long next = columnStart(1);
    for (std::size_t i = 0; i < count; ++i)
    {
        const long long t = (long long)times[i] * scale;
        if (t < from || t > to)
            continue;
        const float v = levels[i];
        if (!std::isfinite(v) || v <= missing)
            continue;
        const long long offset = t - from;
        if (offset < begin || offset >= next)
        {
            if (offset >= next && offset < columnStart(column + 2))
                ++column;
            else
                column = std::min<long long>(offset * width / span, width - 1);
            begin = columnStart(column);
            next = column + 1 < width ? columnStart(column + 1) : span + 1;
        }
        LevelSpan& s = out[std::size_t(column)];
        if (!s.any)
        {
            s.low = s.high = v;
            s.any = true;
        }
        else if (v < s.low)
            s.low = v;
        else if (v > s.high)
            s.high = v;
    }
}
