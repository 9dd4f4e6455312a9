#include "core/dsp/GainRamp.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// A glide this close to its target lands on it: the last step is far below audibility.
constexpr float kSettleRatio = 1.0e-6f;

} // namespace

float GainRamp::dbToGain (float gainDb) noexcept
{
    return gainDb > -100.0f ? std::pow (10.0f, gainDb * 0.05f) : 0.0f;
}

void GainRamp::reset (float gainDb) noexcept
{
    targetDb = gainDb;
    gain.reset (dbToGain (gainDb));
}

void GainRamp::setTargetDb (float gainDb) noexcept
{
    if (gainDb == targetDb)
        return;
    targetDb = gainDb;
    gain.setTarget (dbToGain (gainDb));
}

void GainRamp::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || numChannels <= 0)
        return;

    if (gain.isSettled())
    {
        const float g = gain.getTarget();
        if (g == 1.0f)
            return;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] *= g;
        return;
    }

    // Every channel follows the same glide from the same starting point.
    const SmoothGain start = gain;
    for (int c = 0; c < numChannels; ++c)
    {
        gain = start;
        float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
            x[i] = gain.processSample (x[i]);
    }

    const float target = gain.getTarget();
    if (std::abs (target - gain.getCurrent()) <= kSettleRatio * std::max (target, kSettleRatio))
        gain.reset (target);
}

} // namespace tessivo
