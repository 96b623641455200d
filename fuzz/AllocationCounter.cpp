// Counts the heap of the program it is linked into, for the bound on what
// reading a reply may allocate. Under a sanitizer the sanitizer's allocator
// reports every allocation to hooks; otherwise malloc and its kin are
// wrapped around glibc's own.

#include "ReplyGrammar.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<std::size_t> currentBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Adds to the live count and raises the peak when the new total passes it; threads may run this at
// the same time without a lock.
void added(std::size_t bytes)
{
    // fetch_add returns the value before the addition, so the bytes are added once more to get the
    // new total.
    const std::size_t now = currentBytes.fetch_add(bytes) + bytes;
    std::size_t peak = peakBytes.load();
    // A failed exchange reloads peak with the value stored now. With now at 120 and peak read as
    // 100, another thread storing 150 makes the exchange fail, and 120 > 150 then ends the loop.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void removed(std::size_t bytes)
{
    currentBytes.fetch_sub(bytes);
}

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED_ALLOCATOR 1
#endif

#ifdef ZEL_SANITIZED_ALLOCATOR

// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace {

void onMalloc(const volatile void*, std::size_t size)
{
    added(size);
}

void onFree(const volatile void* pointer)
{
    removed(__sanitizer_get_allocated_size(pointer));
}

const bool hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

} // namespace

namespace zel::fuzz::allocations {
bool installed()
{
    return hooked;
}
} // namespace zel::fuzz::allocations

#else

#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    void* p = __libc_malloc(size);
    if (p)
        added(malloc_usable_size(p));
    return p;
}

void* calloc(std::size_t count, std::size_t size)
{
    void* p = __libc_calloc(count, size);
    if (p)
        added(malloc_usable_size(p));
    return p;
}

void* realloc(void* old, std::size_t size)
{
    // The old size has to be read before the call, because the old block may be gone afterwards.
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    // Null for a non-zero size is a failure that leaves the old block allocated, so the counts
    // stay as they are. Null for size 0 means glibc has freed it.
    if (p || size == 0) {
        removed(before);
        if (p)
            added(malloc_usable_size(p));
    }
    return p;
}

void* __libc_memalign(std::size_t, std::size_t);

void* memalign(std::size_t alignment, std::size_t size)
{
    void* p = __libc_memalign(alignment, size);
    if (p)
        added(malloc_usable_size(p));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    // The call goes through the wrapper above, so the block is counted once, there.
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* p = memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    // The size can be asked for only while the block is still allocated.
    if (p)
        removed(malloc_usable_size(p));
    __libc_free(p);
}
}

namespace zel::fuzz::allocations {
bool installed()
{
    return true;
}
} // namespace zel::fuzz::allocations

#endif

namespace zel::fuzz::allocations {

// Starts the peak at the bytes live now, not at 0, so that the peak less an earlier current() is
// the growth since then.
void resetPeak()
{
    peakBytes = currentBytes.load();
}

std::size_t peak()
{
    return peakBytes.load();
}

std::size_t current()
{
    return currentBytes.load();
}

} // namespace zel::fuzz::allocations
