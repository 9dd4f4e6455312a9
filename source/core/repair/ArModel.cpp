/*
 * Fits a 16th-order prediction-error filter to a stretch of audio and uses it to fill a short gap
 * by least squares. fit windows up to kMaxFitLength samples, sums their autocorrelation at lags
 * 0..kOrder and runs Levinson's recursion; only a recursion that completes replaces the
 * coefficients and sets hasFit. interpolate needs such a fit: it builds the gap's normal equations
 * from the coefficients and the samples around the gap, solves them by Cholesky and writes the
 * result in place. The member arrays are scratch for both.
 */
#include "core/repair/ArModel.h"

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

void ArModel::reset() noexcept
{
    // With only a[0] = 1 the filter passes each sample through as its own error, and hasFit stays
    // false until a fit succeeds.
    a = {};
    a[0] = 1.0;
    hasFit = false;
}

void ArModel::fit (const float* samples, int n) noexcept
{
    // With 32 samples or fewer there is too little audio for 17 lags; the previous fit is kept.
    if (n <= kOrder * 2)
        return;
    std::array<double, kOrder + 1> r {};
    // A Hann window, computed by recurrence: the fit runs every few hundred samples.
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double> (std::min (n, kMaxFitLength));
    const double c1 = std::cos (step);
    const double s1 = std::sin (step);
    double cosine = 1.0;
    double sine = 0.0;
    const int used = std::min (n, kMaxFitLength);
    for (int i = 0; i < used; ++i)
    {
        windowed[static_cast<std::size_t> (i)] = static_cast<float> (samples[i] * 0.5 * (1.0 - cosine));
        // The angle-addition formulas advance cosine and sine by one step without a trigonometric
        // call per sample.
        const double nextCosine = cosine * c1 - sine * s1;
        sine = sine * c1 + cosine * s1;
        cosine = nextCosine;
    }
    for (int lag = 0; lag <= kOrder; ++lag)
    {
        // Sixteen running sums in SIMD lanes, added up in double: a frame's products need no more.
        const float* x = windowed.data();
        simd::Float4 p0 {}, p1 {}, p2 {}, p3 {};
        int i = lag;
        // Blocks of 16 begin at the lag, so x + i - lag never reads before the buffer; the scalar
        // loop takes the remainder.
        for (; i + 16 <= used; i += 16)
        {
            p0 += simd::load (x + i) * simd::load (x + i - lag);
            p1 += simd::load (x + i + 4) * simd::load (x + i + 4 - lag);
            p2 += simd::load (x + i + 8) * simd::load (x + i + 8 - lag);
            p3 += simd::load (x + i + 12) * simd::load (x + i + 12 - lag);
        }
        const simd::Float4 lanes = (p0 + p1) + (p2 + p3);
        double sum = static_cast<double> (lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        for (; i < used; ++i)
            sum += static_cast<double> (x[i]) * x[i - lag];
        r[static_cast<std::size_t> (lag)] = sum;
    }
    // The bound grows with the length, so it gates on a mean square of 1e-14; too quiet or
    // non-finite energy keeps the last fit.
    if (! (r[0] > 1.0e-14 * used) || ! std::isfinite (r[0]))
        return;
    // A little white noise (-40 dB) keeps the recursion stable and the model from ringing on pure tones.
    r[0] *= 1.0001;

    std::array<double, kOrder + 1> next {};
    std::array<double, kOrder + 1> fitted {};
    fitted[0] = 1.0;
    double error = r[0];
    for (int i = 1; i <= kOrder; ++i)
    {
        double acc = r[static_cast<std::size_t> (i)];
        for (int j = 1; j < i; ++j)
            acc += fitted[static_cast<std::size_t> (j)] * r[static_cast<std::size_t> (i - j)];
        // The reflection coefficient; the error shrinks by 1 - k², so |k| reaching 1 ends the fit
        // with the old coefficients untouched.
        const double k = -acc / error;
        // The update reads the previous order's coefficients, so it is written to a copy first.
        next = fitted;
        for (int j = 1; j < i; ++j)
            next[static_cast<std::size_t> (j)] += k * fitted[static_cast<std::size_t> (i - j)];
        next[static_cast<std::size_t> (i)] = k;
        fitted = next;
        error *= 1.0 - k * k;
        if (! (error > 0.0))
            return;
    }
    a = fitted;
    hasFit = true;
}

bool ArModel::interpolate (float* x, int gap) noexcept
{
    if (! hasFit || gap < 1 || gap > kMaxGap)
        return false;
    const int p = kOrder;
    const int rows = gap + p;
    // The prediction errors over every row that sees the gap, with the gap's samples taken as zero.
    for (int row = 0; row < rows; ++row)
    {
        // Row n's taps reach back to n - p, so rows p through 2p + gap - 1 are exactly those
        // touching the gap.
        const int n = p + row;
        double e = 0.0;
        for (int k = 0; k <= p; ++k)
        {
            const int at = n - k;
            if (at < p || at >= p + gap)
                e += a[static_cast<std::size_t> (k)] * x[at];
        }
        errors[static_cast<std::size_t> (row)] = e;
    }
    // Normal equations: each unknown column is covered by all its p + 1 rows, so the matrix is the model's
    // own autocorrelation, Toeplitz and positive definite.
    std::array<double, kOrder + 1> ra {};
    for (int lag = 0; lag <= p; ++lag)
        for (int k = 0; k + lag <= p; ++k)
            ra[static_cast<std::size_t> (lag)] += a[static_cast<std::size_t> (k)] * a[static_cast<std::size_t> (k + lag)];
    for (int i = 0; i < gap; ++i)
    {
        for (int j = 0; j < gap; ++j)
        {
            const int lag = std::abs (i - j);
            // Lags past the model's order have no shared taps, so the matrix is banded.
            matrix[static_cast<std::size_t> (i * gap + j)] = lag <= p ? ra[static_cast<std::size_t> (lag)] : 0.0;
        }
        double b = 0.0;
        // Unknown i meets tap k in row i + k; these sums form the right-hand side.
        for (int k = 0; k <= p; ++k)
            b += a[static_cast<std::size_t> (k)] * errors[static_cast<std::size_t> (i + k)];
        rhs[static_cast<std::size_t> (i)] = -b;
    }
    // Cholesky in place, then the two triangular solves.
    for (int j = 0; j < gap; ++j)
    {
        double d = matrix[static_cast<std::size_t> (j * gap + j)];
        for (int k = 0; k < j; ++k)
            d -= matrix[static_cast<std::size_t> (j * gap + k)] * matrix[static_cast<std::size_t> (j * gap + k)];
        // A pivot this small against ra[0] means near-singular equations; only scratch has been
        // written, so x is untouched.
        if (! (d > 1.0e-12 * ra[0]))
            return false;
        d = std::sqrt (d);
        matrix[static_cast<std::size_t> (j * gap + j)] = d;
        for (int i = j + 1; i < gap; ++i)
        {
            double s = matrix[static_cast<std::size_t> (i * gap + j)];
            for (int k = 0; k < j; ++k)
                s -= matrix[static_cast<std::size_t> (i * gap + k)] * matrix[static_cast<std::size_t> (j * gap + k)];
            matrix[static_cast<std::size_t> (i * gap + j)] = s / d;
        }
    }
    // Forward substitution with the lower factor; the next loop solves with its transpose, reading
    // it by column.
    for (int i = 0; i < gap; ++i)
    {
        double s = rhs[static_cast<std::size_t> (i)];
        for (int k = 0; k < i; ++k)
            s -= matrix[static_cast<std::size_t> (i * gap + k)] * rhs[static_cast<std::size_t> (k)];
        rhs[static_cast<std::size_t> (i)] = s / matrix[static_cast<std::size_t> (i * gap + i)];
    }
    for (int i = gap - 1; i >= 0; --i)
    {
        double s = rhs[static_cast<std::size_t> (i)];
        for (int k = i + 1; k < gap; ++k)
            s -= matrix[static_cast<std::size_t> (k * gap + i)] * rhs[static_cast<std::size_t> (k)];
        rhs[static_cast<std::size_t> (i)] = s / matrix[static_cast<std::size_t> (i * gap + i)];
    }
    // Checked before writing, so a failed solve also leaves x unchanged.
    for (int i = 0; i < gap; ++i)
        if (! std::isfinite (rhs[static_cast<std::size_t> (i)]))
            return false;
    for (int i = 0; i < gap; ++i)
        x[p + i] = static_cast<float> (rhs[static_cast<std::size_t> (i)]);
    return true;
}

} // namespace tessivo
