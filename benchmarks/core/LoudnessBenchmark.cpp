// Loudness metering per block at 48 kHz stereo: the full meter (momentary, short-term, integrated, range
// and true peak), the short-term-only meter, and the level-match stage (the full input meter and its own
// meter measured together, both gains, Compare's cross-fade). Every block runs through the 100 ms steps as
// live audio would.

#include "core/loudness/LevelMatch.h"
#include "core/loudness/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using tessivo::LevelMatchStage;
using tessivo::LoudnessMeter;

constexpr double kRate = 48000.0;
constexpr int kLoop = 48000;

/** One second of a syllabic tone to cycle through. */
std::vector<float> loop()
{
    std::vector<float> out (kLoop);
    for (int i = 0; i < kLoop; ++i)
    {
        const double t = i / kRate;
        out[static_cast<size_t> (i)] =
            static_cast<float> (0.2 * (0.6 + 0.4 * std::sin (6.283185307179586 * 4.0 * t)) *
                                std::sin (6.283185307179586 * 220.0 * t));
    }
    return out;
}

void runMeter (benchmark::State& state, LoudnessMeter::Scope scope)
{
    const int block = static_cast<int> (state.range (0));
    LoudnessMeter meter;
    meter.prepare (kRate, 2, scope);
    const auto samples = loop();
    int position = 0;
    for (auto _ : state)
    {
        const float* channels[] = { samples.data() + position, samples.data() + position };
        meter.process (channels, 2, block);
        position = (position + block) % (kLoop - block);
    }
    benchmark::DoNotOptimize (meter.reading());
    state.SetItemsProcessed (state.iterations() * block);
}

void BM_LoudnessMeterFull (benchmark::State& state)
{
    runMeter (state, LoudnessMeter::Scope::Full);
}
void BM_LoudnessMeterShortTerm (benchmark::State& state)
{
    runMeter (state, LoudnessMeter::Scope::ShortTerm);
}

void BM_LevelMatchStage (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    LoudnessMeter input;
    LevelMatchStage stage;
    input.prepare (kRate, 2);
    stage.prepare (kRate, 2);
    const auto samples = loop();
    std::vector<float> left (static_cast<size_t> (block));
    std::vector<float> right (static_cast<size_t> (block));
    int position = 0;
    for (auto _ : state)
    {
        const float* dry[] = { samples.data() + position, samples.data() + position };
        for (int i = 0; i < block; ++i)
            left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = 0.7f * dry[0][i];
        float* processed[] = { left.data(), right.data() };
        stage.process (processed, dry, 2, block, input, true, false);
        benchmark::DoNotOptimize (left.data());
        position = (position + block) % (kLoop - block);
    }
    state.SetItemsProcessed (state.iterations() * block);
}

} // namespace

BENCHMARK (BM_LoudnessMeterFull)->Arg (64)->Arg (512);
BENCHMARK (BM_LoudnessMeterShortTerm)->Arg (64)->Arg (512);
BENCHMARK (BM_LevelMatchStage)->Arg (64)->Arg (512);
