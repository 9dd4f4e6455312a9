/*
 * Turns detected issues into a starting mix plan. Each mix issue maps to one move with its own
 * frequency, gain and Q, and the issue's severity sets the action's amount. Recording faults add
 * nothing here. createDeterministicPlan runs the issue detector on the features and passes its
 * list straight to createPlanForIssues. The role is passed along, but the mapping does not read
 * it.
 */
#include "core/plan/PlanFactory.h"

#include "core/analysis/IssueDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

float amountFromSeverity (float severity)
{
    // Maps severity linearly to 0.35 plus 0.45 per unit, clamped to 0..1. Severity 0 gives 0.35,
    // severity 1 gives 0.8, and severity 2 would give 1.25, clamped to 1.
    return std::clamp (std::fma (severity, 0.45f, 0.35f), 0.0f, 1.0f);
}

} // namespace

MixPlan PlanFactory::createPlanForIssues (const IssueList& issues, TrackRole) const
{
    MixPlan plan;
    // An empty list still yields a plan, with no actions and the lower confidence of 0.55.
    plan.confidence = issues.empty() ? 0.55f : 0.85f;
    plan.diagnosis = issues.empty() ? "No major mix issues detected."
                                    : "Tessivo detected mix issues and created a safe starting plan.";

    // Actions follow the issue order, and two issues of one kind produce two actions with the same
    // move. LowEndBuildup and LowMidBuildup both produce LowMidCut, at 120 Hz and 230 Hz, which
    // later stops the vocal chain from adding its own low-mid cut.
    for (const auto& issue : issues)
    {
        const float amount = amountFromSeverity (issue.severity);

        switch (issue.type)
        {
        case IssueType::LowMidBuildup:
            plan.actions.push_back (makeAction (PlanMove::LowMidCut, 230.0f, -2.5f, 1.4f, amount,
                                              "Reduce low-mid buildup for better clarity."));
            break;
        case IssueType::PresenceHarshness:
            plan.actions.push_back (makeAction (PlanMove::PresenceSoften, 4200.0f, -2.0f, 1.2f, amount,
                                              "Soften harsh presence before compression or saturation."));
            break;
        case IssueType::Sibilance:
            plan.actions.push_back (makeAction (PlanMove::DeEss, 7800.0f, 0.0f, 0.0f, amount,
                                              "Control sibilance with a focused de-esser."));
            break;
        case IssueType::LowEndBuildup:
            // The issue reports 80 Hz; the cut sits at 120 Hz to keep the weight of the fundamental.
            plan.actions.push_back (makeAction (PlanMove::LowMidCut, 120.0f, -2.0f, 1.0f, amount,
                                              "Tighten low-end buildup while preserving weight."));
            break;
        case IssueType::SpikyTransients:
            plan.actions.push_back (makeAction (PlanMove::GentleCompression, 0.0f, 0.0f, 0.0f, amount,
                                              "Control transient spikes without flattening the track."));
            break;
        case IssueType::MasterHeadroom:
            plan.actions.push_back (makeAction (PlanMove::LimiterCeiling, 0.0f, 0.0f, 0.0f, amount,
                                              "Set a safer ceiling for final delivery."));
            break;
        case IssueType::WideLowEnd:
            plan.actions.push_back (makeAction (PlanMove::NarrowStereoLowEnd, 120.0f, 0.0f, 0.0f, amount,
                                              "Keep low-end information centered for mono compatibility."));
            break;
        case IssueType::Resonance:
            // This is the only move whose frequency comes from the issue itself; a Q of 6 keeps
            // the cut narrow.
            plan.actions.push_back (makeAction (PlanMove::ResonanceCut, issue.frequencyHz, -3.0f, 6.0f, amount,
                                              "Notch the resonance that rings through every note."));
            break;
        // Faults of the recording are planned by the repair stage, not by the mix rules.
        case IssueType::MainsHum:
        case IssueType::DcOffset:
        case IssueType::BackgroundNoise:
        case IssueType::BandLimitedSource:
        case IssueType::InvertedChannel:
        case IssueType::Clicks:
        case IssueType::Clipping:
        case IssueType::PlosivePops:
            break;
        }
    }

    return plan;
}

MixPlan PlanFactory::createDeterministicPlan (const AudioFeatures& features, TrackRole role) const
{
    const IssueDetector detector;
    return createPlanForIssues (detector.detect (features, role), role);
}

} // namespace tessivo
