#include "core/dsp/DryWetBlend.h"

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// The mix is one fused multiply-add per sample: an instruction where the processor has FMA (and then eight
// samples at once), the C library's exact emulation elsewhere. Both round once, so both builds give the same
// samples. The glide is not built for FMA: there the compiler would fuse the glide's own step, which rounds
// twice elsewhere.
TESSIVO_TARGET_CLONES ("fma", "default")
void mixSteady (float* out, const float* dry, int numSamples, float wet) noexcept
{
    const float dryGain = 1.0f - wet;
    for (int i = 0; i < numSamples; ++i)
        out[i] = std::fma (dry[i], dryGain, out[i] * wet);
}

void mixGliding (float* out, const float* dry, int numSamples, SmoothGain& wet) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = wet.processSample (1.0f);
        out[i] = std::fma (dry[i], 1.0f - m, out[i] * m);
    }
}

} // namespace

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
    if (dry.size() < static_cast<std::size_t> (numChannels))
        dry.resize (static_cast<std::size_t> (numChannels));
    for (int c = 0; c < numChannels; ++c)
    {
        auto& copy = dry[static_cast<std::size_t> (c)];
        if (copy.size() < static_cast<std::size_t> (numSamples))
            copy.resize (static_cast<std::size_t> (numSamples));
        const float* in = channels[c];
        float* out = copy.data();
        for (int i = 0; i < numSamples; ++i)
            out[i] = simd::finiteOrSilence (in[i]);
    }
}

void DryWetBlend::process (float* const* channels, int numChannels, int numSamples, float wetFactor) noexcept
{
    wet.setTarget (std::clamp (wetFactor, 0.0f, 1.0f));
    if (numChannels <= 0 || numSamples <= 0 || dry.size() < static_cast<std::size_t> (numChannels))
        return;

    if (wet.isSettled())
    {
        const float m = wet.getTarget();
        if (m >= 0.999f)
            return;
        for (int c = 0; c < numChannels; ++c)
            mixSteady (channels[c], dry[static_cast<std::size_t> (c)].data(), numSamples, m);
        return;
    }

    const SmoothGain start = wet;
    for (int c = 0; c < numChannels; ++c)
    {
        wet = start;
        mixGliding (channels[c], dry[static_cast<std::size_t> (c)].data(), numSamples, wet);
    }
    const float target = wet.getTarget();
    if (std::abs (target - wet.getCurrent()) <= 1.0e-6f)
        wet.reset (target);
}

} // namespace tessivo
