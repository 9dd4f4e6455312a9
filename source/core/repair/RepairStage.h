#pragma once

#include "core/plan/PlanModel.h"
#include "core/repair/DcMeter.h"
#include "core/repair/HumCanceller.h"
#include "core/repair/NoiseReducer.h"
#include "core/repair/PlosiveCut.h"
#include "core/repair/RepairEar.h"
#include "core/repair/RepairHearing.h"

namespace tessivo
{

/** The repairs a validated plan asks for, on the input before the mix chain: the DC offset subtracted as
    measured, the hum subtracted as modelled, then the noise reduced; last, on the delayed audio, the clicks
    and clipped runs the ear placed in its track are replaced by their interpolation and the low cut opens
    for each plosive. The ear hears each event as it arrives, so the latency is their lookahead. Its output is the input delayed by
    latency(), whatever runs, so the host's compensation never jumps while Repair is on. */
class RepairStage
{
public:
    /** Allocates; the latency is fixed by the rate. */
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    /** "Reset Analysis": forgets the hum model and the noise floor, keeps the audio in flight. */
    void forget() noexcept;

    static int latencyFor (double sampleRate) noexcept { return NoiseReducer::latencyFor (sampleRate); }
    int latency() const noexcept { return latencySamples; }

    /** Takes up the repair moves of the plan the chain runs; the hum heard gives the harmonics to take. */
    void setPlan (const MixPlan& plan, const HumHeard& hum) noexcept;

    /** Hear Defects without Repair: learns the noise floor and leaves the audio as it is. */
    void listen (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Repairs in place what the ear heard, the ear having heard this block; bypassed (Apply Safe Plan off)
        it still delays, so nothing moves in time. */
    void process (float* const* channels, int numChannels, int numSamples, const RepairEar& ear,
                  bool bypassed) noexcept;

    NoiseFloorReading noiseReading() const noexcept { return reducer.reading(); }

private:
    void removeDc (float* const* channels, int numChannels, int numSamples, const DcMeter& dc,
                   float amount) noexcept;
    void applyEvents (float* const* channels, int numChannels, int numSamples, const RepairTrack& track,
                      bool bypassed) noexcept;

    double rate = 48000.0;
    int latencySamples = 0;
    HumCanceller hum;
    NoiseReducer reducer;
    PlosiveCut plosiveCut;
    float humAmount = 0.0f;
    float clickAmount = 0.0f;
    float clipAmount = 0.0f;
    float plosiveAmount = 0.0f;
    float dcAmount = 0.0f;
    float noiseDepth = 0.0f;
    /** The DC subtracted at the end of the last block, per channel, and how much of it was applied. */
    std::array<float, 2> dcApplied {};
    float dcGlide = 0.0f;
};

} // namespace tessivo
