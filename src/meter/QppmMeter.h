#pragma once
// A quasi-peak programme meter with the ballistics of a Type I meter:
// a tone burst of 10 ms reads 1 dB and one of 5 ms 2 dB below the steady
// tone; the reading falls by 20 dB in 1.5 s. It reads the signal 4x
// oversampled, as an analogue meter sees the waveform between the samples:
// on the samples alone a tone near a quarter of the sample rate whose crests
// fall between them would read up to 3 dB low.

#include <cstddef>
#include <vector>

class QppmMeter
{
public:
    void Init(int sampleRate, int channels);
    // Interleaved frames of `channels` samples, full scale 1.0.
    void Process(const float* frames, std::size_t count);
    // The highest reading over the channels since the last call, in dBFS
    // (minus infinity for silence).
    double TakeMaxDb();

    static constexpr int OVERSAMPLING = 4;
    static constexpr int TAPS = 12; // per phase

private:
    std::vector<double> m_level;  // per channel, linear
    std::vector<float> m_history; // per channel, the last TAPS - 1 samples
    std::vector<float> m_line;    // one channel's history and block
    static constexpr std::size_t CHUNK = 256;
    std::vector<float> m_steps;   // a chunk's 4x magnitudes
    float m_phases[OVERSAMPLING - 1][TAPS] = {};
    int m_channels = 0;
    double m_attack = 0.0;
    double m_release = 1.0;
    float m_max = 0.0f;
};
