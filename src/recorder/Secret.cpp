#include "recorder/Secret.h"

#include <sodium.h>

namespace
{

// Checked once per connecting client: a few milliseconds and a few MB are
// cheap there, and much dearer for someone guessing.
constexpr unsigned long long OPS = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t MEMORY = 8u << 20;

bool Ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::string HashSecret(std::string_view secret)
{
    char out[crypto_pwhash_STRBYTES];
    if (!Ready() || crypto_pwhash_str(out, secret.data(), secret.size(), OPS, MEMORY) != 0)
        return std::string();
    return out;
}

bool VerifySecret(const std::string& hash, std::string_view secret)
{
    if (!Ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}
