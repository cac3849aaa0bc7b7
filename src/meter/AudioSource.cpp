#include "meter/AudioSource.h"

#include "meter/LoudnessMeter.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool ParsePcmFormat(std::string_view text, PcmFormat& format)
{
    static const struct
    {
        const char* name;
        PcmFormat format;
    } names[] = {{"s16le", PcmFormat::S16LE},
                 {"s24le", PcmFormat::S24LE},
                 {"s32le", PcmFormat::S32LE},
                 {"f32le", PcmFormat::F32LE}};
    for (const auto& n : names)
    {
        if (text == n.name)
        {
            format = n.format;
            return true;
        }
    }
    return false;
}

int PcmSampleBytes(PcmFormat format)
{
    switch (format)
    {
    case PcmFormat::S16LE:
        return 2;
    case PcmFormat::S24LE:
        return 3;
    default:
        return 4;
    }
}

void DecodePcm(PcmFormat format, const unsigned char* b, std::size_t samples, float* out)
{
    switch (format)
    {
    case PcmFormat::S16LE:
        for (std::size_t i = 0; i < samples; ++i, b += 2)
            out[i] = float(std::int16_t(std::uint16_t(b[0] | b[1] << 8))) * (1.0f / 32768.0f);
        break;
    case PcmFormat::S24LE:
        for (std::size_t i = 0; i < samples; ++i, b += 3)
        {
            // Into the top of 32 bits, so that the sign comes along.
            const std::uint32_t u = std::uint32_t(b[0]) << 8 | std::uint32_t(b[1]) << 16 |
                                    std::uint32_t(b[2]) << 24;
            out[i] = float(std::int32_t(u)) * (1.0f / 2147483648.0f);
        }
        break;
    case PcmFormat::S32LE:
        for (std::size_t i = 0; i < samples; ++i, b += 4)
        {
            const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                    std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
            out[i] = float(std::int32_t(u)) * (1.0f / 2147483648.0f);
        }
        break;
    case PcmFormat::F32LE:
        for (std::size_t i = 0; i < samples; ++i, b += 4)
        {
            const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                    std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
            float f;
            std::memcpy(&f, &u, sizeof f);
            // A NaN or an infinity in the stream must not poison the meter.
            out[i] = f == f && f - f == 0.0f ? f : 0.0f;
        }
        break;
    }
}

RawPcmSource::RawPcmSource(std::istream& in, PcmFormat format, int rate, int channels)
    : m_in(in), m_format(format), m_rate(rate), m_channels(channels)
{
}

std::size_t RawPcmSource::Read(float* out, std::size_t frames)
{
    const std::size_t frameBytes = std::size_t(PcmSampleBytes(m_format)) * std::size_t(m_channels);
    m_bytes.resize(frames * frameBytes);
    std::size_t have = m_carry;
    // A pipe delivers what it has; read on until whole frames are there.
    while (have < frameBytes && m_in)
    {
        m_in.read(reinterpret_cast<char*>(m_bytes.data() + have), std::streamsize(m_bytes.size() - have));
        have += std::size_t(m_in.gcount());
        if (m_in.gcount() == 0)
            break;
    }
    const std::size_t whole = have / frameBytes;
    DecodePcm(m_format, m_bytes.data(), whole * std::size_t(m_channels), out);
    m_carry = have - whole * frameBytes;
    if (m_carry > 0)
        std::memmove(m_bytes.data(), m_bytes.data() + whole * frameBytes, m_carry);
    return whole;
}

namespace
{

class SndFileSource : public AudioSource
{
public:
    SndFileSource(SNDFILE* file, const SF_INFO& info) : m_file(file), m_info(info) {}
    ~SndFileSource() override { sf_close(m_file); }
    std::size_t Read(float* out, std::size_t frames) override
    {
        const sf_count_t n = sf_readf_float(m_file, out, sf_count_t(frames));
        return n > 0 ? std::size_t(n) : 0;
    }
    int SampleRate() const override { return m_info.samplerate; }
    int Channels() const override { return m_info.channels; }
    long long TotalFrames() const override { return m_info.frames; }

private:
    SNDFILE* m_file;
    SF_INFO m_info;
};

} // namespace

int OpenAudioFile(const std::string& path, std::unique_ptr<AudioSource>& source, std::string& error)
{
    // libsndfile does not tell a missing file from a foreign one clearly.
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
    {
        error = path + ": cannot open file: " + std::strerror(errno);
        return AUDIO_CANNOT_OPEN;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
    {
        error = path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")";
        return AUDIO_UNSUPPORTED;
    }
    if (info.channels < 1 || info.channels > MAX_METER_CHANNELS || info.samplerate < 8000 ||
        info.samplerate > 768000)
    {
        error = path + ": " + std::to_string(info.channels) + " channels at " +
                std::to_string(info.samplerate) + " Hz: a meter takes 1 to 8 channels at 8 to 768 kHz";
        sf_close(file);
        return AUDIO_UNSUPPORTED;
    }
    // Integer files scale to +-1.0 without clipping the top codes.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    source = std::make_unique<SndFileSource>(file, info);
    return AUDIO_OK;
}
