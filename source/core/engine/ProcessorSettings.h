#pragma once

#include "core/dsp/FeedbackDelay.h"
#include "core/params/ParameterTable.h"
#include "core/plan/PlanCompletion.h"
#include "core/repair/RepairPlan.h"

#include <array>

namespace tessivo
{

/** Raw parameter values in table order, as the host holds them. */
using ParameterValues = std::array<float, kParameterCount>;

/** Everything one block needs from the parameters, read once at its start. */
struct ProcessorSettings
{
    TrackRole role = TrackRole::Auto;
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    bool applyPlan = defaultSwitch (Param::ApplyPlan);
    /** Cleanup Amount as a factor 0..1. */
    float cleanupAmount = defaultFactor (Param::CleanupAmount);
    ModuleSettings modules;
    DelaySettings delay;
    /** The processed signal follows the input's loudness. */
    bool levelMatch = defaultSwitch (Param::LevelMatch);
    /** The dry input is heard at the processed signal's loudness. */
    bool compare = defaultSwitch (Param::Compare);
    /** Issues and plan come from what the track sounds like, judged against the role's norm. */
    bool spectralListening = defaultSwitch (Param::SpectralListening);
    RepairSettings repair;
    /** The EQ stage also matches the track's tone to a reference, another instance or the role's norm. */
    bool toneMatch = defaultSwitch (Param::ToneMatch);
    /** Tone Match Amount as a factor 0..1. */
    float toneMatchAmount = defaultFactor (Param::ToneMatchAmount);
};

/** The table's defaults, in table order. */
ParameterValues defaultParameterValues() noexcept;

/** Turns raw values into settings: a non-finite value counts as its default, every value is held to its
    range, a switch is on above 0.5 and a percent becomes a factor. */
ProcessorSettings settingsFromValues (const ParameterValues& values) noexcept;

} // namespace tessivo
