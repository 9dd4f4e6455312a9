#include "core/engine/TrackProcessor.h"

#include "core/analysis/PitchMemory.h"
#include "core/util/NoDenormals.h"
#include "core/util/SimdMath.h"

#include <algorithm>
#include <array>

namespace tessivo
{
namespace
{

constexpr int kMaxAnalysisChannels = 16;

/** Nothing non-finite leaves the processor, whatever is switched on; finite samples pass bit for bit. */
void silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        for (int i = 0; i < numSamples; ++i)
            samples[i] = simd::finiteOrSilence (samples[i]);
    }
}

} // namespace

void TrackProcessor::prepare (double sampleRate, int maxBlock, int numChannels)
{
    currentSampleRate = sampleRate;
    const int channels = std::max (1, numChannels);
    delay.prepare (sampleRate, channels);
    // Sized up front so process does not allocate for blocks up to the announced size.
    blend.prepare (channels, maxBlock);
    prepareChains (channels);
    inputLoudness.prepare (sampleRate, channels);
    outputLoudness.prepare (sampleRate, channels);
    levelMatch.prepare (sampleRate, channels);
    reset();
}

void TrackProcessor::reset() noexcept
{
    rampsPrimed = false;
}

void TrackProcessor::prepareChains (int numChannels)
{
    chains.resize (static_cast<std::size_t> (std::max (1, numChannels)));
    for (auto& chain : chains)
        chain.prepare (currentSampleRate, engine.state().chainPlan);
    installedChainVersion = engine.state().chainVersion;
}

void TrackProcessor::process (float* const* channels, int numChannels, int numSamples,
                              const ProcessorSettings& settings) noexcept
{
    const ScopedNoDenormals noDenormals;

    takeRequests();

    const bool justEnabled = settings.applyPlan && ! previousApplyPlan;
    previousApplyPlan = settings.applyPlan;

    if (! rampsPrimed)
    {
        inputGain.reset (settings.inputGainDb);
        outputGain.reset (settings.outputGainDb);
        blend.reset (settings.cleanupAmount);
        rampsPrimed = true;
    }

    inputGain.setTargetDb (settings.inputGainDb);
    inputGain.process (channels, numChannels, numSamples);
    waveform.push (channels, numChannels, numSamples);
    blend.captureDry (channels, numChannels, numSamples);

    if (settings.applyPlan)
    {
        if (justEnabled)
            engine.restart (generation.fetch_add (1) + 1);
        runChains (channels, numChannels, numSamples);
        delay.process (channels, numChannels, numSamples, settings.delay);
    }

    analyseBlock (channels, numChannels, numSamples, settings);

    blend.process (channels, numChannels, numSamples, settings.cleanupAmount);
    matchLevels (channels, numChannels, numSamples, settings);
    outputGain.setTargetDb (settings.outputGainDb);
    outputGain.process (channels, numChannels, numSamples);
    silenceNonFinite (channels, numChannels, numSamples);
    outputLoudness.process (channels, numChannels, numSamples);

    engine.copyStateTo (stateMailbox.writeSlot());
    stateMailbox.publish();
}

void TrackProcessor::matchLevels (float* const* channels, int numChannels, int numSamples,
                                  const ProcessorSettings& settings) noexcept
{
    const int matched = std::min (numChannels, kMaxAnalysisChannels);
    if (numSamples <= 0 || matched <= 0)
        return;
    std::array<const float*, kMaxAnalysisChannels> dry {};
    for (int c = 0; c < matched; ++c)
        dry[static_cast<std::size_t> (c)] = blend.dryChannel (c);
    // The input is measured here from the dry copy, in one pass with the processed signal.
    levelMatch.process (channels, dry.data(), matched, numSamples, inputLoudness, settings.levelMatch,
                        settings.compare);
}

void TrackProcessor::takeRequests() noexcept
{
    const auto requested = resetRequest.load (std::memory_order_acquire);
    if (requested != appliedResetRequest)
    {
        appliedResetRequest = requested;
        engine.reset (requested);
        // As after a restart, the next block with Apply Safe Plan on starts the memory afresh.
        previousApplyPlan = false;
    }

    if (freezeMailbox.pull())
    {
        const auto& frozen = freezeMailbox.readSlot();
        // A reset or restart after the freeze was accepted discarded the memory it describes.
        if (frozen.generation == generation.load (std::memory_order_acquire))
            engine.freeze (frozen);
    }

    // A frozen plan, or none after a reset, runs from this block on.
    syncChains();
}

void TrackProcessor::syncChains() noexcept
{
    const auto& state = engine.state();
    if (state.chainVersion == installedChainVersion)
        return;
    for (auto& chain : chains)
        chain.updatePlan (state.chainPlan);
    installedChainVersion = state.chainVersion;
}

void TrackProcessor::runChains (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Only a caller that never prepared us gets here short of chains; growing them is its cost.
    if (chains.size() < static_cast<std::size_t> (numChannels))
        prepareChains (numChannels);
    // Pairs of channels share SIMD lanes; each keeps its own chain state.
    int c = 0;
    for (; c + 1 < numChannels; c += 2)
        chains[static_cast<std::size_t> (c)].processStereo (chains[static_cast<std::size_t> (c + 1)],
                                                            channels[c], channels[c + 1], numSamples);
    if (c < numChannels)
        chains[static_cast<std::size_t> (c)].processMonoBuffer (channels[c], numSamples);
}

void TrackProcessor::analyseBlock (const float* const* channels, int numChannels, int numSamples,
                                   const ProcessorSettings& settings) noexcept
{
    const int measured = std::min (numChannels, kMaxAnalysisChannels);
    // Features and the pitch estimate in one pass; past kMaxAnalysisChannels the estimate still sees them
    // all.
    auto block = analysisEngine.measureBlock (channels, measured, numSamples, currentSampleRate);
    if (numChannels > kMaxAnalysisChannels)
        block.zeroCrossingHz = estimateZeroCrossingFrequency (channels, numChannels, numSamples, currentSampleRate);
    engine.process (block.features, frequencyToPitchClass (block.zeroCrossingHz), numSamples, currentSampleRate,
                    settings.role, settings.modules);

    // A new live plan takes effect from the next block.
    syncChains();
}

} // namespace tessivo
