/*
 * Blends processed audio with a copy of its input, using a SmoothGain as the wet factor so mix
 * changes glide instead of jumping. prepare sizes the dry buffers, captureDry copies a block into
 * them, and process mixes the channels in place as wet times m plus dry times 1 - m, reading what
 * captureDry last stored.
 */
#include "core/DryWetBlend.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessivo
{

void DryWetBlend::prepare (int maxChannels, int maxSamples)
{
    dry.resize (static_cast<std::size_t> (std::max (1, maxChannels)));
    for (auto& channel : dry)
        channel.assign (static_cast<std::size_t> (std::max (1, maxSamples)), 0.0f);
}

void DryWetBlend::reset (float wetFactor) noexcept
{
    wet.reset (std::clamp (wetFactor, 0.0f, 1.0f));
}

void DryWetBlend::captureDry (const float* const* channels, int numChannels, int numSamples)
{
    if (numChannels <= 0 || numSamples <= 0)
        return;
    // Grows but never shrinks, so a block larger than prepared is still captured in full, at the
    // cost of an allocation here.
    if (dry.size() < static_cast<std::size_t> (numChannels))
        dry.resize (static_cast<std::size_t> (numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        auto& copy = dry[static_cast<std::size_t> (c)];
        if (copy.size() < static_cast<std::size_t> (numSamples))
            copy.resize (static_cast<std::size_t> (numSamples));
        const float* in = channels[c];
        float* out = copy.data();
        // A select rather than std::isfinite, so the loop runs in vector lanes.
        for (int i = 0; i < numSamples; ++i)
            out[i] = std::abs (in[i]) <= std::numeric_limits<float>::max() ? in[i] : 0.0f;
    }
}

void DryWetBlend::process (float* const* channels, int numChannels, int numSamples, float wetFactor) noexcept
{
    wet.setTarget (std::clamp (wetFactor, 0.0f, 1.0f));
    // Too few captured channels leave the wet signal untouched rather than read past the dry
    // buffers.
    if (numChannels <= 0 || numSamples <= 0 || dry.size() < static_cast<std::size_t> (numChannels))
        return;

    if (wet.isSettled())
    {
        const float m = wet.getTarget();
        // At a settled mix of 0.999 or more the block is left as pure wet.
        if (m >= 0.999f)
            return;
        const float dryGain = 1.0f - m;
        for (int c = 0; c < numChannels; ++c)
        {
            float* out = channels[c];
            const float* d = dry[static_cast<std::size_t> (c)].data();
            for (int i = 0; i < numSamples; ++i)
                out[i] = std::fma (d[i], dryGain, out[i] * m);
        }
        return;
    }

    // Every channel replays the same glide from this start, so channels stay in step; wet ends
    // where the last channel left it.
    const SmoothGain start = wet;
    for (int c = 0; c < numChannels; ++c)
    {
        wet = start;
        float* out = channels[c];
        const float* d = dry[static_cast<std::size_t> (c)].data();
        for (int i = 0; i < numSamples; ++i)
        {
            const float m = wet.processSample (1.0f);
            out[i] = std::fma (d[i], 1.0f - m, out[i] * m);
        }
    }
    const float target = wet.getTarget();
    // Snapping within 1e-6 lets isSettled turn true, so later blocks take the cheaper settled path
    // instead of gliding forever.
    if (std::abs (target - wet.getCurrent()) <= 1.0e-6f)
        wet.reset (target);
}

} // namespace tessivo
