/*
 * Turns a mix plan's actions into a fixed chain of filters and memoryless stages, and runs it on
 * one channel or on a pair of processors that share SIMD registers. install reads the actions into
 * settings and designs the EQ filters, the de-esser detector, the compressor, the gate and the
 * output ceiling. processChannels then works in 128-sample chunks: it runs the filter stages in
 * groups of up to four, adds the detector to the last group, and sends the result through
 * applyMemorylessStages back into the caller's buffer. In a stereo pair each side keeps its own
 * filters and settings, in lanes 0 and 1.
 */
#include "core/dsp/PlanProcessor.h"

#include "core/repair/ClipDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tessivo
{
namespace
{

// Used when a de-ess move gives no positive frequency, and to design the detector while de-essing
// is off.
constexpr float kDefaultDeEssHz = 7800.0f;

// -1 dB gives about 0.891.
float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

float clampUnit (float v) { return std::clamp (v, 0.0f, 1.0f); }

/** Hard limit to ±ceiling; a NaN leaves as silence so the host never receives one. */
simd::Float4 limitToCeiling (simd::Float4 x, float ceiling) noexcept
{
    using namespace simd;
    const Float4 c = splat (ceiling);
    // Lanes outside the ceiling take its sign: with a ceiling of 0.891, 1.2 becomes 0.891 and -3
    // becomes -0.891. A NaN fails both comparisons and the abs test, so it lands on 0.
    const Float4 outside = select (less (splat (0.0f), x), c, select (less (x, splat (0.0f)), -c, splat (0.0f)));
    return select (abs (x) <= c, x, outside);
}

// Exact comparison: -0.0 counts as silent and a NaN does not.
bool isSilent (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

// Blocks run in chunks small enough for stack scratch; filters in groups small enough for registers.
constexpr int kChunk = 128;
constexpr std::size_t kMaxGroup = 4;

using simd::Float4;
using simd::Int4;

/** Up to four cascaded sections, optionally followed by a detector section fed by the cascade's output. */
struct SectionGroup
{
    int count = 0;
    // When set, slot count holds the de-esser detector, which reads the cascade's final output.
    bool withDetector = false;
    BiquadFilter* left[kMaxGroup + 1] = {};
    BiquadFilter* right[kMaxGroup + 1] = {};
};

/** The biquad recursion of BiquadFilter::processSample with lane 0 the left channel and lane 1 the right.
    The fast pass only records whether a state went non-finite; if one did, the caller reruns the chunk
    with the per-sample reset (Exact), which is what the single-channel filter does. Returns false when
    the fast pass must be redone. */
template <int Count, bool Detector, bool Stereo, bool Exact>
bool runSections (const SectionGroup& group, const float* const* in, float* const* out, float* const* hp,
                  int n) noexcept
{
    constexpr int total = Count + (Detector ? 1 : 0);
    constexpr int size = total > 0 ? total : 1;
    Float4 b0[size], b1[size], b2[size], a1[size], a2[size], z1[size], z2[size];
    for (int k = 0; k < total; ++k)
    {
        const auto l = group.left[k]->getCoefficients();
        const auto r = Stereo ? group.right[k]->getCoefficients() : BiquadFilter::Coefficients {};
        const auto ls = group.left[k]->getState();
        const auto rs = Stereo ? group.right[k]->getState() : BiquadFilter::State {};
        // Lanes 2 and 3, and lane 1 in mono, get zero coefficients and zero state, so they stay 0
        // and never trip the health check.
        b0[k] = Float4 { l.b0, r.b0, 0.0f, 0.0f };
        b1[k] = Float4 { l.b1, r.b1, 0.0f, 0.0f };
        b2[k] = Float4 { l.b2, r.b2, 0.0f, 0.0f };
        a1[k] = Float4 { l.a1, r.a1, 0.0f, 0.0f };
        a2[k] = Float4 { l.a2, r.a2, 0.0f, 0.0f };
        z1[k] = Float4 { ls.z1, rs.z1, 0.0f, 0.0f };
        z2[k] = Float4 { ls.z2, rs.z2, 0.0f, 0.0f };
    }

    Float4 health {};
    for (int i = 0; i < n; ++i)
    {
        Float4 x = Stereo ? Float4 { in[0][i], in[1][i], 0.0f, 0.0f } : Float4 { in[0][i], 0.0f, 0.0f, 0.0f };
        for (int k = 0; k < total; ++k)
        {
            const Float4 y = b0[k] * x + z1[k];
            z1[k] = b1[k] * x - a1[k] * y + z2[k];
            z2[k] = b2[k] * x - a2[k] * y;
            // sum - sum is 0 for a finite sum and NaN for an infinite or NaN one: the lane-wise
            // form of the isfinite test in processSample.
            const Float4 sum = z1[k] + z2[k];
            if constexpr (Exact)
            {
                // All-ones bits where the lane is finite and zero where it is not, so the AND
                // clears only the broken lane's state, as reset() does; y was already produced, as
                // in processSample.
                const Int4 finite = (sum - sum) == Float4 {};
                z1[k] = simd::floatsOf (simd::bitsOf (z1[k]) & finite);
                z2[k] = simd::floatsOf (simd::bitsOf (z2[k]) & finite);
            }
            else
            {
                health += sum - sum; // 0 while finite, NaN for good once a state is not
            }
            // Cascade sections pass their output forward; the extra detector section leaves x
            // alone, so out still gets the cascade output while hp gets the detector's.
            if (k < Count)
            {
                x = y;
            }
            else
            {
                hp[0][i] = y[0];
                if constexpr (Stereo)
                    hp[1][i] = y[1];
            }
        }
        if constexpr (Count > 0)
        {
            out[0][i] = x[0];
            if constexpr (Stereo)
                out[1][i] = x[1];
        }
    }

    // Returning before the write-back leaves every filter at its chunk-start state, and the rerun
    // overwrites out and hp.
    if constexpr (! Exact)
        if (! (health[0] == 0.0f && health[1] == 0.0f))
            return false;

    for (int k = 0; k < total; ++k)
    {
        group.left[k]->setState ({ z1[k][0], z2[k][0] });
        if constexpr (Stereo)
            group.right[k]->setState ({ z1[k][1], z2[k][1] });
    }
    return true;
}

template <int Count, bool Detector, bool Stereo>
void runSectionsChecked (const SectionGroup& group, const float* const* in, float* const* out,
                         float* const* hp, int n) noexcept
{
    // The filters keep their chunk-start state until a pass succeeds, so the rerun starts from there.
    if (! runSections<Count, Detector, Stereo, false> (group, in, out, hp, n))
        runSections<Count, Detector, Stereo, true> (group, in, out, hp, n);
}

template <bool Detector, bool Stereo>
void runGroupOf (const SectionGroup& group, const float* const* in, float* const* out, float* const* hp,
                 int n) noexcept
{
    switch (group.count)
    {
        case 0: runSectionsChecked<0, Detector, Stereo> (group, in, out, hp, n); break;
        case 1: runSectionsChecked<1, Detector, Stereo> (group, in, out, hp, n); break;
        case 2: runSectionsChecked<2, Detector, Stereo> (group, in, out, hp, n); break;
        case 3: runSectionsChecked<3, Detector, Stereo> (group, in, out, hp, n); break;
        default: runSectionsChecked<4, Detector, Stereo> (group, in, out, hp, n); break;
    }
}

void runGroup (const SectionGroup& group, const float* const* in, float* const* out, float* const* hp,
               int n) noexcept
{
    const bool stereo = in[1] != nullptr;
    if (group.withDetector)
        stereo ? runGroupOf<true, true> (group, in, out, hp, n) : runGroupOf<true, false> (group, in, out, hp, n);
    else
        stereo ? runGroupOf<false, true> (group, in, out, hp, n) : runGroupOf<false, false> (group, in, out, hp, n);
}

} // namespace

void PlanProcessor::prepare (double newSampleRate, const MixPlan& newPlan)
{
    // A non-positive rate falls back to 44.1 kHz so that filter design gets a usable rate.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // With no tone filters counted, the next setToneFilters designs each one from a cleared
    // filter.
    toneCount = 0;
    install (newPlan, false);
}

// Keeps the running EQ filter and detector state wherever the new plan has them in the same place.
void PlanProcessor::updatePlan (const MixPlan& newPlan) { install (newPlan, true); }

void PlanProcessor::install (const MixPlan& newPlan, bool keepState)
{
    // Read before the settings are reset, to know whether the detector has been running.
    const bool deEsserWasRunning = settings.deEssAmount > 0.0f;

    settings = ProcessingChainSettings {};

    if (! keepState)
        eqFilterCount = 0;

    // Filters below this index carried the previous plan's signal; those at or past it hold stale
    // state.
    const std::size_t runningFilters = eqFilterCount;
    std::size_t band = 0;

    for (const auto& action : newPlan.actions)
    {
        if (isEqCutMove (action))
        {
            // Q has a floor of 0.1 and the gain is scaled by the amount: -6 dB at amount 0.5 is
            // designed as -3 dB, while eqBands records the unscaled -6.
            const float q = std::max (0.1f, action.q);
            const float gainDb = action.gain_db * clampUnit (action.amount);
            settings.eqBands.push_back ({ action.frequency_hz, action.gain_db, q });

            // A filter at the same place in the chain keeps its state, so the signal runs on without a click.
            if (band >= runningFilters)
                eqFilters[band] = BiquadFilter {};
            // A low cut is built as a low shelf with that gain; every other EQ move becomes a
            // peaking band.
            if (action.move == PlanMove::LowCut)
                eqFilters[band].updateLowShelf (sampleRate, action.frequency_hz, gainDb, q);
            else
                eqFilters[band].updatePeaking (sampleRate, action.frequency_hz, gainDb, q);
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
            // The amount maps linearly onto -50 to -25 dB, so 0.4 gives -40 dB.
            settings.gateThresholdDb = clampUnit (action.amount) * 25.0f - 50.0f;
        }
        else if (action.processor == PlanStage::Saturation && action.move == PlanMove::SubtleSaturation)
        {
            settings.saturationAmount = clampUnit (action.amount);
        }
        else if (action.processor == PlanStage::Limiter && action.move == PlanMove::LimiterCeiling)
        {
            settings.ceilingDb = -1.0f;
        }
    }

    // Restored clipped peaks keep their level, above full scale if need be (the output is float): unless the
    // limiter move sets a ceiling, the chain's hard ceiling rises to the most a restoration adds.
    const bool declipping = std::any_of (newPlan.actions.begin(), newPlan.actions.end(), [] (const PlanAction& a) {
        return a.processor == PlanStage::Repair && a.move == PlanMove::Declip;
    });
    if (declipping && settings.ceilingDb == 0.0f)
        settings.ceilingDb = 20.0f * std::log10 (ClipDetector::kMostRestored);

    // The next updatePlan treats this many filters as running, so a later plan with more bands
    // restarts the extra ones from silence.
    eqFilterCount = band;

    // With de-essing off the detector is still designed, at the default frequency.
    const float detectorHz = settings.deEssFrequencyHz > 0.0f ? settings.deEssFrequencyHz : kDefaultDeEssHz;
    // A detector that sat idle holds stale state, so a stage coming back on starts it from silence.
    if (keepState && deEsserWasRunning && settings.deEssAmount > 0.0f)
        deEsser.updateFrequency (sampleRate, detectorHz);
    else
        deEsser.prepare (sampleRate, detectorHz);
    deEsser.setAmount (settings.deEssAmount);

    // Threshold -18 dB, ratio 1 + 3 × amount (amount 0.5 gives 2.5:1), no makeup; at amount 0 the
    // stage is skipped altogether.
    compressor.setParameters (-18.0f, 1.0f + 3.0f * settings.compressionAmount, 0.0f);
    gate.setThreshold (settings.gateThresholdDb);
    ceilingGain = settings.ceilingDb != 0.0f ? dbToGain (settings.ceilingDb) : 1.0f;

    plan = newPlan;
}

void PlanProcessor::setToneFilters (const ToneFilterSet& sections) noexcept
{
    // Indices below the previous count reuse their filter object; new ones start from a
    // default-constructed filter before design.
    for (std::size_t j = 0; j < sections.size(); ++j)
    {
        if (j >= toneCount)
            toneFilters[j] = BiquadFilter {};
        designToneFilter (toneFilters[j], sections[j], sampleRate);
    }
    toneCount = sections.size();
}

void PlanProcessor::processMonoBuffer (float* samples, int numSamples) noexcept
{
    processChannels (nullptr, samples, nullptr, numSamples);
}

void PlanProcessor::processStereo (PlanProcessor& right, float* leftSamples, float* rightSamples,
                                   int numSamples) noexcept
{
    // Pairing needs both sides to have the same number of EQ stages and to agree on whether the
    // detector runs, because one group layout drives both lanes.
    const bool sameShape = eqStageCount() == right.eqStageCount()
                           && (settings.deEssAmount > 0.0f) == (right.settings.deEssAmount > 0.0f);
    // Pairing a processor with itself, or with a missing buffer, falls back to two mono runs.
    if (sameShape && &right != this && leftSamples != nullptr && rightSamples != nullptr)
    {
        processChannels (&right, leftSamples, rightSamples, numSamples);
        return;
    }
    processMonoBuffer (leftSamples, numSamples);
    right.processMonoBuffer (rightSamples, numSamples);
}

// The detector counts only while de-essing is on, since only then does it run.
bool PlanProcessor::filtersAreSilent() const noexcept
{
    const auto silent = [] (const BiquadFilter& f) {
        const auto state = f.getState();
        return state.z1 == 0.0f && state.z2 == 0.0f;
    };
    return std::all_of (eqFilters.begin(), eqFilters.begin() + static_cast<std::ptrdiff_t> (eqFilterCount), silent)
           && std::all_of (toneFilters.begin(), toneFilters.begin() + static_cast<std::ptrdiff_t> (toneCount), silent)
           && (settings.deEssAmount <= 0.0f || silent (deEsser.getDetector()));
}

void PlanProcessor::processChannels (PlanProcessor* right, float* leftSamples, float* rightSamples,
                                     int numSamples) noexcept
{
    if (leftSamples == nullptr || numSamples <= 0)
        return;

    // Digital silence into filters at rest leaves every stage at exactly zero: nothing to compute.
    if (isSilent (leftSamples, numSamples) && filtersAreSilent()
        && (right == nullptr || (isSilent (rightSamples, numSamples) && right->filtersAreSilent())))
        return;

    const bool deEssOn = settings.deEssAmount > 0.0f;
    const std::size_t filterCount = eqStageCount();
    BiquadFilter* const leftDetector = &deEsser.getDetector();
    BiquadFilter* const rightDetector = right != nullptr ? &right->deEsser.getDetector() : nullptr;

    // Two ping-pong buffers per channel for filter outputs, plus one detector output per channel,
    // each one chunk long.
    alignas (16) float scratch[2][2][kChunk];
    alignas (16) float detected[2][kChunk];

    for (int offset = 0; offset < numSamples; offset += kChunk)
    {
        const int n = std::min (kChunk, numSamples - offset);
        // The first group reads the caller's buffer; a null right source marks the run as mono.
        const float* source[2] = { leftSamples + offset, right != nullptr ? rightSamples + offset : nullptr };
        int ping = 0;
        std::size_t done = 0;

        // Groups run while stages remain, plus one more run with no stages when the detector still
        // has to run. With de-essing on, 6 stages go as 4, then 2 plus the detector; 8 go as 4,
        // then 4 plus the detector; 0 run as the detector alone.
        while (done < filterCount || (deEssOn && done == filterCount))
        {
            const std::size_t count = std::min<std::size_t> (kMaxGroup, filterCount - done);
            const bool withDetector = deEssOn && done + count == filterCount;
            SectionGroup group;
            group.count = static_cast<int> (count);
            group.withDetector = withDetector;
            for (std::size_t k = 0; k < count; ++k)
            {
                group.left[k] = &eqStageFilter (done + k);
                group.right[k] = right != nullptr ? &right->eqStageFilter (done + k) : nullptr;
            }
            if (withDetector)
            {
                group.left[count] = leftDetector;
                group.right[count] = rightDetector;
            }

            // Each group writes to the scratch half its input did not come from; the first group
            // writes half 0 while reading the caller's buffer.
            float* target[2] = { scratch[ping][0], scratch[ping][1] };
            float* hp[2] = { detected[0], detected[1] };
            runGroup (group, source, target, hp, n);

            // A detector-only group writes no output, so its source stays and ping does not flip.
            if (count > 0)
            {
                source[0] = target[0];
                source[1] = right != nullptr ? target[1] : nullptr;
                ping ^= 1;
            }
            done += count;
            if (withDetector)
                break;
        }

        // When no filter stage ran, in and out are the same caller buffer; this works because each
        // 16-sample block is loaded before it is stored. The right side applies its own
        // processor's settings.
        applyMemorylessStages (source[0], detected[0], leftSamples + offset, n);
        if (right != nullptr)
            right->applyMemorylessStages (source[1], detected[1], rightSamples + offset, n);
    }
}

void PlanProcessor::applyMemorylessStages (const float* in, const float* detected, float* out,
                                           int numSamples) const noexcept
{
    using simd::Float4;

    const float ceiling = ceilingGain;
    const bool deEssOn = settings.deEssAmount > 0.0f;
    const bool compressOn = settings.compressionAmount > 0.0f;
    const bool gateOn = settings.gateThresholdDb > -120.0f;
    const float s = settings.saturationAmount;
    const bool saturateOn = s > 0.0f;
    // Saturation blends the dry signal with a driven tanh: s = 0.5 gives drive 2, so 0.5 becomes
    // 0.25 + 0.5·tanh(1) ≈ 0.631.
    const float dryShare = 1.0f - s;
    const float drive = 1.0f + 2.0f * s;

    // Each stage runs over four registers at a time: their dependency chains are independent, so the
    // long polynomial chains of log2, exp2 and tanh overlap instead of waiting on each other.
    constexpr int kWays = 4;
    // The order is fixed: de-ess, compress, gate, saturate, then the ceiling, so the gate sees the
    // compressed level.
    const auto stages = [&] (Float4 (&x)[kWays], const Float4 (&hp)[kWays]) noexcept {
        if (deEssOn)
            for (int j = 0; j < kWays; ++j)
                x[j] = deEsser.applyGainLanes (x[j], hp[j]);
        if (compressOn)
        {
            // Quiet stretches skip the gain law: below the threshold it is the makeup gain alone.
            bool above = false;
            // One decision per 16 samples keeps all four registers on the same path;
            // belowThresholdLanes gives exactly what processLanes gives for lanes at or under the
            // threshold, so the result does not depend on the branch taken.
            for (int j = 0; j < kWays; ++j)
                above = above || compressor.anyAboveThreshold (x[j]);
            if (above)
                for (int j = 0; j < kWays; ++j)
                    x[j] = compressor.processLanes (x[j]);
            else
                for (int j = 0; j < kWays; ++j)
                    x[j] = compressor.belowThresholdLanes (x[j]);
        }
        if (gateOn)
            for (int j = 0; j < kWays; ++j)
                x[j] = gate.processLanes (x[j]);
        if (saturateOn)
            for (int j = 0; j < kWays; ++j)
                x[j] = x[j] * dryShare + clipper.processLanes (x[j] * drive) * s;
        // The ceiling always runs; at 1.0 it clips to full scale and turns any NaN into 0.
        for (int j = 0; j < kWays; ++j)
            x[j] = limitToCeiling (x[j], ceiling);
    };

    alignas (16) float inTail[4 * kWays] = {};
    alignas (16) float hpTail[4 * kWays] = {};
    for (int i = 0; i < numSamples; i += 4 * kWays)
    {
        const int count = std::min (4 * kWays, numSamples - i);
        const float* x = in + i;
        const float* h = detected + i;
        if (count < 4 * kWays)
        {
            // The tail is copied so that the 16-sample loads never read past the caller's buffers.
            std::copy (in + i, in + numSamples, inTail);
            if (deEssOn)
                std::copy (detected + i, detected + numSamples, hpTail);
            x = inTail;
            h = hpTail;
        }
        Float4 v[kWays];
        Float4 hp[kWays] = {};
        for (int j = 0; j < kWays; ++j)
        {
            v[j] = simd::load (x + 4 * j);
            if (deEssOn)
                hp[j] = simd::load (h + 4 * j);
        }
        stages (v, hp);
        if (count == 4 * kWays)
        {
            for (int j = 0; j < kWays; ++j)
                simd::store (out + i + 4 * j, v[j]);
        }
        else
        {
            // Results go back through inTail and only count samples are copied out, so nothing
            // past numSamples is written.
            for (int j = 0; j < kWays; ++j)
                simd::store (inTail + 4 * j, v[j]);
            std::copy (inTail, inTail + count, out + i);
        }
    }
}

} // namespace tessivo
