#pragma once
// The overview's event stream (Server-Sent Events): a ticker thread looks
// for new records and alarms and writes the overview once; every open
// stream sends that one text, and waits suspended, off the event loop,
// until the next.

#include "recorder/Alarms.h"
#include "recorder/Recorder.h"

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LiveStream
{
public:
    struct Sources
    {
        std::function<std::vector<ClientStatus>()> snapshot;
        std::function<std::vector<ActiveAlarm>()> alarms;
        // The event's data for these clients.
        std::function<std::string(const std::vector<ClientStatus>&)> overview;
    };

    LiveStream(Sources sources, unsigned maxStreams, std::chrono::milliseconds tick);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    void Start();
    // Ends every stream: before the HTTP daemon stops, which waits for them.
    void Stop();
    // Answers a request of the stream on its connection.
    MHD_Result Open(MHD_Connection* c);
    int Count() const { return m_count.load(); }

private:
    struct Stream
    {
        LiveStream* owner = nullptr;
        MHD_Connection* connection = nullptr;
        std::uint64_t seq = 0;
        std::string pending;
        std::size_t offset = 0;
        bool suspended = false;
    };

    static ssize_t Read(void* cls, uint64_t pos, char* buf, size_t max);
    static void Free(void* cls);
    void Tick();
    // Holding m_mutex.
    void ResumeAll();

    Sources m_sources;
    unsigned m_max;
    std::chrono::milliseconds m_tick;
    std::atomic<int> m_count{0};

    // The newest overview and its number; streams that have sent it wait.
    std::mutex m_mutex;
    std::uint64_t m_seq = 0;
    std::string m_event;
    std::set<Stream*> m_streams;

    std::thread m_ticker;
    std::mutex m_tickMutex;
    std::condition_variable m_tickWake;
    std::atomic<bool> m_stopping{false};
};
