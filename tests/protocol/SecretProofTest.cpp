// LDF/2's proof of the secret: the meter's key from the secret and the
// server's parameters is the key in the stored hash, a proof fits only its
// own challenge and name, and a server cannot make a meter spend without
// bound.

#include "protocol/SecretProof.h"
#include "recorder/Secret.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(SecretProof, TheMetersKeyIsTheStoredHashsAndProvesOnlyItsOwnChallenge)
{
    const std::string stored = HashSecret("correct-horse-battery");
    ASSERT_FALSE(stored.empty());
    std::string params;
    SecretKey serverKey{};
    ASSERT_TRUE(KeyFromStoredHash(stored, params, serverKey));
    // Nothing of the hash itself goes out with the parameters.
    EXPECT_EQ(params, stored.substr(0, stored.rfind('$')));

    SecretKey meterKey{}, wrongKey{};
    std::string error;
    ASSERT_TRUE(DeriveSecretKey(params, "correct-horse-battery", meterKey, error)) << error;
    EXPECT_EQ(meterKey, serverKey);
    ASSERT_TRUE(DeriveSecretKey(params, "correct-horse-batterx", wrongKey, error)) << error;
    EXPECT_NE(wrongKey, serverKey);

    const std::string challenge = NewChallenge();
    EXPECT_EQ(challenge.size(), 2 * CHALLENGE_BYTES);
    EXPECT_NE(challenge, NewChallenge());
    const std::string proof = ProveSecret(meterKey, "Studio1", challenge);
    EXPECT_TRUE(CheckSecretProof(serverKey, "Studio1", challenge, proof));
    EXPECT_FALSE(CheckSecretProof(serverKey, "Studio1", NewChallenge(), proof)); // replayed
    EXPECT_FALSE(CheckSecretProof(serverKey, "Studio2", challenge, proof));      // another name
    EXPECT_FALSE(CheckSecretProof(serverKey, "Studio1", challenge, ProveSecret(wrongKey, "Studio1", challenge)));
    for (const std::string& bad : {std::string(), proof.substr(2), proof + "00", std::string(64, 'x')})
        EXPECT_FALSE(CheckSecretProof(serverKey, "Studio1", challenge, bad)) << bad;
}

TEST(SecretProof, ParametersAMeterDoesNotTake)
{
    const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA"; // 16 bytes
    SecretKey key{};
    std::string error;
    for (const std::string& params : std::vector<std::string>{
             "$argon2id$v=19$m=4194304,t=2,p=1$" + salt, // 4 GiB
             "$argon2id$v=19$m=8192,t=1000,p=1$" + salt,
             "$argon2id$v=19$m=8192,t=2,p=4$" + salt,
             "$argon2id$v=19$m=8,t=1,p=1$" + salt, // cheap to guess from
             "$argon2id$v=19$m=8192,t=1,p=1$" + salt,
             "$argon2i$v=19$m=8192,t=3,p=1$" + salt,
             "$scrypt$v=19$m=8192,t=2,p=1$" + salt,
             "$argon2id$v=19$m=8192,t=2,p=1$" + salt.substr(4),
             "$argon2id$v=19$m=8192,t=2$" + salt,
             "argon2id",
             std::string(),
         })
        EXPECT_FALSE(DeriveSecretKey(params, "secret", key, error)) << params;
    std::string p;
    EXPECT_FALSE(KeyFromStoredHash("plain text", p, key));
    EXPECT_FALSE(KeyFromStoredHash("$argon2id$v=19$m=8192,t=2,p=1$" + salt + "$short", p, key));
}

} // namespace
