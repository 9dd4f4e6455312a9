#include "core/PlanProcessor.h"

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
constexpr int kBlock = 512;

PlanAction action (const char* processor, const char* move, float frequency, float gain, float q, float amount)
{
    return tessivo::actionFromWords (processor, move, frequency, gain, q, amount, "benchmark");
}

MixPlan vocalChain()
{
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

/** A voice-like block: a low fundamental, a presence partial and some hiss. */
std::vector<float> inputBlock()
{
    std::vector<float> block (kBlock);
    unsigned noise = 12345u;
    for (int n = 0; n < kBlock; ++n)
    {
        noise = noise * 1664525u + 1013904223u;
        const double hiss = static_cast<double> (noise >> 8) / 16777216.0 - 0.5;
        const double t = n / kRate;
        block[static_cast<std::size_t> (n)] =
            static_cast<float> (0.3 * std::sin (2.0 * 3.141592653589793 * 230.0 * t)
                                + 0.1 * std::sin (2.0 * 3.141592653589793 * 4200.0 * t) + 0.05 * hiss);
    }
    return block;
}

void runChain (benchmark::State& state, const MixPlan& plan)
{
    PlanProcessor processor;
    processor.prepare (kRate, plan);
    const auto input = inputBlock();
    std::vector<float> buffer (input.size());
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        processor.processMonoBuffer (buffer.data(), kBlock);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * kBlock);
}

void BM_ProcessMonoBufferEmptyPlan (benchmark::State& state) { runChain (state, MixPlan {}); }

void BM_ProcessMonoBufferVocalChain (benchmark::State& state) { runChain (state, vocalChain()); }

} // namespace

BENCHMARK (BM_ProcessMonoBufferEmptyPlan);
BENCHMARK (BM_ProcessMonoBufferVocalChain);
