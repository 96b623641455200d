/*
 * Checks how PasswordHasher turns a password into a stored record and later matches a password
 * against it. hash() returns a record that carries salt, hash and iteration count, and verify()
 * works from that record, even on a hasher set up differently.
 */
#include "PasswordHasher.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel::mivexd {
namespace {

bool contains(const Bytes& haystack, const std::string& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end())
           != haystack.end();
}

TEST(PasswordHasher, ChecksTheRightPasswordOnly)
{
    PasswordHasher hasher(test::kTestIterations);
    auto stored = hasher.hash("correct horse");
    EXPECT_TRUE(hasher.verify("correct horse", stored));
    for (const char* wrong : {"correct hors", "correct horse ", "Correct horse", ""})
        EXPECT_FALSE(hasher.verify(wrong, stored)) << wrong;
}

TEST(PasswordHasher, StoresASaltedHashNotThePassword)
{
    PasswordHasher hasher(test::kTestIterations);
    auto first = hasher.hash("password");
    auto second = hasher.hash("password");
    EXPECT_EQ(first.iterations, test::kTestIterations);
    EXPECT_EQ(first.salt.size(), 16u);
    EXPECT_EQ(first.hash.size(), 32u);
    // The same password gives two different hashes because each call takes its own salt, so equal
    // passwords do not show as equal records.
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
    EXPECT_FALSE(contains(first.hash, "password"));
}

TEST(PasswordHasher, StoredPasswordKeepsItsOwnIterationCount)
{
    auto stored = PasswordHasher(test::kTestIterations).hash("pw");
    // The second hasher is set to twice the count and still matches, so the count in the record
    // decides.
    EXPECT_TRUE(PasswordHasher(test::kTestIterations * 2).verify("pw", stored));
}

TEST(PasswordHasher, DamagedRecordMatchesNothing)
{
    PasswordHasher hasher(test::kTestIterations);
    auto stored = hasher.hash("pw");
    auto noHash = stored;
    // An empty hash must count as a mismatch, not as a comparison of zero bytes that succeeds.
    noHash.hash.clear();
    auto noIterations = stored;
    noIterations.iterations = 0;
    EXPECT_FALSE(hasher.verify("pw", noHash));
    EXPECT_FALSE(hasher.verify("pw", noIterations));
}

TEST(PasswordHasher, DefaultIsSlow)
{
    EXPECT_GE(PasswordHasher::kDefaultIterations, 100000);
    EXPECT_EQ(PasswordHasher().iterations(), PasswordHasher::kDefaultIterations);
}

} // namespace
} // namespace zel::mivexd
