#pragma once

#include "core/dsp/DspPrimitives.h"
#include "core/plan/PlanModel.h"
#include "core/tone/ToneFilters.h"

#include <array>
#include <cstddef>

namespace tessivo
{

/** What a plan processor derived from its plan. */
struct ProcessingChainSettings
{
    /** Per EQ action in plan order: frequency in Hz, planned gain in dB, Q after the 0.1 floor. */
    FixedList<std::array<float, 3>, kMaxPlanActions> eqBands;
    float deEssFrequencyHz = 0.0f;
    float deEssAmount = 0.0f;
    float compressionAmount = 0.0f;
    float gateThresholdDb = -120.0f;
    float saturationAmount = 0.0f;
    float ceilingDb = 0.0f;
};

/** Runs a plan as a fixed-order mono chain: EQ, de-esser, compressor, gate, saturation, ceiling. */
class PlanProcessor
{
public:
    /** Rebuilds the chain from the plan at the sample rate, clearing all filter state. */
    void prepare (double newSampleRate, const MixPlan& newPlan);

    /** Switches to another plan at the prepared rate, keeping the filter state so the audio runs on.
        Allocates nothing: safe on the audio thread. */
    void updatePlan (const MixPlan& newPlan);

    /** Runs these Tone Match sections after the plan's EQ cuts, each slot keeping its filter's state (a slot
        coming back starts from silence). Zero sections leave the chain as it was. Allocates nothing. */
    void setToneFilters (const ToneFilterSet& sections) noexcept;
    std::size_t toneFilterCount() const noexcept { return toneCount; }

    /** Processes the samples in place; allocates nothing. */
    void processMonoBuffer (float* samples, int numSamples) noexcept;

    /** Runs this chain over the left samples and `right`'s chain over the right samples, in place, with
        the two channels' filters side by side in SIMD lanes; each processor keeps its own state and
        settings, and the result equals two processMonoBuffer calls. Chains of different shape (EQ band
        count, de-esser on or off) run one after the other. Allocates nothing. */
    void processStereo (PlanProcessor& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;

    /** What the plan in force was translated into. */
    const ProcessingChainSettings& getSettings() const noexcept { return settings; }

    /** The plan in force (an empty plan before the first prepare). */
    const MixPlan& getPlan() const noexcept { return plan; }

private:
    void install (const MixPlan& newPlan, bool keepState);
    void processChannels (PlanProcessor* right, float* leftSamples, float* rightSamples, int numSamples) noexcept;
    bool filtersAreSilent() const noexcept;
    /** The EQ stage's filters in order: the plan's cuts, then the Tone Match sections. */
    std::size_t eqStageCount() const noexcept { return eqFilterCount + toneCount; }
    BiquadFilter& eqStageFilter (std::size_t index) noexcept
    {
        return index < eqFilterCount ? eqFilters[index] : toneFilters[index - eqFilterCount];
    }
    void applyMemorylessStages (const float* in, const float* detected, float* out, int numSamples) const noexcept;

    ProcessingChainSettings settings;
    float ceilingGain = 1.0f;
    std::array<BiquadFilter, kMaxPlanActions> eqFilters {};
    std::size_t eqFilterCount = 0;
    std::array<BiquadFilter, kMaxToneFilters> toneFilters {};
    std::size_t toneCount = 0;
    SimpleDeEsser deEsser;
    SimpleCompressor compressor;
    NoiseGate gate;
    SoftClipper clipper;
    double sampleRate = 44100.0;
    MixPlan plan;
};

} // namespace tessivo
