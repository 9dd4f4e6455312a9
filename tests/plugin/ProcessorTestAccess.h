#pragma once

#include "core/engine/TrackEngine.h"
#include "core/analysis/TrackMemory.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

struct TrackEngineTestAccess
{
    static TrackState& state (TrackEngine& engine) { return engine.s; }
};

/** Reaches the processor's audio-side state, for tests that play the audio thread themselves. */
struct TessivoAudioProcessorTestAccess
{
    static TrackSnapshot memory (const TessivoAudioProcessor& p) { return p.engine.state().memory; }

    static void setMemory (TessivoAudioProcessor& p, const TrackSnapshot& memory)
    {
        TrackEngineTestAccess::state (p.engine).memory = memory;
    }

    /** Whether the live pass is frozen once the audio thread has taken what the message thread asked. */
    static bool isFrozen (TessivoAudioProcessor& p)
    {
        p.takeRequests();
        return p.engine.state().frozen;
    }

    static std::array<int, 12> pitchClassCounts (const TessivoAudioProcessor& p)
    {
        return p.engine.state().pitchCounts;
    }

    /** The plan the first channel's chain runs in the next block. */
    static MixPlan runningPlan (TessivoAudioProcessor& p)
    {
        p.takeRequests();
        return p.chains.empty() ? MixPlan {} : p.chains.front().getPlan();
    }
};

} // namespace tessivo
