#pragma once
// The web view's login: one password (any user name), checked by its slow
// hash only when needed, with the addresses that keep guessing held off.

#include <sodium.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <wx/datetime.h>

class WebLogin
{
public:
    enum class Result
    {
        Granted,
        Refused,
        Throttled
    };

    // An empty hash: no login. `verify` empty: the slow hash check.
    WebLogin(std::string passwordHash,
             std::function<bool(const std::string& hash, const std::string& password)> verify,
             std::function<wxDateTime()> now);

    bool Needed() const { return !m_hash.empty(); }
    // A password given from `peer`; thread-safe.
    Result Check(const std::string& peer, const std::string& password);

private:
    struct Failures
    {
        long long first = 0; // ms, by m_now
        int count = 0;
    };

    std::string m_hash;
    std::function<bool(const std::string&, const std::string&)> m_verify;
    std::function<wxDateTime()> m_now;
    std::mutex m_mutex;
    unsigned char m_key[crypto_generichash_KEYBYTES];
    // Keyed digests of passwords that were right.
    std::deque<std::string> m_known;
    std::map<std::string, Failures> m_failures; // by address
};
