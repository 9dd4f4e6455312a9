/*
 * Tests PlanFactory, which turns a list of mix issues or a set of audio features into a MixPlan.
 * createPlanForIssues maps each issue kind to one fixed action whose amount comes from the issue's
 * severity, keeps the input order, ignores the track role, and sets a diagnosis and confidence
 * that depend only on whether the list is empty. createDeterministicPlan starts from AudioFeatures
 * and gives plans whose actions follow the detected issues and differ between Auto and Master. The
 * helpers issue and action build inputs and expected actions, two parameterized suites cover each
 * issue kind and a range of severities, and PlanValidator checks that the produced plans are
 * accepted.
 */
#include "core/plan/PlanFactory.h"

#include "core/plan/PlanValidator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

// Only type and severity are set, and every other MixIssue field keeps its default value, so each
// test states just the two inputs the factory's amount and action depend on.
MixIssue issue (IssueType type, float severity)
{
    MixIssue i;
    i.type = type;
    i.severity = severity;
    return i;
}

// Thin wrapper over actionFromWords, so expected actions read in a fixed order: processor, move,
// frequency, gain, q, amount, reason.
PlanAction action (const char* processor, const char* move, float frequencyHz, float gainDb, float q,
                   float amount, const char* reason)
{
    return actionFromWords (processor, move, frequencyHz, gainDb, q, amount, reason);
}

// 0.45f + 0.35f lies exactly halfway between two floats and rounds to the even one, just below 0.8f.
constexpr float kAmountAtSeverityOne = 0x1.999998p-1f;

// The eleven roles that the loops below run through, used to show that role leaves
// createPlanForIssues unchanged and that silence gives an empty plan for each of them.
const std::vector<TrackRole> kAllRoles { TrackRole::Auto,  TrackRole::Vocal,   TrackRole::Drums,
                                         TrackRole::Bass,  TrackRole::Guitar,  TrackRole::Keys,
                                         TrackRole::Synth, TrackRole::Bass808, TrackRole::AdLibs,
                                         TrackRole::FX,    TrackRole::Master };

// An empty issue list is the one case with the no-issues diagnosis and the lower confidence of
// exactly 0.55, and the validator must accept a plan with zero actions.
TEST (PlanFactory, NoIssuesGiveAnEmptyValidPlan)
{
    const auto plan = PlanFactory().createPlanForIssues ({}, TrackRole::Vocal);
    EXPECT_EQ (plan.diagnosis, "No major mix issues detected.");
    EXPECT_EQ (plan.confidence, 0.55f);
    EXPECT_TRUE (plan.actions.empty());
    EXPECT_TRUE (PlanValidator().validate (plan).ok);
}

// One row per issue kind: the gtest name suffix, the input kind, and the complete action expected
// at severity 1.
struct ActionCase
{
    const char* name;
    IssueType type;
    PlanAction expected;
};

// gtest prints parameters through a PrintTo overload, so a failing case is shown by its name
// rather than as a raw byte dump.
void PrintTo (const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanFactoryIssueActions : public ::testing::TestWithParam<ActionCase>
{
};

// Severity 1 fixes the amount at kAmountAtSeverityOne, and the issue's title, detail and frequency
// are set to values no action uses, so a match shows the action depends on the kind alone; for
// LowMidBuildup, for example, the expected frequency is 230, not 12345.
TEST_P (PlanFactoryIssueActions, EachIssueKindHasItsFixedAction)
{
    const auto& c = GetParam();
    MixIssue input = issue (c.type, 1.0f);
    input.title = "ignored";
    input.detail = "ignored";
    input.frequencyHz = 12345.0f;

    const auto plan = PlanFactory().createPlanForIssues ({ input }, TrackRole::Auto);
    EXPECT_EQ (plan.diagnosis, "Tessivo detected mix issues and created a safe starting plan.");
    EXPECT_EQ (plan.confidence, 0.85f);
    ASSERT_EQ (plan.actions.size(), 1u);
    EXPECT_EQ (plan.actions[0], c.expected);
    // Comparing the errors with an empty vector, rather than only checking ok, makes a failure
    // print the validator's messages.
    EXPECT_EQ (PlanValidator().validate (plan).errors, std::vector<std::string> {});
}

// The lambda turns each row's name into the test name suffix, so names must be unique and contain
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
    IssueKinds, PlanFactoryIssueActions,
    ::testing::Values (
        ActionCase { "LowMidBuildup", IssueType::LowMidBuildup,
                     action ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, kAmountAtSeverityOne,
                             "Reduce low-mid buildup for better clarity.") },
        ActionCase { "PresenceHarshness", IssueType::PresenceHarshness,
                     action ("eq", "presence_soften", 4200.0f, -2.0f, 1.2f, kAmountAtSeverityOne,
                             "Soften harsh presence before compression or saturation.") },
        ActionCase { "Sibilance", IssueType::Sibilance,
                     action ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, kAmountAtSeverityOne,
                             "Control sibilance with a focused de-esser.") },
        ActionCase { "LowEndBuildup", IssueType::LowEndBuildup,
                     action ("eq", "low_mid_cut", 120.0f, -2.0f, 1.0f, kAmountAtSeverityOne,
                             "Tighten low-end buildup while preserving weight.") },
        ActionCase { "SpikyTransients", IssueType::SpikyTransients,
                     action ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, kAmountAtSeverityOne,
                             "Control transient spikes without flattening the track.") },
        ActionCase { "MasterHeadroom", IssueType::MasterHeadroom,
                     action ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, kAmountAtSeverityOne,
                             "Set a safer ceiling for final delivery.") },
        ActionCase { "WideLowEnd", IssueType::WideLowEnd,
                     action ("stereo", "narrow_stereo_low_end", 120.0f, 0.0f, 0.0f, kAmountAtSeverityOne,
                             "Keep low-end information centered for mono compatibility.") }),
    [] (const auto& info) { return std::string (info.param.name); });

// Exact float equality is used below, so each expected amount must be the very float the factory
// produces, not a nearby decimal.
struct AmountCase
{
    const char* name;
    float severity;
    float amount;
};

void PrintTo (const AmountCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanFactorySeverityAmounts : public ::testing::TestWithParam<AmountCase>
{
};

TEST_P (PlanFactorySeverityAmounts, AmountIsClampedFusedMultiplyAdd)
{
    const auto& c = GetParam();
    const auto plan = PlanFactory().createPlanForIssues ({ issue (IssueType::SpikyTransients, c.severity) },
                                                         TrackRole::Drums);
    ASSERT_EQ (plan.actions.size(), 1u);
    EXPECT_EQ (plan.actions[0].amount, c.amount);
}

// Rows named after issue kinds use the severities those kinds get in RoleDoesNotChangeThePlan, and
// the Master plan below expects the same 0.755 amount as the 0.9 row.
INSTANTIATE_TEST_SUITE_P (
    Severities, PlanFactorySeverityAmounts,
    ::testing::Values (
        AmountCase { "Zero", 0.0f, 0.35f }, AmountCase { "Half", 0.5f, 0.575f },
        AmountCase { "One", 1.0f, kAmountAtSeverityOne }, AmountCase { "SpikyTransients", 0.75f, 0.6875f },
        AmountCase { "MasterHeadroom", 0.9f, 0.755f }, AmountCase { "MinusOneClampsToZero", -1.0f, 0.0f },
        AmountCase { "TwoClampsToOne", 2.0f, 1.0f },
        // Rounding once differs here from rounding the product and the sum separately (0x1.919a04p-2).
        AmountCase { "SingleRounding", 0.0937535763f, 0x1.919a06p-2f }),
    [] (const auto& info) { return std::string (info.param.name); });

// Both kinds use the move low_mid_cut but with different frequency, gain, q and reason, and the
// two actions are kept separate in input order rather than merged; severity 0 gives the 0.35 floor
// amount.
TEST (PlanFactory, LowMidThenLowEndGiveTwoCutsInListOrder)
{
    const auto plan = PlanFactory().createPlanForIssues (
        { issue (IssueType::LowMidBuildup, 0.5f), issue (IssueType::LowEndBuildup, 0.0f) }, TrackRole::Auto);
    ASSERT_EQ (plan.actions.size(), 2u);
    EXPECT_EQ (plan.actions[0], action ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.575f,
                                        "Reduce low-mid buildup for better clarity."));
    EXPECT_EQ (plan.actions[1], action ("eq", "low_mid_cut", 120.0f, -2.0f, 1.0f, 0.35f,
                                        "Tighten low-end buildup while preserving weight."));
    EXPECT_TRUE (PlanValidator().validate (plan).ok);
}

// A value cast outside the named kinds produces no action but still counts as an issue, so the
// diagnosis and 0.85 confidence are those of a non-empty list even though only the Sibilance
// action appears.
TEST (PlanFactory, UnknownIssueKindAddsNothingButCounts)
{
    const auto plan = PlanFactory().createPlanForIssues (
        { issue (static_cast<IssueType> (42), 1.0f), issue (IssueType::Sibilance, 0.0f) }, TrackRole::Vocal);
    EXPECT_EQ (plan.diagnosis, "Tessivo detected mix issues and created a safe starting plan.");
    EXPECT_EQ (plan.confidence, 0.85f);
    ASSERT_EQ (plan.actions.size(), 1u);
    EXPECT_EQ (moveText (plan.actions[0]), "de_ess");
}

// One issue of each of the seven kinds, with varied severities; the Auto plan is the reference,
// and every role must produce a plan equal to it, with the role's text streamed so a failure names
// the role.
TEST (PlanFactory, RoleDoesNotChangeThePlan)
{
    const IssueList issues {
        issue (IssueType::LowMidBuildup, 0.2f),    issue (IssueType::PresenceHarshness, 0.4f),
        issue (IssueType::Sibilance, 0.6f),        issue (IssueType::LowEndBuildup, 0.8f),
        issue (IssueType::SpikyTransients, 0.75f), issue (IssueType::MasterHeadroom, 0.9f),
        issue (IssueType::WideLowEnd, 1.0f)
    };
    const PlanFactory factory;
    const auto reference = factory.createPlanForIssues (issues, TrackRole::Auto);
    ASSERT_EQ (reference.actions.size(), 7u);
    EXPECT_TRUE (PlanValidator().validate (reference).ok);

    for (const auto role : kAllRoles)
        EXPECT_EQ (factory.createPlanForIssues (issues, role), reference) << trackRoleText (role);
}

// A default-constructed AudioFeatures gives the no-issues diagnosis and no actions for each role
// in kAllRoles.
TEST (PlanFactory, DeterministicPlanOfSilenceIsEmpty)
{
    for (const auto role : kAllRoles)
    {
        const auto plan = PlanFactory().createDeterministicPlan (AudioFeatures {}, role);
        EXPECT_EQ (plan.diagnosis, "No major mix issues detected.") << trackRoleText (role);
        EXPECT_TRUE (plan.actions.empty());
    }
}

// With the same loud features, Auto gets five actions in a fixed order and neither the limiter nor
// the stereo move, while Master gets only limiter_ceiling and narrow_stereo_low_end, so the
// detected issue set depends on role.
TEST (PlanFactory, DeterministicPlanFollowsDetectedIssues)
{
    AudioFeatures loud;
    loud.peakDb = -0.5f;
    loud.crestFactorDb = 20.0f;
    loud.lowEnergy = 0.9f;
    loud.lowMidEnergy = 0.5f;
    loud.presenceEnergy = 0.5f;
    loud.sibilanceEnergy = 0.5f;
    loud.transientEnergy = 0.5f;
    loud.stereoWidth = 0.9f;

    const auto autoPlan = PlanFactory().createDeterministicPlan (loud, TrackRole::Auto);
    std::vector<std::string> moves;
    for (const auto& a : autoPlan.actions)
        moves.emplace_back (std::string (moveText (a)) + "@" + std::to_string (static_cast<int> (a.frequency_hz)));
    EXPECT_EQ (moves, (std::vector<std::string> { "low_mid_cut@230", "presence_soften@4200", "de_ess@7800",
                                                  "low_mid_cut@120", "gentle_compression@0" }));
    EXPECT_EQ (autoPlan.confidence, 0.85f);

    const auto masterPlan = PlanFactory().createDeterministicPlan (loud, TrackRole::Master);
    ASSERT_EQ (masterPlan.actions.size(), 2u);
    EXPECT_EQ (moveText (masterPlan.actions[0]), "limiter_ceiling");
    // 0.755 is the amount the severity table gives for severity 0.9, and both Master actions carry
    // it.
    EXPECT_EQ (masterPlan.actions[0].amount, 0.755f);
    EXPECT_EQ (moveText (masterPlan.actions[1]), "narrow_stereo_low_end");
    EXPECT_EQ (masterPlan.actions[1].amount, 0.755f);
}

} // namespace
} // namespace tessivo
