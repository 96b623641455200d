/*
 * Hashes passwords with PBKDF2 from OpenSSL and checks them against stored hashes. hash, verify
 * and spendCheckTime all go through derive, which throws when the derivation fails, so a false
 * from verify means a mismatch or an unusable record.
 */
#include "PasswordHasher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zel::mivexd {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

Bytes derive(const std::string& password, const Bytes& salt, int iterations, std::size_t length)
{
    Bytes out(length);
    if (iterations < 1
        || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(out.size()), out.data())
               != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

PasswordHasher::PasswordHasher(int iterations) : iterations_(iterations)
{
    if (iterations_ < 1)
        throw std::invalid_argument("PBKDF2 needs at least one iteration");
}

StoredPassword PasswordHasher::hash(const std::string& password) const
{
    Bytes salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for a salt");
    return {salt, derive(password, salt, iterations_, kHashBytes), iterations_};
}

bool PasswordHasher::verify(const std::string& password, const StoredPassword& stored) const
{
    // The comparison below covers as many bytes as the stored hash has, and zero bytes would
    // always match, so an empty hash is refused here.
    if (stored.hash.empty() || stored.iterations < 1)
        return false;
    // Uses the record's own salt, count and length, so old passwords still verify after
    // iterations_ changes.
    Bytes candidate = derive(password, stored.salt, stored.iterations, stored.hash.size());
    return CRYPTO_memcmp(candidate.data(), stored.hash.data(), candidate.size()) == 0;
}

void PasswordHasher::spendCheckTime(const std::string& password) const
{
    static const Bytes fixedSalt(kSaltBytes, 0);
    // Only the work matters and the result is dropped; its cost follows iterations_, as for newly
    // hashed passwords.
    derive(password, fixedSalt, iterations_, kHashBytes);
}

} // namespace zel::mivexd
