#pragma once

#include <array>
#include <cstdint>

namespace tessivo
{

/** A short autoregressive model of a stretch of audio (autocorrelation method, Levinson's recursion), and
    the least-squares interpolation of a gap from the audio either side of it under that model: the samples
    the model finds most probable where a click or a clipped peak hides the real ones. Fixed memory. */
class ArModel
{
public:
    static constexpr int kOrder = 16;
    /** The longest gap interpolate fills. */
    static constexpr int kMaxGap = 64;
    /** The most samples one fit reads. */
    static constexpr int kMaxFitLength = 1024;

    void reset() noexcept;

    /** Fits the model to n samples (windowed here); a stretch too quiet to model leaves the last fit. */
    void fit (const float* samples, int n) noexcept;

    /** The prediction-error filter: a[0] = 1, the error is sum a[k] x[n-k]. */
    const std::array<double, kOrder + 1>& coefficients() const noexcept { return a; }
    bool fitted() const noexcept { return hasFit; }

    /** Fills x[kOrder .. kOrder + gap) from the kOrder samples each side of it, in place. x holds
        gap + 2 * kOrder samples; false (x untouched) for a gap outside 1..kMaxGap or before a fit. */
    bool interpolate (float* x, int gap) noexcept;

private:
    std::array<double, kOrder + 1> a {};
    bool hasFit = false;
    /** Scratch for the gap's normal equations, kept here so nothing large sits on the audio thread's stack. */
    std::array<float, kMaxFitLength> windowed {};
    std::array<double, kMaxGap * kMaxGap> matrix {};
    std::array<double, kMaxGap> rhs {};
    std::array<double, kMaxGap + kOrder> errors {};
};

} // namespace tessivo
