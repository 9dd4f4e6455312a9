#include "HeapCallCounter.h"

#include <atomic>
#include <cstddef>

extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void __libc_free (void* p);
}

namespace
{

std::atomic<long long> heapCalls { 0 };
std::atomic<int> counters { 0 };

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

    void free (void* p)
    {
        __libc_free (p);
    }
}

namespace tessivo::testing
{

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
