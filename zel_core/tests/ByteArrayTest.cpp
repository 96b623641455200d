#include <zel/core/memory/ByteArray.h>
#include <zel/core/Sleep.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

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

TEST(ByteArray, CopiesShareTheirBytesUntilOneIsWritten)
{
    const ByteArray original(std::string("shared"));
    ByteArray copy(original);
    ByteArray assigned;
    assigned = original;
    EXPECT_EQ(copy.constData(), original.constData());
    EXPECT_EQ(assigned.constData(), original.constData());

    copy.data()[0] = 'S';
    EXPECT_NE(copy.constData(), original.constData());
    EXPECT_EQ(copy.toStdString(), "Shared");
    EXPECT_EQ(original.toStdString(), "shared");
    EXPECT_EQ(assigned.toStdString(), "shared");
    // The last sharer writes in place.
    const unsigned char* own = copy.constData();
    copy.data()[1] = 'H';
    EXPECT_EQ(copy.constData(), own);
}

// A download into an array whose bytes another copy shares leaves that copy
// as it was.
TEST(ByteArray, RawAssignmentIntoSharedBytesLeavesTheOtherCopy)
{
    unsigned char first[4] = {1, 2, 3, 4};
    unsigned char second[2] = {5, 6};
    ByteArray output;
    assignRaw(output, first, 4);
    const ByteArray kept = output;
    assignRaw(output, second, 2);
    EXPECT_EQ(kept.toStdString(), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(output.toStdString(), std::string("\x05\x06"));
}

// Copies made and written on several threads from one shared array.
TEST(ByteArray, SharingAcrossThreads)
{
    const ByteArray original(std::string(4096, 'a'));
    std::vector<std::thread> threads;
    std::atomic<int> intact{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ByteArray copy(original);
                ByteArray again;
                again = copy;
                copy.data()[0] = static_cast<unsigned char>('b' + t);
                if (again.constData()[0] == 'a' && copy.constData()[0] == 'b' + t)
                    ++intact;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(intact, 800);
    EXPECT_EQ(original.toStdString(), std::string(4096, 'a'));
}

TEST(Sleep, SuspendsForAboutTheGivenTime)
{
    auto start = std::chrono::steady_clock::now();
    zel::core::msleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}
