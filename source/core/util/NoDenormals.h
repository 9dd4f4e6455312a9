#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define TESSIVO_HAS_MXCSR 1
#endif

namespace tessivo
{

/** Flushes denormals to zero for its scope (FTZ and DAZ), so decaying filter tails never fall onto the
    processor's slow path; restores the caller's mode on exit. */
class ScopedNoDenormals
{
public:
    ScopedNoDenormals() noexcept
    {
#if defined(TESSIVO_HAS_MXCSR)
        saved = _mm_getcsr();
        _mm_setcsr (saved | kFlushAndDenormalsAreZero);
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        asm volatile ("msr fpcr, %0" : : "r"(saved | kFlushToZero));
#endif
    }

    ~ScopedNoDenormals()
    {
#if defined(TESSIVO_HAS_MXCSR)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;

private:
#if defined(TESSIVO_HAS_MXCSR)
    static constexpr unsigned int kFlushAndDenormalsAreZero = 0x8040;
    unsigned int saved = 0;
#elif defined(__aarch64__)
    static constexpr unsigned long kFlushToZero = 1ul << 24;
    unsigned long saved = 0;
#endif
};

} // namespace tessivo
