#pragma once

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

    /** One compressed sample. */
    float processSample (float x) const;

private:
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float makeupGain = 1.0f;
};

/** Zeroes every sample whose magnitude is strictly below the threshold. */
class NoiseGate
{
public:
    /** Threshold in dB. */
    void setThreshold (float thresholdDb);

    /** One gated sample. */
    float processSample (float x) const noexcept { return std::abs (x) < thresholdGain ? 0.0f : x; }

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
    float processSample (float x) noexcept
    {
        const float hp = detector.processSample (x);
        const float d = std::clamp (std::abs (hp) * 8.0f, 0.0f, 1.0f);
        const float g = 1.0f - d * amount * 0.65f;
        return x * g;
    }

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
