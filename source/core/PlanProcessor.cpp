/*
 * Turns a mix plan into settings for a fixed mono chain and runs audio through that chain. prepare
 * sets the sample rate and installs a plan from scratch. updatePlan installs a new plan but lets
 * EQ filters at unchanged positions, and a de-esser that stays on, keep their state. install maps
 * each recognised action onto ProcessingChainSettings and configures the stages. processMonoBuffer
 * runs each sample through EQ, de-esser, compressor, gate, saturation and a hard ceiling, in that
 * order. install reads sampleRate, so prepare is what sets it first.
 */
#include "core/PlanProcessor.h"

#include <cmath>
#include <utility>

namespace tessivo
{
namespace
{

// Used when a de-ess action gives no positive frequency, and as the detector frequency when the
// plan has no de-ess action.
constexpr float kDefaultDeEssHz = 7800.0f;

// Converts decibels to a linear amplitude: -1 dB gives about 0.891 and 0 dB gives 1.
float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

float clampUnit (float v) { return std::clamp (v, 0.0f, 1.0f); }

// Only these two EQ moves become peaking filters; install ignores any other eq action.
bool isEqMove (const PlanAction& action)
{
    return action.processor == PlanStage::Eq
        && (action.move == PlanMove::LowMidCut || action.move == PlanMove::PresenceSoften);
}

/** Hard limit to ±ceiling; a NaN leaves as silence so the host never receives one. */
float limitToCeiling (float x, float ceiling) noexcept
{
    if (std::abs (x) <= ceiling)
        return x;
    if (x > 0.0f)
        return ceiling;
    if (x < 0.0f)
        return -ceiling;
    return 0.0f;
}

} // namespace

void PlanProcessor::prepare (double newSampleRate, const MixPlan& newPlan)
{
    // A zero or negative rate falls back to 44100 Hz, so stages are never configured for a
    // non-positive rate.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // keepState is false, so every EQ filter and the de-esser start from silence.
    install (newPlan, false);
}

void PlanProcessor::updatePlan (const MixPlan& newPlan) { install (newPlan, true); }

void PlanProcessor::install (const MixPlan& newPlan, bool keepState)
{
    // Read before the reset on the next line, because that reset clears deEssAmount.
    const bool deEsserWasRunning = settings.deEssAmount > 0.0f;

    // Settings start from their defaults, so any stage the new plan does not mention returns to
    // its default value.
    settings = ProcessingChainSettings {};

    if (! keepState)
        eqFilterCount = 0;

    // Filters below this index carried audio under the previous plan and may be updated in place.
    const std::size_t runningFilters = eqFilterCount;
    std::size_t band = 0;

    for (const auto& action : newPlan.actions)
    {
        if (isEqMove (action))
        {
            const float q = std::max (0.1f, action.q);
            // The cut is scaled by amount: gain_db -4 with amount 0.5 gives a -2 dB filter.
            const float gainDb = action.gain_db * clampUnit (action.amount);
            settings.eqBands.push_back ({ action.frequency_hz, action.gain_db, q });

            // A filter at the same place in the chain keeps its state, so the signal runs on without a click.
            if (band < runningFilters)
            {
                eqFilters[band].updatePeaking (sampleRate, action.frequency_hz, gainDb, q);
            }
            else
            {
                // A position beyond the old chain gets a fresh filter, so no state from an
                // earlier, longer plan leaks in.
                eqFilters[band] = BiquadFilter {};
                eqFilters[band].setPeaking (sampleRate, action.frequency_hz, gainDb, q);
            }
            ++band;
        }
        else if (action.processor == PlanStage::DeEsser && action.move == PlanMove::DeEss)
        {
            settings.deEssFrequencyHz = action.frequency_hz > 0.0f ? action.frequency_hz : kDefaultDeEssHz;
            settings.deEssAmount = clampUnit (action.amount);
        }
        else if (action.processor == PlanStage::Compressor && action.move == PlanMove::GentleCompression)
        {
            settings.compressionAmount = clampUnit (action.amount);
        }
        else if (action.processor == PlanStage::Gate && action.move == PlanMove::CleanupGate)
        {
            // Maps amount 0..1 onto a threshold of -50..-25 dB; for example, amount 0.4 gives
            // 0.4*25-50 = -40 dB.
            settings.gateThresholdDb = clampUnit (action.amount) * 25.0f - 50.0f;
        }
        else if (action.processor == PlanStage::Saturation && action.move == PlanMove::SubtleSaturation)
        {
            settings.saturationAmount = clampUnit (action.amount);
        }
        else if (action.processor == PlanStage::Limiter && action.move == PlanMove::LimiterCeiling)
        {
            // The ceiling is fixed at -1 dB; the action's amount and other numbers are not read.
            settings.ceilingDb = -1.0f;
        }
    }

    // Only the first band filters run, so a plan with fewer EQ moves than before stops running the
    // rest.
    eqFilterCount = band;

    const float detectorHz = settings.deEssFrequencyHz > 0.0f ? settings.deEssFrequencyHz : kDefaultDeEssHz;
    // A detector that sat idle holds stale state, so a stage coming back on starts it from silence.
    if (keepState && deEsserWasRunning && settings.deEssAmount > 0.0f)
        deEsser.updateFrequency (sampleRate, detectorHz);
    else
        deEsser.prepare (sampleRate, detectorHz);
    deEsser.setAmount (settings.deEssAmount);

    // The second value runs from 1 at amount 0 to 4 at amount 1; amount 0.5 gives 2.5.
    compressor.setParameters (-18.0f, 1.0f + 3.0f * settings.compressionAmount, 0.0f);
    gate.setThreshold (settings.gateThresholdDb);

    // Stored last, after every stage has been configured from it.
    plan = newPlan;
}

void PlanProcessor::processMonoBuffer (float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    // A ceilingDb below 0 becomes a linear level, so -1 dB holds samples to about ±0.891;
    // otherwise they are held to ±1.
    const float ceiling = settings.ceilingDb < 0.0f ? dbToGain (settings.ceilingDb) : 1.0f;
    // Stage flags are read once per buffer, so a stage at zero strength is skipped entirely rather
    // than run.
    const bool deEssOn = settings.deEssAmount > 0.0f;
    const bool compressOn = settings.compressionAmount > 0.0f;
    const bool gateOn = settings.gateThresholdDb > -120.0f;
    const float s = settings.saturationAmount;
    const bool saturateOn = s > 0.0f;

    BiquadFilter* const filters = eqFilters.data();
    const std::size_t filterCount = eqFilterCount;

    for (int i = 0; i < numSamples; ++i)
    {
        float x = samples[i];
        for (std::size_t f = 0; f < filterCount; ++f)
            x = filters[f].processSample (x);
        if (deEssOn)
            x = deEsser.processSample (x);
        if (compressOn)
            x = compressor.processSample (x);
        if (gateOn)
            x = gate.processSample (x);
        if (saturateOn)
            x = x * (1.0f - s) + clipper.processSample (x * (1.0f + 2.0f * s)) * s;
        // The ceiling comes last, after any saturation.
        samples[i] = limitToCeiling (x, ceiling);
    }
}

} // namespace tessivo
