#pragma once
// What `ldfmeter --input URI` names, parsed, and the SDP of an AES67 or
// ST 2110-30 stream. No media library here: the input that opens it is
// GstInput.

#include <string>
#include <vector>

enum class InputKind
{
    ALSA,  // alsa:DEVICE
    JACK,  // jack:PORT[,PORT...] or jack:
    PULSE, // pulse:SOURCE or pulse:
    SDP,   // sdp:FILE
    SAP,   // sap:NAME
    RTP,   // rtp://ADDRESS:PORT?rate=&channels=&format=
    HTTP,  // http://, https://
    SRT    // srt://HOST:PORT[?...]
};

// An RTP stream of linear PCM, as an SDP or an rtp:// address describes it.
struct RtpStream
{
    std::string name;    // the session name (s=)
    std::string address; // where to listen: a multicast group or a local address
    int port = 0;
    int payload = 96;
    std::string encoding = "L24"; // L16 or L24
    int rate = 48000;
    int channels = 2;
    double ptimeMs = 1.0;
    // The stream's clock is PTP (a=ts-refclk:ptp=...).
    bool ptp = false;
};

struct InputSpec
{
    InputKind kind = InputKind::ALSA;
    std::string uri;                // as given
    std::string device;             // ALSA device, Pulse source, SDP file, SAP name, HTTP/SRT address
    std::vector<std::string> ports; // JACK ports to connect
    RtpStream rtp;                  // RTP, and SDP once read
    int rate = 48000;               // ALSA and Pulse
    int channels = 2;               // ALSA, Pulse, JACK without ports

    // Whether the input stamps its audio itself (sound cards, RTP) rather
    // than by its arrival (HTTP, SRT), and whether it reconnects by itself.
    bool Reconnects() const { return kind == InputKind::HTTP || kind == InputKind::SRT; }
    // The input named for the server and the log: without user names,
    // passwords, query strings (an SRT passphrase) or blanks.
    std::string Describe() const;
};

// Whether `text` is a live input's URI rather than a file name.
bool LooksLikeInputUri(const std::string& text);
// `rate` and `channels` are --rate and --channels (0: the defaults).
bool ParseInputUri(const std::string& text, int rate, int channels, InputSpec& spec, std::string& error);
// The first audio stream of L16 or L24 in an SDP.
bool ParseSdp(const std::string& text, RtpStream& stream, std::string& error);
// The session name (s=) of an SDP, or empty.
std::string SdpSessionName(const std::string& text);
