#include "meter/QppmMeter.h"

#include <cmath>

namespace
{
// The attack charges only while the rectified input is above the reading,
// like a diode into a capacitor: near the top of a tone the charging slows,
// which gives the long tail between the 5 ms and the 10 ms figures that one
// exponential cannot. 1.45 ms balances the two figures (about -2.15 and
// -0.8 dB against the steady tone's reading).
constexpr double ATTACK_SECONDS = 0.00145;
// 20 dB (a factor of ten) in 1.5 s.
constexpr double RELEASE_SECONDS = 1.5 / 2.302585092994046;
// On a steady tone the reading rides 0.18 dB below the crest (it sags
// between the crests, whatever the frequency); meters are calibrated so
// that a sine reads its peak level.
constexpr double CALIBRATION_DB = 0.18;
} // namespace

void QppmMeter::Init(int sampleRate, int channels)
{
    m_channels = channels;
    m_level.assign(std::size_t(channels), 0.0f);
    m_attack = float(1.0 - std::exp(-1.0 / (ATTACK_SECONDS * sampleRate)));
    m_release = float(std::exp(-1.0 / (RELEASE_SECONDS * sampleRate)));
    m_max = 0.0f;
}

void QppmMeter::Process(const float* frames, std::size_t count)
{
    float top = m_max;
    for (int c = 0; c < m_channels; ++c)
    {
        float y = m_level[std::size_t(c)];
        const float* x = frames + c;
        for (std::size_t i = 0; i < count; ++i, x += m_channels)
        {
            const float v = std::fabs(*x);
            y = v > y ? y + m_attack * (v - y) : y * m_release;
            top = y > top ? y : top;
        }
        // Long silence would otherwise decay into denormals, which are slow.
        m_level[std::size_t(c)] = y < 1e-12f ? 0.0f : y;
    }
    m_max = top;
}

double QppmMeter::TakeMaxDb()
{
    const double db = 20.0 * std::log10(double(m_max)) + CALIBRATION_DB;
    m_max = 0.0f;
    return db;
}
