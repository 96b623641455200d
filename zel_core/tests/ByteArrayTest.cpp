#include <zel/core/memory/ByteArray.h>
#include <zel/core/Sleep.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using zel::core::memory::ByteArray;

TEST(ByteArray, AssignedRawDataSurvivesOverwriteOfTheBuffer)
{
    unsigned char buffer[4] = {1, 2, 3, 4};
    ByteArray output;
    output = ByteArray::fromRawData(buffer, 4);
    // Moving a raw wrapper keeps it raw; only copies own their bytes.
    ByteArray copy(output);
    output = copy;
    std::memset(buffer, 0xFF, sizeof buffer);
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(output.data()[0], 1);
    EXPECT_EQ(output.data()[3], 4);
    EXPECT_FALSE(output.isRawData());
}

TEST(ByteArray, CopyIsIndependent)
{
    ByteArray a(std::string("abc"));
    ByteArray b(a);
    b.data()[0] = 'x';
    EXPECT_EQ(a.toStdString(), "abc");
    EXPECT_EQ(b.toStdString(), "xbc");
    EXPECT_NE(a, b);
}

TEST(ByteArray, CopyOfRawDataOwnsItsBytes)
{
    unsigned char buffer[3] = {7, 8, 9};
    ByteArray raw = ByteArray::fromRawData(buffer, 3);
    EXPECT_TRUE(raw.isRawData());
    ByteArray owned(raw);
    buffer[0] = 0;
    EXPECT_FALSE(owned.isRawData());
    EXPECT_EQ(owned.data()[0], 7);
}

TEST(ByteArray, EmptyForms)
{
    ByteArray empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
    unsigned char one = 1;
    EXPECT_TRUE(ByteArray::fromRawData(&one, 0).isEmpty());
    EXPECT_TRUE(ByteArray::fromRawData(nullptr, 5).isEmpty());
    EXPECT_EQ(ByteArray(std::string()), empty);
}

/// Copy-assigns the `size` bytes at `bytes` to `output`, as a download
/// hands its buffer to the caller's array.
void assignRaw(ByteArray& output, unsigned char* bytes, unsigned int size)
{
    const ByteArray raw = ByteArray::fromRawData(bytes, size);
    output = raw;
}

// Download after download into one array: a block large enough is kept.
TEST(ByteArray, AssignmentReusesABlockLargeEnough)
{
    unsigned char download[6] = {1, 2, 3, 4, 5, 6};
    ByteArray output;
    assignRaw(output, download, 6);
    const unsigned char* block = output.data();
    download[0] = 9;
    assignRaw(output, download, 4);
    EXPECT_EQ(output.data(), block);
    EXPECT_EQ(output.toStdString(), std::string("\x09\x02\x03\x04"));
    EXPECT_FALSE(output.isRawData());

    // A larger one needs a new block; the bytes are all there.
    unsigned char larger[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    assignRaw(output, larger, 8);
    EXPECT_EQ(output.size(), 8u);
    EXPECT_EQ(output.data()[7], 1);
    // An empty one leaves the array empty.
    const ByteArray empty;
    output = empty;
    EXPECT_TRUE(output.isEmpty());
    EXPECT_EQ(output.data(), nullptr);
}

// Raw data that wraps part of the array's own block.
TEST(ByteArray, AssignmentFromItsOwnBytes)
{
    ByteArray a(std::string("abcdef"));
    assignRaw(a, a.data() + 2, 4);
    EXPECT_EQ(a.toStdString(), "cdef");
    const ByteArray& same = a;
    a = same;
    EXPECT_EQ(a.toStdString(), "cdef");
}

TEST(Sleep, SuspendsForAboutTheGivenTime)
{
    auto start = std::chrono::steady_clock::now();
    zel::core::msleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}
