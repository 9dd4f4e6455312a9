#include "core/loudness/TruePeakMeter.h"

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

constexpr int kFilterLength = 49;
constexpr double kPi = 3.14159265358979323846;

int oversamplingFor (double sampleRate) noexcept
{
    if (sampleRate < 96000.0)
        return 4;
    return sampleRate < 192000.0 ? 2 : 1;
}

} // namespace

void TruePeakMeter::prepare (double sampleRate, int numChannels)
{
    const int factor = oversamplingFor (sampleRate);
    phases = factor - 1;
    // Without oversampling there is nothing between samples to look at, and no history to keep.
    tapsPerPhase = phases > 0 ? (kFilterLength - 1) / factor : 0;
    for (auto& phase : taps)
        phase.fill (0.0);
    boundGain = 1.0;
    // Coefficient j belongs to phase j % factor and weighs the sample j / factor steps back. Phase 0 is the
    // sample itself (every other sinc value is a zero of the window or the sinc), so only phases 1.. are
    // kept.
    for (int p = 0; p < phases; ++p)
    {
        double gain = 0.0;
        for (int t = 0; t < tapsPerPhase; ++t)
        {
            const int j = t * factor + p + 1;
            const double m = j - (kFilterLength - 1) / 2.0;
            const double x = m * kPi / factor;
            const double window = 0.5 * (1.0 - std::cos (2.0 * kPi * j / (kFilterLength - 1)));
            const double c = std::sin (x) / x * window;
            const auto tap = static_cast<float> (c);
            taps[static_cast<size_t> (p)][static_cast<size_t> (t)] = tap;
            gain += std::abs (static_cast<double> (tap));
        }
        boundGain = std::max (boundGain, gain);
    }
    // Room for rounding a float sum of up to 24 terms.
    boundGain *= 1.0 + 1.0e-5;
    reach = std::max (0, tapsPerPhase - 1);
    lines.assign (static_cast<size_t> (std::max (0, numChannels)), Line {});
    reset();
}

void TruePeakMeter::reset() noexcept
{
    for (auto& line : lines)
        line.samples.fill (0.0f);
    largest = 0.0;
}

float TruePeakMeter::interpolatedPeak (const float* first, int count) const noexcept
{
    using namespace simd;
    constexpr int kLanes = 4;
    Float4 peak {};
    for (int p = 0; p < phases; ++p)
    {
        // Summed tap by tap, newest sample first, as the reference interpolator sums.
        std::array<Float4, kSpan / kLanes> sums {};
        for (int t = 0; t < tapsPerPhase; ++t)
        {
            const Float4 c = splat (taps[static_cast<size_t> (p)][static_cast<size_t> (t)]);
            for (size_t k = 0; k < sums.size(); ++k)
                sums[k] += load (first - t + static_cast<int> (k) * kLanes) * c;
        }
        for (size_t k = 0; k < sums.size(); ++k)
        {
            // Lanes past the stretch read stale samples; they do not count.
            const Int4 lane = Int4 { 0, 1, 2, 3 } + static_cast<int> (k) * kLanes;
            const Float4 magnitude = select (lane < count, abs (sums[k]), Float4 {});
            peak = max (peak, magnitude);
        }
    }
    return horizontalMax (peak);
}

void TruePeakMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    using namespace simd;
    constexpr int kLanes = 4;
    const int used = channels == nullptr ? 0 : std::min (numChannels, static_cast<int> (lines.size()));
    // The bound looks back whole groups of four: a few more old samples only loosen it.
    const int lookBack = (reach + kLanes - 1) / kLanes * kLanes;
    for (size_t c = 0; c < lines.size(); ++c)
    {
        const float* in = static_cast<int> (c) < used ? channels[c] : nullptr;
        float* line = lines[c].samples.data();
        float* fresh = line + kHistory;
        for (int done = 0; done < numSamples;)
        {
            const int count = std::min (kChunk, numSamples - done);
            // Whole groups of four; lanes past the chunk hold silence, which neither raises nor bounds.
            Float4 samplePeak {};
            for (int i = 0; i < count; i += kLanes)
            {
                Float4 x {};
                if (in != nullptr && i + kLanes <= count)
                    x = load (in + done + i);
                else if (in != nullptr)
                    for (int k = 0; i + k < count; ++k)
                        x[k] = in[done + i + k];
                x = finiteOrSilence (x);
                store (fresh + i, x);
                samplePeak = max (samplePeak, abs (x));
            }
            largest = std::max (largest, static_cast<double> (horizontalMax (samplePeak)));
            // The whole chunk first, then stretch by stretch: steady material seldom gets past the first
            // test.
            Float4 reachPeak = samplePeak;
            for (int i = -lookBack; i < 0; i += kLanes)
                reachPeak = max (reachPeak, abs (load (fresh + i)));
            const bool mayRise = phases > 0 && horizontalMax (reachPeak) * boundGain > largest;
            for (int from = 0; mayRise && from < count; from += kSpan)
            {
                Float4 magnitude {};
                for (int i = from - lookBack; i < from + kSpan; i += kLanes)
                    magnitude = max (magnitude, abs (load (fresh + i)));
                if (horizontalMax (magnitude) * boundGain > largest)
                    largest = std::max (largest, static_cast<double> (interpolatedPeak (
                                                     fresh + from, std::min (kSpan, count - from))));
            }
            std::copy (line + count, line + count + kHistory, line);
            done += count;
        }
    }
}

} // namespace tessivo
