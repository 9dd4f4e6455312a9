/*
 * Turns one block's features into a list of mix issues according to the track role. Each rule
 * fires at most once, in a fixed order. A rule's severity grows linearly past its threshold until
 * it reaches 1. The frequency marks where a fix would act, with 0 for rules that point at no band.
 * Auto gets the vocal, bass and drum rules but not the master ones.
 */
#include "core/analysis/IssueDetector.h"

namespace tessivo
{
namespace
{

float clamp01 (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** How far the value lies past its threshold, scaled and clamped to 0..1. */
float severity (float value, float threshold, float scale) noexcept
{
    return clamp01 ((value - threshold) * scale);
}

} // namespace

IssueList IssueDetector::detect (const AudioFeatures& features, TrackRole role) const
{
    IssueList issues;

    const auto add = [&issues] (IssueType type, const char* title, const char* detail, float frequencyHz,
                                float issueSeverity) {
        // q and excessDb keep their default of 0, since none of these rules describes a narrow
        // peak.
        issues.push_back ({ type, title, detail, frequencyHz, issueSeverity });
    };

    const bool vocalLike = isVocalLike (role);
    const bool isAuto = role == TrackRole::Auto;
    const bool isMaster = role == TrackRole::Master;

    // Severity reaches 1 once lowMidEnergy is 0.012 + 1/55, about 0.030.
    if (vocalLike && features.lowMidEnergy > 0.012f)
        add (IssueType::LowMidBuildup, "Low-mid buildup",
             "Vocal clarity is likely masked by energy around 180-300 Hz.", 230.0f,
             severity (features.lowMidEnergy, 0.012f, 55.0f));

    if (vocalLike && features.presenceEnergy > 0.0012f)
        add (IssueType::PresenceHarshness, "Presence harshness",
             "The vocal presence range is sharp enough to become fatiguing.", 4200.0f,
             severity (features.presenceEnergy, 0.0012f, 80.0f));

    // The scale makes severity reach 1 at 5e-6, four millionths past the threshold.
    if (vocalLike && features.sibilanceEnergy > 1.0e-6f)
        add (IssueType::Sibilance, "Sibilance", "S and T sounds need dedicated control instead of broad EQ.",
             7800.0f, severity (features.sibilanceEnergy, 1.0e-6f, 250000.0f));

    if ((role == TrackRole::Bass || role == TrackRole::Bass808 || isAuto) && features.lowEnergy > 0.28f)
        add (IssueType::LowEndBuildup, "Low-end buildup", "Sub and bass energy may crowd the mix headroom.",
             80.0f, severity (features.lowEnergy, 0.28f, 3.0f));

    // Both conditions must hold, and severity is fixed at 0.75 rather than scaled.
    if ((role == TrackRole::Drums || isAuto) && features.transientEnergy > 0.08f
        && features.crestFactorDb > 12.0f)
        add (IssueType::SpikyTransients, "Spiky transients", "Transient peaks are much louder than the body.",
             0.0f, 0.75f);

    if (isMaster && features.peakDb > -1.0f)
        add (IssueType::MasterHeadroom, "Master headroom",
             "Master peak is too close to full scale for safe delivery.", 0.0f, 0.9f);

    // Measured widths never exceed 1, but a hand-made record may; severity must stay within 0..1.
    if (isMaster && features.stereoWidth > 0.85f)
        add (IssueType::WideLowEnd, "Wide low-end risk",
             "Check mono compatibility and keep sub information centered.", 120.0f,
             clamp01 (features.stereoWidth));

    // Holds at most seven issues, within the list's room for twelve.
    return issues;
}

} // namespace tessivo
