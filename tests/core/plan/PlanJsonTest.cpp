/*
 * Tests the plan JSON reader and writer: parsePlanJsonString and parsePlanJsonFile turn text into
 * a PlanParseResult with a plan, errors, warnings and an ok flag, and planToJsonString writes a
 * plan back as text. Table-driven suites pin the exact error and warning messages and the partial
 * plan the reader keeps beside its errors, along with the nesting limit checked before parsing.
 * File tests cover a missing path, a directory, the size cap and golden files that must match the
 * writer byte for byte. Round-trip tests compare plans bit for bit, and truncation and seeded
 * mutation tests check that any input is handled without throwing and yields only known messages.
 */
#include "core/plan/PlanJson.h"

#include "core/plan/PlanFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

// Golden plan files sit under plans/ in the directory named by TESSIVO_TEST_DATA_DIR; the trailing
// slash lets file names be appended directly and also appears in the directory error message
// checked below.
const std::string kPlansDir = std::string (TESSIVO_TEST_DATA_DIR) + "/plans/";
// Prefix shared by every syntax error message; the tests check that messages start with it,
// because the reason text after it is not pinned.
const std::string kInvalidJson = "invalid JSON: ";
// The only syntax error message pinned in full, for documents nested past the limit.
const std::string kTooDeep = "invalid JSON: nesting deeper than 256 levels";

// The file is read in binary so its bytes, line endings included, compare exactly with the
// writer's output; a failed open is reported but yields an empty string, so the calling test still
// runs.
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    EXPECT_TRUE (file.is_open()) << path;
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

PlanAction action (const char* processor, const char* move, float frequencyHz, float gainDb, float q,
                   float amount, const char* reason)
{
    return actionFromWords (processor, move, frequencyHz, gainDb, q, amount, reason);
}

// Builds an expected plan from a diagnosis, a confidence and the actions in the given order.
MixPlan plan (const char* diagnosis, float confidence, std::vector<PlanAction> actions)
{
    MixPlan p;
    p.diagnosis = diagnosis;
    p.confidence = confidence;
    p.actions.assign (actions.begin(), actions.end());
    return p;
}

/** All eight moves once, with the characters the writer has to escape or must leave alone. */
MixPlan everyMovePlan()
{
    // This plan must match every_move_plan.json in both directions: the writer's output must equal
    // the file, and reading the file must return this plan bit for bit.
    return plan (
        "Every move once: \"quoted\", back\\slash, tab\there, caf\xC3\xA9 \xE2\x9C\x93", 0.85f,
        { action ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.575f,
                  "Reduce low-mid buildup for better clarity."),
          action ("eq", "presence_soften", 4200.0f, -2.0f, 1.2f, 0.8f,
                  "Soften harsh presence before compression or saturation."),
          action ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 0.35f,
                  "Control sibilance with a focused de-esser."),
          action ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, 0.6875f,
                  "Control transient spikes without flattening the track."),
          action ("gate", "cleanup_gate", 0.0f, 0.0f, 0.0f, 0.18f, "Line one\nline two"),
          action ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, 0.2f, "Warmth \x01 control byte"),
          action ("stereo", "narrow_stereo_low_end", 120.0f, 0.0f, 0.0f, 0.755f,
                  "Keep low-end information centered for mono compatibility."),
          action ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 1.0f,
                  "Set a safer ceiling for final delivery.") });
}

// memcpy is the defined way to read a float's bit pattern, and the bits let comparisons tell -0
// from 0, which compare equal as floats.
uint32_t bits (float value)
{
    uint32_t b = 0;
    std::memcpy (&b, &value, sizeof b);
    return b;
}

/** Equal plans whose floats also agree bit for bit (so -0 and 0 differ). */
::testing::AssertionResult samePlan (const MixPlan& a, const MixPlan& b)
{
    if (a != b)
        return ::testing::AssertionFailure() << "plans differ";

    if (bits (a.confidence) != bits (b.confidence))
        return ::testing::AssertionFailure() << "confidence bits differ";

    // The four float fields of each action are checked through member pointers, and a failure
    // names the index of the first action that differs.
    for (std::size_t i = 0; i < a.actions.size(); ++i)
        for (const auto field :
             { &PlanAction::frequency_hz, &PlanAction::gain_db, &PlanAction::q, &PlanAction::amount })
            if (bits (a.actions[i].*field) != bits (b.actions[i].*field))
                return ::testing::AssertionFailure() << "number bits differ in action " << i;

    return ::testing::AssertionSuccess();
}

// Non-finite numbers are written as null and read back as defaults, so only plans where every
// number is finite are expected to survive a write and read unchanged.
bool allFinite (const MixPlan& p)
{
    bool finite = std::isfinite (p.confidence);
    for (const auto& a : p.actions)
        finite = finite && std::isfinite (a.frequency_hz) && std::isfinite (a.gain_db) &&
                 std::isfinite (a.q) && std::isfinite (a.amount);
    return finite;
}

// ---------------------------------------------------------------------------------------------------------------

struct ParseCase
{
    const char* name;
    std::string text;
    std::vector<std::string>
        errors; // one entry equal to kInvalidJson stands for "invalid JSON: " and any reason
    // The plan expected even when there are errors: the reader keeps what it read, for example
    // diagnosis and confidence when actions is not an array, and gives MixPlan {} when the text is
    // not a JSON object.
    MixPlan plan;
};

void PrintTo (const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanJsonParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (PlanJsonParse, ErrorsAndPlan)
{
    const auto& c = GetParam();
    PlanParseResult result;
    // Wrapping the call in ASSERT_NO_THROW makes an exception fail this case instead of aborting
    // the whole suite.
    ASSERT_NO_THROW (result = parsePlanJsonString (c.text));

    // A lone kInvalidJson entry marks a syntax error whose reason is not pinned: there must be
    // exactly one message, starting with the prefix and with some reason after it.
    if (c.errors == std::vector<std::string> { kInvalidJson })
    {
        ASSERT_EQ (result.errors.size(), 1u);
        EXPECT_EQ (result.errors[0].rfind (kInvalidJson, 0), 0u) << result.errors[0];
        EXPECT_GT (result.errors[0].size(), kInvalidJson.size());
    }
    else
    {
        EXPECT_EQ (result.errors, c.errors);
    }

    // ok must be true exactly when no errors are expected; warnings are not checked here.
    EXPECT_EQ (result.ok, c.errors.empty());
    EXPECT_TRUE (samePlan (result.plan, c.plan));
}

// Same as plan, but the actions default to empty; used where errors or missing members leave the
// plan only partly filled.
MixPlan partial (const char* diagnosis, float confidence, std::vector<PlanAction> actions = {})
{
    return plan (diagnosis, confidence, std::move (actions));
}

PlanAction moveOnly (const char* move)
{
    // Only the move is set, and every other field is empty or zero, which is what the reader
    // leaves for members it did not find.
    return actionFromWords ("", move, 0.0f, 0.0f, 0.0f, 0.0f, "");
}

// These rows show the reader's rules: a missing diagnosis reads as empty and a missing confidence
// as -1; wrong-typed members read as defaults without an error; non-object entries in actions are
// dropped with one error each while object entries are kept in order; the last of duplicate keys
// wins and keys are case-sensitive; comments, trailing text, NUL bytes, invalid UTF-8 and numbers
// beyond double range are syntax errors; a leading byte-order mark is skipped. The NUL offset is
// 15 because the plan text before it is 15 bytes long.
INSTANTIATE_TEST_SUITE_P (
    Documents, PlanJsonParse,
    ::testing::Values (
        ParseCase { "EmptyObject", "{}", { "actions must be an array" }, partial ("", -1.0f) },
        ParseCase { "OnlyEmptyActions", R"({"actions": []})", {}, partial ("", -1.0f) },
        ParseCase { "TopLevelArray", "[1,2]", { "plan JSON must be an object" }, MixPlan {} },
        ParseCase { "TopLevelString", R"("plan")", { "plan JSON must be an object" }, MixPlan {} },
        ParseCase { "TopLevelNumber", "5", { "plan JSON must be an object" }, MixPlan {} },
        ParseCase { "TopLevelNull", "null", { "plan JSON must be an object" }, MixPlan {} },
        ParseCase { "TopLevelBoolean", " true ", { "plan JSON must be an object" }, MixPlan {} },
        ParseCase { "EmptyText", "", { kInvalidJson }, MixPlan {} },
        ParseCase { "BlankText", " \n\t", { kInvalidJson }, MixPlan {} },
        ParseCase { "Truncated", R"({"diagnosis": "d", "actions": [)", { kInvalidJson }, MixPlan {} },
        ParseCase { "TrailingCharacters", R"({"actions": []} x)", { kInvalidJson }, MixPlan {} },
        ParseCase { "TwoValues", R"({"actions": []} {})", { kInvalidJson }, MixPlan {} },
        ParseCase { "NulThenJunkAfterThePlan",
                    std::string (R"({"actions": []})") + std::string ("\0junk", 5),
                    { "invalid JSON: NUL byte at offset 15" },
                    MixPlan {} },
        ParseCase {
            "NulAfterThePlan", std::string ("{\"actions\": []}\n\0", 17), { kInvalidJson }, MixPlan {} },
        ParseCase { "LineComment", "{\"actions\": []} // note", { kInvalidJson }, MixPlan {} },
        ParseCase { "BlockComment", R"(/* note */ {"actions": []})", { kInvalidJson }, MixPlan {} },
        ParseCase { "InvalidUtf8InString",
                    "{\"diagnosis\": \"caf\xE9\", \"actions\": []}",
                    { kInvalidJson },
                    MixPlan {} },
        ParseCase { "NumberOutOfDoubleRange",
                    R"({"confidence": 1e999, "actions": []})",
                    { kInvalidJson },
                    MixPlan {} },
        ParseCase { "ActionsIsObject",
                    R"({"diagnosis": "d", "confidence": 0.8, "actions": {}})",
                    { "actions must be an array" },
                    partial ("d", 0.8f) },
        ParseCase { "ActionsIsNull",
                    R"({"diagnosis": "d", "actions": null})",
                    { "actions must be an array" },
                    partial ("d", -1.0f) },
        ParseCase {
            "ActionsIsString", R"({"actions": "[]"})", { "actions must be an array" }, partial ("", -1.0f) },
        ParseCase {
            "FullAction",
            R"({"diagnosis":"d","confidence":1,"actions":[{"processor":"eq","move":"low_mid_cut","frequency_hz":230,"gain_db":-2,"q":1,"amount":0.5,"reason":"r"}]})",
            {},
            plan ("d", 1.0f, { action ("eq", "low_mid_cut", 230.0f, -2.0f, 1.0f, 0.5f, "r") }) },
        ParseCase {
            "WrongMemberTypes",
            R"({"diagnosis":5,"confidence":"0.8","actions":[{"processor":7,"move":null,"frequency_hz":"230","gain_db":false,"q":[1],"amount":true,"reason":{}}]})",
            {},
            partial ("", -1.0f, { PlanAction {} }) },
        ParseCase { "NonObjectActions",
                    R"({"actions": [1, {"move":"de_ess"}]})",
                    { "each action must be an object" },
                    partial ("", -1.0f, { moveOnly ("de_ess") }) },
        ParseCase { "ManyNonObjectActions",
                    R"({"actions": [[], {"move":"a"}, "x", null, {"move":"b"}]})",
                    { "each action must be an object", "each action must be an object",
                      "each action must be an object" },
                    partial ("", -1.0f, { moveOnly ("a"), moveOnly ("b") }) },
        ParseCase {
            "ExtraKeysIgnored",
            R"({"notes": {"actions": 1}, "diagnosis": "d", "actions": [{"move": "de_ess", "extra": [1, 2], "Move": "x"}], "Confidence": 0.1})",
            {},
            partial ("d", -1.0f, { moveOnly ("de_ess") }) },
        ParseCase { "KeysAreCaseSensitive",
                    R"({"Diagnosis": "d", "Actions": [], "actions": [{"MOVE": "de_ess"}]})",
                    {},
                    partial ("", -1.0f, { PlanAction {} }) },
        ParseCase {
            "DuplicateKeysKeepTheLast",
            R"({"confidence": 0.1, "actions": [], "confidence": 0.9, "actions": [{"move": "a", "move": "b"}]})",
            {},
            partial ("", 0.9f, { moveOnly ("b") }) },
        ParseCase {
            "NumbersOfEveryKind",
            R"({"confidence": 0, "actions": [{"frequency_hz": 18446744073709551615, "gain_db": -3, "q": 7e-1, "amount": 1E0}]})",
            {},
            partial ("", 0.0f, { action ("", "", 18446744073709551615.0f, -3.0f, 0.7f, 1.0f, "") }) },
        ParseCase { "EscapesDecoded",
                    R"({"diagnosis": "a\"b\\c\u00e9\ud83c\udfb5", "actions": []})",
                    {},
                    partial ("a\"b\\c\xC3\xA9\xF0\x9F\x8E\xB5", -1.0f) },
        ParseCase { "ByteOrderMarkSkipped", "\xEF\xBB\xBF{\"actions\": []}", {}, partial ("", -1.0f) }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---------------------------------------------------------------------------------------------------------------

struct WarningCase
{
    const char* name;
    std::string text;
    // The exact warnings in the order they are produced.
    std::vector<std::string> warnings;
};

void PrintTo (const WarningCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanJsonWarnings : public ::testing::TestWithParam<WarningCase>
{
};

// The warnings only describe the lenient reading: the plan and the errors are what they always were.
TEST_P (PlanJsonWarnings, NameWhatTheReadingPaperedOver)
{
    const auto result = parsePlanJsonString (GetParam().text);
    // Every document in this suite is otherwise valid, so ok must stay true whatever warnings it
    // raises.
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.warnings, GetParam().warnings);
}

// All seven action members with the right types, so it adds no warnings of its own and each case
// can add one defect at a time.
const std::string kFullAction =
    R"("processor":"eq","move":"low_mid_cut","frequency_hz":230,"gain_db":-2,"q":1,"amount":0.5,"reason":"r")";

// Warnings name a path such as actions[1].amount and the value substituted: a missing or
// wrong-typed diagnosis reads as "", confidence as -1, and numeric action fields as 0. Top-level
// findings come before action findings, and in the last case the duplicate inside notes is listed
// before the unknown key notes itself.
INSTANTIATE_TEST_SUITE_P (
    Documents, PlanJsonWarnings,
    ::testing::Values (
        WarningCase {
            "CompletePlan", R"({"diagnosis":"d","confidence":1,"actions":[{)" + kFullAction + "}]}", {} },
        WarningCase {
            "AmountAsText",
            R"({"diagnosis":"d","confidence":1,"actions":[{)" + kFullAction + R"(},{)" +
                R"("processor":"eq","move":"low_mid_cut","frequency_hz":230,"gain_db":-2,"q":1,"amount":"1","reason":"r"}]})",
            { "actions[1].amount should be a number but is string; read as 0" } },
        WarningCase {
            "MissingFields",
            R"({"actions":[{"processor":"eq","move":"low_mid_cut","frequency_hz":230,"gain_db":-2,"reason":"r"}]})",
            { "diagnosis is missing; read as \"\"", "confidence is missing; read as -1",
              "actions[0].q is missing; read as 0", "actions[0].amount is missing; read as 0" } },
        WarningCase { "WrongTypesAtTheTop",
                      R"({"diagnosis":5,"confidence":"0.8","actions":[]})",
                      { "diagnosis should be a string but is number; read as \"\"",
                        "confidence should be a number but is string; read as -1" } },
        WarningCase { "UnknownKeys",
                      R"({"diagnosis":"d","confidence":1,"Gain":1,"actions":[{)" + kFullAction +
                          R"(,"gain_dB":-3}]})",
                      { "unknown key Gain", "unknown key actions[0].gain_dB" } },
        WarningCase { "DuplicateKeysAnySpelling",
                      R"({"diagnosis":"d","confidence":0.1,"confidence":1,"actions":[{)" + kFullAction +
                          R"(,"q":2}]})",
                      { "duplicate key confidence; the last one counts",
                        "duplicate key actions[0].q; the last one counts" } },
        WarningCase { "KeysInsideUnknownValuesAreTheirOwn",
                      R"({"diagnosis":"d","confidence":1,"notes":[{"q":1},{"q":2,"q":3}],"actions":[]})",
                      { "duplicate key notes[1].q; the last one counts", "unknown key notes" } }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---------------------------------------------------------------------------------------------------------------

std::string nested (int depth, const std::string& core = "")
{
    // Wraps core in depth matching bracket pairs; nested (3, "x") gives "[[[x]]]".
    return std::string (static_cast<std::size_t> (depth), '[') + core +
           std::string (static_cast<std::size_t> (depth), ']');
}

struct DepthCase
{
    const char* name;
    std::string text;
    // When set, the nesting message must be the only error; otherwise it must not appear at all.
    bool tooDeep;
};

void PrintTo (const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanJsonNesting : public ::testing::TestWithParam<DepthCase>
{
};

// The 100000-deep cases show the depth is checked before parsing: even unclosed brackets report
// only the nesting error, with no syntax error beside it.
TEST_P (PlanJsonNesting, DeepDocumentsAreRefusedBeforeParsing)
{
    const auto& c = GetParam();
    PlanParseResult result;
    ASSERT_NO_THROW (result = parsePlanJsonString (c.text));
    if (c.tooDeep)
        EXPECT_EQ (result.errors, std::vector<std::string> { kTooDeep });
    else
        EXPECT_TRUE (std::find (result.errors.begin(), result.errors.end(), kTooDeep) == result.errors.end());
}

// The limit counts the enclosing object, so 255 brackets inside it make 256 levels and pass, while
// 256 make 257 and fail. Brackets inside strings, including after an escaped quote, are not
// counted, and 1000 stray closers followed by 200 nested pairs are not reported as too deep.
INSTANTIATE_TEST_SUITE_P (
    Depths, PlanJsonNesting,
    ::testing::Values (
        DepthCase { "HundredThousandOpenBrackets", std::string (100000, '['), true },
        DepthCase { "HundredThousandBalancedBrackets", nested (100000), true },
        DepthCase { "HundredThousandOpenObjects",
                    []
                    {
                        std::string s;
                        for (int i = 0; i < 100000; ++i)
                            s += "{\"a\":";
                        return s;
                    }(),
                    true },
        DepthCase { "AtTheLimit", "{\"actions\": [], \"notes\": " + nested (255) + "}", false },
        DepthCase { "OneBeyondTheLimit", "{\"actions\": [], \"notes\": " + nested (256) + "}", true },
        DepthCase { "BracketsInsideStrings",
                    "{\"diagnosis\": \"" + std::string (1000, '[') + "\", \"actions\": [{\"reason\": \"\\\"" +
                        std::string (1000, '{') + "\"}]}",
                    false },
        DepthCase { "ClosersBeforeOpeners", std::string (1000, ']') + nested (200), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PlanJsonNestingLimit, DocumentAtTheLimitIsRead)
{
    // Beyond avoiding the nesting error, the document at the limit must be read fully: ok is true
    // and the diagnosis is kept while the deep notes value is ignored.
    const auto result =
        parsePlanJsonString ("{\"diagnosis\": \"d\", \"actions\": [], \"notes\": " + nested (255) + "}");
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.plan.diagnosis, "d");
}

// ---------------------------------------------------------------------------------------------------------------

TEST (PlanJsonFile, MissingFileNamesThePath)
{
    // A subdirectory that does not exist under TempDir gives a path that cannot be opened; the
    // error names that exact path and the plan stays at its default.
    const std::string path = ::testing::TempDir() + "tessivo-no-such-dir/plan.json";
    const auto result = parsePlanJsonFile (path);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.errors, std::vector<std::string> { "could not open file: " + path });
    EXPECT_EQ (result.plan, MixPlan {});
}

TEST (PlanJsonFile, FolderIsNamedAsOne)
{
    // The message repeats the path exactly as given, trailing slash included.
    const auto result = parsePlanJsonFile (kPlansDir);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.errors, std::vector<std::string> { "plan file is a directory: " + kPlansDir });
}

TEST (PlanJsonFile, EmptyFileIsInvalidJson)
{
    const std::string path = ::testing::TempDir() + "tessivo-empty-plan.json";
    // An empty file reaches the parser and fails as a syntax error, just like the EmptyText string
    // case.
    std::ofstream (path, std::ios::binary | std::ios::trunc).close();
    const auto result = parsePlanJsonFile (path);
    ASSERT_EQ (result.errors.size(), 1u);
    EXPECT_EQ (result.errors[0].rfind (kInvalidJson, 0), 0u);
    std::remove (path.c_str());
}

TEST (PlanJsonFile, FileAtTheCapIsReadAndOneByteMoreIsRefused)
{
    const std::string path = ::testing::TempDir() + "tessivo-large-plan.json";
    const std::string plan = R"({"diagnosis": "d", "confidence": 0.5, "actions": []})";
    // Writes the valid plan padded with spaces to exactly size bytes; size must not be below
    // plan.size(), since the size_t subtraction would wrap.
    const auto writePadded = [&] (std::size_t size)
    {
        std::ofstream file (path, std::ios::binary | std::ios::trunc);
        file << plan << std::string (size - plan.size(), ' ');
    };

    // A file of exactly kMaxPlanFileBytes is accepted, and one byte more is refused with the size
    // message and a default plan.
    writePadded (kMaxPlanFileBytes);
    EXPECT_TRUE (parsePlanJsonFile (path).ok);

    writePadded (kMaxPlanFileBytes + 1);
    const auto result = parsePlanJsonFile (path);
    EXPECT_EQ (result.errors, std::vector<std::string> { "plan file is larger than 1 MiB: " + path });
    EXPECT_EQ (result.plan, MixPlan {});
    std::remove (path.c_str());
}

TEST (PlanJsonFile, EndlessFileStopsAtTheCap)
{
    // /dev/zero never reaches end of file, so the reader must stop once the cap is passed and
    // report the size error instead of reading without end.
    const auto result = parsePlanJsonFile ("/dev/zero");
    EXPECT_EQ (result.errors, std::vector<std::string> { "plan file is larger than 1 MiB: /dev/zero" });
}

TEST (PlanJsonFile, GoldenFilesReadBackAsTheirPlans)
{
    // The factory's empty plan and everyMovePlan must equal what the golden files parse to, bit
    // for bit.
    const auto noIssues = parsePlanJsonFile (kPlansDir + "no_issues_plan.json");
    EXPECT_TRUE (noIssues.ok);
    EXPECT_TRUE (samePlan (noIssues.plan, PlanFactory().createPlanForIssues ({}, TrackRole::Auto)));

    const auto everyMove = parsePlanJsonFile (kPlansDir + "every_move_plan.json");
    EXPECT_TRUE (everyMove.ok);
    EXPECT_TRUE (samePlan (everyMove.plan, everyMovePlan()));
}

// ---------------------------------------------------------------------------------------------------------------

TEST (PlanJsonWriter, PlanOfNoIssuesMatchesGolden)
{
    // The writer's output must equal the golden bytes exactly, whitespace and escapes included.
    EXPECT_EQ (planToJsonString (PlanFactory().createPlanForIssues ({}, TrackRole::Auto)),
               readFile (kPlansDir + "no_issues_plan.json"));
}

TEST (PlanJsonWriter, PlanWithEveryMoveMatchesGolden)
{
    EXPECT_EQ (planToJsonString (everyMovePlan()), readFile (kPlansDir + "every_move_plan.json"));
}

// A NaN confidence and an infinite frequency are written as null; reading null back gives -1 and 0
// with ok still true, so non-finite values do not survive a round trip.
TEST (PlanJsonWriter, NonFiniteNumbersAreWrittenAsNull)
{
    auto p = plan (
        "d", std::numeric_limits<float>::quiet_NaN(),
        { action ("eq", "low_mid_cut", std::numeric_limits<float>::infinity(), -2.5f, 1.0f, 0.5f, "r") });
    const auto text = planToJsonString (p);
    EXPECT_NE (text.find ("\"confidence\": null"), std::string::npos) << text;
    EXPECT_NE (text.find ("\"frequency_hz\": null"), std::string::npos) << text;

    const auto back = parsePlanJsonString (text);
    EXPECT_TRUE (back.ok);
    EXPECT_EQ (back.plan.confidence, -1.0f);
    ASSERT_EQ (back.plan.actions.size(), 1u);
    EXPECT_EQ (back.plan.actions[0].frequency_hz, 0.0f);
}

TEST (PlanJsonWriter, InvalidUtf8IsReplacedInsteadOfThrowing)
{
    // A stray byte in the diagnosis and a truncated multibyte sequence at the end of the move are
    // each replaced by the same three bytes when written, and the text still reads back without
    // errors.
    const auto p = plan ("a\xFF"
                         "b",
                         0.5f, { action ("eq", "low_mid_cut\xC3", 230.0f, -2.5f, 1.0f, 0.5f, "r") });
    std::string text;
    ASSERT_NO_THROW (text = planToJsonString (p));

    const auto back = parsePlanJsonString (text);
    ASSERT_TRUE (back.ok);
    EXPECT_EQ (back.plan.diagnosis, "a\xEF\xBF\xBD"
                                    "b");
    ASSERT_EQ (back.plan.actions.size(), 1u);
    EXPECT_EQ (moveText (back.plan.actions[0]), "low_mid_cut\xEF\xBF\xBD");
}

TEST (PlanJsonRoundTrip, FinitePlansComeBackFloatForFloat)
{
    // Besides 200 generated plans, the set includes a default plan, everyMovePlan and the
    // factory's empty plan.
    std::vector<MixPlan> plans { MixPlan {}, everyMovePlan(),
                                 PlanFactory().createPlanForIssues ({}, TrackRole::Auto) };

    // Eleven edge values: both signed zeros, the smallest normal and subnormal, the extremes,
    // values such as 0.1f and 1/3 that are not exact decimals, and 16777217.0f, which a float
    // cannot hold exactly.
    const float specials[] = { 0.0f,
                               -0.0f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(),
                               0.1f,
                               1.0f / 3.0f,
                               16777217.0f,
                               -7.8e-12f };
    // A fixed seed makes every generated plan, and so any failure, reproducible.
    std::mt19937 rng (20240611u);
    std::uniform_int_distribution<uint32_t> anyBits;
    // Draws random 32-bit patterns and retries until one is a finite float, so subnormals and all
    // exponents are reached.
    auto randomFinite = [&]
    {
        for (;;)
        {
            const uint32_t b = anyBits (rng);
            float f = 0.0f;
            std::memcpy (&f, &b, sizeof f);
            if (std::isfinite (f))
                return f;
        }
    };

    for (int i = 0; i < 200; ++i)
    {
        MixPlan p;
        p.diagnosis = "plan " + std::to_string (i) + " \xE2\x82\xAC";
        // The first eleven plans use each special value as confidence, since i < 11 matches the
        // size of specials; later ones use random values.
        p.confidence = i < 11 ? specials[i] : randomFinite();
        // i % 4 gives zero to three actions, and the amounts cycle through the specials by (i + k)
        // % 11.
        for (int k = 0; k < i % 4; ++k)
            p.actions.push_back (action ("eq", "low_mid_cut", randomFinite(), randomFinite(), randomFinite(),
                                         specials[(i + k) % 11], "r"));
        plans.push_back (p);
    }

    for (const auto& p : plans)
    {
        // The written text must read back without errors and bit for bit equal; a failure prints
        // the JSON.
        const auto back = parsePlanJsonString (planToJsonString (p));
        ASSERT_TRUE (back.ok) << planToJsonString (p);
        EXPECT_TRUE (samePlan (back.plan, p)) << planToJsonString (p);
    }
}

// ---------------------------------------------------------------------------------------------------------------

/** The reader's contract on any text: no exception, ok exactly when no message, only known messages, and a
   plan that is read successfully survives a write and read unchanged. */
void expectWellBehaved (const std::string& text)
{
    PlanParseResult result;
    ASSERT_NO_THROW (result = parsePlanJsonString (text)) << text;
    EXPECT_EQ (result.ok, result.errors.empty());

    // Any message outside these six forms fails the check, and the failure names the message.
    for (const auto& e : result.errors)
        EXPECT_TRUE (e == "plan JSON must be an object" || e == "actions must be an array" ||
                     e == "each action must be an object" || e.rfind (kInvalidJson, 0) == 0 ||
                     e.rfind ("diagnosis is too long: ", 0) == 0 || e.rfind ("reason is too long: ", 0) == 0)
            << e;

    // The round trip is checked only for plans that read with ok true and hold finite numbers,
    // since non-finite values are written as null and come back changed.
    if (result.ok && allFinite (result.plan))
    {
        const auto again = parsePlanJsonString (planToJsonString (result.plan));
        EXPECT_TRUE (again.ok);
        EXPECT_TRUE (samePlan (again.plan, result.plan)) << text;
    }
}

TEST (PlanJsonMutation, EveryTruncationOfTheGoldens)
{
    for (const char* name : { "no_issues_plan.json", "every_move_plan.json" })
    {
        const auto text = readFile (kPlansDir + name);
        // Every prefix, from the empty string up to the whole file, so the text is cut at each
        // byte, including inside escapes, numbers and strings.
        for (std::size_t length = 0; length <= text.size(); ++length)
            expectWellBehaved (text.substr (0, length));
    }
}

TEST (PlanJsonMutation, FixedSeedByteMutations)
{
    const std::vector<std::string> seeds {
        readFile (kPlansDir + "every_move_plan.json"), readFile (kPlansDir + "no_issues_plan.json"),
        R"({"actions": [1, {"move":"de_ess","amount":1e300}], "confidence": -0})"
    };
    // Bytes likely to disturb JSON: punctuation, digits, number and literal letters, a NUL and a
    // few non-ASCII bytes; the length constructor keeps the embedded NUL, which a C-string
    // constructor would stop at, and sizeof minus one drops the terminator.
    static const char kInteresting[] = "{}[]\",:\\0123456789eE.-+ ntfu\x00\xFF\xC3";
    const std::string interesting (kInteresting, sizeof kInteresting - 1);
    std::mt19937 rng (0x7e55u);
    // Uniform index in [0, n - 1]; n must not be zero, which the loop's non-empty check ensures
    // for text positions.
    auto pick = [&] (std::size_t n) { return std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); };

    // 3000 rounds, each starting from one seed document and applying 1 to 4 random edits.
    for (int round = 0; round < 3000; ++round)
    {
        std::string text = seeds[pick (seeds.size())];
        const int edits = 1 + static_cast<int> (pick (4));
        // Edits stop early if erasures leave the text empty, since pick would then get zero.
        for (int e = 0; e < edits && ! text.empty(); ++e)
        {
            const std::size_t at = pick (text.size());
            // Five edit kinds: flip one bit, overwrite a byte with an interesting one, insert one,
            // erase 1 to 8 bytes (erase clamps at the end of the string), or insert a run of 1 to
            // 400 '[' or '{' to reach the nesting check.
            switch (pick (5))
            {
            case 0:
                // 1 << pick (8) selects one of the byte's eight bits.
                text[at] = static_cast<char> (text[at] ^ (1 << pick (8)));
                break;
            case 1:
                text[at] = interesting[pick (interesting.size())];
                break;
            case 2:
                text.insert (at, 1, interesting[pick (interesting.size())]);
                break;
            case 3:
                text.erase (at, 1 + pick (8));
                break;
            default:
                text.insert (at, std::string (1 + pick (400), pick (2) == 0 ? '[' : '{'));
                break;
            }
        }
        expectWellBehaved (text);
    }
}

} // namespace
} // namespace tessivo
