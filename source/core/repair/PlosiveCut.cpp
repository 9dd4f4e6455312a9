/*
 * Runs a fourth-order high-pass on each channel in place and blends it in only where the track
 * marks a plosive. Both sections share one set of coefficients, so the filter state stays ready.
 * The blend glides towards its target by at most one step a sample, and `open` carries the glide
 * across blocks.
 */
#include "core/repair/PlosiveCut.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr double kFadeSeconds = 0.0015;

} // namespace

void PlosiveCut::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    // At 48 kHz the step is 1/72, so a full 0-to-1 glide takes 72 samples.
    step = static_cast<float> (1.0 / (kFadeSeconds * rate));
    // Zeroing the frequency keeps the equality test in setFrequency from skipping the coefficients
    // for a new rate.
    frequency = 0.0;
    setFrequency (180.0);
    reset();
}

void PlosiveCut::reset() noexcept
{
    state = {};
    open = 0.0f;
}

void PlosiveCut::setFrequency (double hz) noexcept
{
    const double clamped = std::clamp (hz, 20.0, 0.45 * rate);
    if (clamped == frequency)
        return;
    frequency = clamped;
    const double k = std::tan (3.14159265358979323846 * frequency / rate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    b0 = static_cast<float> (norm);
    b1 = -2.0f * b0;
    b2 = b0;
    a1 = static_cast<float> (2.0 * (k * k - 1.0) * norm);
    a2 = static_cast<float> ((1.0 - std::sqrt (2.0) * k + k * k) * norm);
}

void PlosiveCut::process (float* const* channels, int numChannels, int numSamples, const RepairTrack& track,
                          std::int64_t first, float amount) noexcept
{
    const int used = std::min (numChannels, kMaxChannels);
    float glide = open;
    for (int c = 0; c < used; ++c)
    {
        auto& s = state[static_cast<std::size_t> (c)];
        float* x = channels[c];
        // Each channel restarts from `open`, and the target never depends on the channel, so all
        // channels follow one ramp.
        glide = open;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto at = first + i;
            const float target = track.holds (at) && track.plosive (at) ? amount : 0.0f;
            glide += std::clamp (target - glide, -step, step);
            const float in = x[i];
            const float mid = b0 * in + s[0];
            s[0] = b1 * in - a1 * mid + s[1];
            s[1] = b2 * in - a2 * mid;
            const float high = b0 * mid + s[2];
            s[2] = b1 * mid - a1 * high + s[3];
            s[3] = b2 * mid - a2 * high;
            // A glide of 0 returns the input exactly.
            x[i] = in + glide * (high - in);
        }
    }
    open = glide;
}

} // namespace tessivo
