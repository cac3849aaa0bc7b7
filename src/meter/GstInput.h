#pragma once
// A live input through GStreamer: sound cards (alsasrc), JACK
// (jackaudiosrc), PulseAudio and PipeWire (pulsesrc), HTTP and SRT streams
// (souphttpsrc, srtsrc and decodebin). RTP is RtpInput's. Its pipeline runs on GStreamer's
// threads; a thread of its own watches for errors, stalls and lost packets,
// and connects a stream again when it ends.

#include "meter/InputUri.h"
#include "meter/LiveInput.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GstInput : public LiveInput
{
public:
    // `clientName` names the JACK client; `log` gets the input's own
    // notices (a stream connecting again), from the input's thread.
    GstInput(InputSpec spec, std::string clientName, std::function<void(const std::string&)> log);
    ~GstInput() override;
    GstInput(const GstInput&) = delete;
    GstInput& operator=(const GstInput&) = delete;

    bool Start(std::string& error) override;
    void Stop() override;
    int SampleRate() const override;
    int Channels() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};

// What GStreamer sees on this machine: sound cards, PulseAudio/PipeWire
// sources and JACK ports, each as the URI to give and its description.
struct SeenInput
{
    std::string uri;
    std::string description;
};
std::vector<SeenInput> ListGstInputs();
