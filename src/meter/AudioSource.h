#pragma once
// Where the meter's audio comes from: an audio file read through libsndfile,
// or raw PCM on a stream (a live source piped in).

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Open results, the exit statuses of the tools.
enum AudioOpenResult
{
    AUDIO_OK = 0,
    AUDIO_CANNOT_OPEN = 1,
    AUDIO_UNSUPPORTED = 2
};

class AudioSource
{
public:
    virtual ~AudioSource() = default;
    // Up to `frames` interleaved frames, full scale 1.0; 0 at the end.
    virtual std::size_t Read(float* out, std::size_t frames) = 0;
    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;
    // Frames in all, or -1 when unknown (a stream).
    virtual long long TotalFrames() const { return -1; }
    // libebur128's channel kind of each channel; empty for the usual file
    // order (MeterChannelKind).
    virtual std::vector<int> ChannelKinds() const { return {}; }
    // What the meter should say about the input before it is measured
    // (a channel layout it cannot weight), or nothing.
    virtual std::string Warning() const { return {}; }
    // Once Read gave 0: why the input ended before what its header promised
    // (a file cut short), or nothing.
    virtual std::string Shortfall() const { return {}; }
};

enum class PcmFormat
{
    S16LE,
    S24LE,
    S32LE,
    F32LE
};

// "s16le", "s24le", "s32le", "f32le".
bool ParsePcmFormat(std::string_view text, PcmFormat& format);
int PcmSampleBytes(PcmFormat format);
// Converts `samples` little-endian samples at `bytes` to floats.
void DecodePcm(PcmFormat format, const unsigned char* bytes, std::size_t samples, float* out);

// Raw PCM read from a stream; a frame cut off at the end is dropped.
class RawPcmSource : public AudioSource
{
public:
    RawPcmSource(std::istream& in, PcmFormat format, int rate, int channels);
    std::size_t Read(float* out, std::size_t frames) override;
    int SampleRate() const override { return m_rate; }
    int Channels() const override { return m_channels; }

private:
    std::istream& m_in;
    PcmFormat m_format;
    int m_rate;
    int m_channels;
    std::vector<unsigned char> m_bytes;
    std::size_t m_carry = 0; // bytes of a frame left over from the last read
};

// libebur128's channel kinds of a libsndfile channel map (SF_CHANNEL_MAP_*);
// a position the meter cannot weight is measured as a front channel
// (weight 1) and named in `unmapped`.
std::vector<int> ChannelKindsOfMap(const std::vector<int>& map, std::string& unmapped);

// An audio file through libsndfile. AUDIO_CANNOT_OPEN when the file cannot
// be read, AUDIO_UNSUPPORTED when it is not audio libsndfile knows or has
// more channels than a meter takes; `error` says which.
int OpenAudioFile(const std::string& path, std::unique_ptr<AudioSource>& source, std::string& error);
