#pragma once
// The clients' shared secret is stored only as a salted, slow hash; the
// server checks what a client sends against it in constant time.

#include <string>
#include <string_view>

// The text to store for `secret`; empty when hashing failed.
std::string HashSecret(std::string_view secret);
// Whether `secret` matches a stored hash.
bool VerifySecret(const std::string& hash, std::string_view secret);
