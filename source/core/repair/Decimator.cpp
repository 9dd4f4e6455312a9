#include "core/repair/Decimator.h"

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestOutputRate = 2400.0;
// Inputs are appended to a run this long before the newest are moved back to its start.
constexpr int kRun = 2048;
// Outputs below the rate minus the passband alias onto what is measured; the filter is down by then.
constexpr double kTransitionHz = kLowestOutputRate - 2.0 * Decimator::kPassbandHz;

/** Sixteen running sums, four SIMD lanes each of four registers, so the filter's long dot product is not held
    up by each addition waiting for the one before. */
float dot (const float* x, const float* taps, int length) noexcept
{
    simd::Float4 a {}, b {}, c {}, d {};
    int i = 0;
    for (; i + 16 <= length; i += 16)
    {
        a += simd::load (x + i) * simd::load (taps + i);
        b += simd::load (x + i + 4) * simd::load (taps + i + 4);
        c += simd::load (x + i + 8) * simd::load (taps + i + 8);
        d += simd::load (x + i + 12) * simd::load (taps + i + 12);
    }
    for (; i + 4 <= length; i += 4)
        a += simd::load (x + i) * simd::load (taps + i);
    const simd::Float4 sums = (a + b) + (c + d);
    float sum = sums[0] + sums[1] + sums[2] + sums[3];
    for (; i < length; ++i)
        sum += x[i] * taps[i];
    return sum;
}

} // namespace

void Decimator::prepare (double sampleRate)
{
    rate = sampleRate;
    step = std::max (1, static_cast<int> (std::floor (sampleRate / kLowestOutputRate)));
    // A Blackman window's transition is about 5.5 bins of the filter's length.
    const int length = (static_cast<int> (std::ceil (5.5 * sampleRate / kTransitionHz)) / 2) * 2 + 1;
    taps.assign (static_cast<std::size_t> (length), 0.0f);
    const double cutoff = (kPassbandHz + 0.5 * kTransitionHz) / sampleRate;
    const double middle = 0.5 * (length - 1);
    double sum = 0.0;
    std::vector<double> design (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        const double t = n - middle;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * kPi * cutoff * t) / (kPi * t);
        const double x = n / (length - 1.0);
        const double window = 0.42 - 0.5 * std::cos (2.0 * kPi * x) + 0.08 * std::cos (4.0 * kPi * x);
        design[static_cast<std::size_t> (n)] = sinc * window;
        sum += sinc * window;
    }
    for (int n = 0; n < length; ++n)
        taps[static_cast<std::size_t> (n)] = static_cast<float> (design[static_cast<std::size_t> (n)] / sum);
    history.assign (taps.size() - 1 + kRun, 0.0f);
    reset();
}

void Decimator::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    filled = static_cast<int> (taps.size()) - 1;
    untilNext = step;
}

double Decimator::gainAt (double hz) const noexcept
{
    const double middle = delaySamples();
    double gain = 0.0;
    for (std::size_t n = 0; n < taps.size(); ++n)
        gain += taps[n] * std::cos (2.0 * kPi * hz / rate * (static_cast<double> (n) - middle));
    return gain;
}

int Decimator::process (const float* in, int n, float* out) noexcept
{
    const int kept = static_cast<int> (taps.size()) - 1;
    const int end = static_cast<int> (history.size());
    int produced = 0;
    for (int start = 0; start < n;)
    {
        if (filled == end)
        {
            std::copy (history.end() - kept, history.end(), history.begin());
            filled = kept;
        }
        const int count = std::min (n - start, end - filled);
        std::copy (in + start, in + start + count, history.begin() + filled);
        // The output completed by input sample p reads the taps.size() inputs ending there; the taps are
        // symmetric, so their order does not matter.
        int i = untilNext - 1;
        for (; i < count; i += step)
            out[produced++] = dot (history.data() + filled + i - kept, taps.data(), kept + 1);
        untilNext = i - count + 1;
        filled += count;
        start += count;
    }
    return produced;
}

} // namespace tessivo
