#pragma once

#include "core/TrackMemory.h"
#include "plugin/PluginProcessor.h"

namespace tessivo
{

/** Reaches the processor's analysis state and the two halves of its live pass, for tests only. */
struct TessivoAudioProcessorTestAccess
{
    using LivePassResult = TessivoAudioProcessor::LivePassResult;

    static bool computeLivePass (TessivoAudioProcessor& p, const juce::AudioBuffer<float>& buffer,
                                 LivePassResult& result)
    {
        return p.computeLivePass (buffer, result);
    }

    static void publishLivePass (TessivoAudioProcessor& p, LivePassResult& result)
    {
        p.publishLivePass (result);
    }

    static TrackSnapshot memory (const TessivoAudioProcessor& p)
    {
        const juce::ScopedLock lock (p.stateLock);
        return { p.trackMaxFeatures, p.analyzedBlockCount, p.analyzedSeconds };
    }

    static void setMemory (TessivoAudioProcessor& p, const TrackSnapshot& memory)
    {
        const juce::ScopedLock lock (p.stateLock);
        p.trackMaxFeatures = memory.maxFeatures;
        p.analyzedBlockCount = memory.blockCount;
        p.analyzedSeconds = memory.seconds;
    }

    static bool isFrozen (const TessivoAudioProcessor& p)
    {
        const juce::ScopedLock lock (p.stateLock);
        return p.trackAnalysisFrozen;
    }

    static std::array<int, 12> pitchClassCounts (const TessivoAudioProcessor& p)
    {
        const juce::ScopedLock lock (p.stateLock);
        return p.pitchClassCounts;
    }

    static void processDelay (TessivoAudioProcessor& p, juce::AudioBuffer<float>& buffer) { p.processDelay (buffer); }

    /** The plan the first channel's chain is running. */
    static MixPlan runningPlan (const TessivoAudioProcessor& p)
    {
        const juce::ScopedLock lock (p.stateLock);
        return p.planProcessors.empty() ? MixPlan {} : p.planProcessors.front().getPlan();
    }
};

} // namespace tessivo
