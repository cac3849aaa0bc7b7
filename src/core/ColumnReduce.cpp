#include "core/ColumnReduce.h"

#include <cmath>

void ReduceToColumns(const int* times, const float* levels, std::size_t count, long long scale, long long from,
                     long long to, int width, float missing, std::vector<LevelSpan>& out)
{
    out.assign(width > 0 ? std::size_t(width) : 0, LevelSpan());
    if (width <= 0 || to <= from)
        return;
    const long long span = to - from;
    for (std::size_t i = 0; i < count; ++i)
    {
        const long long t = (long long)times[i] * scale;
        if (t < from || t > to)
            continue;
        const float v = levels[i];
        if (!std::isfinite(v) || v <= missing)
            continue;
        long long c = (t - from) * width / span;
        if (c >= width)
            c = width - 1;
        LevelSpan& s = out[std::size_t(c)];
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
