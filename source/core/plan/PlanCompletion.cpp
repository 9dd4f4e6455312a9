/*
 * Finishes a raw mix plan in two steps. For vocal-like roles it adds a cleanup chain of actions,
 * chosen by thresholds on the analysed features. It then scales and filters every action by the
 * module switches and amounts. Each step takes the plan by value and returns it, and
 * finishPlanForTrack moves it from one step to the next. An action's processor field picks the
 * module that governs it; stages without a module setting pass through at full amount.
 */
#include "core/plan/PlanCompletion.h"

#include <algorithm>
#include <utility>

namespace tessivo
{
namespace
{

// An action scaled to this amount or below is dropped, so a module amount of 0 removes every
// action that module governs.
constexpr float kMinimumAmount = 0.001f;

bool hasMove (const MixPlan& plan, PlanMove move)
{
    return std::any_of (plan.actions.begin(), plan.actions.end(),
                        [move] (const PlanAction& action) { return action.move == move; });
}

// Appends at most one action per move. If the plan already has the move, the existing action keeps
// its own values and the new one is skipped.
void appendUnlessPresent (MixPlan& plan, bool condition, PlanMove move, float frequencyHz, float gainDb, float q,
                          float amount, const char* reason)
{
    if (! condition || hasMove (plan, move))
        return;

    plan.actions.push_back (makeAction (move, frequencyHz, gainDb, q, amount, reason));
}

struct ModuleAmount
{
    bool enabled;
    float amount;
};

ModuleAmount moduleFor (PlanStage processor, const ModuleSettings& modules)
{
    switch (processor)
    {
    case PlanStage::Eq: return { modules.eqEnabled, modules.eqAmount };
    case PlanStage::Gate: return { modules.gateEnabled, modules.gateAmount };
    case PlanStage::DeEsser: return { modules.deEsserEnabled, modules.deEsserAmount };
    case PlanStage::Compressor: return { modules.compressorEnabled, modules.compressorAmount };
    case PlanStage::Saturation: return { modules.saturationEnabled, modules.saturationAmount };
    case PlanStage::Stereo:
    case PlanStage::Limiter:
    // Repairs follow the Repair switch and its amount, never the module switches.
    case PlanStage::Repair:
    case PlanStage::Unknown: break;
    }
    // Stages with no module setting count as enabled at amount 1, so applyModuleSettings leaves
    // their amount unchanged.
    return { true, 1.0f };
}

} // namespace

bool operator== (const ModuleSettings& a, const ModuleSettings& b)
{
    return a.eqEnabled == b.eqEnabled && a.gateEnabled == b.gateEnabled &&
           a.deEsserEnabled == b.deEsserEnabled && a.compressorEnabled == b.compressorEnabled &&
           a.saturationEnabled == b.saturationEnabled && a.eqAmount == b.eqAmount &&
           a.gateAmount == b.gateAmount && a.deEsserAmount == b.deEsserAmount &&
           a.compressorAmount == b.compressorAmount && a.saturationAmount == b.saturationAmount;
}

MixPlan completeVocalCleanupChain (MixPlan plan, const AudioFeatures& memory, AnalysisPass pass)
{
    const bool live = pass == AnalysisPass::Live;

    if (plan.diagnosis.empty())
        plan.diagnosis = live ? "Raw vocal cleanup plan." : "Frozen raw vocal analysis plan.";
    // The negated test also catches NaN, which a test of confidence <= 0 would let through.
    if (! (plan.confidence > 0.0f))
        plan.confidence = 0.65f;

    // The live pass reacts at half the issue thresholds; the frozen analysis uses the issue thresholds.
    appendUnlessPresent (plan, memory.lowMidEnergy > (live ? 0.006f : 0.012f), PlanMove::LowMidCut, 230.0f,
                         -1.25f, 1.1f, 0.28f, "Gently reduce low-mid buildup so the vocal sits clearer.");
    appendUnlessPresent (plan, memory.presenceEnergy > (live ? 0.0006f : 0.0012f), PlanMove::PresenceSoften,
                         4200.0f, -1.0f, 1.0f, 0.22f,
                         live ? "Gently soften harsh presence without dulling the whole vocal."
                              : "Gently soften harsh presence without dulling the vocal.");
    appendUnlessPresent (plan, memory.sibilanceEnergy > (live ? 5.0e-7f : 1.0e-6f), PlanMove::DeEss,
                         7800.0f, 0.0f, 0.0f, 0.3f,
                         "Lightly control S and T sounds around the sibilance range.");
    appendUnlessPresent (plan, memory.silenceRatio > (live ? 0.08f : 0.2f), PlanMove::CleanupGate, 0.0f,
                         -50.0f, 0.0f, 0.18f,
                         "Lightly reduce background noise during gaps between vocal phrases.");
    // The live pass always adds compression; the frozen pass adds it only above a 10 dB crest
    // factor. A crest factor above 14 dB raises the amount from 0.24 to 0.38.
    appendUnlessPresent (plan, live || memory.crestFactorDb > 10.0f, PlanMove::GentleCompression, 0.0f,
                         -16.0f, 1.8f, memory.crestFactorDb > 14.0f ? 0.38f : 0.24f,
                         "Gently even out vocal dynamics without flattening the performance.");
    appendUnlessPresent (plan, live, PlanMove::SubtleSaturation, 0.0f, 0.0f, 0.0f, 0.08f,
                         "Add very subtle density so the vocal feels more present.");
    return plan;
}

MixPlan applyModuleSettings (MixPlan plan, const ModuleSettings& modules)
{
    std::size_t kept = 0;
    for (auto& action : plan.actions)
    {
        const auto module = moduleFor (action.processor, modules);
        // Scaling happens before the check. An action at 0.3 under a module amount of 0.002
        // becomes 0.0006 and is dropped.
        action.amount *= module.amount;
        if (module.enabled && action.amount > kMinimumAmount)
        {
            // Compacts kept actions to the front in place, preserving their order. The address
            // check skips the copy while nothing has been dropped yet.
            if (&plan.actions[kept] != &action)
                plan.actions[kept] = action;
            ++kept;
        }
    }
    // Drops the tail left over after compaction.
    plan.actions.truncate (kept);
    return plan;
}

MixPlan finishPlanForTrack (MixPlan plan, const AudioFeatures& memory, TrackRole role, AnalysisPass pass,
                            const ModuleSettings& modules)
{
    if (isVocalLike (role))
        plan = completeVocalCleanupChain (std::move (plan), memory, pass);
    return applyModuleSettings (std::move (plan), modules);
}

} // namespace tessivo
