/*
 * Tests of the spectral planner check two paths: createSpectralPlan turns detections into a
 * MixPlan, and issuesFromDetections turns the same detections into issue records. Every plan it
 * produces is run back through PlanValidator, so planner output must stay inside the validator's
 * ranges. One parameterised suite maps each SpectralKind to its PlanMove, placement and issue
 * title; another pins resonance cut depth and Q to the measured peak. qForBandwidth is checked
 * against the octave-to-Q relation.
 */
#include "core/plan/PlanValidator.h"
#include "core/plan/SpectralPlan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessivo
{
namespace
{

struct HeardCase
{
    const char* name;
    SpectralDetection detection;
    PlanMove move;
    const char* title;
};

class SpectralPlanMoves : public ::testing::TestWithParam<HeardCase>
{
};

// Each detection becomes one valid move of its kind, placed where it was heard, as deep as the excess
// allows and never outside the validator's safe range.
TEST_P (SpectralPlanMoves, PlacesOneValidMoveWhereItWasHeard)
{
    SpectralDetections heard;
    heard.push_back (GetParam().detection);
    const auto plan = createSpectralPlan (heard);
    // One detection must give exactly one action; the index below relies on this.
    ASSERT_EQ (plan.actions.size(), 1u);
    const auto& action = plan.actions[0];
    EXPECT_EQ (action.move, GetParam().move);
    EXPECT_TRUE (PlanValidator().validate (plan).ok);

    const auto& d = GetParam().detection;
    // De-ess sits at the detected frequency with a positive amount, and its gain is not checked.
    if (action.move == PlanMove::DeEss)
    {
        EXPECT_FLOAT_EQ (action.frequency_hz, d.frequencyHz);
        EXPECT_GT (action.amount, 0.0f);
    }
    else if (action.move == PlanMove::LowCut)
    {
        // A low shelf may sit anywhere from the detected frequency up to one octave above it.
        EXPECT_GE (action.frequency_hz, d.frequencyHz) << "the shelf covers the lift";
        EXPECT_LE (action.frequency_hz, d.frequencyHz * 2.0f);
    }
    else
    {
        EXPECT_FLOAT_EQ (action.frequency_hz, d.frequencyHz);
        // The remaining moves cut by the excess clamped to 1 to 5 dB; for example, a 9 dB excess
        // gives -5 dB.
        EXPECT_FLOAT_EQ (action.gain_db, -std::clamp (d.excessDb, 1.0f, 5.0f));
    }

    // Each detection yields one issue at the same frequency, with severity in (0, 1].
    const auto issues = issuesFromDetections (heard);
    ASSERT_EQ (issues.size(), 1u);
    EXPECT_EQ (issues[0].title, GetParam().title);
    EXPECT_FLOAT_EQ (issues[0].frequencyHz, d.frequencyHz);
    EXPECT_GT (issues[0].severity, 0.0f);
    EXPECT_LE (issues[0].severity, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Kinds, SpectralPlanMoves,
    ::testing::Values (
        HeardCase { "Mud", { SpectralKind::Mud, 260.0f, 1.2f, 4.0f, 3.0f }, PlanMove::LowMidCut, "Low-mid buildup" },
        HeardCase { "DeepMudCapped", { SpectralKind::Mud, 180.0f, 2.0f, 9.0f, 6.0f }, PlanMove::LowMidCut,
                    "Low-mid buildup" },
        HeardCase { "Harshness", { SpectralKind::Harshness, 3100.0f, 0.8f, 0.4f, 3.0f }, PlanMove::PresenceSoften,
                    "Presence harshness" },
        HeardCase { "Resonance", { SpectralKind::Resonance, 740.0f, 0.2f, 6.0f, 5.0f }, PlanMove::ResonanceCut,
                    "Resonance" },
        HeardCase { "Boom", { SpectralKind::Boom, 70.0f, 1.0f, 5.0f, 3.0f }, PlanMove::LowCut, "Low-end buildup" },
        HeardCase { "Sibilance", { SpectralKind::Sibilance, 6800.0f, 1.0f, 4.0f, 3.0f }, PlanMove::DeEss,
                    "Sibilance" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SpectralPlan, NothingHeardIsAValidPlanWithoutActions)
{
    const auto plan = createSpectralPlan ({});
    EXPECT_TRUE (plan.actions.empty());
    EXPECT_TRUE (PlanValidator().validate (plan).ok);
    EXPECT_TRUE (issuesFromDetections ({}).empty());
}

// The peaking filter's own bandwidth definition: Q 1.41 spans one octave, Q 0.67 two.
TEST (SpectralPlan, QFollowsTheMeasuredWidth)
{
    // The expected values match Q = sqrt(2^N) / (2^N - 1) for N octaves: one octave gives 1.414
    // and two give 0.667. Narrower widths raise Q, but 0.01 octave must still stay at or below the
    // validator's limit of 10.
    EXPECT_NEAR (qForBandwidth (1.0f), 1.414f, 0.01f);
    EXPECT_NEAR (qForBandwidth (2.0f), 0.667f, 0.01f);
    EXPECT_GT (qForBandwidth (0.3f), qForBandwidth (1.0f));
    EXPECT_LE (qForBandwidth (0.01f), 10.0f);
}

} // namespace
} // namespace tessivo

namespace tessivo
{
namespace
{

// q and excessDb describe the measured peak; cutDb and cutQ are the expected action gain and Q.
struct ResonanceCutCase
{
    const char* name;
    float q;
    float excessDb;
    float cutDb;
    float cutQ;
};

class SpectralPlanResonanceCut : public ::testing::TestWithParam<ResonanceCutCase>
{
};

// A resonance is cut at its centre with the Q measured from its width; a narrow one as deep as its excess up
// to 12 dB, one too broad for that no deeper than the broad limit.
TEST_P (SpectralPlanResonanceCut, TakesItsQAndItsDepthFromTheMeasuredPeak)
{
    const auto& c = GetParam();
    SpectralDetection d;
    d.kind = SpectralKind::Resonance;
    d.frequencyHz = 1870.0f;
    d.widthOctaves = 0.2f;
    d.excessDb = c.excessDb;
    d.q = c.q;
    SpectralDetections heard;
    heard.push_back (d);
    const auto plan = createSpectralPlan (heard);
    ASSERT_EQ (plan.actions.size(), 1u);
    EXPECT_TRUE (PlanValidator().validate (plan).ok);
    EXPECT_FLOAT_EQ (plan.actions[0].frequency_hz, 1870.0f);
    EXPECT_FLOAT_EQ (plan.actions[0].gain_db, c.cutDb);
    EXPECT_FLOAT_EQ (plan.actions[0].q, c.cutQ);
    const auto issues = issuesFromDetections (heard);
    ASSERT_EQ (issues.size(), 1u);
    // The issue keeps the raw measured Q, for example 14 even when the cut uses 10.
    EXPECT_FLOAT_EQ (issues[0].q, c.q);
    EXPECT_FLOAT_EQ (issues[0].excessDb, c.excessDb);
}

// Q 8 with a 10.5 dB excess cuts -10.5 dB, and a 15 dB excess stops at -12 dB. A Q of 14 is
// clamped to 10 while the depth still follows its 9 dB excess. Q 3 is broad, which limits a 9 dB
// excess to -5 dB.
INSTANTIATE_TEST_SUITE_P (Peaks, SpectralPlanResonanceCut,
                          ::testing::Values (ResonanceCutCase { "Narrow", 8.0f, 10.5f, -10.5f, 8.0f },
                                             ResonanceCutCase { "NarrowPastTheLimit", 6.0f, 15.0f, -12.0f, 6.0f },
                                             ResonanceCutCase { "TooNarrowForTheFilter", 14.0f, 9.0f, -9.0f, 10.0f },
                                             ResonanceCutCase { "Broad", 3.0f, 9.0f, -5.0f, 3.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo
