/*
 * Turns audio into the float samples the meter takes, from raw little-endian PCM on a stream or
 * from any file libsndfile opens. ParsePcmFormat and PcmSampleBytes describe the raw formats;
 * DecodePcm scales them to about ±1.0, and RawPcmSource reads whole frames, carrying a partial
 * frame over to the next call. OpenAudioFile checks a file's channels and rate, then wraps the
 * SNDFILE in SndFileSource. That class maps the file's channel layout to libebur128 channel kinds
 * through ChannelKindsOfMap, using VorbisOrder where Vorbis or Opus names no positions. After
 * reading, it compares the frames read with what the header promised (PromisedFrames) to report a
 * file cut short.
 */
#include "meter/AudioSource.h"

#include "meter/LoudnessMeter.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The match is exact and case-sensitive, so "S16LE" fails; on no match `format` is left as it was.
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
    // S32LE and F32LE both take 4 bytes.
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
            // The 24-bit value sits 8 bits up, so it scales by 2^31 rather than 2^23: bytes 00 00
            // 80 give u = 0x80000000 and so -1.0.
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
            // The bytes are joined in a fixed order before the bits are copied into a float, so
            // the decoding does not depend on the host's byte order.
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

// `out` must hold frames × channels floats; the bytes of a partial frame from the last call
// already sit at the start of m_bytes.
std::size_t RawPcmSource::Read(float* out, std::size_t frames)
{
    const std::size_t frameBytes = std::size_t(PcmSampleBytes(m_format)) * std::size_t(m_channels);
    m_bytes.resize(frames * frameBytes);
    std::size_t have = m_carry;
    // A pipe delivers what it has; read on until whole frames are there.
    while (have < frameBytes && m_in)
    {
        // A short read sets the stream's fail or end state, which ends the loop once anything is
        // there; only whole frames are decoded.
        m_in.read(reinterpret_cast<char*>(m_bytes.data() + have), std::streamsize(m_bytes.size() - have));
        have += std::size_t(m_in.gcount());
        if (m_in.gcount() == 0)
            break;
    }
    // Example: stereo s24le has 6-byte frames, so 1000 bytes give 166 frames and 4 carried bytes,
    // moved to the front for the next call. At the end of the stream, a carry below one frame
    // makes this return 0.
    const std::size_t whole = have / frameBytes;
    DecodePcm(m_format, m_bytes.data(), whole * std::size_t(m_channels), out);
    m_carry = have - whole * frameBytes;
    if (m_carry > 0)
        std::memmove(m_bytes.data(), m_bytes.data() + whole * frameBytes, m_carry);
    return whole;
}

// Each channel's position is looked up in the table. A position not in it counts as
// EBUR128_CENTER, weight 1, and its 1-based channel number is added to `unmapped`; an unknown
// third channel, for example, gives "3".
std::vector<int> ChannelKindsOfMap(const std::vector<int>& map, std::string& unmapped)
{
    // BS.1770 weighs the surrounds (60 to 120 degrees off the front) 1.41,
    // leaves the LFE out and counts every other channel once.
    static const struct
    {
        int position;
        int kind;
    } kinds[] = {
        {SF_CHANNEL_MAP_MONO, EBUR128_CENTER},
        {SF_CHANNEL_MAP_LEFT, EBUR128_LEFT},
        {SF_CHANNEL_MAP_RIGHT, EBUR128_RIGHT},
        {SF_CHANNEL_MAP_CENTER, EBUR128_CENTER},
        {SF_CHANNEL_MAP_FRONT_LEFT, EBUR128_LEFT},
        {SF_CHANNEL_MAP_FRONT_RIGHT, EBUR128_RIGHT},
        {SF_CHANNEL_MAP_FRONT_CENTER, EBUR128_CENTER},
        {SF_CHANNEL_MAP_REAR_CENTER, EBUR128_Mp180},
        {SF_CHANNEL_MAP_REAR_LEFT, EBUR128_LEFT_SURROUND},
        {SF_CHANNEL_MAP_REAR_RIGHT, EBUR128_RIGHT_SURROUND},
        {SF_CHANNEL_MAP_LFE, EBUR128_UNUSED},
        {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, EBUR128_MpSC},
        {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, EBUR128_MmSC},
        {SF_CHANNEL_MAP_SIDE_LEFT, EBUR128_Mp090},
        {SF_CHANNEL_MAP_SIDE_RIGHT, EBUR128_Mm090},
        {SF_CHANNEL_MAP_TOP_CENTER, EBUR128_Up000},
        {SF_CHANNEL_MAP_TOP_FRONT_LEFT, EBUR128_Up030},
        {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, EBUR128_Um030},
        {SF_CHANNEL_MAP_TOP_FRONT_CENTER, EBUR128_Up000},
        {SF_CHANNEL_MAP_TOP_REAR_LEFT, EBUR128_Up135},
        {SF_CHANNEL_MAP_TOP_REAR_RIGHT, EBUR128_Um135},
        {SF_CHANNEL_MAP_TOP_REAR_CENTER, EBUR128_Up180},
    };
    std::vector<int> out;
    unmapped.clear();
    for (std::size_t c = 0; c < map.size(); ++c)
    {
        // -1 stands for no table entry found.
        int kind = -1;
        for (const auto& k : kinds)
        {
            if (k.position == map[c])
                kind = k.kind;
        }
        if (kind < 0)
        {
            unmapped += (unmapped.empty() ? "" : ", ") + std::to_string(c + 1);
            kind = EBUR128_CENTER;
        }
        out.push_back(kind);
    }
    return out;
}

namespace
{

// Vorbis and Opus (channel mapping family 1) fix the order of 1 to 8
// channels; libsndfile gives them in that order and names no positions.
std::vector<int> VorbisOrder(int channels)
{
    // Short names keep the order table below readable.
    enum
    {
        L = SF_CHANNEL_MAP_LEFT,
        R = SF_CHANNEL_MAP_RIGHT,
        C = SF_CHANNEL_MAP_CENTER,
        RL = SF_CHANNEL_MAP_REAR_LEFT,
        RR = SF_CHANNEL_MAP_REAR_RIGHT,
        RC = SF_CHANNEL_MAP_REAR_CENTER,
        SL = SF_CHANNEL_MAP_SIDE_LEFT,
        SR = SF_CHANNEL_MAP_SIDE_RIGHT,
        LFE = SF_CHANNEL_MAP_LFE
    };
    switch (channels)
    {
    case 1:
        return {SF_CHANNEL_MAP_MONO};
    case 2:
        return {L, R};
    case 3:
        return {L, C, R};
    case 4:
        return {L, R, RL, RR};
    case 5:
        return {L, C, R, RL, RR};
    case 6:
        return {L, C, R, RL, RR, LFE};
    case 7:
        return {L, C, R, SL, SR, RC, LFE};
    // Only counts that OpenAudioFile has already checked reach here; the default gives the
    // eight-channel order.
    default:
        return {L, C, R, SL, SR, RL, RR, LFE};
    }
}

// libsndfile fixes a header that promises more than the file holds and
// notes it in its log: "data : 768000 (should be 383978)". The frames the
// header promised, or -1 when it promised nothing more; `cut` for a stream
// that ended without its end mark.
long long PromisedFrames(SNDFILE* file, long long frames, bool& cut)
{
    // The log is read into a fixed 16384-byte buffer; strlen trims it to the text libsndfile
    // wrote.
    std::string log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), int(log.size()));
    log.resize(std::strlen(log.c_str()));
    cut = log.find("ended unexpectedly") != std::string::npos;
    long long promised = -1;
    std::size_t at = 0;
    while (at < log.size())
    {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        unsigned long long said = 0, real = 0;
        char name[16] = {};
        // %15[...] stops at 15 characters, so the name with its terminator fits in name[16].
        if (std::sscanf(line.c_str(), " %15[A-Za-z0-9] : %llu (should be %llu)", name, &said, &real) == 3)
        {
            const std::string chunk = name;
            // Writers that stream leave the size open with these.
            const bool open = said == 0 || said == 0xffffffffULL || said == 0x7fffffffULL;
            if (!open && said > real && (chunk == "data" || chunk == "SSND") && real > 0)
                promised = std::max(promised, (long long)((long double)(frames) * said / real));
            else if (!open && said > real && (chunk == "RIFF" || chunk == "riff" || chunk == "FORM"))
                cut = true;
        }
        else if (std::sscanf(line.c_str(), "*** Frame count read from 'COMM' chunk (%llu)", &said) == 1 ||
                 std::sscanf(line.c_str(), " Frames : %llu", &said) == 1)
        {
            // Lines that state a frame count directly count only when they claim more frames than
            // the file info gives.
            if ((long long)said > frames)
                promised = std::max(promised, (long long)said);
        }
    }
    // The largest promise over all lines; -1 when no line gave one.
    return promised;
}

class SndFileSource : public AudioSource
{
public:
    SndFileSource(SNDFILE* file, const SF_INFO& info) : m_file(file), m_info(info)
    {
        // A stream of unknown length (an Ogg file cut short) says so with
        // the largest count there is.
        if (m_info.frames >= SF_COUNT_MAX / 2)
            m_info.frames = -1;
        std::vector<int> map(std::size_t(info.channels), 0);
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const int major = info.format & SF_FORMAT_TYPEMASK;
        // SF_TRUE means the file stores a map of its own. Otherwise Vorbis and Opus get their
        // fixed order, and every other format gets an empty map and so an empty m_kinds.
        if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) != SF_TRUE)
        {
            if (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS)
                map = VorbisOrder(info.channels);
            else
            {
                map.clear();
                // WAV and FLAC fix the usual order; other files with more than
                // two channels may hold any.
                if (info.channels > 2 && major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX &&
                    major != SF_FORMAT_RF64 && major != SF_FORMAT_W64 && major != SF_FORMAT_FLAC)
                    m_warning = "the file names no channel layout: taken as the usual order (L R C LFE Ls Rs)";
            }
        }
        // A cleared map skips this step, so at most one of the two warnings is ever set.
        if (!map.empty())
        {
            std::string unmapped;
            m_kinds = ChannelKindsOfMap(map, unmapped);
            if (!unmapped.empty())
                m_warning = "channel " + unmapped +
                            " has a position the meter cannot weight: measured with weight 1, so the loudness may be off";
        }
    }
    ~SndFileSource() override { sf_close(m_file); }
    std::size_t Read(float* out, std::size_t frames) override
    {
        // Reads interleaved frames; m_read counts the frames delivered, which Shortfall compares
        // with the promise.
        const sf_count_t n = sf_readf_float(m_file, out, sf_count_t(frames));
        if (n <= 0)
            return 0;
        m_read += n;
        return std::size_t(n);
    }
    int SampleRate() const override { return m_info.samplerate; }
    int Channels() const override { return m_info.channels; }
    long long TotalFrames() const override { return m_info.frames; }
    std::vector<int> ChannelKinds() const override { return m_kinds; }
    std::string Warning() const override { return m_warning; }
    // Meant for use after reading to the end, since libsndfile logs some faults only then. Empty
    // text means nothing was found.
    std::string Shortfall() const override
    {
        auto clock = [&](long long frames) {
            // The sample rate was checked to be at least 8000, so this never divides by zero.
            // Example: 383978 frames at 48000 Hz give 7 s, "0:00:07".
            const long long s = frames / m_info.samplerate;
            char text[32];
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
            return std::string(text);
        };
        // libsndfile notes some of it only once it met the end.
        bool cut = false;
        long long promised = PromisedFrames(m_file, m_info.frames, cut);
        if (promised < 0)
            promised = m_info.frames;
        // A length of -1 (unknown) never exceeds m_read, so only the end-mark check can report
        // such a stream.
        if (promised > m_read)
            return "the file is cut short: its header promises " + clock(promised) + " of audio, " +
                   clock(m_read) + " are there";
        if (cut)
            return "the file is cut short: it ends without its end mark after " + clock(m_read) + " of audio";
        return {};
    }

private:
    SNDFILE* m_file;
    SF_INFO m_info;
    std::vector<int> m_kinds;
    std::string m_warning;
    long long m_read = 0;
};

} // namespace

// Returns AUDIO_OK and sets `source`, or AUDIO_CANNOT_OPEN or AUDIO_UNSUPPORTED with `error`
// starting with the path, leaving `source` alone.
int OpenAudioFile(const std::string& path, std::unique_ptr<AudioSource>& source, std::string& error)
{
    // libsndfile does not tell a missing file from a foreign one clearly.
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
    {
        // errno is still the one fopen set, so the text says why the file could not be opened.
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
    // The same limits the message states: 1 to MAX_METER_CHANNELS channels, 8000 to 768000 Hz.
    if (info.channels < 1 || info.channels > MAX_METER_CHANNELS || info.samplerate < 8000 ||
        info.samplerate > 768000)
    {
        error = path + ": " + std::to_string(info.channels) + " channels at " +
                std::to_string(info.samplerate) + " Hz: a meter takes 1 to 8 channels at 8 to 768 kHz";
        // No source owns the handle yet, so it is closed here.
        sf_close(file);
        return AUDIO_UNSUPPORTED;
    }
    // Integer files scale to +-1.0 without clipping the top codes.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // From here SndFileSource owns the handle and closes it in its destructor.
    source = std::make_unique<SndFileSource>(file, info);
    return AUDIO_OK;
}
