/*
 * Holds the processed signal at the input's short-term loudness and, on request, cross-fades to
 * the dry input held at the processed output's loudness. Each block, process measures the dry and
 * processed audio with two meters in one pass, gates on the input's reading, and aims two
 * LevelMatchGain glides. It then advances both glides by the block into per-sample geometric ramps
 * and rewrites the processed buffer as the mix. Only comparePosition and the gains' own state
 * carry over between blocks. prepare allocates the processed meter and sets the rates, so it must
 * run before process.
 */
#include "core/loudness/LevelMatch.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Closer than this to its aim the gain lands on it, so a gain aimed back at 0 dB becomes exactly 1.
constexpr double kLandingDb = 0.01;

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

} // namespace

void LevelMatchGain::prepare (double newSampleRate) noexcept
{
    // A zero, negative or non-finite rate falls back to 48000 so that advance never divides by it.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    reset (0.0);
}

void LevelMatchGain::reset (double gainDb) noexcept
{
    currentDb = std::clamp (gainDb, -kLimitDb, kLimitDb);
    currentGain = dbToGain (currentDb);
    aimDb = currentDb;
    holding = false;
}

void LevelMatchGain::aim (double differenceDb, bool gateOpen) noexcept
{
    // A closed gate or a NaN or infinite difference freezes the gain; aimDb keeps its last open
    // value and is resumed later.
    holding = ! gateOpen || ! std::isfinite (differenceDb);
    if (! holding)
        aimDb = std::clamp (differenceDb, -kLimitDb, kLimitDb);
}

LevelMatchGain::Ramp LevelMatchGain::advance (int numSamples) noexcept
{
    Ramp ramp { currentGain, 1.0 };
    // A held, empty or already landed gain returns a flat ramp at the current gain, with no pow
    // call.
    if (holding || numSamples <= 0 || currentDb == aimDb)
        return ramp;

    const double seconds = numSamples / sampleRate;
    const double maxStep = kMaxSlewDbPerSecond * seconds;
    const double distance = aimDb - currentDb;
    // One-pole share 1 - e^(-t/τ); for 512 samples at 48 kHz, t ≈ 0.01067 s, so a 6 dB distance
    // gives about 0.0425 dB, which the 2 dB/s slew then clamps to about 0.0213 dB.
    double step = distance * -std::expm1 (-seconds / kTimeConstantSeconds);
    // Landing is allowed only within the smaller of kLandingDb and the slew limit, so it never
    // outruns the slew.
    if (std::abs (distance) <= std::min (kLandingDb, maxStep))
        step = distance;
    step = std::clamp (step, -maxStep, maxStep);

    // Landing sets currentDb to aimDb itself, so the equality test in the early return can hold
    // and no rounding drift builds up.
    currentDb = step == distance ? aimDb : currentDb + step;
    currentGain = dbToGain (currentDb);
    // An equal dB share per sample, so the last sample of the block reaches the new gain up to
    // rounding.
    ramp.ratio = dbToGain (step / numSamples);
    return ramp;
}

void LevelMatchStage::prepare (double sampleRate, int numChannels)
{
    processedMeter.prepare (sampleRate, numChannels, LoudnessMeter::Scope::ShortTerm);
    match.prepare (sampleRate);
    compareGain.prepare (sampleRate);
    // For example 0.05 s at 48 kHz gives 1/2400 per sample; a bad rate makes the fade a one-sample
    // jump.
    fadeStep =
        sampleRate > 0.0 && std::isfinite (sampleRate) ? 1.0 / (kCompareFadeSeconds * sampleRate) : 1.0;
    comparePosition = 0.0;
}

void LevelMatchStage::reset() noexcept
{
    processedMeter.reset();
}

void LevelMatchStage::process (float* const* processed, const float* const* dry, int numChannels,
                               int numSamples, LoudnessMeter& inputMeter, bool levelMatch,
                               bool compare) noexcept
{
    LoudnessMeter::processTogether (inputMeter, dry, processedMeter, processed, numChannels, numSamples);
    const auto input = inputMeter.reading();
    const auto output = processedMeter.reading();
    const bool gateOpen =
        input.shortTermLufs && output.shortTermLufs && *input.shortTermLufs >= kAbsoluteGateLufs &&
        (! input.integratedLufs || *input.shortTermLufs >= *input.integratedLufs + kRelativeGateLu);
    // For example, input -20 and processed -14 LUFS aim the match at -6 dB.
    const double difference = gateOpen ? *input.shortTermLufs - *output.shortTermLufs : 0.0;

    // With Level Match off, its gain glides back to 0 dB. Compare aims at the heard output's
    // level: with the match at -2 dB in the example above, the heard output is -16 LUFS, so the
    // dry input needs +4 dB.
    if (levelMatch)
        match.aim (difference, gateOpen);
    else
        match.aim (0.0, true);
    // Compare is kept in step even while off, so switching it on is at the right level at once.
    compareGain.aim (match.gainDb() - difference, gateOpen);

    const auto matchRamp = match.advance (numSamples);
    const auto compareRamp = compareGain.advance (numSamples);
    const double fadeTarget = compare ? 1.0 : 0.0;
    // Skipping is possible only when 0 dB was landed exactly, since dbToGain(0) is exactly 1.
    if (comparePosition == 0.0 && fadeTarget == 0.0 && matchRamp.start == 1.0 && matchRamp.ratio == 1.0)
        return;

    double gm = matchRamp.start;
    double gc = compareRamp.start;
    double x = comparePosition;
    for (int i = 0; i < numSamples; ++i)
    {
        // The gains are multiplied before use, so sample i gets start * ratio^(i + 1), as Ramp
        // describes.
        gm *= matchRamp.ratio;
        gc *= compareRamp.ratio;
        // Within half a step of an end the fade lands on it, so rounding cannot leave it a hair short.
        if (fadeTarget > x)
            x = x + 1.5 * fadeStep >= 1.0 ? 1.0 : x + fadeStep;
        else if (fadeTarget < x)
            x = x - 1.5 * fadeStep <= 0.0 ? 0.0 : x - fadeStep;
        for (int c = 0; c < numChannels; ++c)
        {
            const double p = processed[c][i];
            const double d = dry[c][i];
            // The ends use one signal only, so the other one's non-finite samples cannot leak through.
            const double y = x == 0.0 ? p * gm : (x == 1.0 ? d * gc : p * gm * (1.0 - x) + d * gc * x);
            processed[c][i] = static_cast<float> (y);
        }
    }
    // The fade position carries into the next block, so a fade can span several blocks.
    comparePosition = x;
}

} // namespace tessivo
