#pragma once

namespace tessivo::testing
{

/** Counts malloc, calloc and realloc calls (operator new included, and C libraries such as libebur128)
    made by any thread while an instance lives. The counting allocator replaces the C library's
    functions for the whole test program and hands every call on to the C library's own. */
class HeapCallCounter
{
public:
    HeapCallCounter();
    ~HeapCallCounter();
    HeapCallCounter (const HeapCallCounter&) = delete;
    HeapCallCounter& operator= (const HeapCallCounter&) = delete;

    /** Heap calls since construction. */
    long long calls() const;

    /** False in sanitizer builds, whose allocator cannot be replaced: there nothing is counted, and tests
        that count skip. */
    static bool available();

private:
    long long start;
};

} // namespace tessivo::testing
