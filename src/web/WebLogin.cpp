#include "web/WebLogin.h"

#include "recorder/Secret.h"

#include <algorithm>

namespace
{

// Successful logins remembered, so that each request need not take the slow hash.
constexpr std::size_t KNOWN_LOGINS = 32;
// After this many wrong passwords from one address within a minute its
// logins are refused unchecked for the rest of that minute: each check takes
// the slow hash on the server's only thread. At most so many addresses are
// remembered.
constexpr int LOGIN_FAILURES = 5;
constexpr long long LOGIN_WINDOW_MS = 60000;
constexpr std::size_t FAILING_ADDRESSES = 1024;

} // namespace

WebLogin::WebLogin(std::string passwordHash,
                   std::function<bool(const std::string& hash, const std::string& password)> verify,
                   std::function<wxDateTime()> now)
    : m_hash(std::move(passwordHash)), m_verify(std::move(verify)), m_now(std::move(now))
{
    if (!m_verify)
        m_verify = [](const std::string& h, const std::string& p) { return VerifySecret(h, p); };
    randombytes_buf(m_key, sizeof m_key);
}

WebLogin::Result WebLogin::Check(const std::string& peer, const std::string& given)
{
    const long long now = m_now().GetValue().GetValue();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(given.data()), given.size(),
                       m_key, sizeof m_key);
    const std::string key(reinterpret_cast<const char*>(digest), sizeof digest);
    auto expired = [now](const Failures& f) { return now < f.first || now - f.first >= LOGIN_WINDOW_MS; };
    {
        std::lock_guard lock(m_mutex);
        const auto f = m_failures.find(peer);
        if (f != m_failures.end() && expired(f->second))
            m_failures.erase(f);
        // Before the remembered logins: matching one is a guess tested too.
        else if (f != m_failures.end() && f->second.count >= LOGIN_FAILURES)
            return Result::Throttled;
        if (std::find(m_known.begin(), m_known.end(), key) != m_known.end())
            return Result::Granted;
    }
    const bool right = m_verify(m_hash, given);
    std::lock_guard lock(m_mutex);
    if (!right)
    {
        Failures& f = m_failures[peer];
        if (f.count++ == 0)
            f.first = now;
        if (m_failures.size() > FAILING_ADDRESSES)
        {
            std::erase_if(m_failures, [&](const auto& e) { return expired(e.second); });
            auto older = [](const auto& a, const auto& b) { return a.second.first < b.second.first; };
            while (m_failures.size() > FAILING_ADDRESSES)
                m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(), older));
        }
        return Result::Refused;
    }
    m_known.push_back(key);
    if (m_known.size() > KNOWN_LOGINS)
        m_known.pop_front();
    return Result::Granted;
}
