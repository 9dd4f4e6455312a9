#pragma once

#include "core/dsp/DspPrimitives.h"

#include <limits>

namespace tessivo
{

/** A gain in dB applied to every channel; a change glides with SmoothGain instead of stepping at the block
    edge. A steady gain is one multiply per sample, bit for bit what a plain gain gives. */
class GainRamp
{
public:
    /** Jumps to the gain: the next block starts there without a glide. */
    void reset (float gainDb) noexcept;

    /** The gain to glide toward from the next sample on. */
    void setTargetDb (float gainDb) noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** True while a change is still gliding. */
    bool isGliding() const noexcept { return ! gain.isSettled(); }

    /** -100 dB and below is silence, as the host's gain sliders read it. */
    static float dbToGain (float gainDb) noexcept;

private:
    SmoothGain gain;
    // The dB the target was computed from, so an unchanged setting costs no pow per block.
    float targetDb = std::numeric_limits<float>::quiet_NaN();
};

} // namespace tessivo
