/*
 * Table-driven GoogleTest suites pin down what PlanValidator reports for a MixPlan: the exact list
 * and order of error messages, and that ok is true exactly when that list is empty. Small builders
 * assemble plans from plain words and numbers, and each ValidateCase pairs one plan with the
 * messages it must produce. The remaining suites call the static predicates directly: the
 * sibilance-boost test, the processor and move vocabulary, move-to-processor pairing, and the
 * cut-depth rule under which narrow peaking cuts may go deeper than broad ones. The expectations
 * put plan-level messages first, then each action's messages grouped in action order, then the
 * action-count message last.
 */
#include "core/plan/PlanValidator.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tessivo
{
namespace
{

// Goes through actionFromWords, so tests can pass any processor and move text, including unknown,
// miscased or padded names. The default reason is non-empty, so only cases that pass an empty
// reason trip the reason check.
PlanAction action (std::string processor, std::string move, float frequencyHz, float gainDb, float q,
                   float amount, std::string reason = "reason")
{
    return actionFromWords (processor, move, frequencyHz, gainDb, q, amount, reason);
}

// Its defaults pass every check: the cases below accept a low_mid_cut gain from -5 to -1 dB
// inclusive at this Q, and -2.5 dB sits inside that range.
PlanAction lowMidCut (float gainDb = -2.5f, float amount = 0.5f)
{
    return action ("eq", "low_mid_cut", 230.0f, gainDb, 1.4f, amount);
}

// The default confidence of 0.5 and the non-empty diagnosis keep the plan-level checks silent, so
// a case's messages come only from its actions unless it overrides these arguments.
MixPlan plan (std::vector<PlanAction> actions, float confidence = 0.5f, std::string diagnosis = "diagnosis")
{
    MixPlan p;
    p.diagnosis = std::move (diagnosis);
    p.confidence = confidence;
    p.actions.assign (actions.begin(), actions.end());
    return p;
}

// errors is the exact expected message list in order; an empty list means the plan must validate
// as ok.
struct ValidateCase
{
    const char* name;
    MixPlan plan;
    std::vector<std::string> errors;
};

// Makes GoogleTest print a failing parameter by its name rather than as a raw byte dump of the
// struct.
void PrintTo (const ValidateCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanValidatorPlans : public ::testing::TestWithParam<ValidateCase>
{
};

TEST_P (PlanValidatorPlans, MessagesInCheckOrder)
{
    const auto& c = GetParam();
    // Comparing whole vectors checks the messages, their order and their count, so a repeated
    // problem must appear once per action and must not be merged.
    const auto result = PlanValidator().validate (c.plan);
    EXPECT_EQ (result.errors, c.errors);
    // ok must agree with the message list: it is true exactly when no message was produced.
    EXPECT_EQ (result.ok, c.errors.empty());
}

// These prefixes end just before the move name, and cases append it, e.g. kRange + "low_mid_cut".
const std::string kRange = "eq cut is outside safe range for move: ";
const std::string kSibilance = "sibilance frequencies must not be boosted to fix sibilance";
const std::string kFinite = "action numbers must be finite for move: ";
const std::string kFrequency = "frequency must be between 20 and 20000 hz for move: ";
const std::string kQ = "q must be between 0.1 and 10 for move: ";
// NaN compares false against every bound, so results depend on how each check is written: a NaN
// gain fails the cut range as well as finiteness in NanGainOnCut, while a NaN amount in NanAmount
// raises only the finiteness message.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

/** The first message, then one per action, then the last. */
std::vector<std::string> countLast (std::string first, size_t actions, const std::string& perAction,
                                    std::string last)
{
    std::vector<std::string> messages { std::move (first) };
    // The count-and-value overload of insert repeats perAction; CountMessageComesLast passes 16
    // repeats because only 16 of its 17 actions are checked.
    messages.insert (messages.end(), actions, perAction);
    messages.push_back (std::move (last));
    return messages;
}

// Read together, the cases show the following rules. Confidence is accepted on [0, 1] inclusive.
// Names must match exactly, so "EQ" or " eq" yields both an unknown-processor and a mismatch
// message. Each action's messages follow a fixed order: processor, move, pairing, reason, amount,
// cut range, sibilance, finiteness, then the frequency or Q range. Frequency and Q ranges apply
// only where the move uses them: de_ess checks frequency but ignores Q, and a frequency of 0 Hz
// passes. A plan may hold at most 16 actions.
INSTANTIATE_TEST_SUITE_P (
    Plans, PlanValidatorPlans,
    ::testing::Values (
        ValidateCase { "DefaultPlan", MixPlan {}, { "diagnosis is required" } },
        ValidateCase { "EmptyPlanWithDiagnosis", plan ({}), {} },
        ValidateCase { "ConfidenceZero", plan ({}, 0.0f), {} },
        ValidateCase { "ConfidenceOne", plan ({}, 1.0f), {} },
        ValidateCase { "ConfidenceBelowZero", plan ({}, -0.01f), { "confidence must be between 0 and 1" } },
        ValidateCase { "ConfidenceAboveOne", plan ({}, 1.01f), { "confidence must be between 0 and 1" } },
        ValidateCase {
            "ConfidenceOfReaderDefault", plan ({}, -1.0f), { "confidence must be between 0 and 1" } },
        ValidateCase { "PlanLevelMessagesInOrder",
                       plan ({}, 2.0f, ""),
                       { "diagnosis is required", "confidence must be between 0 and 1" } },
        ValidateCase { "ValidLowMidCut", plan ({ lowMidCut() }), {} },
        ValidateCase { "EveryMoveOnItsProcessor",
                       plan ({ lowMidCut(), action ("eq", "presence_soften", 4200.0f, -2.0f, 1.2f, 0.5f),
                               action ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 0.8f),
                               action ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, 0.6875f),
                               action ("gate", "cleanup_gate", 0.0f, 0.0f, 0.0f, 0.18f),
                               action ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, 0.2f),
                               action ("stereo", "narrow_stereo_low_end", 120.0f, 0.0f, 0.0f, 0.5f),
                               action ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 0.755f) }),
                       {} },
        ValidateCase { "EqCarryingDeEss",
                       plan ({ action ("eq", "de_ess", 7800.0f, 0.0f, 0.0f, 0.5f) }),
                       { "move does not match processor: de_ess on eq" } },
        ValidateCase { "UpperCaseEq",
                       plan ({ action ("EQ", "low_mid_cut", 230.0f, 6.0f, 1.4f, 0.5f) }),
                       { "unknown processor: EQ", "move does not match processor: low_mid_cut on EQ" } },
        ValidateCase { "ProcessorWithLeadingBlank",
                       plan ({ action (" eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.5f) }),
                       { "unknown processor:  eq", "move does not match processor: low_mid_cut on  eq" } },
        ValidateCase {
            "MoveWithTrailingBlank",
            plan ({ action ("eq", "low_mid_cut ", 230.0f, 6.0f, 1.4f, 0.5f) }),
            { "unknown move: low_mid_cut ", "move does not match processor: low_mid_cut  on eq" } },
        ValidateCase { "UnknownMoveOnStereo",
                       plan ({ action ("stereo", "widen", 0.0f, 0.0f, 0.0f, 0.5f) }),
                       { "unknown move: widen", "move does not match processor: widen on stereo" } },
        ValidateCase { "CutAtLowerBound", plan ({ lowMidCut (-5.0f) }), {} },
        ValidateCase { "CutAtUpperBound", plan ({ lowMidCut (-1.0f) }), {} },
        ValidateCase { "CutTooDeep", plan ({ lowMidCut (-5.5f) }), { kRange + "low_mid_cut" } },
        ValidateCase { "CutTooShallow", plan ({ lowMidCut (-0.5f) }), { kRange + "low_mid_cut" } },
        ValidateCase { "CutOfZero", plan ({ lowMidCut (0.0f) }), { kRange + "low_mid_cut" } },
        ValidateCase { "LowMidBoost", plan ({ lowMidCut (2.0f) }), { kRange + "low_mid_cut" } },
        ValidateCase { "PresenceBoostInSibilanceBand",
                       plan ({ action ("eq", "presence_soften", 7000.0f, 2.0f, 1.2f, 0.5f) }),
                       { kRange + "presence_soften", kSibilance } },
        ValidateCase {
            "DeEsserGainIsNoBoost", plan ({ action ("de_esser", "de_ess", 7800.0f, 3.0f, 0.0f, 0.5f) }), {} },
        ValidateCase { "AmountZero", plan ({ lowMidCut (-2.5f, 0.0f) }), {} },
        ValidateCase { "AmountOne", plan ({ lowMidCut (-2.5f, 1.0f) }), {} },
        ValidateCase { "AmountBelowZero",
                       plan ({ lowMidCut (-2.5f, -0.01f) }),
                       { "amount must be between 0 and 1 for move: low_mid_cut" } },
        ValidateCase { "AmountAboveOne",
                       plan ({ lowMidCut (-2.5f, 1.01f) }),
                       { "amount must be between 0 and 1 for move: low_mid_cut" } },
        ValidateCase { "MissingReason",
                       plan ({ action ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.5f, "") }),
                       { "action reason is required for move: low_mid_cut" } },
        ValidateCase { "DefaultAction",
                       plan ({ PlanAction {} }),
                       { "unknown processor: ", "unknown move: ", "move does not match processor:  on ",
                         "action reason is required for move: " } },
        ValidateCase { "FirstFiveChecksInOrder",
                       plan ({ action ("reverb", "wash", 0.0f, 0.0f, 0.0f, 2.0f, "") }),
                       { "unknown processor: reverb", "unknown move: wash",
                         "move does not match processor: wash on reverb",
                         "action reason is required for move: wash",
                         "amount must be between 0 and 1 for move: wash" } },
        ValidateCase { "LastFourChecksInOrder",
                       plan ({ action ("eq", "presence_soften", 7000.0f, 2.0f, 1.2f, -1.0f, "") }),
                       { "action reason is required for move: presence_soften",
                         "amount must be between 0 and 1 for move: presence_soften",
                         kRange + "presence_soften", kSibilance } },
        ValidateCase { "MessagesGroupedByAction",
                       plan ({ action ("EQ", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.5f), lowMidCut(),
                               action ("eq", "presence_soften", 6000.0f, 1.0f, 1.2f, 0.5f, "") },
                             -0.5f, ""),
                       { "diagnosis is required", "confidence must be between 0 and 1",
                         "unknown processor: EQ", "move does not match processor: low_mid_cut on EQ",
                         "action reason is required for move: presence_soften", kRange + "presence_soften",
                         kSibilance } },
        ValidateCase { "RepeatedProblemsAreNotMerged",
                       plan ({ lowMidCut (0.0f), lowMidCut (0.0f) }),
                       { kRange + "low_mid_cut", kRange + "low_mid_cut" } },
        // Hostile numbers: each field of each move, the ranges only where the chain reads the field.
        ValidateCase { "FrequencyOverflowedToInfinity",
                       plan ({ action ("eq", "low_mid_cut", kInf, -2.5f, 1.4f, 0.5f) }),
                       { kFinite + "low_mid_cut", kFrequency + "low_mid_cut" } },
        ValidateCase { "NanGainOnCut",
                       plan ({ lowMidCut (kNan) }),
                       { kRange + "low_mid_cut", kFinite + "low_mid_cut" } },
        ValidateCase { "NanAmount", plan ({ lowMidCut (-2.5f, kNan) }), { kFinite + "low_mid_cut" } },
        ValidateCase { "InfiniteQOnCompressor",
                       plan ({ action ("compressor", "gentle_compression", 0.0f, 0.0f, kInf, 0.5f) }),
                       { kFinite + "gentle_compression" } },
        ValidateCase { "NegativeInfiniteFrequencyOnStereo",
                       plan ({ action ("stereo", "narrow_stereo_low_end", -kInf, 0.0f, 0.0f, 0.5f) }),
                       { kFinite + "narrow_stereo_low_end" } },
        ValidateCase { "CutAt20Hz", plan ({ action ("eq", "low_mid_cut", 20.0f, -2.0f, 1.0f, 0.5f) }), {} },
        ValidateCase {
            "CutAt20kHz", plan ({ action ("eq", "presence_soften", 20000.0f, -2.0f, 1.0f, 0.5f) }), {} },
        ValidateCase { "CutBelow20Hz",
                       plan ({ action ("eq", "low_mid_cut", 19.9f, -2.0f, 1.0f, 0.5f) }),
                       { kFrequency + "low_mid_cut" } },
        ValidateCase { "CutAt30kHz",
                       plan ({ action ("eq", "presence_soften", 30000.0f, -2.0f, 1.0f, 0.5f) }),
                       { kFrequency + "presence_soften" } },
        ValidateCase { "CutAtHugeFrequency",
                       plan ({ action ("eq", "low_mid_cut", 1e38f, -2.0f, 1.0f, 0.5f) }),
                       { kFrequency + "low_mid_cut" } },
        ValidateCase { "QAtBounds",
                       plan ({ action ("eq", "low_mid_cut", 230.0f, -2.0f, 0.1f, 0.5f),
                               action ("eq", "presence_soften", 4200.0f, -2.0f, 10.0f, 0.5f) }),
                       {} },
        ValidateCase { "NegativeQ",
                       plan ({ action ("eq", "low_mid_cut", 230.0f, -2.0f, -1.0f, 0.5f) }),
                       { kQ + "low_mid_cut" } },
        ValidateCase { "QAboveTen",
                       plan ({ action ("eq", "presence_soften", 4200.0f, -2.0f, 10.5f, 0.5f) }),
                       { kQ + "presence_soften" } },
        ValidateCase { "DeEsserAtDefaultFrequency",
                       plan ({ action ("de_esser", "de_ess", 0.0f, 0.0f, 0.0f, 0.5f) }),
                       {} },
        ValidateCase { "DeEsserAt30kHz",
                       plan ({ action ("de_esser", "de_ess", 30000.0f, 0.0f, 0.0f, 0.5f) }),
                       { kFrequency + "de_ess" } },
        ValidateCase { "DeEsserAtNegativeFrequency",
                       plan ({ action ("de_esser", "de_ess", -7800.0f, 0.0f, 0.0f, 0.5f) }),
                       { kFrequency + "de_ess" } },
        ValidateCase { "UnusedFieldsAreNotHeldToRanges",
                       plan ({ action ("compressor", "gentle_compression", 50000.0f, 0.0f, -3.0f, 0.5f),
                               action ("gate", "cleanup_gate", 1.0f, 0.0f, 100.0f, 0.5f),
                               action ("stereo", "narrow_stereo_low_end", 5.0f, 0.0f, 0.0f, 0.5f),
                               action ("de_esser", "de_ess", 7800.0f, 0.0f, -5.0f, 0.5f) }),
                       {} },
        ValidateCase { "NewMessagesFollowTheFirstSeven",
                       plan ({ action ("eq", "presence_soften", 7000.0f, 2.0f, kNan, -1.0f, "") }),
                       { "action reason is required for move: presence_soften",
                         "amount must be between 0 and 1 for move: presence_soften",
                         kRange + "presence_soften", kSibilance, kFinite + "presence_soften",
                         kQ + "presence_soften" } },
        ValidateCase { "SixteenActionsFit", plan (std::vector<PlanAction> (16, lowMidCut())), {} },
        ValidateCase { "SeventeenActionsDoNot",
                       plan (std::vector<PlanAction> (17, lowMidCut())),
                       { "plan has more actions than the chain can run: 17" } },
        // A plan keeps the chain's room of actions; the one past it is counted, not checked.
        ValidateCase { "CountMessageComesLast",
                       plan (std::vector<PlanAction> (17, lowMidCut (0.0f)), 0.5f, ""),
                       countLast ("diagnosis is required", 16, kRange + "low_mid_cut",
                                  "plan has more actions than the chain can run: 17") }),
    [] (const auto& info) { return std::string (info.param.name); });

// boost is the answer isSibilanceBoost must give for action.
struct SibilanceCase
{
    const char* name;
    PlanAction action;
    bool boost;
};

void PrintTo (const SibilanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanValidatorSibilanceBoost : public ::testing::TestWithParam<SibilanceCase>
{
};

// The cases set the band at 5500 to 9500 Hz inclusive and require a gain above zero on a processor
// spelt exactly "eq". The move is never consulted, so an empty move still counts, while a de_esser
// carrying gain does not.
TEST_P (PlanValidatorSibilanceBoost, OnlyEqGainInsideTheBand)
{
    const auto& c = GetParam();
    EXPECT_EQ (PlanValidator::isSibilanceBoost (c.action), c.boost);
}

// Test names come from each case's name field, so every name must be unique and a valid GoogleTest
// identifier.
INSTANTIATE_TEST_SUITE_P (
    Actions, PlanValidatorSibilanceBoost,
    ::testing::Values (
        SibilanceCase { "UpperEdge", action ("eq", "presence_soften", 9500.0f, 0.1f, 1.0f, 0.5f), true },
        SibilanceCase { "LowerEdge", action ("eq", "presence_soften", 5500.0f, 0.1f, 1.0f, 0.5f), true },
        SibilanceCase { "AboveBand", action ("eq", "presence_soften", 9501.0f, 0.1f, 1.0f, 0.5f), false },
        SibilanceCase { "BelowBand", action ("eq", "presence_soften", 5499.0f, 0.1f, 1.0f, 0.5f), false },
        SibilanceCase { "ZeroGain", action ("eq", "presence_soften", 9500.0f, 0.0f, 1.0f, 0.5f), false },
        SibilanceCase { "AnyMove", action ("eq", "", 7000.0f, 2.0f, 1.0f, 0.5f), true },
        SibilanceCase { "DeEsser", action ("de_esser", "de_ess", 7800.0f, 3.0f, 0.0f, 0.5f), false },
        SibilanceCase { "UpperCaseEq", action ("EQ", "presence_soften", 7000.0f, 2.0f, 1.0f, 0.5f), false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Lookups compare whole strings exactly. Differences in case, surrounding blanks, or a hyphen for
// an underscore are all rejected, as is a move name offered as a processor or a processor name
// offered as a move.
TEST (PlanValidatorVocabulary, NamesAreExactAndCaseSensitive)
{
    for (const char* name : { "eq", "compressor", "de_esser", "gate", "saturation", "stereo", "limiter" })
        EXPECT_TRUE (PlanValidator::isAllowedProcessor (name)) << name;

    for (const char* name :
         { "low_mid_cut", "presence_soften", "de_ess", "gentle_compression", "cleanup_gate",
           "subtle_saturation", "narrow_stereo_low_end", "limiter_ceiling" })
        EXPECT_TRUE (PlanValidator::isAllowedMove (name)) << name;

    for (const char* name : { "", "EQ", "Eq", " eq", "eq ", "de-esser", "low_mid_cut" })
        EXPECT_FALSE (PlanValidator::isAllowedProcessor (name)) << name;

    // A three-character string holding an embedded NUL: the lookup must compare the full length,
    // not stop at the terminator as a C-string comparison would.
    EXPECT_FALSE (PlanValidator::isAllowedProcessor (std::string ("eq\0", 3)));

    for (const char* name : { "", "LOW_MID_CUT", "de_ess ", " de_ess", "de-ess", "eq" })
        EXPECT_FALSE (PlanValidator::isAllowedMove (name)) << name;
}

TEST (PlanValidatorVocabulary, EachMoveExpectsExactlyOneProcessor)
{
    // Each move's single expected processor; the loop checks every move against all eight entries
    // in processors, so each pairing is true once and false seven times.
    const std::array<std::pair<const char*, const char*>, 8> pairs { {
        { "low_mid_cut", "eq" },
        { "presence_soften", "eq" },
        { "de_ess", "de_esser" },
        { "gentle_compression", "compressor" },
        { "cleanup_gate", "gate" },
        { "subtle_saturation", "saturation" },
        { "narrow_stereo_low_end", "stereo" },
        { "limiter_ceiling", "limiter" },
    } };
    const std::array<const char*, 8> processors { "eq",         "compressor", "de_esser", "gate",
                                                  "saturation", "stereo",     "limiter",  "EQ" };

    for (const auto& [move, expected] : pairs)
        for (const char* processor : processors)
            EXPECT_EQ (
                PlanValidator::isExpectedProcessorForMove (action (processor, move, 0.0f, 0.0f, 0.0f, 0.5f)),
                std::string (processor) == expected)
                << move << " on " << processor;

    // An unknown move pairs with no processor at all, not even with eq.
    for (const char* processor : processors)
        EXPECT_FALSE (
            PlanValidator::isExpectedProcessorForMove (action (processor, "wash", 0.0f, 0.0f, 0.0f, 0.5f)));
}

// isEqCutInSafeRange judges only eq actions carrying a cut move. presence_soften at -5.01 dB
// fails, while de_ess on eq, low_mid_cut on "EQ", or low_mid_cut on a compressor all pass even at
// +6 dB, because other checks report those.
TEST (PlanValidatorVocabulary, CutRangeAppliesOnlyToEqCutMoves)
{
    EXPECT_FALSE (
        PlanValidator::isEqCutInSafeRange (action ("eq", "presence_soften", 4200.0f, -5.01f, 1.0f, 0.5f)));
    EXPECT_TRUE (PlanValidator::isEqCutInSafeRange (action ("eq", "de_ess", 7800.0f, 6.0f, 1.0f, 0.5f)));
    EXPECT_TRUE (PlanValidator::isEqCutInSafeRange (action ("EQ", "low_mid_cut", 230.0f, 6.0f, 1.0f, 0.5f)));
    EXPECT_TRUE (
        PlanValidator::isEqCutInSafeRange (action ("compressor", "low_mid_cut", 230.0f, 6.0f, 1.0f, 0.5f)));
}

} // namespace
} // namespace tessivo

namespace tessivo
{
namespace
{

// q decides whether the narrow or the broad depth limit applies to gainDb; safe is the expected
// result.
struct CutDepthCase
{
    const char* name;
    const char* move;
    float gainDb;
    float q;
    bool safe;
};

class PlanValidatorCutDepth : public ::testing::TestWithParam<CutDepthCase>
{
};

// A narrow peaking cut takes away only a resonance's band, so it may go to -12 dB; a broad one or a shelf
// keeps -5 dB, and no cut may be shallower than -1 dB.
TEST_P (PlanValidatorCutDepth, NarrowCutsMayGoDeeperThanBroadOnes)
{
    const auto& c = GetParam();
    // Frequency 1000 Hz and amount 1 stay fixed, so only the move, gain and Q decide the outcome.
    EXPECT_EQ (PlanValidator::isEqCutInSafeRange (action ("eq", c.move, 1000.0f, c.gainDb, c.q, 1.0f)), c.safe);
}

// The rows put the narrow threshold at Q 4: Q 4 allows -12 dB, while Q 3.9 fails at -8 dB. A
// narrow low_mid_cut also earns the deep limit (-9 dB at Q 6), but low_cut stays at the broad
// limit at any Q. A -0.5 dB cut fails even when narrow.
INSTANTIATE_TEST_SUITE_P (
    Depths, PlanValidatorCutDepth,
    ::testing::Values (CutDepthCase { "NarrowAtItsLimit", "resonance_cut", -12.0f, 4.0f, true },
                       CutDepthCase { "NarrowPastItsLimit", "resonance_cut", -12.5f, 8.0f, false },
                       CutDepthCase { "JustBroadAtEight", "resonance_cut", -8.0f, 3.9f, false },
                       CutDepthCase { "BroadAtItsLimit", "low_mid_cut", -5.0f, 1.0f, true },
                       CutDepthCase { "NarrowLowMidCut", "low_mid_cut", -9.0f, 6.0f, true },
                       CutDepthCase { "ShelfStaysBroad", "low_cut", -8.0f, 6.0f, false },
                       CutDepthCase { "NarrowTooShallow", "resonance_cut", -0.5f, 8.0f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo
