#pragma once
// An RTP stream of linear PCM (AES67, SMPTE ST 2110-30, or any L16/L24
// stream), read from its socket directly: a packet is a few dozen frames, a
// thousand or more a second, and handing each through a media library's
// elements and threads cost more than the whole measurement. Packets of one
// sender (SSRC) are taken in batches every few milliseconds, put in order by
// their timestamps, and counted when lost or late.

#include "meter/InputUri.h"
#include "meter/LiveInput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The samples of one packet's payload, full scale 1.0; false when it is not
// an RTP packet of `stream` (its version, payload type, lengths).
struct RtpPacket
{
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t source = 0; // SSRC
    std::size_t frames = 0;
};
bool DecodeRtp(const std::uint8_t* packet, std::size_t size, const RtpStream& stream, RtpPacket& header,
               std::vector<float>& samples);

// Reads the session's SDP for sap:NAME from SAP announcements (RFC 2974),
// waiting up to `waitMs`; empty and `error` set when none came.
std::string FindSapSession(const std::string& name, int waitMs, std::string& error,
                           const std::function<bool()>& cancel = {});
// The sessions announced within `waitMs`: their names and SDPs.
std::vector<std::pair<std::string, std::string>> ListSapSessions(int waitMs);

class RtpInput : public LiveInput
{
public:
    RtpInput(InputSpec spec, std::function<void(const std::string&)> log);
    ~RtpInput() override;
    RtpInput(const RtpInput&) = delete;
    RtpInput& operator=(const RtpInput&) = delete;

    // Reads the SDP (from its file or a SAP announcement), opens the socket
    // (joining a multicast group) and waits for the first packet.
    bool Start(std::string& error) override;
    void Stop() override;
    int SampleRate() const override { return m_spec.rtp.rate; }
    int Channels() const override { return m_spec.rtp.channels; }

private:
    struct Received
    {
        RtpPacket header;
        std::size_t first = 0; // into m_samples
        double wallMs = 0.0;
    };

    bool Open(std::string& error);
    void Run();
    // False when the batch held none of the stream's packets.
    bool Take(std::vector<Received>& batch, double now);
    void Flush();
    void Fault(const char* kind, double lostMs, const std::string& text);

    InputSpec m_spec;
    std::function<void(const std::string&)> m_log;
    int m_fd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_started{false};

    // The reading thread's own.
    bool m_synced = false;
    std::uint32_t m_source = 0;
    bool m_newSource = false;
    bool m_foreignSaid = false;
    std::uint32_t m_nextTimestamp = 0;
    std::vector<float> m_samples; // of the batch
    InputBlock m_pending;
    double m_lastWall = 0.0;
    bool m_stalled = false;
    double m_stallCredit = 0.0; // of the gap now, counted with the stall
};
