/*
 * Provides size and window helpers and a wrapper for one FFTW single-precision real-to-complex
 * plan. Every planner call runs under one process-wide mutex, and prepare releases the old plan
 * before making a new one.
 */
#include "core/util/RealFft.h"

#include <fftw3.h>

#include <cmath>
#include <cstddef>

namespace tessivo
{

int nextPowerOfTwo (double value) noexcept
{
    int size = 1;
    // The cap at 2^30 keeps doubling from overflowing int; 1000 gives 1024.
    while (size < value && size < (1 << 30))
        size *= 2;
    return size;
}

double makeHannWindow (std::vector<float>& window, int size)
{
    constexpr double kPi = 3.14159265358979323846;
    window.resize (static_cast<std::size_t> (size));
    double squares = 0.0;
    for (int n = 0; n < size; ++n)
    {
        // Dividing by size rather than size - 1 makes the window periodic.
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * n / size);
        window[static_cast<std::size_t> (n)] = static_cast<float> (w);
        squares += w * w;
    }
    // Scale = 2 / (N × Σw²): the factor 2 folds negative frequencies into one-sided power.
    return 2.0 / (size * squares);
}

std::mutex& fftPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RealFft::~RealFft()
{
    release();
}

void RealFft::release() noexcept
{
    const std::lock_guard<std::mutex> lock (fftPlannerMutex());
    if (plan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
    fftwf_free (in);
    fftwf_free (out);
    plan = nullptr;
    in = nullptr;
    out = nullptr;
    length = 0;
}

bool RealFft::prepare (int size)
{
    // Releasing first frees any earlier plan; an invalid size then leaves the object empty with
    // size() 0.
    release();
    if (size < 2 || (size & (size - 1)) != 0)
        return false;
    const std::lock_guard<std::mutex> lock (fftPlannerMutex());
    in = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (size)));
    out = static_cast<std::complex<float>*> (
        fftwf_malloc (sizeof (fftwf_complex) * static_cast<std::size_t> (size / 2 + 1)));
    plan = fftwf_plan_dft_r2c_1d (size, in, reinterpret_cast<fftwf_complex*> (out), FFTW_ESTIMATE);
    length = size;
    return true;
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (plan));
}

} // namespace tessivo
