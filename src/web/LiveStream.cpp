/*
 * Serves the overview as Server-Sent Events to at most m_max connections at once. A ticker thread
 * builds one event text when the clients' key changes or the heartbeat falls due. It numbers the
 * text in m_seq and resumes every suspended stream. Each stream's Read copies that shared text
 * into its own pending buffer and suspends its connection once it has sent it. m_mutex guards the
 * event, its number and the stream set; m_tickMutex only pairs with the wake-up used to stop the
 * ticker.
 */
#include "web/LiveStream.h"

#include "web/HttpServer.h"

#include <algorithm>
#include <cstring>

namespace
{

// Streams hear from the server at least this often, so that a page notices
// a lost connection, and a state that changes without a record (stale) shows.
constexpr std::chrono::milliseconds HEARTBEAT{2000};

} // namespace

LiveStream::LiveStream(Sources sources, unsigned maxStreams, std::chrono::milliseconds tick)
    : m_sources(std::move(sources)), m_max(maxStreams), m_tick(tick)
{
}

LiveStream::~LiveStream()
{
    Stop();
}

void LiveStream::Start()
{
    // Reset before the thread starts, so the ticker's loop runs even after an earlier Stop().
    m_stopping = false;
    m_ticker = std::thread([this] { Tick(); });
}

void LiveStream::Stop()
{
    {
        std::lock_guard lock(m_tickMutex);
        // Set under m_tickMutex so the ticker cannot test its wait predicate between this store
        // and the notify below and then sleep a whole tick.
        m_stopping = true;
    }
    m_tickWake.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
    // Suspended streams must run to their end for the daemon to stop.
    std::lock_guard lock(m_mutex);
    // Each resumed stream's next Read sees m_stopping and ends its stream, and Read no longer
    // suspends any, so the daemon's wait for its connections can finish.
    ResumeAll();
}

void LiveStream::ResumeAll()
{
    for (Stream* s : m_streams)
        if (s->suspended)
        {
            // Cleared first, so a stream is resumed once per suspension.
            s->suspended = false;
            MHD_resume_connection(s->connection);
        }
}

MHD_Result LiveStream::Open(MHD_Connection* c)
{
    // fetch_add returns the count before this stream: with m_max 8 and 8 open it returns 8, the
    // increment is undone and the request gets 503.
    if (m_count.fetch_add(1) >= int(m_max))
    {
        m_count.fetch_sub(1);
        return HttpServer::Queue(c, WebReply::Error(MHD_HTTP_SERVICE_UNAVAILABLE, "too many open event streams"));
    }
    // Owned by the response from here on: Free, called when the response is done, removes it from
    // m_streams and gives back its count.
    auto* stream = new Stream;
    stream->owner = this;
    stream->connection = c;
    {
        std::lock_guard lock(m_mutex);
        m_streams.insert(stream);
        // The page gets the current overview at once.
        stream->pending = "retry: 2000\n\n";
    }
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &LiveStream::Read, stream, &LiveStream::Free);
    if (!response)
    {
        // Free also undoes the count taken above.
        Free(stream);
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Content-Security-Policy", WEB_CSP);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, response);
    // The queued connection keeps its own reference to the response, so dropping ours here does
    // not end the stream.
    MHD_destroy_response(response);
    return ret;
}

ssize_t LiveStream::Read(void* cls, uint64_t, char* buf, size_t max)
{
    auto* s = static_cast<Stream*>(cls);
    LiveStream* self = s->owner;
    std::lock_guard lock(self->m_mutex);
    // Checked first, so once Stop() has begun no stream suspends again and each one ends.
    if (self->m_stopping)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (s->offset >= s->pending.size())
    {
        // An equal seq means this stream has sent the newest event; an empty m_event means none
        // was built yet, as for a new stream whose seq 0 equals m_seq 0.
        if (s->seq == self->m_seq || self->m_event.empty())
        {
            // Nothing new: off the event loop until the ticker has news.
            s->suspended = true;
            MHD_suspend_connection(s->connection);
            return 0;
        }
        s->pending = self->m_event;
        s->offset = 0;
        s->seq = self->m_seq;
    }
    // Sent in pieces no larger than max: a 10000-byte event with max 4096 goes out as 4096, 4096
    // and 1808 bytes.
    const std::size_t n = std::min(max, s->pending.size() - s->offset);
    std::memcpy(buf, s->pending.data() + s->offset, n);
    s->offset += n;
    return ssize_t(n);
}

void LiveStream::Free(void* cls)
{
    auto* s = static_cast<Stream*>(cls);
    LiveStream* self = s->owner;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_streams.erase(s);
    }
    self->m_count.fetch_sub(1);
    delete s;
}

void LiveStream::Tick()
{
    std::string lastKey;
    // Set one heartbeat back, so the first pass with a stream open sends at once.
    auto lastSent = std::chrono::steady_clock::now() - HEARTBEAT;
    std::unique_lock tickLock(m_tickMutex);
    while (!m_stopping)
    {
        // The lock is held only around the wait, so snapshots and the overview are built without
        // it.
        tickLock.unlock();
        const std::vector<ClientStatus> clients = m_sources.snapshot();
        std::string key;
        for (const ClientStatus& c : clients)
            key += std::to_string(c.id) + ':' + std::to_string(c.records) + ':' + std::to_string(c.faults.Total()) +
                   ':' + (c.finished ? "f" : "") + ';';
        // A meter that stops sending changes nothing above but raises an alarm.
        for (const ActiveAlarm& a : m_sources.alarms())
            key += std::string(AlarmName(a.kind)) + ':' + a.client + ';';
        const auto now = std::chrono::steady_clock::now();
        // Nothing is built while no stream is open; otherwise an event goes out when the key
        // differs from the last one sent or HEARTBEAT has passed since then.
        if ((key != lastKey || now - lastSent >= HEARTBEAT) && m_count.load() > 0)
        {
            std::string event = "event: clients\ndata: " + m_sources.overview(clients) + "\n\n";
            std::lock_guard lock(m_mutex);
            m_event = std::move(event);
            ++m_seq;
            // Under m_mutex, so a stream's Read sees the new m_seq together with the new text.
            ResumeAll();
            lastKey = key;
            lastSent = now;
        }
        tickLock.lock();
        // Returns early when Stop() sets m_stopping; otherwise after m_tick, and the sources are
        // polled again.
        m_tickWake.wait_for(tickLock, m_tick, [this] { return m_stopping.load(); });
    }
}
