#include "meter/QppmMeter.h"

#include <cmath>
#include <numbers>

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

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

void QppmMeter::Init(int sampleRate, int channels)
{
    m_channels = channels;
    m_level.assign(std::size_t(channels), 0.0f);
    m_history.assign(std::size_t(channels) * (TAPS - 1), 0.0f);
    const double rate = double(sampleRate) * OVERSAMPLING;
    m_attack = float(1.0 - std::exp(-1.0 / (ATTACK_SECONDS * rate)));
    m_release = float(std::exp(-1.0 / (RELEASE_SECONDS * rate)));
    m_max = 0.0f;

    // A Kaiser-windowed sinc cut at the input's Nyquist frequency. Its
    // phase 0 is the input sample itself (TAPS / 2 samples late), so only the
    // points between the samples are computed. 12 taps a phase keep a sine
    // up to 20 kHz within 0.3 dB at 44.1 and 48 kHz.
    constexpr double BETA = 6.0;
    constexpr int centre = TAPS / 2 * OVERSAMPLING;
    for (int p = 1; p < OVERSAMPLING; ++p)
    {
        double sum = 0.0;
        double taps[TAPS];
        for (int k = 0; k < TAPS; ++k)
        {
            // Tap k weighs the sample k places back.
            const double n = double(k * OVERSAMPLING + p - centre) / OVERSAMPLING;
            const double sinc = std::sin(std::numbers::pi * n) / (std::numbers::pi * n);
            const double r = (k * OVERSAMPLING + p - centre) / double(centre + OVERSAMPLING);
            taps[k] = sinc * BesselI0(BETA * std::sqrt(1.0 - r * r)) / BesselI0(BETA);
            sum += taps[k];
        }
        for (int k = 0; k < TAPS; ++k)
            m_phases[p - 1][k] = float(taps[k] / sum);
    }
}

void QppmMeter::Process(const float* frames, std::size_t count)
{
    if (count == 0)
        return;
    constexpr std::size_t HISTORY = TAPS - 1;
    float top = m_max;
    m_line.resize(HISTORY + count);
    for (int c = 0; c < m_channels; ++c)
    {
        // Oldest first: the channel's history, then the block.
        float* history = m_history.data() + std::size_t(c) * HISTORY;
        std::copy(history, history + HISTORY, m_line.begin());
        const float* x = frames + c;
        for (std::size_t i = 0; i < count; ++i, x += m_channels)
            m_line[HISTORY + i] = *x;

        float y = m_level[std::size_t(c)];
        auto step = [&](float s) {
            const float v = std::fabs(s);
            y = v > y ? y + m_attack * (v - y) : y * m_release;
            top = y > top ? y : top;
        };
        for (std::size_t i = 0; i < count; ++i)
        {
            // The newest sample at m_line[i + HISTORY]; tap k reaches k back.
            const float* newest = m_line.data() + i + HISTORY;
            step(newest[-TAPS / 2]);
            for (int p = 0; p < OVERSAMPLING - 1; ++p)
            {
                float s = 0.0f;
                for (int k = 0; k < TAPS; ++k)
                    s += m_phases[p][k] * newest[-k];
                step(s);
            }
        }
        // Long silence would otherwise decay into denormals, which are slow.
        m_level[std::size_t(c)] = y < 1e-12f ? 0.0f : y;
        std::copy(m_line.end() - HISTORY, m_line.end(), history);
    }
    m_max = top;
}

double QppmMeter::TakeMaxDb()
{
    const double db = 20.0 * std::log10(double(m_max)) + CALIBRATION_DB;
    m_max = 0.0f;
    return db;
}
