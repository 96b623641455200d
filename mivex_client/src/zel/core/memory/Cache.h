#pragma once

#include "zel/core/Exception.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <list>
#include <memory>
#include <set>

namespace zel::core::memory {

/// A thread-safe pool of items copied from a prototype.
///
/// Items are taken from the front of the free list and returned to its back,
/// so they are reused first in, first out. A lease that finds the list empty
/// gets a new copy of the prototype; the pool never shrinks. The mutex is held
/// only while an item is taken or given back.
template <typename T>
class Cache : private boost::noncopyable
{
public:
    Cache(int count, std::unique_ptr<T> prototype) : prototype_(std::move(prototype))
    {
        for (int i = 0; i < count; ++i)
            free_.push_back(std::make_unique<T>(*prototype_));
    }

    /// Destroys the leased items, then the free ones, then the prototype.
    virtual ~Cache()
    {
        for (T* item : inUse_)
            delete item;
        inUse_.clear();
        free_.clear();
        prototype_.reset();
    }

    /// Leases an item; never returns null.
    T* acquire()
    {
        boost::mutex::scoped_lock lock(mutex_);
        std::unique_ptr<T> item;
        if (!free_.empty()) {
            item = std::move(free_.front());
            free_.pop_front();
        } else {
            item = std::make_unique<T>(*prototype_);
        }
        T* raw = item.get();
        inUse_.insert(raw);
        item.release();
        return raw;
    }

    /// Returns a leased item. Throws for an item that is not leased.
    void release(T* item)
    {
        boost::mutex::scoped_lock lock(mutex_);
        auto found = inUse_.find(item);
        if (found == inUse_.end())
            throw Exception("Cache: item not found");
        free_.push_back(std::unique_ptr<T>(item));
        inUse_.erase(found);
    }

    const T& prototype() const { return *prototype_; }

    /// Counts, for tests and diagnostics.
    std::size_t freeCount() const
    {
        boost::mutex::scoped_lock lock(mutex_);
        return free_.size();
    }
    std::size_t inUseCount() const
    {
        boost::mutex::scoped_lock lock(mutex_);
        return inUse_.size();
    }

private:
    std::unique_ptr<T> prototype_;
    std::list<std::unique_ptr<T>> free_;
    std::set<T*> inUse_;
    mutable boost::mutex mutex_;
};

} // namespace zel::core::memory
