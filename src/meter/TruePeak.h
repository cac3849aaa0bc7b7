#pragma once
// The true peak of one channel, as ITU-R BS.1770 Annex 2 measures it and
// with libebur128's figures: the same interpolator (a Hann-windowed sinc of
// 49 taps) in single precision, 4x oversampling below 96 kHz, 2x below
// 192 kHz and the samples alone above. Not the 48 coefficients printed in
// BS.1770: their phases between the samples read up to 0.3 dB lower (a tone
// at a sixth of the rate whose crests fall midway), and the logged figures
// would move. The filter's phases of a sample are one vector; a stretch
// whose samples are too small to reach the peak found so far is not
// interpolated at all.

#include <cstddef>
#include <vector>

class TruePeak
{
public:
    enum class Path
    {
        Best, // the widest the processor runs
        Plain,
        Sse2,
        Avx2
    };

    static constexpr int MAX_TAPS = 24; // per phase, at 2x; 12 at 4x

    // False for a path the processor (or the build) does not have.
    bool Init(int sampleRate, Path path = Path::Best);
    // The larger of `peak` and the linear true peak of `count` further
    // samples: their own magnitudes and the points interpolated as they come
    // in (the filter's delay, 6 samples at 4x, carries over to the next call).
    float Process(const float* samples, std::size_t count, float peak);
    void Reset();
    // Off: every point is interpolated (to show that skipping changes nothing).
    void SetSkipping(bool on) { m_skipping = on; }

    static bool Supported(Path path);

private:
    // `line` holds taps - 1 samples before the first of `count` new ones.
    using Kernel = float (*)(const float* line, std::size_t count, const float* coefficients, int taps,
                             float peak);

    Kernel m_kernel = nullptr;
    int m_factor = 4;
    int m_taps = 12;
    // Coefficients as the kernels read them: tap k's four phases together
    // (at 2x the last two are zero).
    alignas(32) float m_coefficients[MAX_TAPS * 4] = {};
    float m_gain = 0.0f; // no output exceeds the largest |input| in its window times this
    float m_slack = 0.0f; // plus this
    bool m_skipping = true;
    std::vector<float> m_line; // the last taps - 1 samples, then the block
};
