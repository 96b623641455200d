/*
 * Streams a stored blob as base64 text followed by a fixed tail, without holding the whole text in
 * memory. A producer thread reads and encodes pieces into a bounded queue, and read() copies them
 * out in order. The mutex guards the queue and the end, failure and stop flags; the piece being
 * copied belongs to the reader alone.
 */
#include "StoredBlobSource.h"

#include "Base64.h"
#include "Database.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace zel::mivexd {

namespace {

// A multiple of 3, so that no piece but the last needs padding and the encoded pieces join into
// one valid base64 text.
constexpr std::size_t kPieceBytes = 3 * 256 * 1024; // of the blob: 1 MiB of text
constexpr std::size_t kPiecesAhead = 3;

} // namespace

StoredBlobSource::StoredBlobSource(std::shared_ptr<BlobReader> blob, std::string tail)
    : blob_(std::move(blob)),
      tail_(std::move(tail)),
      length_(protocol::base64::encodedSize(blob_->size()) + tail_.size())
{
    // Started in the body, once the members that produce() uses are initialized.
    producer_ = std::thread([this] { produce(); });
}

StoredBlobSource::~StoredBlobSource()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A producer waiting for room wakes and returns; one that is reading or encoding finishes that
    // piece first.
    producer_.join();
}

void StoredBlobSource::produce()
{
    std::string failure;
    try {
        const std::uint64_t size = blob_->size();
        std::vector<unsigned char> bytes(
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size)));
        for (std::uint64_t offset = 0; offset < size;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || ready_.size() < kPiecesAhead; });
                if (stopping_)
                    return;
            }
            // A blob of 1,000,000 bytes is read as 786,432 and then 213,568. The lock is not held
            // here, so read() can go on taking finished pieces.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - offset));
            blob_->read(offset, bytes.data(), n);
            offset += n;
            std::string text(protocol::base64::encodedSize(n), '\0');
            protocol::base64::encode(bytes.data(), n, text.data());
            {
                std::lock_guard lock(mutex_);
                ready_.push_back(std::move(text));
            }
            changed_.notify_all();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard lock(mutex_);
        // After a failure the tail is held back: the reader gets the pieces already queued and
        // then the exception, not a text that looks complete.
        if (failure.empty())
            ready_.push_back(std::move(tail_));
        failure_ = failure;
        produced_ = true;
    }
    changed_.notify_all();
}

std::size_t StoredBlobSource::read(char* buffer, std::size_t size)
{
    if (piecePos_ >= piece_.size()) {
        std::unique_lock lock(mutex_);
        // The producer keeps pieces ahead of the sending; this waits only
        // when the client reads faster than a core encodes.
        changed_.wait(lock, [&] { return !ready_.empty() || produced_; });
        if (ready_.empty()) {
            if (!failure_.empty())
                throw std::runtime_error(failure_);
            return 0;
        }
        piece_ = std::move(ready_.front());
        ready_.pop_front();
        piecePos_ = 0;
        lock.unlock();
        changed_.notify_all();
        // An empty tail would otherwise return 0 and look like the end; the next round finds the
        // real end or waits for it.
        if (piece_.empty())
            return read(buffer, size);
    }
    const std::size_t n = std::min(size, piece_.size() - piecePos_);
    std::memcpy(buffer, piece_.data() + piecePos_, n);
    piecePos_ += n;
    return n;
}

} // namespace zel::mivexd
