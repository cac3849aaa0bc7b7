#pragma once
// A histogram of levels in classes of 1 / |scale| dB, with the power of each
// class, so that gated loudness figures are sums over classes instead of
// passes over the values.

#include <climits>
#include <vector>

// Nearest integer, halves away from zero; saturates at the int range (and
// gives INT_MIN for a NaN). Truncation instead of floor, as it runs once per
// sub-value.
inline int near(double x)
{
    if (!(x > double(INT_MIN) && x < double(INT_MAX)))
        return x > 0.0 ? INT_MAX : INT_MIN;
    return x >= 0.0 ? int(x + 0.5) : int(x - 0.5);
}

class LevelCounter
{
public:
    // `count` empty classes; class i stands for the level i / scale.
    void Init(unsigned count, float scale);
    // Empties every class.
    void Clear();
    // The class of a level: near(level × scale), the product taken in float.
    int ClassOf(float level) const
    {
        const float product = level * m_scale;
        return near(product);
    }
    // Counts the level when its class exists; returns whether it did.
    bool Add(float level)
    {
        const int c = ClassOf(level);
        if (c < 0 || unsigned(c) >= m_classCount)
            return false;
        ++m_bins[unsigned(c)];
        ++m_total;
        return true;
    }
    // 20 × log10 of the root of the mean power of the values in classes
    // 0 to last; not finite when they hold none.
    double PowerMean(int last) const;

    unsigned m_classCount = 0;
    std::vector<unsigned> m_bins;
    // (10^(i / scale / 20))² for class i.
    std::vector<double> m_power;
    unsigned m_total = 0;
    float m_scale = 1.0f;
};
