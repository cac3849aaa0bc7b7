#pragma once
// The LDF/2 secret: the client proves it knows the shared secret without
// sending it. The server keeps only the secret's Argon2 hash string
// ("$argon2id$v=19$m=...,t=...,p=1$SALT$HASH"); it sends its parameters and
// salt (the string up to the last '$') with a fresh random challenge. The
// client derives the same 32 hash bytes from the secret and those
// parameters, and answers with HMAC-SHA-512-256 (libsodium's crypto_auth),
// keyed by them, over the client's name and the challenge. A recorded answer
// fits no other challenge.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using SecretKey = std::array<std::uint8_t, 32>;

// Bytes of a challenge; it travels as twice as many hex digits.
constexpr std::size_t CHALLENGE_BYTES = 32;

// A fresh random challenge, in hex.
std::string NewChallenge();

// The server's side: the parameters to send and the key, from a stored hash.
// False when the text is no hash this program made.
bool KeyFromStoredHash(const std::string& storedHash, std::string& params, SecretKey& key);

// The client's side: the key for `secret` under the server's parameters.
// False and the reason for parameters it does not take (an unknown method,
// or costs beyond what a meter should spend on a server's say-so).
bool DeriveSecretKey(std::string_view params, std::string_view secret, SecretKey& key, std::string& error);

// The proof for `challenge`, in hex.
std::string ProveSecret(const SecretKey& key, std::string_view name, std::string_view challenge);
// Whether `proof` is the proof for `challenge` (in constant time).
bool CheckSecretProof(const SecretKey& key, std::string_view name, std::string_view challenge,
                      std::string_view proof);
