/*
 * Sets the coefficients and gains for the biquad filter, compressor, gate and de-esser. Every
 * biquad design first runs frequency and Q through cookbookTerms. It then writes five coefficients
 * divided by a0, so the recurrence carries no a0 term. The set variants call reset after computing
 * the coefficients, while the update variants change only the coefficients. The de-esser's
 * detector is a high-pass built by these same calls.
 */
#include "core/dsp/DspPrimitives.h"

namespace tessivo
{
namespace
{

// This converts decibels to linear gain. For example, -6 dB gives about 0.501 and 0 dB gives 1.
float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

/** Unlike std::clamp this stays defined when hi < lo (absurdly low sample rates). */
float clampTo (float v, float lo, float hi) { return v < lo ? lo : (hi < v ? hi : v); }

/** The angle terms shared by both cookbook designs. */
struct CookbookTerms
{
    float cs;
    float alpha;
};

CookbookTerms cookbookTerms (double sampleRate, float frequency, float q)
{
    // The ceiling is 0.45 of the sample rate, below Nyquist. At 48000 Hz, frequencies are held to
    // 20..21600 Hz.
    const auto upper = static_cast<float> (sampleRate * 0.45);
    const float f = clampTo (frequency, 20.0f, upper);
    // The Q floor of 0.1 keeps alpha finite and positive.
    const float safeQ = std::max (q, 0.1f);
    // The constant is 2π as a float. For example, 1000 Hz at 48000 Hz gives w0 ≈ 0.1309 rad.
    const float w0 = 6.2831855f * f / static_cast<float> (sampleRate);
    return { std::cos (w0), std::sin (w0) / (2.0f * safeQ) };
}

} // namespace

void BiquadFilter::setPeaking (double sampleRate, float frequency, float gainDb, float q)
{
    updatePeaking (sampleRate, frequency, gainDb, q);
    reset();
}

void BiquadFilter::setHighPass (double sampleRate, float frequency, float q)
{
    updateHighPass (sampleRate, frequency, q);
    reset();
}

void BiquadFilter::updatePeaking (double sampleRate, float frequency, float gainDb, float q)
{
    const auto [cs, alpha] = cookbookTerms (sampleRate, frequency, q);
    // A is the square root of the linear gain, so +6 dB gives A ≈ 1.413. At 0 dB, A = 1, the
    // numerator matches the denominator, and the filter passes everything unchanged.
    const float a = std::pow (10.0f, gainDb / 40.0f);
    const float a0 = 1.0f + alpha / a;
    b0 = (1.0f + alpha * a) / a0;
    b1 = (-2.0f * cs) / a0;
    b2 = (1.0f - alpha * a) / a0;
    a1 = (-2.0f * cs) / a0;
    a2 = (1.0f - alpha / a) / a0;
}

void BiquadFilter::updateLowShelf (double sampleRate, float frequency, float gainDb, float q)
{
    const auto [cs, alpha] = cookbookTerms (sampleRate, frequency, q);
    const float a = std::pow (10.0f, gainDb / 40.0f);
    const float twoRootAAlpha = 2.0f * std::sqrt (a) * alpha;
    // The low and high shelves differ only in the sign of the (a - 1) * cs and cs terms.
    const float a0 = (a + 1.0f) + (a - 1.0f) * cs + twoRootAAlpha;
    b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + twoRootAAlpha) / a0;
    b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
    b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - twoRootAAlpha) / a0;
    a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
    a2 = ((a + 1.0f) + (a - 1.0f) * cs - twoRootAAlpha) / a0;
}

void BiquadFilter::updateHighShelf (double sampleRate, float frequency, float gainDb, float q)
{
    const auto [cs, alpha] = cookbookTerms (sampleRate, frequency, q);
    const float a = std::pow (10.0f, gainDb / 40.0f);
    const float twoRootAAlpha = 2.0f * std::sqrt (a) * alpha;
    const float a0 = (a + 1.0f) - (a - 1.0f) * cs + twoRootAAlpha;
    b0 = a * ((a + 1.0f) + (a - 1.0f) * cs + twoRootAAlpha) / a0;
    b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
    b2 = a * ((a + 1.0f) + (a - 1.0f) * cs - twoRootAAlpha) / a0;
    a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
    a2 = ((a + 1.0f) - (a - 1.0f) * cs - twoRootAAlpha) / a0;
}

void BiquadFilter::updateHighPass (double sampleRate, float frequency, float q)
{
    const auto [cs, alpha] = cookbookTerms (sampleRate, frequency, q);
    const float a0 = 1.0f + alpha;
    // b0 + b1 + b2 = 0, so the gain at DC is exactly zero.
    b0 = ((1.0f + cs) / 2.0f) / a0;
    b1 = (-(1.0f + cs)) / a0;
    b2 = ((1.0f + cs) / 2.0f) / a0;
    a1 = (-2.0f * cs) / a0;
    a2 = (1.0f - alpha) / a0;
}

void SimpleCompressor::setParameters (float newThresholdDb, float newRatio, float makeupDb)
{
    thresholdDb = newThresholdDb;
    // A ratio below 1 is raised to 1, so the slope never goes positive and the compressor never
    // expands.
    ratio = std::max (1.0f, newRatio);
    makeupGain = dbToGain (makeupDb);
    // The dB law T + (L - T) / ratio - L in gain terms: (|x| / t)^(1 / ratio - 1) above t = 10^(T / 20).
    thresholdGain = dbToGain (thresholdDb);
    // This is log2 of the threshold gain. For example, -20 dB gives -3.32.
    log2Threshold = thresholdDb / 20.0f * 3.32192809f; // log2 (10)
    // For example, a ratio of 4 gives -0.75, so a level 12 dB above the threshold is lowered by 9
    // dB.
    slope = 1.0f / ratio - 1.0f;
}

void NoiseGate::setThreshold (float thresholdDb) { thresholdGain = dbToGain (thresholdDb); }

// A Q of 0.707 is the Butterworth value. prepare resets the detector, while updateFrequency below
// only changes its coefficients.
void SimpleDeEsser::prepare (double sampleRate, float frequency) { detector.setHighPass (sampleRate, frequency, 0.707f); }

void SimpleDeEsser::updateFrequency (double sampleRate, float frequency)
{
    detector.updateHighPass (sampleRate, frequency, 0.707f);
}

} // namespace tessivo
