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
/// - Copy construction and copy assignment always copy the bytes into storage
///   the new array owns, also when the source merely wraps raw data. So an
///   output array that was assigned from `fromRawData(buffer, n)` owns its
///   bytes and does not change when `buffer` is overwritten or freed.
/// - Copy assignment into an array that owns a block large enough reuses
///   that block, so assigning download after download into one array holds
///   one block of the array's own, not a new one each time. A block too
///   small is freed before the larger one is made; if that allocation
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

    /// Pointer to the first byte (null for an empty array).
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }

    /// True when this array only wraps bytes that somebody else owns.
    bool isRawData() const { return data_ != nullptr && !owned_; }

    std::string toStdString() const;

    friend ZEL_CORE_EXPORT bool operator==(const ByteArray& a, const ByteArray& b);
    friend bool operator!=(const ByteArray& a, const ByteArray& b) { return !(a == b); }

private:
    void assignCopy(const unsigned char* data, unsigned int size);
    void release() noexcept;

    bool owned_ = false;
    unsigned int capacity_ = 0; // of the owned block

};

} // namespace zel::core::memory
