/*
 * Turns spectral detections into issues for display or into a plan with one move per detection,
 * both in detection order. Cuts are sized from the measured excess to stay inside PlanValidator's
 * depth limits, and a detection's width or measured Q sets the filter Q. Each kind maps to an
 * issue type, text and move through a switch; sibilance becomes a de-esser move rather than an EQ
 * cut.
 */
#include "core/plan/SpectralPlan.h"

#include "core/plan/PlanValidator.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

/** The validator's safe cut range: a measured excess is taken away up to 5 dB, or up to 12 dB by a narrow
    cut, and never less than 1 dB. */
float cutForExcess (float excessDb, float q) noexcept
{
    const float deepest = q >= PlanValidator::narrowCutQ ? PlanValidator::deepestNarrowCutDb
                                                         : PlanValidator::deepestCutDb;
    // Example: an excess of 7 dB gives -5 dB at Q 2 and -7 dB at Q 6; an excess of 0.4 dB still
    // gives -1 dB.
    return -std::clamp (excessDb, 1.0f, -deepest);
}

float severityForExcess (float excessDb) noexcept
{
    // An excess of 8 dB or more is full severity: 4 dB gives 0.5, and anything below 0.8 dB floors
    // at 0.1.
    return std::clamp (excessDb / 8.0f, 0.1f, 1.0f);
}

struct KindText
{
    IssueType type;
    const char* detail;
};

KindText kindText (SpectralKind kind) noexcept
{
    switch (kind)
    {
    case SpectralKind::Boom:
        return { IssueType::LowEndBuildup, "The lows stand above what this role carries, in every note." };
    case SpectralKind::Mud:
        return { IssueType::LowMidBuildup, "The low mids stand above this role's balance and mask clarity." };
    case SpectralKind::Resonance:
        return { IssueType::Resonance, "A narrow peak rings through every note: a room mode or a boxy sound." };
    case SpectralKind::Harshness:
        return { IssueType::PresenceHarshness, "The presence range stands above this role's balance." };
    case SpectralKind::Sibilance:
    case SpectralKind::Count:
        break;
    }
    // Sibilance and the Count sentinel both take the sibilance text.
    return { IssueType::Sibilance, "S and T sounds stand out in the sibilant moments." };
}

} // namespace

float qForBandwidth (float octaves) noexcept
{
    // Bell Q from bandwidth as sqrt(2^N)/(2^N-1): 1 octave gives about 1.41, 0.15 octave about
    // 9.6, and 3 octaves about 0.40, raised to 0.5; the lower clamp keeps span-1 away from zero.
    const float span = std::exp2 (std::clamp (octaves, 0.15f, 3.0f));
    return std::clamp (std::sqrt (span) / (span - 1.0f), 0.5f, 10.0f);
}

IssueList issuesFromDetections (const SpectralDetections& detections) noexcept
{
    IssueList issues;
    for (const auto& d : detections)
    {
        const auto text = kindText (d.kind);
        // Only a resonance carries its measured Q and excess onward.
        MixIssue issue { text.type, spectralKindTitle (d.kind), text.detail, d.frequencyHz,
                         severityForExcess (d.excessDb) };
        if (d.kind == SpectralKind::Resonance)
        {
            issue.q = d.q;
            issue.excessDb = d.excessDb;
        }
        issues.push_back (issue);
    }
    return issues;
}

MixPlan createSpectralPlan (const SpectralDetections& detections) noexcept
{
    MixPlan plan;
    // Confidence is 0.6 for an empty plan and 0.85 once there is anything to fix.
    plan.confidence = detections.empty() ? 0.6f : 0.85f;
    plan.diagnosis = detections.empty() ? "Spectral Listening heard nothing out of the ordinary for this role."
                                        : "Spectral Listening heard these problems and placed a move on each.";
    for (const auto& d : detections)
    {
        // A resonance's Q was measured from its width; the broad kinds' bells take it from their bandwidth.
        const float q = d.kind == SpectralKind::Resonance ? std::clamp (d.q, 2.0f, 10.0f)
                                                          : qForBandwidth (d.widthOctaves);
        // Computed for every kind, though the de-ess move does not use it.
        const float cut = cutForExcess (d.excessDb, q);
        switch (d.kind)
        {
        // Example: 80 Hz with a 1-octave width puts the corner at about 113 Hz; widths under half
        // an octave count as half, a factor of about 1.19.
        case SpectralKind::Boom:
            // The shelf's corner sits at the lift's upper edge, so the whole lift is under it.
            plan.actions.push_back (makeAction (PlanMove::LowCut,
                                                d.frequencyHz * std::exp2 (0.5f * std::max (d.widthOctaves, 0.5f)),
                                                cut, 0.71f, 1.0f, "Take the boom out below where it sits."));
            break;
        case SpectralKind::Mud:
            plan.actions.push_back (makeAction (PlanMove::LowMidCut, d.frequencyHz, cut, q, 1.0f,
                                                "Cut the low-mid buildup where it was heard."));
            break;
        case SpectralKind::Resonance:
            plan.actions.push_back (makeAction (PlanMove::ResonanceCut, d.frequencyHz, cut, q,
                                                1.0f, "Notch the resonance that rings through every note."));
            break;
        case SpectralKind::Harshness:
            plan.actions.push_back (makeAction (PlanMove::PresenceSoften, d.frequencyHz, cut, q, 1.0f,
                                                "Soften the harsh presence where it was heard."));
            break;
        // The amount grows with the excess from 0.3 up to 1, e.g. 4 dB gives 0.7; Q stays 0 since
        // de_ess reads none.
        case SpectralKind::Sibilance:
            plan.actions.push_back (makeAction (PlanMove::DeEss, d.frequencyHz, 0.0f, 0.0f,
                                                std::clamp (0.3f + d.excessDb / 10.0f, 0.3f, 1.0f),
                                                "De-ess at the band the sibilants were heard in."));
            break;
        case SpectralKind::Count:
            break;
        }
    }
    return plan;
}

} // namespace tessivo
