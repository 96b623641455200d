#include <zel/core/memory/ByteArray.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zel::core::memory {

ByteArray::ByteArray(const unsigned char* data, unsigned int size)
{
    assignCopy(data, size);
}

ByteArray::ByteArray(const std::string& bytes)
{
    assignCopy(reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned int>(bytes.size()));
}

ByteArray::ByteArray(const ByteArray& other) : ByteArrayConst()
{
    assignCopy(other.data_, other.size_);
}

ByteArray::ByteArray(ByteArray&& other) noexcept
    : ByteArrayConst(other.data_, other.size_), owned_(other.owned_), capacity_(other.capacity_)
{
    other.data_ = nullptr;
    other.size_ = 0;
    other.owned_ = false;
    other.capacity_ = 0;
}

ByteArray& ByteArray::operator=(const ByteArray& other)
{
    if (this == &other)
        return *this;
    if (owned_ && other.size_ > 0 && other.size_ <= capacity_) {
        // The bytes may lie in this very block (raw data wrapping part of it).
        std::memmove(data_, other.data_, other.size_);
        size_ = other.size_;
        return *this;
    }
    // Any bytes of `other` that lay in our block fit it, so they were
    // handled above: freeing first keeps the old and the new block from
    // being held at once.
    release();
    assignCopy(other.data_, other.size_);
    return *this;
}

ByteArray& ByteArray::operator=(ByteArray&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        owned_ = other.owned_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.owned_ = false;
        other.capacity_ = 0;
    }
    return *this;
}

ByteArray::~ByteArray()
{
    release();
}

ByteArray ByteArray::fromRawData(unsigned char* data, unsigned int size)
{
    ByteArray raw;
    raw.data_ = size ? data : nullptr;
    raw.size_ = data ? size : 0;
    raw.owned_ = false;
    return raw;
}

std::string ByteArray::toStdString() const
{
    return size_ ? std::string(reinterpret_cast<const char*>(data_), size_) : std::string();
}

bool operator==(const ByteArray& a, const ByteArray& b)
{
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

void ByteArray::assignCopy(const unsigned char* data, unsigned int size)
{
    if (size == 0 || data == nullptr) {
        data_ = nullptr;
        size_ = 0;
        owned_ = false;
        return;
    }
    data_ = new unsigned char[size];
    std::copy(data, data + size, data_);
    size_ = size;
    owned_ = true;
    capacity_ = size;
}

void ByteArray::release() noexcept
{
    if (owned_)
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    owned_ = false;
    capacity_ = 0;
}

} // namespace zel::core::memory
