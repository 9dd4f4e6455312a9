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

/** Level of a rectified signal that rises with the attack time and falls with the release time, one pole
    each way: a gain computed from it moves far slower than the audio it multiplies. */
class EnvelopeFollower
{
public:
    /** Time constants in ms; the level is kept. */
    void setTimes (double sampleRate, float attackMs, float releaseMs);

    void reset() noexcept { level = 0.0f; }
    float getLevel() const noexcept { return level; }

    /** One step toward the rectified sample. A non-finite sample starts it again from silence, and a level
        under 1e-20 (-400 dB) flushes to 0 so a follower left in silence comes to rest without denormals. */
    float process (float rectified) noexcept
    {
        const float coefficient = level < rectified ? attack : release;
        level = rectified + (level - rectified) * coefficient;
        if (! (level >= 1.0e-20f && level <= 3.40282347e38f))
            level = 0.0f;
        return level;
    }

private:
    float attack = 0.0f;
    float release = 0.0f;
    float level = 0.0f;
};

/** One-pole glide of a value toward its target. It keeps the distance to the last target rather than the
    value, so a steady target is reached exactly instead of stalling a few hundred ulps short; a distance
    under 1e-30 closes at once rather than crawl through denormals. */
class OnePoleGlide
{
public:
    /** Time constant in ms; the value is kept. */
    void setTime (double sampleRate, float ms);

    void reset (float newValue) noexcept
    {
        target = newValue;
        distance = 0.0f;
    }

    float getValue() const noexcept { return target + distance; }

    float process (float newTarget) noexcept
    {
        distance = ((target - newTarget) + distance) * coefficient;
        if (std::abs (distance) < 1.0e-30f)
            distance = 0.0f;
        target = newTarget;
        return target + distance;
    }

private:
    float coefficient = 0.0f;
    float target = 0.0f;
    float distance = 0.0f;
};

/** Hard-knee compressor: a peak follower on the sample magnitude feeds the static gain law, and the law's
    gain glides in the log domain before it scales the signal. A law on each sample's own magnitude would
    bend the waveform and fill the treble with harmonics; the follower and the glide keep the gain's
    motion below a few hundred hertz. */
class SimpleCompressor
{
public:
    static constexpr float kAttackMs = 10.0f;
    static constexpr float kReleaseMs = 100.0f;
    static constexpr float kGlideMs = 5.0f;

    SimpleCompressor() { prepare (44100.0); }

    /** Sets the time constants for the rate and clears the follower and the glide. */
    void prepare (double sampleRate);

    /** Clears the follower and the glide: the next sample starts from silence at unity gain. */
    void reset() noexcept
    {
        follower.reset();
        glide.reset (0.0f);
    }

    /** True when nothing is held: the follower reads silence and the glide sits at unity gain. */
    bool isAtRest() const noexcept { return follower.getLevel() == 0.0f && glide.getValue() == 0.0f; }

    /** Ratio below 1 acts as 1; makeup is in dB. The follower and the glide are kept. */
    void setParameters (float newThresholdDb, float newRatio, float makeupDb);

    /** One compressed sample: the steps the block path takes, one sample at a time. */
    float processSample (float x) noexcept
    {
        const float level = followLevel (x);
        const float exponent = glideExponent (lawExponentLanes (simd::splat (level))[0]);
        return applyExponentLanes (simd::splat (x), simd::splat (exponent))[0];
    }

    /** The follower's step for one sample; returns the level the law reads. The follower reads magnitudes
        up to 16 (+24 dBFS), so a lone absurd sample ducks the signal for half a second at most rather than
        for as long as its own level would take to fall. A NaN or infinite sample restarts the follower and
        reads as a NaN level, on which the glide restarts too, so the samples after it run as from a fresh
        compressor. */
    float followLevel (float x) noexcept
    {
        const float magnitude = std::abs (x);
        if (! (magnitude <= 3.40282347e38f))
        {
            follower.reset();
            return __builtin_nanf ("");
        }
        return follower.process (std::min (magnitude, 16.0f));
    }

    /** The static law on four levels, as the log2 of its gain: (log2 (level) - log2 (threshold)) times
        (1 / ratio - 1) above the threshold, 0 at or below it, and no lower than -252, far under anything
        a float sample can carry back to audible levels. The level is floored at 1e-9 (-180 dB) as in the
        dB form; a NaN level stays NaN. */
    simd::Float4 lawExponentLanes (simd::Float4 level) const noexcept
    {
        using namespace simd;
        const Float4 floored = select (less (level, splat (1.0e-9f)), splat (1.0e-9f), level);
        const Float4 exponent = (simd::log2 (floored) - log2Threshold) * slope;
        const Float4 bounded = select (less (exponent, splat (-252.0f)), splat (-252.0f), exponent);
        return select (level == level, select (less (splat (thresholdGain), floored), bounded, splat (0.0f)),
                       level);
    }

    /** The glide's step toward the law's exponent; a NaN one restarts the glide at unity. */
    float glideExponent (float exponent) noexcept
    {
        if (exponent != exponent)
        {
            glide.reset (0.0f);
            return 0.0f;
        }
        return glide.process (exponent);
    }

    /** Four samples scaled by 2^exponent and the makeup, the power of two taken in exact steps so tiny gains
        still scale huge samples; a non-finite sample gives NaN, as the dB form does. */
    simd::Float4 applyExponentLanes (simd::Float4 x, simd::Float4 exponent) const noexcept
    {
        using namespace simd;
        const Float4 scaled = scaleByExp2 (x, exponent);
        return select (abs (x) <= splat (3.40282347e38f), scaled, splat (__builtin_nanf (""))) * makeupGain;
    }

private:
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float makeupGain = 1.0f;
    // Derived from the three above by setParameters.
    float thresholdGain = 0.125892541f;
    float log2Threshold = -18.0f / 20.0f * 3.32192809f;
    float slope = 1.0f / 2.0f - 1.0f;
    EnvelopeFollower follower;
    OnePoleGlide glide;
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

/** Attenuates the full signal by how much a high-pass detector finds: a peak follower on the detector's
    magnitude sets the gain, which glides. A gain following each detector sample would ring the signal
    with the detector's own rectified waveform, treble the input never had. */
class SimpleDeEsser
{
public:
    static constexpr float kAttackMs = 2.0f;
    static constexpr float kReleaseMs = 60.0f;
    static constexpr float kGlideMs = 2.0f;

    SimpleDeEsser()
    {
        setTimes (44100.0);
        glide.reset (1.0f);
    }

    /** Designs the detector high-pass and clears it, the follower and the glide. */
    void prepare (double sampleRate, float frequency);

    /** Redesigns the detector high-pass, keeping every state. */
    void updateFrequency (double sampleRate, float frequency);

    /** Amount is kept in 0..1. */
    void setAmount (float newAmount) noexcept { amount = std::clamp (newAmount, 0.0f, 1.0f); }

    /** True when nothing is held: detector, follower and glide at rest. */
    bool isAtRest() const noexcept
    {
        const auto state = detector.getState();
        return state.z1 == 0.0f && state.z2 == 0.0f && follower.getLevel() == 0.0f
               && glide.getValue() == 1.0f;
    }

    /** One de-essed sample. */
    float processSample (float x) noexcept { return applyGain (x, detector.processSample (x)); }

    /** x attenuated by what the detector found (hp, its output for x): the follower and glide's step. The
        follower reads magnitudes up to full scale, so an absurd detector sample holds the full cut for a
        couple of release times only. A NaN or infinite hp restarts the follower and the glide, as a fresh
        de-esser. */
    float applyGain (float x, float hp) noexcept
    {
        const float magnitude = std::abs (hp);
        if (! (magnitude <= 3.40282347e38f))
        {
            follower.reset();
            glide.reset (1.0f);
            return x;
        }
        const float d = std::min (follower.process (std::min (magnitude, 1.0f)) * 8.0f, 1.0f);
        return x * glide.process (1.0f - d * amount * 0.65f);
    }

    /** The detector high-pass, for chains that run it apart from the gain. */
    BiquadFilter& getDetector() noexcept { return detector; }
    const BiquadFilter& getDetector() const noexcept { return detector; }

private:
    void setTimes (double sampleRate);

    BiquadFilter detector;
    EnvelopeFollower follower;
    OnePoleGlide glide;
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
