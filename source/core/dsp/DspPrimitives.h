#pragma once

#include "core/util/SimdMath.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

/** Second-order section in transposed direct form II with normalised coefficients. */
class BiquadFilter
{
public:
    /** Cookbook peaking EQ; sets the coefficients and clears the state. */
    void setPeaking (double sampleRate, float frequency, float gainDb, float q);

    /** Cookbook high-pass; sets the coefficients and clears the state. */
    void setHighPass (double sampleRate, float frequency, float q);

    /** Peaking EQ designed as setPeaking, keeping the state so a running signal does not click. */
    void updatePeaking (double sampleRate, float frequency, float gainDb, float q);

    /** Cookbook low shelf (slope set by q), keeping the state so a running signal does not click. */
    void updateLowShelf (double sampleRate, float frequency, float gainDb, float q);

    /** Cookbook high shelf (slope set by q), keeping the state so a running signal does not click. */
    void updateHighShelf (double sampleRate, float frequency, float gainDb, float q);

    /** High-pass designed as setHighPass, keeping the state so a running signal does not click. */
    void updateHighPass (double sampleRate, float frequency, float q);

    /** Clears the two-sample memory. */
    void reset() noexcept
    {
        z1 = 0.0f;
        z2 = 0.0f;
    }

    /** One filtered sample; a state driven non-finite (NaN or Inf input, overflow) is cleared at once. */
    float processSample (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        if (! std::isfinite (z1 + z2))
            reset();
        return y;
    }

    /** Normalised coefficients, for code that runs the same recursion over blocks itself. */
    struct Coefficients
    {
        float b0, b1, b2, a1, a2;
    };

    /** The two-sample memory. */
    struct State
    {
        float z1, z2;
    };

    Coefficients getCoefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }
    State getState() const noexcept { return { z1, z2 }; }
    void setState (State s) noexcept
    {
        z1 = s.z1;
        z2 = s.z2;
    }

private:
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
};

/** Static hard-knee gain law on the instantaneous sample magnitude. */
class SimpleCompressor
{
public:
    /** Ratio below 1 acts as 1; makeup is in dB. */
    void setParameters (float newThresholdDb, float newRatio, float makeupDb);

    /** One compressed sample: lane 0 of processLanes, so single samples and blocks agree exactly. */
    float processSample (float x) const noexcept { return processLanes (simd::splat (x))[0]; }

    /** True when some lane is above the threshold; lanes below it only take the makeup gain. */
    bool anyAboveThreshold (simd::Float4 x) const noexcept
    {
        const simd::Int4 above = simd::less (simd::splat (thresholdGain), simd::abs (x));
        return (above[0] | above[1] | above[2] | above[3]) != 0;
    }

    /** Four samples below the threshold (and NaN): what processLanes gives them. */
    simd::Float4 belowThresholdLanes (simd::Float4 x) const noexcept { return x * makeupGain; }

    /** Four compressed samples. Above the threshold the gain is (level / threshold)^(1 / ratio - 1), taken
        as one exp2 of a log2 in place of the dB round trip; the level is the magnitude floored at 1e-9
        (-180 dB) as in the dB form, and a non-finite sample above the threshold gives NaN, as the dB form
        does. */
    simd::Float4 processLanes (simd::Float4 x) const noexcept
    {
        using namespace simd;
        const Float4 magnitude = abs (x);
        const Float4 level = select (less (magnitude, splat (1.0e-9f)), splat (1.0e-9f), magnitude);
        const Float4 exponent = (simd::log2 (level) - log2Threshold) * slope;
        // Below -252 the gain is far under anything a float sample can carry back to audible levels.
        const Float4 compressed = scaleByExp2 (x, select (less (exponent, splat (-252.0f)), splat (-252.0f), exponent));
        const Float4 finite = select (magnitude <= splat (3.40282347e38f), compressed, splat (__builtin_nanf ("")));
        return select (less (splat (thresholdGain), level), finite, x) * makeupGain;
    }

private:
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float makeupGain = 1.0f;
    // Derived from the three above by setParameters.
    float thresholdGain = 0.125892541f;
    float log2Threshold = -18.0f / 20.0f * 3.32192809f;
    float slope = 1.0f / 2.0f - 1.0f;
};

/** Zeroes every sample whose magnitude is strictly below the threshold. */
class NoiseGate
{
public:
    /** Threshold in dB. */
    void setThreshold (float thresholdDb);

    /** One gated sample. */
    float processSample (float x) const noexcept { return std::abs (x) < thresholdGain ? 0.0f : x; }

    /** Four gated samples. */
    simd::Float4 processLanes (simd::Float4 x) const noexcept
    {
        return simd::select (simd::less (simd::abs (x), simd::splat (thresholdGain)), simd::splat (0.0f), x);
    }

private:
    float thresholdGain = 0.01f;
};

/** Attenuates the full signal by how much energy a high-pass detector finds. */
class SimpleDeEsser
{
public:
    /** Designs the detector high-pass and clears its state. */
    void prepare (double sampleRate, float frequency);

    /** Redesigns the detector high-pass, keeping its state. */
    void updateFrequency (double sampleRate, float frequency);

    /** Amount is kept in 0..1. */
    void setAmount (float newAmount) noexcept { amount = std::clamp (newAmount, 0.0f, 1.0f); }

    /** One de-essed sample. */
    float processSample (float x) noexcept { return applyGain (x, detector.processSample (x)); }

    /** The memoryless half: x attenuated by what the detector found (hp, its output for x). */
    float applyGain (float x, float hp) const noexcept
    {
        const float d = std::clamp (std::abs (hp) * 8.0f, 0.0f, 1.0f);
        const float g = 1.0f - d * amount * 0.65f;
        return x * g;
    }

    /** applyGain on four samples, with the same operations in the same order. */
    simd::Float4 applyGainLanes (simd::Float4 x, simd::Float4 hp) const noexcept
    {
        const simd::Float4 level = simd::abs (hp) * 8.0f;
        const simd::Float4 d = simd::select (simd::less (simd::splat (1.0f), level), simd::splat (1.0f), level);
        const simd::Float4 g = 1.0f - d * amount * 0.65f;
        return x * g;
    }

    /** The detector high-pass, for chains that run it apart from the gain. */
    BiquadFilter& getDetector() noexcept { return detector; }
    const BiquadFilter& getDetector() const noexcept { return detector; }

private:
    BiquadFilter detector;
    float amount = 0.5f;
};

/** tanh saturation curve. */
class SoftClipper
{
public:
    /** One clipped sample. */
    float processSample (float x) const noexcept { return std::tanh (x); }

    /** Four clipped samples, within 3e-7 of tanh. */
    simd::Float4 processLanes (simd::Float4 x) const noexcept { return simd::tanh (x); }
};

/** One-pole gain glide with a time constant of 1000 samples. */
class SmoothGain
{
public:
    /** Jumps to the gain (negative gains become 0). */
    void reset (float gain) noexcept
    {
        current = std::max (0.0f, gain);
        target = current;
    }

    /** Sets the gain to glide toward (negative gains become 0). */
    void setTarget (float gain) noexcept { target = std::max (0.0f, gain); }

    /** True once the glide has reached its target. */
    bool isSettled() const noexcept { return current == target; }

    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }

    /** One sample times the gain after one glide step. */
    float processSample (float x) noexcept
    {
        current = current + (target - current) * 0.001f;
        return x * current;
    }

private:
    float current = 1.0f;
    float target = 1.0f;
};

} // namespace tessivo
