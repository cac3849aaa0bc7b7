#include "meter/QppmMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#ifdef __SSE2__
#include <immintrin.h>
#endif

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
    m_level.assign(std::size_t(channels), 0.0);
    m_history.assign(std::size_t(channels) * (TAPS - 1), 0.0f);
    const double rate = double(sampleRate) * OVERSAMPLING;
    // Rounded to single precision as they always were: over the 288000 steps
    // of a 1.5 s fall at 48 kHz the rounding of the factor shows.
    m_attack = double(float(1.0 - std::exp(-1.0 / (ATTACK_SECONDS * rate))));
    m_release = double(float(std::exp(-1.0 / (RELEASE_SECONDS * rate))));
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
    constexpr std::size_t RUN = 8; // steps checked at once for a plain fall
    // In double precision: a fall of eight steps at once must not drift from
    // eight single steps.
    double top = m_max;
    m_line.resize(HISTORY + count);
    m_steps.resize(CHUNK * OVERSAMPLING);
    double fall[RUN]; // the release over 0..7 steps
    for (std::size_t j = 0; j < RUN; ++j)
        fall[j] = std::pow(m_release, double(j));
    const double fallRun = std::pow(m_release, double(RUN));

    for (int c = 0; c < m_channels; ++c)
    {
        // Oldest first: the channel's history, then the block.
        float* history = m_history.data() + std::size_t(c) * HISTORY;
        std::copy(history, history + HISTORY, m_line.begin());
        const float* x = frames + c;
        for (std::size_t i = 0; i < count; ++i, x += m_channels)
            m_line[HISTORY + i] = *x;

        double y = m_level[std::size_t(c)];
        for (std::size_t from = 0; from < count; from += CHUNK)
        {
            const std::size_t n = std::min(CHUNK, count - from);
            // The 4x signal's magnitudes, in order: the sample (TAPS / 2
            // late), then the points after it. Each sum keeps its order of
            // taps, so the vectors give the bits of the plain loop.
            const float* newest = m_line.data() + from + HISTORY;
            std::size_t i = 0;
#ifdef __SSE2__
            const __m128 sign = _mm_set1_ps(-0.0f);
            for (; i + 4 <= n; i += 4)
            {
                __m128 a0 = _mm_setzero_ps();
                __m128 a1 = _mm_setzero_ps();
                __m128 a2 = _mm_setzero_ps();
                for (int k = 0; k < TAPS; ++k)
                {
                    const __m128 xk = _mm_loadu_ps(newest + i - k);
                    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(m_phases[0][k]), xk));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(m_phases[1][k]), xk));
                    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_set1_ps(m_phases[2][k]), xk));
                }
                __m128 s0 = _mm_loadu_ps(newest + i - TAPS / 2);
                s0 = _mm_andnot_ps(sign, s0);
                a0 = _mm_andnot_ps(sign, a0);
                a1 = _mm_andnot_ps(sign, a1);
                a2 = _mm_andnot_ps(sign, a2);
                _MM_TRANSPOSE4_PS(s0, a0, a1, a2);
                float* out = m_steps.data() + i * OVERSAMPLING;
                _mm_storeu_ps(out, s0);
                _mm_storeu_ps(out + 4, a0);
                _mm_storeu_ps(out + 8, a1);
                _mm_storeu_ps(out + 12, a2);
            }
#endif
            for (; i < n; ++i)
            {
                const float* at = newest + i;
                m_steps[i * OVERSAMPLING] = std::fabs(at[-TAPS / 2]);
                for (int p = 0; p < OVERSAMPLING - 1; ++p)
                {
                    float sum = 0.0f;
                    for (int k = 0; k < TAPS; ++k)
                        sum += m_phases[p][k] * at[-k];
                    m_steps[i * OVERSAMPLING + std::size_t(p) + 1] = std::fabs(sum);
                }
            }

            // Most of the time the reading only falls: eight steps at once
            // when none of them rises above it.
            const float* v = m_steps.data();
            const std::size_t steps = n * OVERSAMPLING;
            std::size_t j = 0;
            while (j < steps)
            {
                if (j + RUN <= steps)
                {
                    bool rises = false;
                    for (std::size_t m = 0; m < RUN; ++m)
                        rises |= double(v[j + m]) > y * fall[m];
                    if (!rises)
                    {
                        top = std::max(top, y * m_release);
                        y *= fallRun;
                        j += RUN;
                        continue;
                    }
                }
                const std::size_t end = std::min(steps, j + RUN);
                for (; j < end; ++j)
                {
                    const double s = v[j];
                    y = s > y ? y + m_attack * (s - y) : y * m_release;
                    top = y > top ? y : top;
                }
            }
        }
        // Long silence would otherwise decay into denormals, which are slow.
        m_level[std::size_t(c)] = y < 1e-12 ? 0.0 : y;
        std::copy(m_line.begin() + std::ptrdiff_t(count), m_line.begin() + std::ptrdiff_t(count + HISTORY), history);
    }
    m_max = float(top);
}

double QppmMeter::TakeMaxDb()
{
    const double db = 20.0 * std::log10(double(m_max)) + CALIBRATION_DB;
    m_max = 0.0f;
    return db;
}
