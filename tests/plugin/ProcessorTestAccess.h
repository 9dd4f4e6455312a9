#pragma once

#include "core/engine/TrackEngine.h"
#include "core/analysis/TrackMemory.h"
#include "core/engine/TrackProcessor.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

struct TrackEngineTestAccess
{
    static TrackState& state (TrackEngine& engine) { return engine.s; }
};

/** Reaches the track processor's audio-side state, for tests that play the audio thread themselves. */
struct TrackProcessorTestAccess
{
    static TrackProcessor& track (TessivoAudioProcessor& p);
    static const TrackProcessor& track (const TessivoAudioProcessor& p);

    static TrackSnapshot memory (const TessivoAudioProcessor& p) { return track (p).engine.state().memory; }

    static void setMemory (TessivoAudioProcessor& p, const TrackSnapshot& memory)
    {
        TrackEngineTestAccess::state (track (p).engine).memory = memory;
    }

    /** Whether the live pass is frozen once the audio thread has taken what the message thread asked. */
    static bool isFrozen (TessivoAudioProcessor& p)
    {
        track (p).takeRequests();
        return track (p).engine.state().frozen;
    }

    static std::array<int, 12> pitchClassCounts (const TessivoAudioProcessor& p)
    {
        return track (p).engine.state().pitchCounts;
    }

    /** The plan the first channel's chain runs in the next block. */
    static MixPlan runningPlan (TessivoAudioProcessor& p)
    {
        auto& t = track (p);
        t.takeRequests();
        return t.chains.empty() ? MixPlan {} : t.chains.front().getPlan();
    }
};

struct TessivoAudioProcessorTestAccess
{
    static TrackProcessor& track (TessivoAudioProcessor& p) { return p.track; }
    static const TrackProcessor& track (const TessivoAudioProcessor& p) { return p.track; }
};

inline TrackProcessor& TrackProcessorTestAccess::track (TessivoAudioProcessor& p)
{
    return TessivoAudioProcessorTestAccess::track (p);
}
inline const TrackProcessor& TrackProcessorTestAccess::track (const TessivoAudioProcessor& p)
{
    return TessivoAudioProcessorTestAccess::track (p);
}

} // namespace tessivo
