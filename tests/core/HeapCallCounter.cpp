/*
 * Replaces malloc, calloc and realloc for the whole program with functions that pass each call to
 * glibc's __libc_ versions and add one to a shared atomic tally while any HeapCallCounter lives.
 * Each counter takes a snapshot of the tally when built and reports how much it has grown.
 * Sanitizer builds compile none of the replacements, so nothing is counted and available returns
 * false.
 */
#include "HeapCallCounter.h"

#include <atomic>
#include <cstddef>

// A sanitizer's allocator must stay in place, so its builds count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIVO_COUNTS_HEAP_CALLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSIVO_COUNTS_HEAP_CALLS 0
#endif
#endif
#ifndef TESSIVO_COUNTS_HEAP_CALLS
#define TESSIVO_COUNTS_HEAP_CALLS 1
#endif

namespace
{

std::atomic<long long> heapCalls { 0 };
// Number of live counters; calls are tallied only while it is above zero, and counters that
// overlap each see the same calls.
std::atomic<int> counters { 0 };

} // namespace

#if TESSIVO_COUNTS_HEAP_CALLS
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void __libc_free (void* p);
}

namespace
{

void count() noexcept
{
    if (counters.load (std::memory_order_relaxed) > 0)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}

} // namespace

extern "C"
{
    void* malloc (std::size_t size)
    {
        count();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count_, std::size_t size)
    {
        count();
        return __libc_calloc (count_, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        count();
        return __libc_realloc (p, size);
    }

    // Frees are passed on without being counted.
    void free (void* p)
    {
        __libc_free (p);
    }
}
#endif

namespace tessivo::testing
{

bool HeapCallCounter::available()
{
    return TESSIVO_COUNTS_HEAP_CALLS != 0;
}

HeapCallCounter::HeapCallCounter() : start (heapCalls.load())
{
    counters.fetch_add (1);
}

HeapCallCounter::~HeapCallCounter()
{
    counters.fetch_sub (1);
}

long long HeapCallCounter::calls() const
{
    return heapCalls.load() - start;
}

} // namespace tessivo::testing
