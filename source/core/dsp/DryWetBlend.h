#pragma once

#include "core/dsp/DspPrimitives.h"

#include <cstddef>
#include <vector>

namespace tessivo
{

/** Keeps a dry copy of the block and mixes it back by Cleanup Amount. A non-finite dry sample counts as
    silence, so the blend never brings back what the chain removed; a change of amount glides. */
class DryWetBlend
{
public:
    /** Sizes the dry copy; the only call that allocates. */
    void prepare (int maxChannels, int maxSamples);

    /** The next block starts at this wet factor (0..1) without a glide. */
    void reset (float wetFactor) noexcept;

    /** Copies the block as the dry signal. A block larger than prepared grows the copy (allocating). */
    void captureDry (const float* const* channels, int numChannels, int numSamples);

    /** out = dry * (1 - wet) + out * wet, gliding toward the target; a steady factor of 0.999 or more
        leaves the block as it is. */
    void process (float* const* channels, int numChannels, int numSamples, float wetFactor) noexcept;

    /** The dry copy of channel c (below the channel count of the last captureDry). */
    const float* dryChannel (int c) const noexcept { return dry[static_cast<std::size_t> (c)].data(); }
    /** The dry copy of channel c, to be delayed in place when the wet path runs late. */
    float* dryChannel (int c) noexcept { return dry[static_cast<std::size_t> (c)].data(); }

private:
    std::vector<std::vector<float>> dry;
    SmoothGain wet;
};

} // namespace tessivo
