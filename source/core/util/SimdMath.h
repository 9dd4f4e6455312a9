#pragma once

// Four float (or two double) lanes on GCC/Clang vector extensions: one SSE2 register on x86_64, so no
// run-time dispatch is needed. Operations are IEEE lane by lane, so a lane computes exactly what scalar code
// with the same operation order computes.

#include <cmath>
#include <cstring>

// TESSIVO_TARGET_CLONES ("avx", "default") builds a function once per target; the loader picks the one the
// processor runs. Only on x86_64 Linux with GCC (where the loader supports it), and not under
// ThreadSanitizer, whose instrumented chooser would run before it is set up.
#if defined(__SANITIZE_THREAD__)
#define TESSIVO_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIVO_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                \
    ! defined(TESSIVO_UNDER_THREAD_SANITIZER)
#define TESSIVO_TARGET_CLONES(...) __attribute__ ((target_clones (__VA_ARGS__)))
#else
#define TESSIVO_TARGET_CLONES(...)
#endif

namespace tessivo::simd
{

typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));
typedef double Double2 __attribute__ ((vector_size (16)));
inline Float4 splat (float x) noexcept { return Float4 {} + x; }

inline Float4 load (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

inline Int4 bitsOf (Float4 v) noexcept
{
    Int4 i;
    std::memcpy (&i, &v, sizeof (i));
    return i;
}

inline Float4 floatsOf (Int4 i) noexcept
{
    Float4 v;
    std::memcpy (&v, &i, sizeof (v));
    return v;
}

/** Lane-wise mask ? a : b; a mask lane is all ones or all zeros, as comparisons give. */
inline Float4 select (Int4 mask, Float4 a, Float4 b) noexcept
{
    return floatsOf ((mask & bitsOf (a)) | (~mask & bitsOf (b)));
}

inline Float4 abs (Float4 v) noexcept
{
    return floatsOf (bitsOf (v) & 0x7fffffff);
}

inline Int4 less (Float4 a, Float4 b) noexcept
{
    return a < b;
}

/** Lane-wise maximum of lanes that are not NaN. */
inline Float4 max (Float4 a, Float4 b) noexcept
{
    return select (less (a, b), b, a);
}

/** The largest of the four lanes (none NaN). */
inline float horizontalMax (Float4 v) noexcept
{
    const float a = v[0] > v[1] ? v[0] : v[1];
    const float b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
}

/** A sample as itself, or silence for NaN and both infinities. Written as a comparison and a select, so loops
    over it run in vector lanes. */
inline float finiteOrSilence (float x) noexcept
{
    return std::abs (x) <= 3.40282347e38f ? x : 0.0f;
}

inline Float4 finiteOrSilence (Float4 x) noexcept
{
    return select (abs (x) <= splat (3.40282347e38f), x, Float4 {});
}

/** The polynomial half of 2^y: y = n + f with n an integer and f in [-0.5, 0.5]; returns 2^f (Cephes exp2f,
    relative error at most 2e-7) and sets n. */
inline Float4 exp2Fraction (Float4 y, Int4& n) noexcept
{
    // Adding and removing 1.5 * 2^23 rounds to the nearest integer in the default rounding mode.
    const Float4 shifter = splat (12582912.0f);
    const Float4 whole = (y + shifter) - shifter;
    const Float4 f = y - whole; // in [-0.5, 0.5]

    Float4 p = splat (1.535336188319500e-4f);
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    n = __builtin_convertvector (whole, Int4);
    return 1.0f + p * f;
}

/** 2^y for y in [-126, 126] (the caller keeps it there), relative error at most 2e-7. */
inline Float4 exp2 (Float4 y) noexcept
{
    Int4 n;
    const Float4 fraction = exp2Fraction (y, n);
    return fraction * floatsOf ((n + 127) << 23);
}

/** x * 2^y for y in [-252, 0] (the caller keeps it there): the power of two is applied in two exact steps,
    so gains too small for a float still scale huge x correctly; relative error at most 2e-7. */
inline Float4 scaleByExp2 (Float4 x, Float4 y) noexcept
{
    Int4 n;
    const Float4 fraction = exp2Fraction (y, n);
    const Int4 firstHalf = n >> 1;
    return x * floatsOf ((firstHalf + 127) << 23) * fraction * floatsOf ((n - firstHalf + 127) << 23);
}

/** log2 of positive normal finite lanes (other lanes give unspecified values). Cephes logf polynomial on
    [sqrt(1/2), sqrt(2)): error at most 1e-7 times max(1, |log2 x|). */
inline Float4 log2 (Float4 x) noexcept
{
    const Int4 bits = bitsOf (x);
    // Mantissa in [0.5, 1) and the matching exponent.
    Float4 m = floatsOf ((bits & 0x007fffff) | 0x3f000000);
    Float4 e = __builtin_convertvector (((bits >> 23) & 0xff) - 126, Float4);
    const Int4 small = less (m, splat (0.70710678f));
    e = select (small, e - 1.0f, e);
    m = select (small, m + m, m);
    const Float4 f = m - 1.0f;
    const Float4 z = f * f;

    Float4 p = splat (7.0376836292e-2f);
    p = p * f - 1.1514610310e-1f;
    p = p * f + 1.1676998740e-1f;
    p = p * f - 1.2420140846e-1f;
    p = p * f + 1.4249322787e-1f;
    p = p * f - 1.6668057665e-1f;
    p = p * f + 2.0000714765e-1f;
    p = p * f - 2.4999993993e-1f;
    p = p * f + 3.3333331174e-1f;
    const Float4 ln1p = f + (p * f * z - 0.5f * z);
    return e + ln1p * 1.44269504089f;
}

/** tanh lane by lane: absolute error at most 3e-7 (pinned by a test over the whole curve); +-Inf give
    +-1, NaN stays NaN. */
inline Float4 tanh (Float4 x) noexcept
{
    const Float4 a = abs (x);
    // Near zero the odd Cephes polynomial keeps the relative accuracy that 1 - 2 / (e^2a + 1) would lose.
    const Float4 z = x * x;
    Float4 p = splat (-5.70498872745e-3f);
    p = p * z + 2.06390887954e-2f;
    p = p * z - 5.37397155531e-2f;
    p = p * z + 1.33314422036e-1f;
    p = p * z - 3.33332819422e-1f;
    const Float4 nearZero = p * z * x + x;

    // Beyond 10 tanh is 1 in float; the clamp also keeps Inf finite (a NaN fails the test and stays NaN).
    const Float4 clamped = select (less (splat (10.0f), a), splat (10.0f), a);
    const Float4 e2a = exp2 (clamped * 2.88539008178f); // 2 / ln 2
    const Float4 magnitude = 1.0f - 2.0f / (e2a + 1.0f);
    const Float4 signedMagnitude = floatsOf (bitsOf (magnitude) | (bitsOf (x) & static_cast<int> (0x80000000u)));
    return select (less (a, splat (0.625f)), nearZero, signedMagnitude);
}

} // namespace tessivo::simd
