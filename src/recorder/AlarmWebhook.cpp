/*
 * Delivers JSON documents by HTTP POST from one worker thread, which takes them in order from a
 * mutex-guarded deque. Post appends a document and, when the queue is full, drops the oldest one
 * not being sent. Run keeps the current document at the head while it retries with a doubling
 * wait. On destruction it gives each remaining document one try until the drain deadline, which
 * Send also enforces by shortening its time-out and aborting a transfer under way. Counters change
 * under the same lock that Stats reads them by.
 */
#include "recorder/AlarmWebhook.h"

#include <curl/curl.h>

#include <algorithm>

AlarmWebhook::AlarmWebhook(WebhookOptions options, std::function<void(const std::string&)> log)
    : m_options(std::move(options)), m_log(std::move(log))
{
    // A function-local static runs libcurl's global setup once per process, however many webhooks
    // are made.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
    // The thread starts last, after every member it reads has been set.
    m_thread = std::thread([this] { Run(); });
}

AlarmWebhook::~AlarmWebhook()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        // The drain deadline is set with the stop flag under the lock, so Run and Send always see
        // both together.
        m_drainUntil = std::chrono::steady_clock::now() + m_options.drain;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AlarmWebhook::Post(std::string json)
{
    unsigned long long dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The one being sent stays: it may yet be delivered, and counting it
        // both ways would not add up.
        const std::size_t oldest = m_sending ? 1 : 0;
        // A limit of 0 is taken as 1. With limit 256 and a document in flight, the 256th queued
        // entry drops index 1 while the head stays. With one queued and being sent, nothing is
        // dropped and the queue grows to two.
        if (m_queue.size() >= std::max<std::size_t>(m_options.queueLimit, 1) && m_queue.size() > oldest)
        {
            m_queue.erase(m_queue.begin() + std::ptrdiff_t(oldest));
            ++m_counters.dropped;
            // The first and every hundredth: a receiver that is down for long
            // must not flood the log.
            if (m_counters.dropped == 1 || m_counters.dropped % 100 == 0)
                dropped = m_counters.dropped;
        }
        m_queue.push_back(std::move(json));
    }
    m_wake.notify_all();
    // The log is called after the lock is released, so a slow log does not stall the worker.
    if (dropped)
        m_log("webhook: queue full, the oldest alarm was dropped (" + std::to_string(dropped) + " so far)");
}

AlarmWebhook::Counters AlarmWebhook::Stats() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counters;
}

void AlarmWebhook::Run()
{
    std::string error;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        // Stop is checked before the queue, so documents still queued are left for the drain
        // phase.
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        // The document stays at the queue's head while it is tried, so the
        // order of raises and clears holds.
        const std::string json = m_queue.front();
        m_sending = true;
        lock.unlock();
        // With attempts 6, firstBackoff 1 s and maxBackoff 60 s, the waits are 1, 2, 4, 8 and 16
        // s: six tries, five retries.
        std::chrono::milliseconds wait = m_options.firstBackoff;
        bool sent = false;
        int attempt = 1;
        bool stop = false;
        for (;; ++attempt)
        {
            sent = Send(json, error);
            if (sent || attempt >= m_options.attempts)
                break;
            lock.lock();
            // Waiting on the condition variable rather than sleeping lets the destructor cut a
            // backoff short.
            m_wake.wait_for(lock, wait, [this] { return m_stop; });
            stop = m_stop;
            // A wait ended by stop is not counted as a retry.
            if (!stop)
                ++m_counters.retries;
            lock.unlock();
            if (stop)
                break;
            wait = std::min(wait * 2, m_options.maxBackoff);
        }
        lock.lock();
        m_sending = false;
        if (stop)
            break; // it stays queued for the last round
        // The document leaves the queue only now, after success or after its last attempt.
        m_queue.pop_front();
        if (sent)
            ++m_counters.delivered;
        else
        {
            ++m_counters.failed;
            lock.unlock();
            // The lock is dropped around the log, as in Post. error holds the message from the
            // last try.
            m_log("webhook: gave up on an alarm after " + std::to_string(attempt) + " tries: " + error);
            lock.lock();
        }
    }

    // Stopping: what is queued gets one try each while the drain time lasts.
    unsigned long long unsent = 0;
    // This loop runs with the lock held and releases it only around each send.
    while (!m_queue.empty())
    {
        // Once the deadline has passed, everything left is counted as unsent without being tried.
        if (std::chrono::steady_clock::now() >= m_drainUntil)
        {
            unsent += m_queue.size();
            m_queue.clear();
            break;
        }
        const std::string json = m_queue.front();
        m_sending = true;
        lock.unlock();
        const bool sent = Send(json, error);
        lock.lock();
        m_sending = false;
        m_queue.pop_front();
        if (sent)
            ++m_counters.delivered;
        else
            ++unsent;
    }
    // Documents that went unsent are added to dropped, matching the counters' meaning.
    m_counters.dropped += unsent;
    lock.unlock();
    if (unsent)
        m_log("webhook: stopping, " + std::to_string(unsent) + (unsent == 1 ? " alarm" : " alarms") +
              " dropped unsent" + (error.empty() ? std::string() : " (last error: " + error + ")"));
}

bool AlarmWebhook::Send(const std::string& json, std::string& error)
{
    CURL* curl = curl_easy_init();
    // A handle that cannot be made counts as a failed try with its own message.
    if (!curl)
    {
        error = "cannot start a transfer";
        return false;
    }
    std::chrono::milliseconds timeout = m_options.timeout;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // While stopping, the time-out is cut to what remains of the drain time, but kept at 1 ms
        // or more. In libcurl a zero time-out means no limit at all.
        if (m_stop)
            timeout = std::max(std::chrono::milliseconds(1),
                               std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     m_drainUntil - std::chrono::steady_clock::now())));
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char curlError[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, m_options.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(json.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    // Time-outs use no signals, which libcurl needs when transfers run on threads other than the
    // main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    // Only http and https URLs are accepted.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ldfserver");
    // The answer's body is of no interest.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    // The end of the drain time ends a transfer under way instead of waiting
    // out its time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The callback reads m_stop and m_drainUntil under m_lock. A non-zero return makes
    // curl_easy_perform fail with the aborted-by-callback code.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         auto* hook = static_cast<AlarmWebhook*>(self);
                         std::lock_guard<std::mutex> lock(hook->m_lock);
                         return hook->m_stop && std::chrono::steady_clock::now() >= hook->m_drainUntil ? 1 : 0;
                     });
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup; it stays 0 when no answer came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
    {
        // The error buffer's detailed message is preferred over the generic text for the code.
        error = *curlError ? curlError : curl_easy_strerror(rc);
        return false;
    }
    // Any answer outside 200 to 299 counts as a failed try and is retried like a transport error.
    if (status < 200 || status > 299)
    {
        error = "the receiver answered " + std::to_string(status);
        return false;
    }
    return true;
}
