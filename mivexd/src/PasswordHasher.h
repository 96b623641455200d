#pragma once

#include "Types.h"

#include <string>

namespace zel::mivexd {

/// A password as it is stored: never the password itself, only a salted
/// PBKDF2-HMAC-SHA-256 hash and the parameters to check it again.
struct StoredPassword
{
    Bytes salt;
    Bytes hash;
    int iterations = 0;
};

/// Derives and checks stored passwords.
class PasswordHasher
{
public:
    static constexpr int kDefaultIterations = 310000;

    /// `iterations` applies to passwords hashed from now on; stored ones keep
    /// their own count.
    explicit PasswordHasher(int iterations = kDefaultIterations);

    /// A new random salt and the hash of `password` with it.
    StoredPassword hash(const std::string& password) const;
    /// Compares in constant time.
    bool verify(const std::string& password, const StoredPassword& stored) const;
    /// Spends the time of one check without a stored password, so that an
    /// unknown account takes as long to refuse as a wrong password.
    void spendCheckTime(const std::string& password) const;

    int iterations() const { return iterations_; }

private:
    int iterations_;
};

} // namespace zel::mivexd
