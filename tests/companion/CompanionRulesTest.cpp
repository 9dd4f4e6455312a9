/*
 * Tests the companion's rules loader and its rule-based planner. The shipped default rules must
 * match the example file byte for byte, and over many random feature sets they must give the same
 * plan as the built-in deterministic planner for each listed role. A small template rules file,
 * with one line replaced per case, must be accepted or refused with exactly the expected
 * "file:line: message" errors. Trailing text, NUL bytes and very deep nesting must be refused with
 * a single error. A role's rules are checked together against the plan validator, and a rule must
 * fire only strictly above its threshold, with its amount derived from severity.
 */
#include "CompanionRules.h"
#include "CompanionProcess.h"

#include "core/plan/PlanFactory.h"
#include "core/plan/PlanValidator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessivo::companion
{
namespace
{

// The roles the equivalence test loops over. Each random feature set is planned once per entry, so
// adding a role here widens that check.
constexpr TrackRole kRoles[] = { TrackRole::Auto,   TrackRole::Vocal, TrackRole::Drums, TrackRole::Bass,
                                 TrackRole::Guitar, TrackRole::Keys,  TrackRole::Synth, TrackRole::Bass808,
                                 TrackRole::AdLibs, TrackRole::FX,    TrackRole::Master };

// Ties the text compiled into the service to the example file on disk, so editing one without the
// other fails here.
TEST (DefaultRules, AreTheShippedExampleFile)
{
    EXPECT_EQ (defaultRulesText(), testing::readWholeFile (TESSIVO_DEFAULT_RULES_FILE));
}

/** Values on, just beside and far from every threshold of the built-in detector, plus plain spread. */
float pick (std::mt19937& random, std::initializer_list<float> thresholds, float low, float high)
{
    // Picks one of four shapes with equal chance: exactly on a threshold, the next float above it,
    // a scaled neighbour, or a plain uniform value in [low, high].
    std::uniform_int_distribution<int> kind (0, 3);
    std::uniform_real_distribution<float> spread (low, high);
    // One threshold from the list, chosen by the raw generator output modulo the list size; a
    // single-entry list always yields that entry.
    const float threshold = *(thresholds.begin() + random() % thresholds.size());
    switch (kind (random))
    {
    case 0:
        return threshold;
    case 1:
        // The next representable float toward high probes strict "above" comparisons: for 0.28f
        // this is the smallest float greater than 0.28f, which must count as above while 0.28f
        // itself must not.
        return std::nextafter (threshold, high);
    case 2:
        // The factor lies in [0.5, 3.0), so -18 becomes a value between -54 and -9. Such values
        // may fall outside [low, high]; 0.85 can become about 2.5 although the stereo-width spread
        // stops at 1.5.
        return threshold * (1.0f + std::uniform_real_distribution<float> (-0.5f, 2.0f) (random));
    default:
        return spread (random);
    }
}

// Loads the default rules once, then plans 20000 random feature sets for every role in kRoles. The
// first plan that differs from PlanFactory::createDeterministicPlan stops the test, and the
// message names the round and the role.
TEST (DefaultRules, MakeTheBuiltInPlannersPlanForEveryRole)
{
    const auto loaded = loadRules (defaultRulesText(), "default rules");
    ASSERT_TRUE (loaded.ok) << ::testing::PrintToString (loaded.errors);

    // A fixed seed yields the same 20000 feature sets on each run, so a failing round number can
    // be reproduced.
    std::mt19937 random (8788u);
    const PlanFactory factory;
    for (int round = 0; round < 20000; ++round)
    {
        AudioFeatures f;
        f.rmsDb = pick (random, { -18.0f }, -120.0f, 0.0f);
        f.peakDb = pick (random, { -1.0f }, -120.0f, 6.0f);
        f.crestFactorDb = pick (random, { 12.0f }, 0.0f, 40.0f);
        f.lowEnergy = pick (random, { 0.28f }, 0.0f, 1.0f);
        // Fields with two thresholds get values near either one, because pick chooses a threshold
        // anew on each call.
        f.lowMidEnergy = pick (random, { 0.012f, 0.030182f }, 0.0f, 0.2f);
        f.presenceEnergy = pick (random, { 0.0012f, 0.0137f }, 0.0f, 0.05f);
        f.sibilanceEnergy = pick (random, { 1.0e-6f, 5.0e-6f }, 0.0f, 1.0e-4f);
        f.transientEnergy = pick (random, { 0.08f }, 0.0f, 0.5f);
        f.silenceRatio = pick (random, { 0.5f }, 0.0f, 1.0f);
        f.stereoWidth = pick (random, { 0.85f }, 0.0f, 1.5f);

        for (const auto role : kRoles)
        {
            const auto made = planFromRules (loaded.rules, f, role);
            ASSERT_EQ (made.plan, factory.createDeterministicPlan (f, role))
                << "round " << round << ", role " << trackRoleText (role);
        }
    }
}

// A small rules file; each case below replaces one of its lines.
const std::vector<std::string> kTemplate {
    R"({)",
    R"(  "format": "tessivo-companion-rules",)",
    R"(  "version": 1,)",
    R"(  "plan_with_issues": { "diagnosis": "Issues.", "confidence": 0.8 },)",
    R"(  "plan_without_issues": { "diagnosis": "Clean.", "confidence": 0.5 },)",
    R"(  "amount_from_severity": { "base": 0.35, "scale": 0.45 },)",
    R"(  "rules": [)",
    R"(    {)",
    R"(      "name": "mud",)",
    R"(      "roles": ["Vocal", "808"],)",
    R"(      "above": { "lowMidEnergy": 0.12 },)",
    R"(      "severity": { "feature": "lowMidEnergy", "from": 0.12, "scale": 10 },)",
    R"(      "action": { "processor": "eq", "move": "low_mid_cut", "frequency_hz": 250, "gain_db": -3, "q": 1.2, "reason": "Mud." })",
    R"(    })",
    R"(  ])",
    R"(})",
};

// Joins the template lines, each ended by "\n". Line is 1-based to match the line numbers
// loadRules reports, so rulesText (10, x) swaps the "roles" line and its errors cite
// "rules.json:10". A line of 0, or any number outside 1 to 16, replaces nothing and returns the
// template itself.
std::string rulesText (int line = 0, const std::string& replacement = {})
{
    std::string text;
    for (std::size_t i = 0; i < kTemplate.size(); ++i)
        text += (static_cast<int> (i) + 1 == line ? replacement : kTemplate[i]) + "\n";
    return text;
}

// One parameter: which template line to replace, the text that replaces it, and the errors
// expected, exactly and in order.
struct RulesCase
{
    const char* name;
    int line;
    std::string replacement;
    std::vector<std::string> errors; // empty: the file is accepted
    // Lets gtest print the case by its name rather than by its bytes when an expectation fails.
    friend void PrintTo (const RulesCase& c, std::ostream* os) { *os << c.name; }
};

class RulesFile : public ::testing::TestWithParam<RulesCase>
{
};

// Both checks are needed: the error list must match exactly, and ok must be true exactly when no
// error is expected, so a refusal without messages also fails.
TEST_P (RulesFile, IsAcceptedOrRefusedWithRuleLineAndReason)
{
    const auto& c = GetParam();
    const auto loaded = loadRules (rulesText (c.line, c.replacement), "rules.json");
    EXPECT_EQ (loaded.errors, c.errors);
    EXPECT_EQ (loaded.ok, c.errors.empty());
}

const std::string kAction13 = R"(      "action": { "processor": "eq", "move": )";

// One rule line can produce several errors; "mud" rules show both the range and the
// sibilance-boost errors. A misspelt key is reported as unknown and its required key as missing.
// An empty rule name is cited as "#1". The diagnosis limit counts bytes, not characters: 253 plus
// a two-byte character (255) passes, and 254 plus two (256) fails. Inside the top-level object, 31
// brackets make 32 levels, the most allowed, so only the unknown key is reported; 32 brackets
// exceed the cap.
INSTANTIATE_TEST_SUITE_P (
    Files, RulesFile,
    ::testing::Values (
        RulesCase { "template", 0, "", {} },
        RulesCase { "fixedSeverityAndTwoThresholds", 12, R"(      "severity": 0.6,)", {} },
        RulesCase {
            "fixedAmount",
            13,
            kAction13 +
                R"("low_mid_cut", "frequency_hz": 250, "gain_db": -3, "q": 1.2, "amount": 0.4, "reason": "Mud." })",
            {} },
        RulesCase {
            "boost3dBAt8kHz",
            13,
            kAction13 +
                R"("presence_soften", "frequency_hz": 8000, "gain_db": 3, "q": 1, "reason": "Air." })",
            { "rules.json:13: rule \"mud\": eq cut is outside safe range for move: presence_soften",
              "rules.json:13: rule \"mud\": sibilance frequencies must not be boosted to fix sibilance" } },
        RulesCase { "unknownMove",
                    13,
                    kAction13 +
                        R"("boost", "frequency_hz": 250, "gain_db": -3, "q": 1.2, "reason": "Mud." })",
                    { "rules.json:13: rule \"mud\": unknown move: boost",
                      "rules.json:13: rule \"mud\": move does not match processor: boost on eq" } },
        RulesCase { "emptyReason",
                    13,
                    kAction13 +
                        R"("low_mid_cut", "frequency_hz": 250, "gain_db": -3, "q": 1.2, "reason": "" })",
                    { "rules.json:13: rule \"mud\": action reason is required for move: low_mid_cut" } },
        RulesCase {
            "fixedAmountAboveOne",
            13,
            kAction13 +
                R"("low_mid_cut", "frequency_hz": 250, "gain_db": -3, "q": 1.2, "amount": 1.5, "reason": "M." })",
            { "rules.json:13: rule \"mud\": amount must be between 0 and 1 for move: low_mid_cut" } },
        RulesCase { "misspeltKey",
                    13,
                    kAction13 +
                        R"("low_mid_cut", "frequency_hz": 250, "gain": -3, "q": 1.2, "reason": "Mud." })",
                    { "rules.json:13: rule \"mud\": unknown key: gain",
                      "rules.json:13: rule \"mud\": gain_db must be a number" } },
        RulesCase { "gainBeyondFloat",
                    13,
                    kAction13 +
                        R"("low_mid_cut", "frequency_hz": 250, "gain_db": -1e39, "q": 1.2, "reason": "M." })",
                    { "rules.json:13: rule \"mud\": gain_db must be a finite number" } },
        RulesCase { "unknownRole",
                    10,
                    R"(      "roles": ["Vokal"],)",
                    { "rules.json:10: rule \"mud\": unknown role: Vokal" } },
        RulesCase { "noRoles",
                    10,
                    R"(      "roles": [],)",
                    { "rules.json:10: rule \"mud\": roles must be a non-empty array of role names" } },
        RulesCase { "rolesTwice",
                    10,
                    R"(      "roles": ["Vocal"], "roles": ["Drums"],)",
                    { "rules.json:10: key given twice: roles" } },
        RulesCase { "unknownFeature",
                    11,
                    R"(      "above": { "lowMid": 0.12 },)",
                    { "rules.json:11: rule \"mud\": unknown feature: lowMid" } },
        RulesCase { "thresholdNotANumber",
                    11,
                    R"(      "above": { "lowMidEnergy": "high" },)",
                    { "rules.json:11: rule \"mud\": lowMidEnergy must be a number" } },
        RulesCase { "severityAboveOne",
                    12,
                    R"(      "severity": 1.5,)",
                    { "rules.json:12: rule \"mud\": severity must be between 0 and 1" } },
        RulesCase { "severityOfUnknownFeature",
                    12,
                    R"(      "severity": { "feature": "loudness", "from": 0, "scale": 1 },)",
                    { "rules.json:12: rule \"mud\": unknown feature: loudness" } },
        RulesCase {
            "emptyName", 9, R"(      "name": "",)", { "rules.json:9: rule \"#1\": name must not be empty" } },
        RulesCase { "emptyDiagnosis",
                    4,
                    R"(  "plan_with_issues": { "diagnosis": "", "confidence": 0.8 },)",
                    { "rules.json:4: plan_with_issues: diagnosis is required" } },
        RulesCase { "confidenceAboveOne",
                    5,
                    R"(  "plan_without_issues": { "diagnosis": "Clean.", "confidence": 1.2 },)",
                    { "rules.json:5: plan_without_issues: confidence must be between 0 and 1" } },
        RulesCase { "version2", 3, R"(  "version": 2,)", { "rules.json:3: version must be 1" } },
        RulesCase {
            "unknownTopLevelKey",
            6,
            R"(  "amount": { "base": 0.35, "scale": 0.45 },)",
            { "rules.json:6: unknown key: amount", "rules.json:1: amount_from_severity must be an object" } },
        RulesCase { "numberBeyondADouble",
                    11,
                    R"(      "above": { "lowMidEnergy": 1e400 },)",
                    { "rules.json:11: number out of range: 1e400" } },
        RulesCase { "keyTwiceOnceEscaped",
                    11,
                    R"(      "above": { "lowMidEnergy": 0.12, "lowMid\u0045nergy": 0.2 },)",
                    { "rules.json:11: key given twice: lowMidEnergy" } },
        RulesCase { "diagnosisOf255Bytes",
                    4,
                    R"(  "plan_with_issues": { "diagnosis": ")" + std::string (253, 'a') + "\u00e9" +
                        R"(", "confidence": 0.8 },)",
                    {} },
        RulesCase { "diagnosisOf256Bytes",
                    4,
                    R"(  "plan_with_issues": { "diagnosis": ")" + std::string (254, 'a') + "\xC3\xA9" +
                        R"(", "confidence": 0.8 },)",
                    { "rules.json:4: diagnosis is too long: at most 255 bytes" } },
        RulesCase { "nulAfterTheRules",
                    16,
                    std::string ("}\0 garbage", 10),
                    { "rules.json:16: the rules file holds a NUL byte" } },
        RulesCase {
            "nestingAtTheCap",
            6,
            R"(  "deep": )" + std::string (31, '[') + std::string (31, ']') + ",",
            { "rules.json:6: unknown key: deep", "rules.json:1: amount_from_severity must be an object" } },
        RulesCase { "nestingBeyondTheCap",
                    6,
                    R"(  "deep": )" + std::string (32, '[') + std::string (32, ']') + ",",
                    { "rules.json:6: nesting deeper than 32 levels" } },
        RulesCase { "noRules",
                    7,
                    R"(  "rules": [], "unused": [)",
                    { "rules.json:7: unknown key: unused",
                      "rules.json:7: rules must be a non-empty array of rules" } }));

// Invalid JSON yields a single error whose prefix names the line of the bad token. The parser's
// own wording follows it and is not pinned.
TEST (RulesFile, NotJsonNamesTheLine)
{
    const auto loaded = loadRules (rulesText (9, R"(      "name": mud,)"), "rules.json");
    ASSERT_EQ (loaded.errors.size(), 1u);
    EXPECT_EQ (loaded.errors[0].rfind ("rules.json:9: invalid JSON: ", 0), 0u) << loaded.errors[0];
}

// What follows the rules, and nesting far beyond the cap: refused before the JSON library builds anything.
class RulesText : public ::testing::TestWithParam<std::pair<std::string, std::string>>
{
};

// Each text must be refused with exactly one error that starts with the expected text; the rest of
// the message is left free.
TEST_P (RulesText, IsRefusedWithTheLine)
{
    const auto& [text, expected] = GetParam();
    const auto loaded = loadRules (text, "rules.json");
    EXPECT_FALSE (loaded.ok);
    ASSERT_EQ (loaded.errors.size(), 1u) << ::testing::PrintToString (loaded.errors);
    EXPECT_EQ (loaded.errors[0].rfind (expected, 0), 0u) << loaded.errors[0];
}

INSTANTIATE_TEST_SUITE_P (
    Texts, RulesText,
    ::testing::Values (
        std::pair { rulesText() + "garbage", "rules.json:17: invalid JSON: " },
        std::pair { rulesText() + "{}", "rules.json:17: invalid JSON: " },
        std::pair { rulesText() + std::string ("\0", 1), "rules.json:17: the rules file holds a NUL byte" },
        std::pair { std::string (50000, '[') + std::string (50000, ']'),
                    "rules.json:1: nesting deeper than 32 levels" },
        std::pair { "{\n\"a\": \"[[[[\",\n" + std::string (50000, '{'),
                    "rules.json:3: nesting deeper than 32 levels" },
        std::pair {
            rulesText (12,
                       R"(      "severity": { "feature": "lowMidEnergy", "from": -1e400, "scale": 10 },)"),
            "rules.json:12: number out of range: -1e400" }));

TEST (RulesFile, LinesCountAfterAByteOrderMark)
{
    const auto loaded =
        loadRules ("\xEF\xBB\xBF" + rulesText (10, R"(      "roles": ["Vokal"],)"), "rules.json");
    EXPECT_EQ (loaded.errors,
               std::vector<std::string> { "rules.json:10: rule \"mud\": unknown role: Vokal" });
}

// Limits on a whole plan (its length, for one) show only with all of a role's rules firing together: the
// file is refused exactly when the validator refuses that plan.
TEST (RulesFile, AllRulesOfARoleTogetherMustMakeAPassingPlan)
{
    // Forty identical Keys rules. together mirrors the plan that all forty would make when firing
    // at once, using plan_with_issues' diagnosis and confidence.
    constexpr int kRuleCount = 40;
    std::string rules;
    MixPlan together;
    together.diagnosis = "Issues.";
    together.confidence = 0.8f;
    for (int i = 0; i < kRuleCount; ++i)
    {
        rules +=
            std::string (i == 0 ? "" : ",\n") + R"(    { "name": "cut )" + std::to_string (i) +
            R"(", "roles": ["Keys"], "above": { "rmsDb": -60 }, "severity": 1, "action": { "processor": "eq",)"
            R"( "move": "low_mid_cut", "frequency_hz": 300, "gain_db": -1, "q": 1, "reason": "Mud." } })";
        // Amount 0.8 comes from severity 1 and the template's amount_from_severity: 0.35 + 0.45 ×
        // 1 = 0.8.
        together.actions.push_back (makeAction (PlanMove::LowMidCut, 300.0f, -1.0f, 1.0f, 0.8f, "Mud."));
    }
    // The template's first seven lines, up to and including "rules": [, then the generated rules.
    std::string text;
    // The template's first seven lines, through the "rules" opening; the generated rules and the
    // closing brackets follow.
    for (int line = 0; line < 7; ++line)
        text += kTemplate[static_cast<std::size_t> (line)] + "\n";
    text += rules + "\n  ]\n}\n";

    const auto loaded = loadRules (text, "rules.json");
    const auto verdict = PlanValidator().validate (together);
    // The loader must accept the file exactly when the validator accepts the combined plan.
    ASSERT_EQ (loaded.ok, verdict.ok) << ::testing::PrintToString (loaded.errors);
    for (const auto& message : verdict.errors)
        EXPECT_NE (std::find (loaded.errors.begin(), loaded.errors.end(),
                              "rules.json:7: role Keys, all of its 40 rules firing at once: " + message),
                   loaded.errors.end())
            << message;
}

// With lowMidEnergy 0.2 above the template's 0.12, the rule fires for Vocal. Severity is (0.2 −
// 0.12) × 10 = 0.8, and the amount is 0.8 × 0.45 + 0.35 = 0.71. That amount is written with
// std::fma, and the action must equal it exactly.
TEST (RulesPlan, FiresStrictlyAboveForItsRolesWithTheSeverityAmount)
{
    const auto loaded = loadRules (rulesText(), "rules.json");
    ASSERT_TRUE (loaded.ok);

    AudioFeatures f;
    f.lowMidEnergy = 0.2f;
    const auto vocal = planFromRules (loaded.rules, f, TrackRole::Vocal);
    EXPECT_EQ (vocal.firedRules, std::vector<std::string> { "mud" });
    EXPECT_EQ (vocal.plan.diagnosis, "Issues.");
    EXPECT_EQ (vocal.plan.confidence, 0.8f);
    ASSERT_EQ (vocal.plan.actions.size(), 1u);
    const auto expected = makeAction (PlanMove::LowMidCut, 250.0f, -3.0f, 1.2f,
                                      std::fma ((0.2f - 0.12f) * 10.0f, 0.45f, 0.35f), "Mud.");
    EXPECT_EQ (vocal.plan.actions[0], expected);
    // The template names the role as "808", which must select TrackRole::Bass808 and give the same
    // plan.
    EXPECT_EQ (planFromRules (loaded.rules, f, TrackRole::Bass808).plan, vocal.plan);

    // Drums is not among the rule's roles, so nothing fires and the plan_without_issues diagnosis
    // and confidence are used.
    const auto drums = planFromRules (loaded.rules, f, TrackRole::Drums);
    EXPECT_TRUE (drums.firedRules.empty());
    EXPECT_TRUE (drums.plan.actions.empty());
    EXPECT_EQ (drums.plan.diagnosis, "Clean.");
    EXPECT_EQ (drums.plan.confidence, 0.5f);

    // A value equal to the threshold must not fire: the comparison is strictly above.
    f.lowMidEnergy = 0.12f;
    EXPECT_TRUE (planFromRules (loaded.rules, f, TrackRole::Vocal).plan.actions.empty());
}

} // namespace
} // namespace tessivo::companion
