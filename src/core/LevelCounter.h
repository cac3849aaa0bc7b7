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
    // `count` empty classes from class `first` on; class c stands for the
    // level c / scale.
    void Init(unsigned count, float scale, int first);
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
        const long long i = (long long)ClassOf(level) - m_first;
        if (i < 0 || i >= (long long)m_classCount)
            return false;
        ++m_bins[std::size_t(i)];
        ++m_total;
        return true;
    }
    // The values counted in class c; 0 for a class the counter does not have.
    unsigned Count(int c) const
    {
        const long long i = (long long)c - m_first;
        return i < 0 || i >= (long long)m_classCount ? 0u : m_bins[std::size_t(i)];
    }
    // The power of class c's level; the class must exist.
    double Power(int c) const { return m_power[std::size_t((long long)c - m_first)]; }
    // The lowest and the highest class.
    int First() const { return m_first; }
    int Last() const { return int((long long)m_first + m_classCount - 1); }
    // 20 × log10 of the root of the mean power of the values in classes
    // First() to last; not finite when they hold none.
    double PowerMean(int last) const;

    int m_first = 0;
    unsigned m_classCount = 0;
    // m_bins[i] counts class m_first + i.
    std::vector<unsigned> m_bins;
    // (10^(c / scale / 20))² for class c = m_first + i.
    std::vector<double> m_power;
    unsigned m_total = 0;
    float m_scale = 1.0f;
};
