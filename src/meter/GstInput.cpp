/*
 * Captures audio from ALSA, PulseAudio, JACK, HTTP or SRT through a GStreamer pipeline that ends
 * in an appsink, as interleaved 32-bit floats. It hands the audio to the owner's BlockQueue in
 * blocks of about 50 ms. Start builds the pipeline, launches the watcher thread and waits until
 * the first sample fixes rate and channels or an error arrives. OnSample, on the streaming thread,
 * finds losses from timestamp gaps, reconnect gaps and the LossDetector, and reports them as
 * faults. The watcher polls the bus, reports stalls, rebuilds reconnecting streams after doubling
 * delays and otherwise ends the queue.
 */
#include "meter/GstInput.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{

void InitGst()
{
    // Start and ListGstInputs both call this; only the first call initialises GStreamer.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Blocks handed to the meter: about this much audio each, so that a card's
// 10 ms periods do not wake it a hundred times a second.
constexpr double BLOCK_MS = 50.0;
// The meter may fall this far behind before audio is lost.
constexpr double QUEUE_MS = 3000.0;
// No audio for this long is a stall.
constexpr double STALL_MS = 2000.0;
// How long the first audio may take.
constexpr int FIRST_AUDIO_MS = 15000;
// Cap on the doubling retry delay: 1, 2, 4, 8 and 16 s, then 30 s from then on.
constexpr int LONGEST_RETRY_MS = 30000;

struct Unref
{
    // Deleter for the new reference that gst_bin_get_by_name returns; null is skipped.
    void operator()(GstObject* o) const
    {
        if (o)
            gst_object_unref(o);
    }
};
using ElementRef = std::unique_ptr<GstObject, Unref>;

GstElement* Named(GstElement* pipeline, const char* name)
{
    // Returns null when the pipeline has no element of that name.
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

} // namespace

struct GstInput::Impl
{
    InputSpec spec;
    std::string clientName;
    std::function<void(const std::string&)> log;
    GstInput* owner = nullptr;

    // Null between a teardown and the next successful Build; the watcher checks this to decide
    // when to rebuild.
    GstElement* pipeline = nullptr;
    GstClock* clock = nullptr;
    std::thread watcher;
    std::atomic<bool> stopping{false};

    std::mutex formatLock;
    std::condition_variable formatKnown;
    int rate = 0;
    int channels = 0;
    std::string startError;

    // The streaming thread's own.
    InputBlock pending;
    bool havePts = false;
    GstClockTime expectedPts = 0;
    double audioMs = 0.0; // audio so far by its samples, known losses included
    LossDetector detector{50.0, 500.0};
    // Set by the watcher before each rebuild and taken by the streaming thread with the next
    // sample.
    std::atomic<bool> reconnected{false};
    // What a stall already counted of the gap it was in, so that the gap's
    // loss, once audio is back, is not counted twice; it lapses after a
    // while of audio, when there was nothing more to find.
    double stallCredit = 0.0;
    // Once audioMs passes this, the credit is cleared; it is set 5000 ms of audio past the end of
    // a stall.
    double stallCreditUntil = 0.0; // audioMs

    // Shared with the watcher.
    std::atomic<double> lastAudioWall{0.0};
    std::atomic<bool> stalled{false};
    std::atomic<double> stallMs{0.0};

    // The watcher's own.
    int retryMs = 1000;

    bool Build(std::string& error);
    void TearDown();
    void Watch();
    void OnSample(GstSample* sample);
    void Flush();
    void CheckStall(double now)
    {
        const double last = lastAudioWall.load();
        // Reported once per stall; the next sample clears `stalled`.
        if (last > 0.0 && now - last > STALL_MS && !stalled.load())
        {
            stallMs = now - last;
            stalled = true;
            Fault("stall", now - last, "no audio from the input for " + SecondsText(now - last));
        }
    }
    BlockQueue& Queue() { return owner->Queue(); }
    void Fault(const char* kind, double lostMs, const std::string& text)
    {
        // Negative losses are clamped to 0 and the rest is rounded to whole milliseconds.
        Queue().Fault({{kind, std::llround(std::max(0.0, lostMs))}, text});
    }
    // A loss found once audio is back, less what a stall already counted,
    // with the words for it.
    double Uncounted(double lostMs, std::string& text)
    {
        // For example, a stall counted 2000 ms and the reconnect gap is 2600 ms: 2000 is taken,
        // 600 is reported and the credit drops to 0.
        const double taken = std::min(lostMs, stallCredit);
        stallCredit -= taken;
        if (taken > 0.0)
            text += " (" + SecondsText(taken) + " of it counted with the stall)";
        return lostMs - taken;
    }
};

namespace
{

GstFlowReturn NewSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    static_cast<GstInput::Impl*>(data)->OnSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

bool GstInput::Impl::Build(std::string& error)
{
    // A rate already known means an earlier pipeline ran, so this is a rebuild.
    const bool pinned = rate > 0;
    // Channels by number, as --program counts them: more than two have no
    // positions, and without saying so a 16-channel card does not start.
    const std::string layout = ",channels=" + std::to_string(spec.channels) +
                                 (spec.channels > 2 ? ",channel-mask=(bitmask)0" : "");
    std::string desc;
    switch (spec.kind)
    {
    case InputKind::ALSA:
        desc = "alsasrc name=src slave-method=none ! audio/x-raw,rate=" + std::to_string(spec.rate) + layout +
               " ! audioconvert";
        break;
    case InputKind::PULSE:
        desc = "pulsesrc name=src slave-method=none ! audio/x-raw,rate=" + std::to_string(spec.rate) + layout +
               " ! audioconvert";
        break;
    case InputKind::JACK:
        desc = "jackaudiosrc name=src slave-method=none ! audio/x-raw" + layout + " ! audioconvert";
        break;
    // Any kind not listed, RTP included, ends here. The cases after this label still match their
    // own kinds.
    default:
        error = "RTP is read by RtpInput";
        return false;
    case InputKind::HTTP:
        desc = "souphttpsrc name=src ! decodebin ! audioconvert ! audioresample";
        break;
    case InputKind::SRT:
        desc = "srtsrc name=src ! decodebin ! audioconvert ! audioresample";
        break;
    }
    // sync=false hands buffers on as they come, without pacing them by the clock. Up to 200
    // buffers queue in the sink, and upstream blocks rather than dropping any.
    desc += " ! capsfilter name=fmt ! appsink name=sink sync=false max-buffers=200 drop=false";
    GError* parseError = nullptr;
    // gst_parse_launch can return a pipeline together with an error; that case is treated as a
    // failure too.
    pipeline = gst_parse_launch(desc.c_str(), &parseError);
    if (!pipeline || parseError)
    {
        error = std::string("the media library cannot build the input: ") +
                (parseError ? parseError->message : "unknown element");
        if (parseError)
            g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        pipeline = nullptr;
        return false;
    }

    // The user's words go in as property values, never into the pipeline's
    // description, where they could add elements.
    ElementRef src(GST_OBJECT(Named(pipeline, "src")));
    GObject* s = G_OBJECT(src.get());
    switch (spec.kind)
    {
    case InputKind::ALSA:
        g_object_set(s, "device", spec.device.c_str(), nullptr);
        break;
    case InputKind::PULSE:
        if (!spec.device.empty())
            g_object_set(s, "device", spec.device.c_str(), nullptr);
        g_object_set(s, "client-name", clientName.c_str(), nullptr);
        break;
    case InputKind::JACK:
    {
        g_object_set(s, "client-name", clientName.c_str(), nullptr);
        std::string ports;
        for (const std::string& p : spec.ports)
            ports += (ports.empty() ? "" : ",") + p;
        // Only the ports named: "auto" would take the physical ones instead
        // of one that is missing.
        gst_util_set_object_arg(s, "connect", ports.empty() ? "none" : "explicit");
        if (!ports.empty())
            g_object_set(s, "port-names", ports.c_str(), nullptr);
        break;
    }
    case InputKind::HTTP:
        // souphttpsrc's timeout is in seconds.
        g_object_set(s, "location", spec.device.c_str(), "user-agent", "ldfmeter", "timeout", 10u, nullptr);
        break;
    case InputKind::SRT:
        g_object_set(s, "uri", spec.device.c_str(), nullptr);
        break;
    default:
        break;
    }

    GstCaps* format = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                          "interleaved", nullptr);
    // A stream that comes back keeps the rate and channels it began with.
    if (pinned)
        gst_caps_set_simple(format, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
    ElementRef fmt(GST_OBJECT(Named(pipeline, "fmt")));
    g_object_set(fmt.get(), "caps", format, nullptr);
    gst_caps_unref(format);

    ElementRef sink(GST_OBJECT(Named(pipeline, "sink")));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = NewSample;
    // The callback gets this Impl and runs on the pipeline's streaming thread.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);

    // The system's clock for every pipeline of the input, so that a stream
    // connected again goes on in the same time; buffer times are then wall
    // clock times, the base time plus the running time.
    // running time.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    // Reset so that the first buffer of a new pipeline is not compared against the old pipeline's
    // expected time.
    havePts = false;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    {
        // The reason is on the bus.
        GstBus* bus = gst_element_get_bus(pipeline);
        // Does not wait: it takes only an error that is already on the bus.
        GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        error = "cannot start the input";
        if (msg)
        {
            GError* e = nullptr;
            gst_message_parse_error(msg, &e, nullptr);
            if (e)
            {
                error += std::string(": ") + e->message;
                g_error_free(e);
            }
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
        TearDown();
        return false;
    }
    return true;
}

void GstInput::Impl::TearDown()
{
    if (!pipeline)
        return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
}

void GstInput::Impl::Flush()
{
    // An empty block is not pushed. The moved-from block is replaced so that its capture time and
    // loss start fresh.
    if (pending.frames == 0)
        return;
    Queue().Push(std::move(pending));
    pending = InputBlock();
}

void GstInput::Impl::OnSample(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return;
    // The first sample fixes the format. Start and the accessors read rate and channels from other
    // threads, so they are written under formatLock.
    if (rate == 0)
    {
        GstAudioInfo info;
        if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(sample)))
            return;
        {
            std::lock_guard<std::mutex> lock(formatLock);
            rate = GST_AUDIO_INFO_RATE(&info);
            channels = GST_AUDIO_INFO_CHANNELS(&info);
        }
        // Configured before the first Push below.
        Queue().Configure(rate, QUEUE_MS);
        formatKnown.notify_all();
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // For example, stereo float samples of 3840 bytes give 3840/8 = 480 frames, which is 10 ms at
    // 48 kHz.
    const std::size_t frames = map.size / (sizeof(float) * std::size_t(channels));
    const double now = WallClockMs();
    const double durationMs = 1000.0 * double(frames) / rate;
    double lost = 0.0;

    // The first sample after a stall takes over the stall's counted time as credit.
    if (stalled.exchange(false))
    {
        stallCredit = stallMs.load();
        stallCreditUntil = audioMs + 5000.0;
        if (log)
            log("audio again after " + SecondsText(now - durationMs - lastAudioWall.load()) + " without");
    }
    if (audioMs > stallCreditUntil)
        stallCredit = 0.0;

    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // Streams that reconnect skip this check; their gaps are found from wall-clock time below.
    if (GST_CLOCK_TIME_IS_VALID(pts) && !spec.Reconnects())
    {
        if (havePts && pts > expectedPts)
        {
            const double gap = double(pts - expectedPts) / 1e6;
            // Timestamps counted in samples: less than one is rounding.
            if (gap >= 1000.0 / rate)
            {
                lost += gap;
                std::string text = "the input lost " + SecondsText(gap) + " of audio (an overrun)";
                Fault("xrun", Uncounted(gap, text), text);
            }
        }
        havePts = true;
        // For example, 480 frames at 48000 Hz move the expected time on by 10,000,000 ns.
        expectedPts = pts + gst_util_uint64_scale(frames, GST_SECOND, guint64(rate));
    }

    if (reconnected.exchange(false))
    {
        // now − durationMs estimates when this buffer's audio began; the gap runs from the last
        // audio to that point.
        const double gap = std::max(0.0, now - durationMs - lastAudioWall.load());
        lost += gap;
        detector.Reset();
        std::string text = "the stream is back, " + SecondsText(gap) + " of audio lost";
        Fault("reconnect", Uncounted(gap, text), text);
    }
    // Losses are added, so the detector compares audio time that includes the gaps with wall time.
    audioMs += lost + durationMs;
    if (const double found = detector.Observe(audioMs, now); found > 0.0)
    {
        std::string text = "the input lost " + SecondsText(found) + " of audio (it fell behind the clock)";
        Fault("xrun", Uncounted(found, text), text);
        lost += found;
        audioMs += found;
    }
    lastAudioWall = now;

    // A loss closes the current block, so the next block carries it in lostMsBefore and its
    // capture time stays true.
    if (lost > 0.0)
        Flush();
    if (pending.frames == 0)
    {
        // Stamped by its arrival: the sample clock does the rest.
        pending.captureMs = now - durationMs;
        pending.lostMsBefore = lost;
    }
    const float* samples = reinterpret_cast<const float*>(map.data);
    pending.samples.insert(pending.samples.end(), samples, samples + frames * std::size_t(channels));
    pending.frames += frames;
    gst_buffer_unmap(buffer, &map);
    // With 10 ms periods, five buffers make one block.
    if (1000.0 * double(pending.frames) / rate >= BLOCK_MS)
        Flush();
}

void GstInput::Impl::Watch()
{
    // No retry is due while a pipeline exists.
    auto retryAt = std::chrono::steady_clock::time_point::max();
    while (!stopping)
    {
        if (!pipeline)
        {
            // A stream that cannot be reached is as silent as one that stalls.
            CheckStall(WallClockMs());
            // Sleeps in 100 ms steps, so `stopping` is heard while waiting to retry.
            if (std::chrono::steady_clock::now() < retryAt)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            std::string error;
            retryAt = std::chrono::steady_clock::time_point::max();
            // Set even when Build fails; it stays set until a sample arrives, so the whole outage
            // is counted once.
            reconnected = true;
            if (!Build(error))
            {
                if (log)
                    log(error + "; trying again in " + std::to_string(retryMs / 1000) + " s");
                retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
                retryMs = std::min(retryMs * 2, LONGEST_RETRY_MS);
            }
            continue;
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        // The 200 ms timeout bounds how long `stopping` and stall checks wait.
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 200 * GST_MSECOND,
                                                     GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        gst_object_unref(bus);
        const double now = WallClockMs();
        if (msg)
        {
            std::string what = "the input ended";
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
            {
                GError* e = nullptr;
                gst_message_parse_error(msg, &e, nullptr);
                what = e ? e->message : "an error of the input";
                if (e)
                    g_error_free(e);
            }
            gst_message_unref(msg);
            bool starting = false;
            {
                std::lock_guard<std::mutex> lock(formatLock);
                // A rate of 0 means Start is still waiting. The error goes to startError and the
                // watcher ends; Start then calls Stop.
                starting = rate == 0;
                if (starting)
                    startError = what;
            }
            if (starting)
            {
                // Torn down without the lock: the streaming thread may be
                // waiting for it with the first audio.
                formatKnown.notify_all();
                TearDown();
                return;
            }
            if (!spec.Reconnects())
            {
                // The pipeline is set to NULL before Flush, so the streaming thread no longer
                // touches `pending` while it is pushed.
                TearDown();
                Flush();
                Queue().End(what);
                return;
            }
            TearDown();
            Flush();
            if (log)
                log(what + "; connecting again in " + std::to_string(retryMs / 1000) + " s");
            retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
            retryMs = std::min(retryMs * 2, LONGEST_RETRY_MS);
            continue;
        }
        CheckStall(now);
        // A stream that has run a while starts its retries afresh.
        if (const double last = lastAudioWall.load(); last > 0.0 && now - last < 1000.0)
            retryMs = 1000;
    }
    TearDown();
}

GstInput::GstInput(InputSpec spec, std::string clientName, std::function<void(const std::string&)> log)
    : m(std::make_unique<Impl>())
{
    m->spec = std::move(spec);
    m->clientName = std::move(clientName);
    m->log = std::move(log);
    m->owner = this;
    if (m->spec.Reconnects())
        m->detector = LossDetector(200.0, 2000.0);
}

GstInput::~GstInput()
{
    Stop();
    if (m->clock)
        gst_object_unref(m->clock);
}

bool GstInput::Start(std::string& error)
{
    InitGst();
    // A realtime system clock, kept across rebuilds and released in the destructor.
    m->clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_REALTIME, nullptr));
    if (!m->Build(error))
        return false;
    m->watcher = std::thread([this] { m->Watch(); });
    std::unique_lock<std::mutex> lock(m->formatLock);
    // In steps, so that a stop asked for meanwhile is heard.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_AUDIO_MS);
    // wait_for releases formatLock while waiting and takes it back on waking.
    while (!m->formatKnown.wait_for(lock, std::chrono::milliseconds(200),
                                    [this] { return m->rate > 0 || !m->startError.empty(); }))
    {
        // A stop request and the 15 s limit are checked every 200 ms.
        if (Cancelled() || std::chrono::steady_clock::now() >= until)
        {
            lock.unlock();
            if (!Cancelled())
                error = "no audio from the input within " + std::to_string(FIRST_AUDIO_MS / 1000) + " s";
            Stop();
            return false;
        }
    }
    // Woken with no rate means the watcher set startError.
    if (m->rate == 0)
    {
        error = m->startError;
        lock.unlock();
        Stop();
        return false;
    }
    return true;
}

void GstInput::Stop()
{
    // Watch notices this within its 100 ms or 200 ms wait and returns.
    m->stopping = true;
    if (m->watcher.joinable())
        m->watcher.join();
    // TearDown returns at once when the watcher already cleared the pipeline.
    m->TearDown();
    m->Flush();
    // Ends the queue with an empty reason.
    Queue().End({});
}

int GstInput::SampleRate() const
{
    std::lock_guard<std::mutex> lock(m->formatLock);
    return m->rate;
}

int GstInput::Channels() const
{
    std::lock_guard<std::mutex> lock(m->formatLock);
    return m->channels;
}

// Returns an empty list when the monitor cannot start. The URIs built are alsa:hw:card,device,
// pulse:name and jack:.
std::vector<SeenInput> ListGstInputs()
{
    InitGst();
    std::vector<SeenInput> seen;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    if (!gst_device_monitor_start(monitor))
    {
        gst_object_unref(monitor);
        return seen;
    }
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* d = devices; d; d = d->next)
    {
        GstDevice* device = GST_DEVICE(d->data);
        gchar* name = gst_device_get_display_name(device);
        GstStructure* props = gst_device_get_properties(device);
        std::string uri;
        const gchar* api = props ? gst_structure_get_string(props, "device.api") : nullptr;
        if (api && std::strcmp(api, "alsa") == 0)
        {
            const gchar* card = gst_structure_get_string(props, "alsa.card");
            const gchar* dev = gst_structure_get_string(props, "alsa.device");
            int cardNo = 0, devNo = 0;
            if (!card && gst_structure_get_int(props, "alsa.card", &cardNo))
                card = nullptr;
            if (card)
                uri = std::string("alsa:hw:") + card + "," + (dev ? dev : "0");
            else if (gst_structure_get_int(props, "alsa.card", &cardNo))
            {
                gst_structure_get_int(props, "alsa.device", &devNo);
                uri = "alsa:hw:" + std::to_string(cardNo) + "," + std::to_string(devNo);
            }
        }
        else if (api && std::strcmp(api, "pulse") == 0)
        {
            const gchar* internal = gst_structure_get_string(props, "device.name");
            if (!internal)
                internal = gst_structure_get_string(props, "node.name");
            if (internal)
                uri = std::string("pulse:") + internal;
        }
        else if (api && std::strcmp(api, "jack") == 0)
        {
            uri = "jack:";
        }
        if (!uri.empty())
            seen.push_back({uri, name ? name : ""});
        if (props)
            gst_structure_free(props);
        g_free(name);
    }
    // Frees the list and drops each device's reference.
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    return seen;
}
