#include "meter/TruePeak.h"

// Every path adds the products of an output in the same order, without fused
// multiply-adds (the file is built with -ffp-contract=off), so all give the
// same bits.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define LDF_TRUE_PEAK_X86 1
#endif

namespace
{

float PlainKernel(const float* line, std::size_t count, const float* c, int taps, float peak)
{
    for (std::size_t n = 0; n < count; ++n)
    {
        const float* newest = line + taps - 1 + n;
        for (int p = 0; p < 4; ++p)
        {
            float acc = 0.0f;
            for (int k = 0; k < taps; ++k)
                acc += c[k * 4 + p] * newest[-k];
            peak = std::max(peak, std::fabs(acc));
        }
    }
    return peak;
}

#ifdef LDF_TRUE_PEAK_X86
float Sse2Kernel(const float* line, std::size_t count, const float* c, int taps, float peak)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 top = _mm_set1_ps(peak);
    for (std::size_t n = 0; n < count; ++n)
    {
        const float* newest = line + taps - 1 + n;
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < taps; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c + 4 * k), _mm_set1_ps(newest[-k])));
        top = _mm_max_ps(_mm_andnot_ps(sign, acc), top);
    }
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(top);
}

// Two samples a vector: one 64-bit load brings a tap's sample for both, in
// alternate lanes, and the coefficients are laid out to match.
__attribute__((target("avx2"))) float Avx2Kernel(const float* line, std::size_t count, const float* c, int taps,
                                                 float peak)
{
    __m256 pairs[TruePeak::MAX_TAPS];
    const __m256i pairUp = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    for (int k = 0; k < taps; ++k)
        pairs[k] = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_load_ps(c + 4 * k)), pairUp);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 top = _mm256_set1_ps(peak);
    std::size_t n = 0;
    for (; n + 2 <= count; n += 2)
    {
        const float* newest = line + taps - 1 + n;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < taps; ++k)
        {
            double pair;
            std::memcpy(&pair, newest - k, sizeof pair);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(pairs[k], _mm256_castpd_ps(_mm256_set1_pd(pair))));
        }
        top = _mm256_max_ps(_mm256_andnot_ps(sign, acc), top);
    }
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
    half = _mm_max_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_max_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1)));
    const float result = _mm_cvtss_f32(half);
    return n < count ? Sse2Kernel(line + n, count - n, c, taps, result) : result;
}
#endif

float MaxMagnitude(const float* x, std::size_t count)
{
    float m = 0.0f;
    std::size_t i = 0;
#ifdef LDF_TRUE_PEAK_X86
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8)
    {
        a = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + i)), a);
        b = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + i + 4)), b);
    }
    a = _mm_max_ps(a, b);
    a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)));
    a = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_cvtss_f32(a);
#endif
    for (; i < count; ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

// Outputs are checked against the peak this many at a time.
constexpr std::size_t CHUNK = 32;

} // namespace

bool TruePeak::Supported(Path path)
{
    switch (path)
    {
    case Path::Best:
    case Path::Plain:
        return true;
#ifdef LDF_TRUE_PEAK_X86
    case Path::Sse2:
        return true;
    case Path::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

bool TruePeak::Init(int sampleRate, Path path)
{
    if (!Supported(path))
        return false;
    if (path == Path::Best)
        path = Supported(Path::Avx2) ? Path::Avx2 : Supported(Path::Sse2) ? Path::Sse2 : Path::Plain;
    switch (path)
    {
#ifdef LDF_TRUE_PEAK_X86
    case Path::Sse2:
        m_kernel = Sse2Kernel;
        break;
    case Path::Avx2:
        m_kernel = Avx2Kernel;
        break;
#endif
    default:
        m_kernel = PlainKernel;
        break;
    }
    // BS.1770: at least 192 kHz after oversampling.
    m_factor = sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
    // libebur128's interpolator: a sinc cut at the input's Nyquist frequency
    // under a Hann window of 49 taps. Tap j belongs to phase j % factor and
    // weighs the sample j / factor back; phase 0 is the sample 24 / factor
    // back itself.
    constexpr int LENGTH = 49;
    m_taps = m_factor > 1 ? (LENGTH - 1) / m_factor : 1;
    std::fill(std::begin(m_coefficients), std::end(m_coefficients), 0.0f);
    for (int j = 0; j < LENGTH - 1 && m_factor > 1; ++j)
    {
        const double m = j - (LENGTH - 1) / 2.0;
        const double x = m * std::numbers::pi / m_factor;
        const double sinc = std::fabs(m) > 1e-9 ? std::sin(x) / x : 1.0;
        const double window = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (LENGTH - 1)));
        const double c = sinc * window;
        // The zeros of the sinc come out as rounding noise: they are zeros.
        m_coefficients[(j / m_factor) * 4 + j % m_factor] = std::fabs(c) > 1e-9 ? float(c) : 0.0f;
    }
    double gain = 0.0;
    for (int p = 0; p < m_factor; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < m_taps; ++k)
            sum += std::fabs(double(m_coefficients[k * 4 + p]));
        gain = std::max(gain, sum);
    }
    // A margin for the rounding of the float sums, so that the skip never
    // drops an output that would have counted.
    m_gain = float(gain * (1.0 + 1e-5));
    // Each product and sum of a phase rounds by at most half the smallest
    // subnormal.
    m_slack = float(2 * m_taps) * std::numeric_limits<float>::denorm_min();
    Reset();
    return true;
}

void TruePeak::Reset()
{
    const std::size_t history = std::size_t(m_taps - 1);
    if (m_line.size() < history)
        m_line.resize(history);
    std::fill_n(m_line.begin(), history, 0.0f);
}

float TruePeak::Process(const float* samples, std::size_t count, float peak)
{
    if (count == 0)
        return peak;
    peak = std::max(peak, MaxMagnitude(samples, count));
    if (m_factor == 1)
        return peak;
    const std::size_t history = std::size_t(m_taps - 1);
    if (m_line.size() < history + count)
        m_line.resize(history + count);
    std::memcpy(m_line.data() + history, samples, count * sizeof(float));
    // A NaN counts for nothing (the max instructions keep the other operand).
    const float* line = m_line.data();
    for (std::size_t at = 0; at < count; at += CHUNK)
    {
        const std::size_t n = std::min(CHUNK, count - at);
        // Every output of the chunk is a sum over these samples only. Below
        // the normal floats the sums round in absolute steps, which the
        // relative margin of m_gain does not cover: hence the slack.
        const float largest = MaxMagnitude(line + at, history + n);
        if (!m_skipping || (largest > 0.0f && largest * m_gain + m_slack > peak))
            peak = m_kernel(line + at, n, m_coefficients, m_taps, peak);
    }
    std::memmove(m_line.data(), m_line.data() + count, history * sizeof(float));
    return peak;
}
