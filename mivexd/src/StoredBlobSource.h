#pragma once

#include "ReplySource.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zel::mivexd {

class BlobReader;

/// The rest of a reply whose binary value lies in the database: the base64
/// text of the blob, then the markup after it.
///
/// A thread of its own reads the blob and encodes it, a few pieces of 1 MiB
/// ahead of the sending, so that the event loop, which calls `read`, only
/// copies text that is ready: the encoding never holds up the other
/// connections, and only those pieces of the blob are ever in memory.
class StoredBlobSource final : public ReplySource
{
public:
    StoredBlobSource(std::shared_ptr<BlobReader> blob, std::string tail);
    StoredBlobSource(const StoredBlobSource&) = delete;
    StoredBlobSource& operator=(const StoredBlobSource&) = delete;
    ~StoredBlobSource() override;

    /// How many bytes it gives: the blob's text and the tail.
    std::uint64_t length() const { return length_; }

    std::size_t read(char* buffer, std::size_t size) override;

private:
    void produce();

    std::shared_ptr<BlobReader> blob_; // used by the producing thread only
    std::string tail_;
    std::uint64_t length_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_; // encoded pieces, in order
    bool produced_ = false;         // everything, or up to a failure
    bool stopping_ = false;
    std::string failure_;

    std::string piece_; // the piece being handed out, from piecePos_ on
    std::size_t piecePos_ = 0;
    std::thread producer_;
};

} // namespace zel::mivexd
