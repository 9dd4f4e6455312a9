/*
 * Times a PlanProcessor running a fixed seven-action vocal MixPlan, one stage at a time and as a
 * whole chain, on a synthetic voice-like block at 48 kHz for block sizes 64, 512 and 2048.
 * vocalChain builds the plan through actionFromWords, and onlyStage cuts it down to a single
 * action. runMono or runStereo prepares processors with the plan, then each timed iteration copies
 * the fixed input into a work buffer and processes it in place. perSample converts the counts into
 * seconds per channel sample.
 */
#include "core/dsp/PlanProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using tessivo::MixPlan;
using tessivo::PlanAction;
using tessivo::PlanProcessor;

constexpr double kRate = 48000.0;

PlanAction action (const char* processor, const char* move, float frequency, float gain, float q, float amount)
{
    // Lets each action in vocalChain read as one row of words and numbers, all with the same
    // trailing "benchmark" argument.
    return tessivo::actionFromWords (processor, move, frequency, gain, q, amount, "benchmark");
}

MixPlan vocalChain()
{
    // Seven actions in order: two EQ bands, de-esser, compressor, gate, saturation and limiter.
    // The EQ frequencies of 230 Hz and 4200 Hz match the partials voiceLike generates, so those
    // bands have material to act on.
    return { "vocal chain",
             { action ("eq", "low_mid_cut", 230.0f, -1.25f, 1.1f, 0.28f),
               action ("eq", "presence_soften", 4200.0f, -1.0f, 1.0f, 0.22f),
               action ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 0.3f),
               action ("compressor", "gentle_compression", 0.0f, -16.0f, 1.8f, 0.38f),
               action ("gate", "cleanup_gate", 0.0f, -50.0f, 0.0f, 0.18f),
               action ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, 0.08f),
               action ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 1.0f) },
             0.65f };
}

/** A voice-like signal: a low fundamental, a presence partial and some hiss. */
std::vector<float> voiceLike (int count, unsigned seed)
{
    std::vector<float> block (static_cast<std::size_t> (count));
    unsigned noise = seed;
    for (int n = 0; n < count; ++n)
    {
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1); minus 0.5 gives [-0.5, 0.5), scaled below
        // to at most 0.025 of hiss.
        const double hiss = static_cast<double> (noise >> 8) / 16777216.0 - 0.5;
        const double t = n / kRate;
        // Peak magnitude is at most 0.3 + 0.1 + 0.025 = 0.425.
        block[static_cast<std::size_t> (n)] =
            static_cast<float> (0.3 * std::sin (2.0 * 3.141592653589793 * 230.0 * t)
                                + 0.1 * std::sin (2.0 * 3.141592653589793 * 4200.0 * t) + 0.05 * hiss);
    }
    return block;
}

void perSample (benchmark::State& state, int samplesPerIteration)
{
    // Items per iteration are channel samples. With the inverted counter below, 512 samples taking
    // 3 µs per iteration read as about 5.9 ns per sample.
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * samplesPerIteration);
    // Inverted rate: seconds per sample, printed with an SI prefix (for example "6n" for 6 ns).
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (samplesPerIteration),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

/** One channel through the chain, block after block of a continuous signal (range 0: block size). */
void runMono (benchmark::State& state, const MixPlan& plan)
{
    const int block = static_cast<int> (state.range (0));
    PlanProcessor processor;
    processor.prepare (kRate, plan);
    // Made once; the loop below copies it instead of regenerating it.
    const auto input = voiceLike (block, 12345u);
    std::vector<float> buffer (input.size());
    for (auto _ : state)
    {
        // Restores the input every iteration, so the chain never processes its own previous output
        // and each block sees the same level.
        std::copy (input.begin(), input.end(), buffer.begin());
        processor.processMonoBuffer (buffer.data(), block);
        benchmark::DoNotOptimize (buffer.data());
        // Makes the in-place writes count as observable, so the processing cannot be dropped as
        // dead stores.
        benchmark::ClobberMemory();
    }
    perSample (state, block);
}

/** Both channels of a stereo block, as the audio callback runs them; per_sample counts channel samples. */
void runStereo (benchmark::State& state, const MixPlan& plan)
{
    const int block = static_cast<int> (state.range (0));
    // One processor per channel, each prepared with the same plan; left drives the pair through
    // processStereo with right passed as its partner.
    PlanProcessor left;
    PlanProcessor right;
    left.prepare (kRate, plan);
    right.prepare (kRate, plan);
    const auto inputLeft = voiceLike (block, 12345u);
    // A different seed changes only the hiss, so the two channels are close but not identical.
    const auto inputRight = voiceLike (block, 777u);
    std::vector<float> bufferLeft (inputLeft.size());
    std::vector<float> bufferRight (inputRight.size());
    for (auto _ : state)
    {
        std::copy (inputLeft.begin(), inputLeft.end(), bufferLeft.begin());
        std::copy (inputRight.begin(), inputRight.end(), bufferRight.begin());
        left.processStereo (right, bufferLeft.data(), bufferRight.data(), block);
        benchmark::DoNotOptimize (bufferLeft.data());
        benchmark::DoNotOptimize (bufferRight.data());
        benchmark::ClobberMemory();
    }
    // Two channels per iteration: at block 512, per_sample divides the time by 1024.
    perSample (state, 2 * block);
}

/** The chain with one stage at a time: what each stage adds to the ceiling every plan runs. */
MixPlan onlyStage (const char* stage)
{
    // Returns on the first match, so a stage name shared by several actions keeps only the
    // earliest one. For "eq", that is the 230 Hz low-mid cut.
    const auto chain = vocalChain();
    MixPlan plan;
    plan.confidence = 0.5f;
    plan.diagnosis = "ceiling only";
    for (const auto& a : chain.actions)
        if (tessivo::processorText (a) == stage)
        {
            plan.diagnosis = stage;
            plan.actions.push_back (a);
            return plan;
        }
    // When no action's processor text equals stage, the plan has no actions and keeps the
    // diagnosis "ceiling only".
    return plan;
}

// Relies on no action in vocalChain having processor text "none", so this times the processor with
// an empty action list.
void BM_StageCeilingOnly (benchmark::State& state) { runMono (state, onlyStage ("none")); }
void BM_StageEqBand (benchmark::State& state) { runMono (state, onlyStage ("eq")); }
void BM_StageDeEsser (benchmark::State& state) { runMono (state, onlyStage ("de_esser")); }
void BM_StageCompressor (benchmark::State& state) { runMono (state, onlyStage ("compressor")); }
void BM_StageGate (benchmark::State& state) { runMono (state, onlyStage ("gate")); }
void BM_StageSaturation (benchmark::State& state) { runMono (state, onlyStage ("saturation")); }
void BM_StageLimiter (benchmark::State& state) { runMono (state, onlyStage ("limiter")); }
void BM_VocalChainMono (benchmark::State& state) { runMono (state, vocalChain()); }
// Same plan as the mono chain, but with per_sample counting samples from both channels.
void BM_VocalChainStereo (benchmark::State& state) { runStereo (state, vocalChain()); }

} // namespace

// Each Arg becomes state.range(0), the block size runMono and runStereo read.
BENCHMARK (BM_StageCeilingOnly)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageEqBand)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageDeEsser)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageCompressor)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageGate)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageSaturation)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_StageLimiter)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_VocalChainMono)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (BM_VocalChainStereo)->Arg (64)->Arg (512)->Arg (2048);
