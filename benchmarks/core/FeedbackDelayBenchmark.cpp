// Cost per sample of the feedback delay on a stereo block at the default settings, delay on.

#include "core/dsp/FeedbackDelay.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{

void processDelayStereo48k (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    tessivo::FeedbackDelay delay;
    delay.prepare (48000.0, 2);
    tessivo::DelaySettings settings;
    settings.enabled = true;

    std::array<std::vector<float>, 2> samples;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            samples[static_cast<std::size_t> (c)].push_back (0.25f * std::sin (0.01f * static_cast<float> (i + c)));
    std::array<float*, 2> channels { samples[0].data(), samples[1].data() };

    for (auto _ : state)
    {
        delay.process (channels.data(), 2, blockSize, settings);
        benchmark::DoNotOptimize (channels[0]);
    }
    // Items are sample frames per channel, so the rate reads as per-sample cost across both channels.
    state.SetItemsProcessed (state.iterations() * blockSize * 2);
}

BENCHMARK (processDelayStereo48k)->Arg (64)->Arg (512);

} // namespace
