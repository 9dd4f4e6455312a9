// Cost per sample of the feedback delay on a stereo block, settings read from the parameter tree.

#include "../../tests/plugin/ProcessorTestAccess.h"

#include <benchmark/benchmark.h>

namespace
{

void processDelayStereo48k (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    tessivo::TessivoAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    auto* enabled = processor.getParameters().getParameter ("delayEnabled");
    enabled->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.25f * std::sin (0.01f * static_cast<float> (i + c)));

    for (auto _ : state)
    {
        tessivo::TessivoAudioProcessorTestAccess::processDelay (processor, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Items are sample frames per channel, so the rate reads as per-sample cost across both channels.
    state.SetItemsProcessed (state.iterations() * blockSize * 2);
}

BENCHMARK (processDelayStereo48k)->Arg (64)->Arg (512);

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
