#pragma once

#include <zel/core/Export.h>

#include <string>

namespace zel::core::memory {

/// Read access shared by every byte array: how many bytes it presents.
class ZEL_CORE_EXPORT ByteArrayConst
{
public:
    unsigned int size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    const unsigned char* constData() const { return data_; }

protected:
    ByteArrayConst() = default;
    ByteArrayConst(unsigned char* data, unsigned int size) : data_(data), size_(size) {}
    ~ByteArrayConst() = default;

    unsigned char* data_ = nullptr;
    unsigned int size_ = 0;
};

/// A block of bytes with value semantics.
///
/// Ownership rules, chosen so that an array handed back by a download stays
/// valid after the next download on the same device:
/// - `fromRawData` wraps foreign bytes without copying them; such an array is
///   only valid while those bytes are.
/// - Copy construction and copy assignment give an array that owns its
///   bytes, also when the source merely wraps raw data. So an output array
///   that was assigned from `fromRawData(buffer, n)` owns its bytes and does
///   not change when `buffer` is overwritten or freed.
/// - Owned bytes are shared between copies (implicit sharing, as Qt's byte
///   array does) until one of them is written through `data()`, which first
///   gives that array a block of its own. So copying a large array to hand it
///   on costs nothing while the copy is only read (`constData()`).
/// - Copy assignment of raw data into an array whose block is its own and
///   large enough reuses that block, so assigning download after download
///   into one array holds one block, not a new one each time. A block too
///   small is let go before the larger one is made; if that allocation
///   fails, the array is left empty.
/// - Moving transfers the bytes (or the wrapped pointer) without copying.
class ZEL_CORE_EXPORT ByteArray : public ByteArrayConst
{
public:
    ByteArray() = default;
    /// Copies `size` bytes starting at `data`.
    ByteArray(const unsigned char* data, unsigned int size);
    /// Copies the bytes of `bytes`; convenient for text payloads.
    explicit ByteArray(const std::string& bytes);
    ByteArray(const ByteArray& other);
    ByteArray(ByteArray&& other) noexcept;
    ByteArray& operator=(const ByteArray& other);
    ByteArray& operator=(ByteArray&& other) noexcept;
    ~ByteArray();

    /// A non-owning array that presents exactly the `size` bytes at `data`.
    static ByteArray fromRawData(unsigned char* data, unsigned int size);

    /// Pointer to the first byte (null for an empty array), for writing:
    /// bytes shared with other copies are first copied into a block of this
    /// array's own.
    unsigned char* data();
    const unsigned char* data() const { return data_; }

    /// True when this array only wraps bytes that somebody else owns.
    bool isRawData() const { return data_ != nullptr && !block_; }

    std::string toStdString() const;

    friend ZEL_CORE_EXPORT bool operator==(const ByteArray& a, const ByteArray& b);
    friend bool operator!=(const ByteArray& a, const ByteArray& b) { return !(a == b); }

private:
    struct Block; // owned bytes with their count of sharing arrays

    void assignCopy(const unsigned char* data, unsigned int size);
    void release() noexcept;

    Block* block_ = nullptr; // null for an empty array and for raw data
};

} // namespace zel::core::memory
