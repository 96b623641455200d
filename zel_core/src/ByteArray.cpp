#include <zel/core/memory/ByteArray.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace zel::core::memory {

/// The bytes follow the header in one allocation.
struct ByteArray::Block
{
    std::atomic<unsigned int> sharers{1};
    unsigned int capacity = 0;

    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }

    static Block* make(unsigned int capacity)
    {
        Block* block = new (::operator new(sizeof(Block) + capacity)) Block;
        block->capacity = capacity;
        return block;
    }

    /// Drops one sharer; the last one frees the block.
    static void drop(Block* block) noexcept
    {
        if (block && block->sharers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }

    bool isShared() const { return sharers.load(std::memory_order_acquire) > 1; }
};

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
    if (other.block_) {
        other.block_->sharers.fetch_add(1, std::memory_order_relaxed);
        block_ = other.block_;
        data_ = other.data_;
        size_ = other.size_;
    } else {
        assignCopy(other.data_, other.size_);
    }
}

ByteArray::ByteArray(ByteArray&& other) noexcept
    : ByteArrayConst(other.data_, other.size_), block_(other.block_)
{
    other.data_ = nullptr;
    other.size_ = 0;
    other.block_ = nullptr;
}

ByteArray& ByteArray::operator=(const ByteArray& other)
{
    if (this == &other)
        return *this;
    if (other.block_) {
        // Share the other's bytes; taken before ours are let go, which may
        // be the same block.
        other.block_->sharers.fetch_add(1, std::memory_order_relaxed);
        Block::drop(block_);
        block_ = other.block_;
        data_ = other.data_;
        size_ = other.size_;
        return *this;
    }
    if (block_ && !block_->isShared() && other.size_ > 0 && other.size_ <= block_->capacity) {
        // Raw data that fits our own block; it may lie in this very block.
        std::memmove(block_->bytes(), other.data_, other.size_);
        data_ = block_->bytes();
        size_ = other.size_;
        return *this;
    }
    // Raw bytes inside a block of ours fit it and were handled above, or lie
    // in a block that other arrays still share, which stays: letting go of
    // ours first keeps the old and the new block from being held at once.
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
        block_ = other.block_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.block_ = nullptr;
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
    return raw;
}

unsigned char* ByteArray::data()
{
    if (block_ && block_->isShared()) {
        Block* own = Block::make(size_);
        std::copy(data_, data_ + size_, own->bytes());
        Block::drop(block_);
        block_ = own;
        data_ = own->bytes();
    }
    return data_;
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
        block_ = nullptr;
        return;
    }
    block_ = Block::make(size);
    data_ = block_->bytes();
    std::copy(data, data + size, data_);
    size_ = size;
}

void ByteArray::release() noexcept
{
    Block::drop(block_);
    block_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

} // namespace zel::core::memory
