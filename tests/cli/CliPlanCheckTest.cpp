/*
 * Runs the CLI's "plan check" command end to end: each test writes a plan file into a fresh
 * directory, runs the CLI through runCli and compares the exit code and standard output byte for
 * byte. A plan that passes prints its action count and exits 0. A plan that fails prints each
 * message on its own line, then a summary line with the message count, and exits 1. The
 * parameterized CliPlanCheckRejects cases cover malformed documents and unsafe actions; the
 * remaining tests cover broken JSON, trailing bytes, oversized input, directories, the action
 * limit, warnings on standard error, and the help text.
 */
#include "CliTestSupport.h"

#include "core/plan/PlanJson.h"

#include <gtest/gtest.h>

namespace tessivo::clitest
{
namespace
{

// Ends every line with a newline, so the result matches the CLI's output: {"a", "b"} gives
// "a\nb\n", and an empty vector gives "".
std::string linesOf (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A plan with two actions that the checker accepts, so a passing run reports "2 actions". The
// warnings test edits its JSON text and relies on the first action's amount being written as
// "amount": 0.5.
MixPlan safePlan()
{
    MixPlan plan;
    plan.diagnosis = "Low-mid buildup";
    plan.confidence = 0.7f;
    plan.actions.push_back (makeAction (PlanMove::LowMidCut, 250.0f, -3.0f, 1.2f, 0.5f, "muddy 250 Hz"));
    plan.actions.push_back (makeAction (PlanMove::DeEss, 7000.0f, 0.0f, 0.0f, 0.4f, "sharp esses"));
    return plan;
}

TEST (CliPlanCheck, AValidPlanPassesWithExitZero)
{
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    // The file is planToJsonString's own output, so this also shows that the writer and the
    // checker agree.
    file.replaceWithText (planToJsonString (safePlan()));

    const auto run = runCli ({ "plan", "check", file.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "plan passes: 2 actions\n");
}

// One rejected input: the name becomes the test's name, and the messages are the expected output
// lines in order, without the summary line.
struct BadPlanCase
{
    const char* name;
    const char* text; // nullptr: the file is not there
    // The entry "could not open file: " is completed with the real path at run time, because every
    // run uses a different fresh directory.
    std::vector<std::string> messages;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo (const BadPlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliPlanCheckRejects : public ::testing::TestWithParam<BadPlanCase>
{
};

TEST_P (CliPlanCheckRejects, PrintsEveryMessageAndExitsOne)
{
    const auto& c = GetParam();
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    // For the MissingFile case nothing is written, so the CLI's open fails on a path that does not
    // exist.
    if (c.text != nullptr)
        file.replaceWithText (c.text);

    // Only an exact match with the placeholder text is extended; every other message is compared
    // as written.
    auto expected = c.messages;
    for (auto& message : expected)
        if (message == "could not open file: ")
            message += file.getFullPathName().toStdString();

    const auto run = runCli ({ "plan", "check", file.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    // The count comes from the messages before the summary is appended: 1 gives "1 message" and 6
    // gives "6 messages".
    const auto summary = "plan does not pass: " + std::to_string (expected.size()) + " message" +
                         (expected.size() == 1 ? "" : "s");
    expected.push_back (summary);
    EXPECT_EQ (run.out, linesOf (expected));
}

// The UnsafeActions case expects six messages from two actions, so the checker must report every
// fault instead of stopping at the first. FrequencyOverflowsAFloat expects 1e39, which is too
// large for a float, to be reported both as not finite and as out of range. Each case's name
// becomes its test name through the lambda.
INSTANTIATE_TEST_SUITE_P (
    Plans, CliPlanCheckRejects,
    ::testing::Values (BadPlanCase { "MissingFile", nullptr, { "could not open file: " } },
                       BadPlanCase { "ArrayDocument", "[1, 2]", { "plan JSON must be an object" } },
                       BadPlanCase { "NoActions",
                                     "{\"diagnosis\": \"x\", \"confidence\": 0.5}",
                                     { "actions must be an array" } },
                       BadPlanCase { "EmptyPlan",
                                     "{\"actions\": []}",
                                     { "diagnosis is required", "confidence must be between 0 and 1" } },
                       BadPlanCase { "UnsafeActions",
                                     R"({"diagnosis": "d", "confidence": 0.5, "actions": [
                           {"processor": "eq", "move": "de_ess", "reason": "r", "amount": 0.5},
                           {"processor": "eq", "move": "presence_soften", "frequency_hz": 7000, "gain_db": 2,
                            "amount": 1.5}]})",
                                     { "move does not match processor: de_ess on eq",
                                       "action reason is required for move: presence_soften",
                                       "amount must be between 0 and 1 for move: presence_soften",
                                       "eq cut is outside safe range for move: presence_soften",
                                       "sibilance frequencies must not be boosted to fix sibilance",
                                       "q must be between 0.1 and 10 for move: presence_soften" } },
                       BadPlanCase { "NonObjectAction",
                                     R"({"diagnosis": "d", "confidence": 0.5, "actions": [1, {}]})",
                                     { "each action must be an object" } },
                       BadPlanCase { "FrequencyOverflowsAFloat",
                                     R"({"diagnosis": "d", "confidence": 0.5, "actions": [
                           {"processor": "eq", "move": "low_mid_cut", "frequency_hz": 1e39, "gain_db": -2,
                            "q": 1, "amount": 0.5, "reason": "r"}]})",
                                     { "action numbers must be finite for move: low_mid_cut",
                                       "frequency must be between 20 and 20000 hz for move: low_mid_cut" } },
                       BadPlanCase { "NegativeQ",
                                     R"({"diagnosis": "d", "confidence": 0.5, "actions": [
                           {"processor": "eq", "move": "presence_soften", "frequency_hz": 30000, "gain_db": -2,
                            "q": -1, "amount": 0.5, "reason": "r"}]})",
                                     { "frequency must be between 20 and 20000 hz for move: presence_soften",
                                       "q must be between 0.1 and 10 for move: presence_soften" } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The parser's own error text is not fixed here, so only the "invalid JSON: " prefix and the
// one-message summary are checked.
TEST (CliPlanCheck, BrokenJsonIsReportedAsInvalid)
{
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    file.replaceWithText ("{\"actions\": [");

    const auto run = runCli ({ "plan", "check", file.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 1);
    // An rfind starting at position 0 that returns 0 is a starts-with test.
    EXPECT_EQ (run.out.rfind ("invalid JSON: ", 0), 0u) << run.out;
    EXPECT_NE (run.out.find ("\nplan does not pass: 1 message\n"), std::string::npos) << run.out;
}

TEST (CliPlanCheck, ManyActionsAreRefused)
{
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    // Written by hand: a plan in memory holds no more than the chain's room.
    const std::string action = R"({"processor": "eq", "move": "low_mid_cut", "frequency_hz": 250, "gain_db": -3,)"
                               R"( "q": 1.2, "amount": 0.5, "reason": "muddy 250 Hz"})";
    std::string text = R"({"diagnosis": "Low-mid buildup", "confidence": 0.7, "actions": [)";
    // Each copy is a valid action on its own, so the only message is about the count of 100.
    for (int i = 0; i < 100; ++i)
        text += (i == 0 ? "" : ", ") + action;
    file.replaceWithText (text + "]}");

    const auto run = runCli ({ "plan", "check", file.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "plan has more actions than the chain can run: 100\nplan does not pass: 1 message\n");
}

// Warnings go to standard error, naming the file; what passes or fails, and the exit status, stay the
// validator's.
TEST (CliPlanCheck, WarnsAboutWhatTheReadingPapersOverWithoutChangingTheVerdict)
{
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    const auto clean = planToJsonString (safePlan());
    // Fixes the layout that the edit below depends on: the document opens with the actions array
    // and its first object.
    ASSERT_EQ (clean.rfind ("{\n  \"actions\": [\n    {\n", 0), 0u) << clean;
    // In the first action: a wrong-typed amount, a misspelled key, q twice.
    auto sloppy = clean;
    const auto amount = sloppy.find ("\"amount\": 0.5");
    ASSERT_NE (amount, std::string::npos);
    // The 13 characters replaced are exactly "\"amount\": 0.5". They are replaced by a
    // string-typed amount, an unknown key written with the wrong case, and a second q. The checker
    // still passes the plan with exit 0 and only warns about each of the three.
    sloppy.replace (amount, 13, "\"amount\": \"1\", \"gain_dB\": -3, \"q\": 2");
    file.replaceWithText (sloppy);

    const auto path = file.getFullPathName().toStdString();
    const auto run = runCli ({ "plan", "check", path }, dir);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "plan passes: 2 actions\n");
    const auto prefix = "tessivo-cli: warning: " + path + ": ";
    // The warnings must appear in this order, each with the file path and the key's place inside
    // the document.
    EXPECT_EQ (run.err, prefix + "duplicate key actions[0].q; the last one counts\n" + prefix +
                            "unknown key actions[0].gain_dB\n" + prefix +
                            "actions[0].amount should be a number but is string; read as 0\n");

    // Writing the unedited JSON back shows that the writer's own output causes no warnings at all.
    file.replaceWithText (clean);
    const auto cleanRun = runCli ({ "plan", "check", path }, dir);
    EXPECT_EQ (cleanRun.exitCode, 0);
    EXPECT_EQ (cleanRun.err, "");
}

TEST (CliPlanCheck, BytesAfterThePlanFailIt)
{
    const auto dir = freshTestDir();
    const auto file = dir.getChildFile ("plan.json");
    // The length argument is needed to keep the NUL byte: built from a plain literal, the string
    // would stop at the NUL.
    const auto text = planToJsonString (safePlan()) + std::string ("\0garbage", 8);
    // replaceWithData writes the raw bytes, including the NUL, which a text write might not keep.
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

    const auto run = runCli ({ "plan", "check", file.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out.rfind ("invalid JSON: NUL byte at offset ", 0), 0u) << run.out;
}

// A directory path is reported as a directory, as a single message, and not as a file that failed
// to open.
TEST (CliPlanCheck, FolderIsNamedAsOne)
{
    const auto dir = freshTestDir();
    const auto run = runCli ({ "plan", "check", dir.getFullPathName().toStdString() }, dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "plan file is a directory: " + dir.getFullPathName().toStdString() +
                            "\nplan does not pass: 1 message\n");
}

// /dev/zero never reaches end of file, so the test only finishes if the reader stops at its size
// cap. The cap named in the message is 1 MiB.
TEST (CliPlanCheck, EndlessInputStopsAtTheCap)
{
    const auto dir = freshTestDir();
    const auto run = runCli ({ "plan", "check", "/dev/zero" }, dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "plan file is larger than 1 MiB: /dev/zero\nplan does not pass: 1 message\n");
}

// Both subcommands' usage lines must appear in the help, and standard error must stay empty.
TEST (CliHelp, PrintsUsageAndExitsZero)
{
    const auto dir = freshTestDir();
    const auto run = runCli ({ "--help" }, dir);
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_NE (run.out.find ("tessivo-cli process IN"), std::string::npos);
    EXPECT_NE (run.out.find ("tessivo-cli plan check FILE.json"), std::string::npos);
    EXPECT_EQ (run.err, "");
}

} // namespace
} // namespace tessivo::clitest
