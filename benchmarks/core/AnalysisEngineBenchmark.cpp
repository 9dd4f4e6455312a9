/*
 * Times three per-block analysis calls on the same 48 kHz stereo block at sizes 64, 512 and 2048:
 * the engine's analyzeBlock, the free zero-crossing frequency estimate, and measureBlock. Each
 * benchmark builds its block with stereoBlock before the timed loop, so only the call itself is
 * measured. perSample then reports items per second and seconds per sample frame.
 */
#include "core/analysis/AnalysisEngine.h"
#include "core/analysis/PitchMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

/** A stereo block of band-limited-ish material: two sines plus a little noise per channel. */
std::vector<std::vector<float>> stereoBlock (int numSamples)
{
    // Two channels of numSamples each. The fixed seed below makes every call, and so every
    // benchmark, see identical data.
    std::vector<std::vector<float>> channels (2, std::vector<float> (static_cast<size_t> (numSamples)));
    std::uint32_t seed = 12345u;
    for (size_t i = 0; i < channels[0].size(); ++i)
    {
        // Linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 lie in [0, 2); minus one, times 0.05, gives jitter in
        // [-0.05, 0.05).
        const float jitter = 0.05f * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
        const float t = static_cast<float> (i) / 48000.0f;
        // Left peaks stay under 0.45 and right under 0.35. The right channel runs at 330 Hz, half
        // a radian ahead, and subtracts the jitter, so the channels differ.
        channels[0][i] = 0.4f * std::sin (6.2831853f * 220.0f * t) + jitter;
        channels[1][i] = 0.3f * std::sin (6.2831853f * 330.0f * t + 0.5f) - jitter;
    }
    return channels;
}

void perSample (benchmark::State& state, int numSamples)
{
    state.SetItemsProcessed (state.iterations() * numSamples);
    // Inverted rate: seconds per sample, printed with an SI prefix (for example "6n" for 6 ns).
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (numSamples),
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void analyzeBlockStereo48k (benchmark::State& state)
{
    const int numSamples = static_cast<int> (state.range (0));
    const auto channels = stereoBlock (numSamples);
    const float* pointers[] = { channels[0].data(), channels[1].data() };
    // Built once outside the loop; analyzeBlock and measureBlock are both called on this const
    // engine.
    const tessivo::AnalysisEngine engine;

    for (auto _ : state)
    {
        auto features = engine.analyzeBlock (pointers, 2, numSamples, 48000.0);
        benchmark::DoNotOptimize (features);
    }
    perSample (state, numSamples);
}

void zeroCrossingStereo48k (benchmark::State& state)
{
    const int numSamples = static_cast<int> (state.range (0));
    const auto channels = stereoBlock (numSamples);
    const float* pointers[] = { channels[0].data(), channels[1].data() };

    for (auto _ : state)
    {
        auto frequency = tessivo::estimateZeroCrossingFrequency (pointers, 2, numSamples, 48000.0);
        benchmark::DoNotOptimize (frequency);
    }
    perSample (state, numSamples);
}

/** Features and pitch estimate as the live pass needs them. */
void measureBlockStereo48k (benchmark::State& state)
{
    const int numSamples = static_cast<int> (state.range (0));
    const auto channels = stereoBlock (numSamples);
    const float* pointers[] = { channels[0].data(), channels[1].data() };
    const tessivo::AnalysisEngine engine;

    for (auto _ : state)
    {
        auto measurement = engine.measureBlock (pointers, 2, numSamples, 48000.0);
        benchmark::DoNotOptimize (measurement);
    }
    perSample (state, numSamples);
}

// Each Arg becomes state.range(0), the block size in samples per channel.
BENCHMARK (analyzeBlockStereo48k)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (zeroCrossingStereo48k)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK (measureBlockStereo48k)->Arg (64)->Arg (512)->Arg (2048);

} // namespace
