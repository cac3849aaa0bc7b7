#pragma once
// Level arithmetic shared by the curve loader and the range figures: the
// power of a level as a float, and the window of the latest loudness values
// that the short-term level is taken over.

#include <bit>
#include <cstdint>

// Levels at or below this mark a missing reading.
constexpr float MISSING_LEVEL = -200.0f;
// The level of a power mean whose root is exactly 0.
constexpr float SILENT_LEVEL = -97.0f;

// Levels beyond any meter's range take part in the arithmetic as these
// bounds: above MAX_POWER_LEVEL a day of powers would no longer sum to a
// finite float, and below MIN_POWER_LEVEL an amplitude would reach 0.
constexpr float MAX_POWER_LEVEL = 300.0f;
constexpr float MIN_POWER_LEVEL = -1000.0f;

// (10^(level / 20))² rounded to a float; a level above MAX_POWER_LEVEL counts
// as MAX_POWER_LEVEL.
float LevelPower(float level);

// LevelPower with a memory: a day of readings holds only a few thousand
// distinct levels, and pow is the loader's dearest call.
class LevelPowerCache
{
public:
    LevelPowerCache();
    float Power(float level)
    {
        const auto bits = std::bit_cast<std::uint32_t>(level);
        Slot& slot = m_slots[(bits * 2654435761u) >> (32 - SLOT_BITS)];
        if (slot.key != bits)
        {
            slot.key = bits;
            slot.power = LevelPower(level);
        }
        return slot.power;
    }

private:
    // Key and power side by side: one cache line per look-up.
    struct Slot
    {
        std::uint32_t key;
        float power;
    };
    static constexpr int SLOT_BITS = 11;
    Slot m_slots[1 << SLOT_BITS];
};

// A first-in first-out queue of a fixed number of levels (at most 30) that
// keeps the power of each.
class WindowBuffer
{
public:
    static constexpr int MAX_SIZE = 30;

    // `size` entries of MISSING_LEVEL.
    void Fill(int size);
    int Size() const { return m_size; }
    // Drops the oldest entry and appends level.
    void Push(float level, LevelPowerCache& powers)
    {
        const float power = level > MISSING_LEVEL ? powers.Power(level) : 0.0f;
        m_levels[m_oldest] = m_levels[m_oldest + m_size] = level;
        m_powers[m_oldest] = m_powers[m_oldest + m_size] = power;
        if (++m_oldest == m_size)
            m_oldest = 0;
    }
    // The power mean of the `count` newest entries that are above
    // MISSING_LEVEL, their squares summed in a float; SILENT_LEVEL when its
    // root is 0. False when no entry is above MISSING_LEVEL.
    bool PowerMean(int count, float& level) const;

private:
    // Each entry is kept twice, so that the window from the oldest is one run.
    float m_levels[2 * MAX_SIZE] = {};
    float m_powers[2 * MAX_SIZE] = {};
    int m_size = 0;
    int m_oldest = 0;
};

// 20 × log10 of a root, SILENT_LEVEL for a root of 0.
float RootLevel(float root);
