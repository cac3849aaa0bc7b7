/*
 * Turns a stored Argon2id hash string into a shared 32-byte key and uses that key for a challenge
 * and answer. The server splits its stored hash with KeyFromStoredHash and sends the parameter
 * part with a challenge from NewChallenge. The client rebuilds the same key with DeriveSecretKey
 * from the secret and those parameters, then answers with ProveSecret, and the server checks the
 * answer with CheckSecretProof. Both sides authenticate the same text, built by Message, so the
 * key, the name and the challenge must match exactly.
 */
#include "protocol/SecretProof.h"

#include <sodium.h>

#include <charconv>
#include <vector>

namespace
{

// What a meter spends at most on the server's say-so, and at least: a proof
// made at a lower cost than the server's own hash (8 MiB, two passes) would
// let whoever asked for it guess the secret cheaply.
constexpr unsigned long long MAX_MEMORY_KIB = 256u * 1024u;
constexpr unsigned long long MAX_PASSES = 16;
// Memory is in KiB, the unit of the m= field, so the ceiling is 256 MiB and the floor 8 MiB.
constexpr unsigned long long MIN_MEMORY_KIB = 8u * 1024u;
constexpr unsigned long long MIN_PASSES = 2;

// sodium_init runs only once, because a function-local static is initialised once even across
// threads; a negative result makes every later call false too.
bool Ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// sodium_bin2hex writes 2n digits and a terminating NUL, so the string is sized for that and the
// NUL is popped afterwards; 32 bytes give 64 digits.
std::string Hex(const unsigned char* bytes, std::size_t n)
{
    std::string text(n * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, n);
    text.pop_back();
    return text;
}

// This is the exact text both sides authenticate: name "m1" and challenge "ab" give "LDF/2 AUTH m1
// ab". Changing it on one side makes every proof fail.
std::string Message(std::string_view name, std::string_view challenge)
{
    std::string m = "LDF/2 AUTH ";
    m += name;
    m += ' ';
    m += challenge;
    return m;
}

// Empty fields are kept, so "$a$b" gives "", "a", "b", and text without the separator gives one
// part. The last field works because find returns npos and substr clamps the count to the rest.
std::vector<std::string_view> Split(std::string_view text, char at)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Only plain decimal digits that fill the whole text pass; "", "12x", "-1" and values beyond
// unsigned long long all fail.
bool Number(std::string_view text, unsigned long long& value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Decodes unpadded standard Base64 with no ignored characters, consumed to its end, to exactly
// size bytes; a 16-byte salt therefore needs exactly 22 characters.
bool Base64(std::string_view text, unsigned char* out, std::size_t size)
{
    std::size_t got = 0;
    const char* end = nullptr;
    return sodium_base642bin(out, size, text.data(), text.size(), nullptr, &got, &end,
                             sodium_base64_VARIANT_ORIGINAL_NO_PADDING) == 0 &&
           end == text.data() + text.size() && got == size;
}

} // namespace

// Returns an empty string when libsodium cannot start.
std::string NewChallenge()
{
    unsigned char bytes[CHALLENGE_BYTES];
    if (!Ready())
        return std::string();
    randombytes_buf(bytes, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

bool KeyFromStoredHash(const std::string& storedHash, std::string& params, SecretKey& key)
{
    // Everything before the last '$' (method, version, costs, salt) is what the server sends, and
    // the field after it is the hash that becomes the key. Only the "$argon2" prefix is checked
    // here.
    const std::size_t last = storedHash.rfind('$');
    if (!Ready() || last == std::string::npos || !storedHash.starts_with("$argon2"))
        return false;
    params = storedHash.substr(0, last);
    return Base64(std::string_view(storedHash).substr(last + 1), key.data(), key.size());
}

bool DeriveSecretKey(std::string_view params, std::string_view secret, SecretKey& key, std::string& error)
{
    // "$argon2id$v=19$m=8192,t=2,p=1$SALT"
    const std::vector<std::string_view> parts = Split(params, '$');
    error = "the server asks for a key this meter does not make";
    // There are five fields because the text starts with '$': an empty one, the method, the
    // version, the costs and the salt.
    if (!Ready() || parts.size() != 5 || !parts[0].empty() || parts[2] != "v=19")
        return false;
    if (parts[1] != "argon2id")
        return false;
    const std::vector<std::string_view> costs = Split(parts[3], ',');
    unsigned long long memory = 0, passes = 0, lanes = 0;
    // Costs must come in the order m, t, p, with exactly one lane, since crypto_pwhash takes no
    // lane count.
    if (costs.size() != 3 || !costs[0].starts_with("m=") || !costs[1].starts_with("t=") ||
        !costs[2].starts_with("p=") || !Number(costs[0].substr(2), memory) || !Number(costs[1].substr(2), passes) ||
        !Number(costs[2].substr(2), lanes) || lanes != 1)
        return false;
    unsigned char salt[crypto_pwhash_SALTBYTES];
    if (!Base64(parts[4], salt, sizeof salt))
        return false;
    if (memory > MAX_MEMORY_KIB || passes > MAX_PASSES)
    {
        error = "the server asks for a key dearer than a meter makes (" + std::string(parts[3]) + ")";
        return false;
    }
    if (memory < MIN_MEMORY_KIB || passes < MIN_PASSES)
    {
        error = "the server asks for a key too cheap to keep the secret (" + std::string(parts[3]) + ")";
        return false;
    }
    // m is in KiB and crypto_pwhash wants bytes, so m=8192 becomes 8388608. With the same salt and
    // costs, Argon2id yields the 32 bytes the server stored, which is why this key equals the
    // server's.
    if (crypto_pwhash(key.data(), key.size(), secret.data(), secret.size(), salt, passes, std::size_t(memory) * 1024u,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
    {
        error = "cannot make the key for the server's challenge (out of memory?)";
        return false;
    }
    error.clear();
    return true;
}

std::string ProveSecret(const SecretKey& key, std::string_view name, std::string_view challenge)
{
    const std::string m = Message(name, challenge);
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(m.data()), m.size(), key.data());
    return Hex(mac, sizeof mac);
}

bool CheckSecretProof(const SecretKey& key, std::string_view name, std::string_view challenge,
                      std::string_view proof)
{
    unsigned char mac[crypto_auth_BYTES];
    std::size_t got = 0;
    const char* end = nullptr;
    // The proof must be exactly 64 hex digits with nothing after them, and anything else fails
    // before a MAC is computed; crypto_auth_verify then compares in constant time.
    if (!Ready() || sodium_hex2bin(mac, sizeof mac, proof.data(), proof.size(), nullptr, &got, &end) != 0 ||
        got != sizeof mac || end != proof.data() + proof.size())
        return false;
    const std::string m = Message(name, challenge);
    return crypto_auth_verify(mac, reinterpret_cast<const unsigned char*>(m.data()), m.size(), key.data()) == 0;
}
