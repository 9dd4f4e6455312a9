/*
 * Joins what the repair ear heard to the engine's outputs. withRepairIssues puts the found faults,
 * strongest first, ahead of the issues already listed. withRepairMoves appends one plan move for
 * each fault it can repair, scaled by the settings' amount. Both read the same hearing, so they
 * agree on what was found.
 */
#include "core/repair/RepairPlan.h"

#include "core/repair/NoiseReducer.h"

#include <algorithm>

namespace tessivo
{
namespace
{

// Amounts at or below this count as off, so no move is planned.
constexpr float kMinimumAmount = 0.001f;
// Over the thump of a pop (50-150 Hz) and under the voice's body.
constexpr float kPlosiveCutHz = 180.0f;

} // namespace

bool operator== (const RepairSettings& a, const RepairSettings& b) noexcept
{
    return a.listening == b.listening && a.enabled == b.enabled && a.amount == b.amount;
}

// The depth the plan names is the reducer's own gain floor, so the plan and the processing cannot
// disagree.
float noiseReductionDepthDb() noexcept
{
    return static_cast<float> (NoiseReducer::kGainFloorDb);
}

IssueList withRepairIssues (const IssueList& issues, const RepairHearing& hearing) noexcept
{
    const auto findings = repairFindings (hearing);
    // With nothing found, the issues pass through untouched.
    if (findings.empty())
        return issues;
    IssueList merged;
    for (const auto& finding : findings)
    {
        const auto& info = repairKindInfo (finding.kind);
        // Only hum and a band limit carry a frequency; every other issue gets zero.
        float frequency = 0.0f;
        if (finding.kind == RepairKind::Hum)
            frequency = hearing.hum.frequencyHz;
        else if (finding.kind == RepairKind::BandLimited)
            frequency = hearing.bandLimit.cutoffHz;
        merged.push_back ({ info.issue, info.title, info.detail, frequency, finding.severity });
    }
    for (const auto& issue : issues)
        merged.push_back (issue);
    return merged;
}

// Moves are appended after the plan's own actions in a fixed order. An inverted channel or a band
// limit is reported but gets no move.
MixPlan withRepairMoves (MixPlan plan, const RepairHearing& hearing, const RepairSettings& settings) noexcept
{
    // An amount out of range is held to 0..1 before the test, so 1.5 plans at 1 and -1 plans
    // nothing.
    const float amount = std::clamp (settings.amount, 0.0f, 1.0f);
    if (! settings.enabled || ! hearing.listening || amount <= kMinimumAmount)
        return plan;
    if (hearing.hum.found)
        plan.actions.push_back (makeAction (PlanMove::HumRemoval, hearing.hum.frequencyHz, 0.0f, 0.0f, amount,
                                            "Subtract the tracked mains hum and its harmonics; the music at "
                                            "those frequencies stays."));
    if (hearing.dc.found)
        plan.actions.push_back (makeAction (PlanMove::DcRemoval, 0.0f, 0.0f, 0.0f, amount,
                                            "Subtract the measured DC offset, followed slowly; no high-pass "
                                            "turns the low end's phase."));
    if (hearing.noise.found)
        plan.actions.push_back (makeAction (PlanMove::NoiseReduction, 0.0f, noiseReductionDepthDb(), 0.0f,
                                            amount,
                                            "Reduce the steady background noise learnt from the quiet "
                                            "passages, gently, by up to the depth named."));
    if (hearing.clicks.found)
        plan.actions.push_back (makeAction (PlanMove::ClickRepair, 0.0f, 0.0f, 0.0f, amount,
                                            "Interpolate each click from the audio around it; the samples "
                                            "between clicks are not touched."));
    if (hearing.clipping.found)
        plan.actions.push_back (makeAction (PlanMove::Declip, 0.0f, 0.0f, 0.0f, amount,
                                            "Rebuild each clipped run above the ceiling from the waveform "
                                            "around it."));
    // The pop cut's figure is the fixed 180 Hz corner, not anything measured from the pops.
    if (hearing.plosives.found)
        plan.actions.push_back (makeAction (PlanMove::PlosiveCut, kPlosiveCutHz, 0.0f, 0.0f, amount,
                                            "Open a low cut only for the length of each pop; the rest of "
                                            "the phrase keeps its low end."));
    return plan;
}

} // namespace tessivo
