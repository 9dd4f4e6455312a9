// The Cleanup Amount blend per block, 48 kHz stereo: steady at 60 % (the mix itself) and gliding between
// two amounts (the per-sample glide).

#include "core/dsp/DryWetBlend.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

// Blends a sine dry signal into the work buffers. With gliding, the target amount alternates
// between 0.9 and 0.6 on every block, so each block asks for a different amount than the block
// before.
void runBlend (benchmark::State& state, bool gliding)
{
    const int block = static_cast<int> (state.range (0));
    std::vector<float> dryLeft (static_cast<size_t> (block)), dryRight (dryLeft);
    for (int i = 0; i < block; ++i)
        dryLeft[static_cast<size_t> (i)] = dryRight[static_cast<size_t> (i)] = std::sin (0.01f * i);
    std::vector<float> left (dryLeft), right (dryRight);
    tessivo::DryWetBlend blend;
    blend.prepare (2, block);
    // Starts at 0.6, the amount the steady run always passes, so the steady case never changes
    // target.
    blend.reset (0.6f);
    const float* dry[] = { dryLeft.data(), dryRight.data() };
    float* out[] = { left.data(), right.data() };
    bool high = false;
    for (auto _ : state)
    {
        blend.captureDry (dry, 2, block);
        // high flips before the first process call, so the first gliding block already asks for
        // 0.9.
        if (gliding)
            high = ! high;
        blend.process (out, 2, block, high ? 0.9f : 0.6f);
        benchmark::DoNotOptimize (left.data());
    }
    // Items are sample frames per channel; the two channels are not counted twice.
    state.SetItemsProcessed (state.iterations() * block);
}

void BM_DryWetBlendSteady (benchmark::State& state)
{
    runBlend (state, false);
}
void BM_DryWetBlendGliding (benchmark::State& state)
{
    runBlend (state, true);
}

} // namespace

BENCHMARK (BM_DryWetBlendSteady)->Arg (64)->Arg (512);
BENCHMARK (BM_DryWetBlendGliding)->Arg (64)->Arg (512);
