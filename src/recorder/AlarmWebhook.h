#pragma once
// An alarm's HTTP POST to a webhook, on a thread of its own behind a bounded
// queue: nothing the recorder does waits for a receiver that is down or
// hangs. Retries with a doubling wait, and keeps the order of the changes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct WebhookOptions
{
    std::string url;
    std::size_t queueLimit = 256;
    // Tries of one document, the first included; the waits between them
    // double from firstBackoff up to maxBackoff.
    int attempts = 6;
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{60000};
    // For the whole exchange, and for the connection alone.
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds connectTimeout{5000};
    // At the end, the time what is queued gets to be delivered, one try each.
    std::chrono::milliseconds drain{5000};
};

class AlarmWebhook
{
public:
    struct Counters
    {
        unsigned long long delivered = 0;
        unsigned long long retries = 0;
        unsigned long long failed = 0;  // given up after every attempt
        unsigned long long dropped = 0; // pushed out of a full queue, or unsent at the end
    };

    // `log` is called on the webhook's thread (or Post's, for a full queue).
    AlarmWebhook(WebhookOptions options, std::function<void(const std::string&)> log);
    // Gives what is queued one try each within the drain time, then logs how
    // many went unsent and counts them dropped.
    ~AlarmWebhook();
    AlarmWebhook(const AlarmWebhook&) = delete;
    AlarmWebhook& operator=(const AlarmWebhook&) = delete;

    // Queues a JSON document and returns at once; a full queue drops its
    // oldest but the one being sent.
    void Post(std::string json);
    Counters Stats() const;

private:
    void Run();
    bool Send(const std::string& json, std::string& error);

    WebhookOptions m_options;
    std::function<void(const std::string&)> m_log;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    Counters m_counters;
    bool m_sending = false; // the queue's head is being tried
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_drainUntil;
    std::thread m_thread;
};
