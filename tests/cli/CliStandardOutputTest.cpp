/*
 * Checks that tessivo-cli exits with status 1 and names the system error whenever its standard
 * output cannot be written, across several commands. Each StdoutCase supplies the arguments, a
 * shell redirection for standard output and the error text expected after a fixed prefix. The test
 * body writes a short tone and a passing plan into a fresh folder, substitutes their paths into
 * the arguments, and runs the binary through runCli.
 */
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessivo::clitest
{
namespace
{

struct StdoutCase
{
    const char* name;
    // "{in}" is replaced by a short tone, "{plan}" by a plan that passes.
    std::vector<std::string> args;
    // Shell text that replaces the usual redirection of standard output to a capture file.
    const char* redirection;
    // The system error text expected at the end of the message; it is matched as a substring, so
    // the message may carry more after it.
    const char* reason;
};

// Makes gtest print a case by its name alone instead of dumping its bytes.
void PrintTo (const StdoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliStandardOutput : public ::testing::TestWithParam<StdoutCase>
{
};

TEST_P (CliStandardOutput, FailureToWriteItFailsTheRun)
{
    const auto& c = GetParam();
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("tone.wav");
    // 4410 samples at 44100 Hz is a tenth of a second of mono 16-bit tone, enough for the tool to
    // produce output.
    writeAudioFile (input, { FileFormat::Wav, 16, 44100.0, 1, 4410, Signal::Tone });
    const auto plan = dir.getChildFile ("plan.json");
    ASSERT_TRUE (plan.replaceWithText (R"({"diagnosis": "d", "confidence": 0.5, "actions": []})"));

    std::vector<std::string> args;
    for (const auto& arg : c.args)
        args.push_back (juce::String (arg)
                            .replace ("{in}", input.getFullPathName())
                            .replace ("{plan}", plan.getFullPathName())
                            .toStdString());
    const auto run = runCli (args, dir, c.redirection);

    // runCli reports -1 when the tool died of a signal, so 1 here means the tool itself saw the
    // failed write and exited.
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.err.find (std::string ("tessivo-cli: cannot write to standard output: ") + c.reason),
               std::string::npos)
        << run.err;
}

// /dev/full accepts the open, but on Linux every write to it fails with ENOSPC.
constexpr const char* kFull = "> /dev/full";
// Closes descriptor 1 before the tool starts, so its writes to standard output fail with EBADF.
constexpr const char* kClosed = ">&-";
constexpr const char* kNoSpace = "No space left on device";
constexpr const char* kBadDescriptor = "Bad file descriptor";

INSTANTIATE_TEST_SUITE_P (
    Runs, CliStandardOutput,
    ::testing::Values (
        StdoutCase { "JsonToAFullDisk", { "process", "{in}", "--json", "-" }, kFull, kNoSpace },
        StdoutCase { "ReportToAFullDisk", { "process", "{in}", "--report", "-" }, kFull, kNoSpace },
        StdoutCase { "PrintedReportToAFullDisk", { "process", "{in}" }, kFull, kNoSpace },
        StdoutCase { "JsonToAClosedStream", { "process", "{in}", "--json", "-" }, kClosed, kBadDescriptor },
        StdoutCase { "PrintedReportToAClosedStream", { "process", "{in}" }, kClosed, kBadDescriptor },
        StdoutCase { "PlanCheckToAFullDisk", { "plan", "check", "{plan}" }, kFull, kNoSpace },
        StdoutCase { "HelpToAFullDisk", { "--help" }, kFull, kNoSpace }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
} // namespace tessivo::clitest
