/*
 * Runs the command-line tool with arguments that must be rejected and checks how it fails. Each
 * ErrorCase gives the arguments, with {dir} standing for a fresh folder that the test fills with
 * sample inputs, plus the expected exit code and a piece of the message expected on stderr. After
 * every run stdout must be empty and the folder must hold as many entries as before, so a rejected
 * run leaves neither an output nor a temporary behind. The cases expect exit 1 where the command
 * line parses but a named file cannot be used as asked, and exit 2 for mistakes in the command
 * line itself.
 */
#include "CliTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace tessivo::clitest
{
namespace
{

// One rejection case, with {dir} replaced in both the arguments and the message before use.
struct ErrorCase
{
    // Suffix of the generated test name, and the label PrintTo shows.
    const char* name;
    // "{dir}" is replaced by the test's folder, which holds tone.wav, three.wav, notes.txt, empty.wav, the
    // folder sub, linked (a link to sub) and notes-link (a link to notes.txt).
    std::vector<std::string> args;
    // Status the tool must end with; every case here expects either 1 or 2.
    int exitCode;
    // Substring that stderr must contain; it is a fragment, not the whole line.
    const char* message;
};

// Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

// Writes 1000 frames of silence in three channels as a 16-bit, 44.1 kHz WAV: a readable file that
// the tool must still refuse for its channel count.
void writeThreeChannelWav (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (3, 1000);
    buffer.clear();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 3, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Once createWriterFor has succeeded, the JUCE writer owns the stream and deletes it, so the
    // unique_ptr gives it up here. Had creation failed, the unique_ptr would still own and free
    // it.
    stream.release();
    // The WAV header is completed when the writer is destroyed as the function returns.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

class CliRejects : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P (CliRejects, WithAMessageAndNoOutputFiles)
{
    const auto& c = GetParam();
    const auto dir = freshTestDir();
    // tone.wav is 4410 frames, a tenth of a second of 16-bit mono at 44.1 kHz. It serves the cases
    // where the input is fine and only an option or output is wrong.
    writeAudioFile (dir.getChildFile ("tone.wav"), { FileFormat::Wav, 16, 44100.0, 1, 4410, Signal::Tone });
    writeThreeChannelWav (dir.getChildFile ("three.wav"));
    dir.getChildFile ("notes.txt").replaceWithText ("not audio at all\n");
    dir.getChildFile ("empty.wav").create();
    ASSERT_TRUE (dir.getChildFile ("sub").createDirectory());
    // symlink stores its target as given, so "sub" and "notes.txt" resolve relative to the folder
    // holding the link. The links let the output cases reach one file under two names.
    ASSERT_EQ (symlink ("sub", dir.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("notes.txt", dir.getChildFile ("notes-link").getFullPathName().toRawUTF8()), 0);
    // Links are not followed, so the linked folder is not walked a second time. The listing taken
    // after the run must have the same size.
    const auto before =
        dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);

    std::vector<std::string> args;
    for (const auto& arg : c.args)
        args.push_back (juce::String (arg).replace ("{dir}", dir.getFullPathName()).toStdString());
    const auto run = runCli (args, dir);

    // stderr is shown with a wrong exit code so the failure says which check the tool made.
    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
    // The expected message gets the same replacement, for cases whose message quotes the paths
    // given.
    const auto message = juce::String (c.message).replace ("{dir}", dir.getFullPathName()).toStdString();
    EXPECT_NE (run.err.find (message), std::string::npos) << run.err;
    // A rejected run prints nothing on stdout, even when a case asked for JSON or a report on '-'.
    EXPECT_EQ (run.out, "");

    const auto after =
        dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    EXPECT_EQ (after.size(), before.size());
}

// Value checks follow each parameter's range: inputGainDb 24.5 is 0.5 over its top of 24,
// delayTimeMs 0 is under its bottom of 1, and cleanupAmount 101 is over 100. 50% fails as not a
// number because the whole value must parse, and --block rejects 0, -4, 1.5 and 99999999999, which
// is far past 32-bit range. The TwoOutputs cases name one file through ./, //, sub/.., the linked
// folder for a file not yet there, and a link to an existing file.
INSTANTIATE_TEST_SUITE_P (
    BadInput, CliRejects,
    ::testing::Values (
        ErrorCase { "MissingInput",
                    { "process", "{dir}/absent.wav", "-o", "{dir}/out.wav" },
                    1,
                    "cannot find input file: " },
        ErrorCase { "FolderAsInput", { "process", "{dir}", "--json", "{dir}/a.json" }, 1, "is a folder" },
        ErrorCase { "TextFileAsInput",
                    { "process", "{dir}/notes.txt", "-o", "{dir}/out.wav" },
                    1,
                    "not a WAV, AIFF or FLAC file" },
        ErrorCase { "EmptyFileAsInput", { "process", "{dir}/empty.wav" }, 1, "not a WAV, AIFF or FLAC file" },
        ErrorCase { "ThreeChannels",
                    { "process", "{dir}/three.wav", "-o", "{dir}/out.wav" },
                    1,
                    "has 3 channels; only mono and stereo" },
        ErrorCase { "UnknownParameter",
                    { "process", "{dir}/tone.wav", "--set", "loudness=3" },
                    2,
                    "unknown parameter: loudness" },
        ErrorCase { "UnknownRole",
                    { "process", "{dir}/tone.wav", "--role", "Vox" },
                    2,
                    "unknown track role: Vox (one of Auto, Vocal," },
        ErrorCase { "UnknownRoleThroughSet",
                    { "process", "{dir}/tone.wav", "--set", "trackRole=Bass808" },
                    2,
                    "unknown track role: Bass808" },
        ErrorCase { "GainAboveRange",
                    { "process", "{dir}/tone.wav", "--set", "inputGainDb=24.5" },
                    2,
                    "inputGainDb must be between -24 and 24" },
        ErrorCase { "DelayTimeBelowRange",
                    { "process", "{dir}/tone.wav", "--set", "delayTimeMs=0" },
                    2,
                    "delayTimeMs must be between 1 and 2000" },
        ErrorCase { "PercentAboveRange",
                    { "process", "{dir}/tone.wav", "--set", "cleanupAmount=101" },
                    2,
                    "cleanupAmount must be between 0 and 100" },
        ErrorCase { "ValueNotANumber",
                    { "process", "{dir}/tone.wav", "--set", "eqAmount=lots" },
                    2,
                    "eqAmount needs a number" },
        ErrorCase { "ValueWithTrailingText",
                    { "process", "{dir}/tone.wav", "--set", "eqAmount=50%" },
                    2,
                    "eqAmount needs a number" },
        ErrorCase { "SwitchNotZeroOrOne",
                    { "process", "{dir}/tone.wav", "--set", "gateEnabled=0.5" },
                    2,
                    "gateEnabled is a switch: use 0 or 1" },
        ErrorCase { "SetWithoutValue",
                    { "process", "{dir}/tone.wav", "--set", "eqAmount" },
                    2,
                    "--set expects ID=VALUE" },
        ErrorCase { "MonoLoudnessUnknown",
                    { "process", "{dir}/tone.wav", "--mono-loudness", "stereo" },
                    2,
                    "--mono-loudness must be single or dual, got: stereo" },
        ErrorCase { "MonoLoudnessWithoutValue",
                    { "process", "{dir}/tone.wav", "--mono-loudness" },
                    2,
                    "missing value after --mono-loudness" },
        ErrorCase { "BlockZero",
                    { "process", "{dir}/tone.wav", "--block", "0" },
                    2,
                    "--block must be a whole number from 1" },
        ErrorCase { "BlockNegative",
                    { "process", "{dir}/tone.wav", "--block", "-4" },
                    2,
                    "--block must be a whole number from 1" },
        ErrorCase { "BlockFraction",
                    { "process", "{dir}/tone.wav", "--block", "1.5" },
                    2,
                    "--block must be a whole number from 1" },
        ErrorCase { "BlockTooLarge",
                    { "process", "{dir}/tone.wav", "--block", "99999999999" },
                    2,
                    "--block must be a whole number from 1" },
        ErrorCase { "OptionWithoutValue",
                    { "process", "{dir}/tone.wav", "--block" },
                    2,
                    "missing value after --block" },
        ErrorCase { "UnknownOption", { "process", "{dir}/tone.wav", "--loud" }, 2, "unknown option: --loud" },
        ErrorCase { "NoInput", { "process", "-o", "{dir}/out.wav" }, 2, "process needs an input file" },
        ErrorCase { "TwoInputs",
                    { "process", "{dir}/tone.wav", "{dir}/tone.wav" },
                    2,
                    "only one input file can be processed" },
        ErrorCase { "OutputFolderMissing",
                    { "process", "{dir}/tone.wav", "--json", "{dir}/a.json", "-o", "{dir}/nowhere/out.wav" },
                    1,
                    "its folder does not exist" },
        ErrorCase { "OutputIsAFolder",
                    { "process", "{dir}/tone.wav", "--report", "{dir}" },
                    1,
                    "output is a folder" },
        ErrorCase { "TwoOutputsOneFile",
                    { "process", "{dir}/tone.wav", "--json", "{dir}/same.txt", "--report", "{dir}/same.txt" },
                    1,
                    "two outputs are named" },
        ErrorCase { "TwoOutputsOneFileThroughDot",
                    { "process", "{dir}/tone.wav", "-o", "{dir}/x.wav", "--json", "{dir}/./x.wav" },
                    1,
                    "two outputs are named {dir}/./x.wav: the same file as {dir}/x.wav" },
        ErrorCase { "TwoOutputsOneFileThroughDoubleSlash",
                    { "process", "{dir}/tone.wav", "--report", "{dir}//r.txt", "--json", "{dir}/r.txt" },
                    1,
                    "two outputs are named" },
        ErrorCase {
            "TwoOutputsOneFileThroughDotDot",
            { "process", "{dir}/tone.wav", "--report", "{dir}/sub/../r.txt", "--json", "{dir}/r.txt" },
            1,
            "two outputs are named" },
        ErrorCase { "TwoOutputsOneNewFileThroughALinkedFolder",
                    { "process", "{dir}/tone.wav", "-o", "{dir}/linked/x.wav", "--json", "{dir}/sub/x.wav" },
                    1,
                    "two outputs are named" },
        ErrorCase {
            "TwoOutputsOneExistingFileThroughALink",
            { "process", "{dir}/tone.wav", "--report", "{dir}/notes-link", "--json", "{dir}/notes.txt" },
            1,
            "two outputs are named" },
        ErrorCase { "EmptyAudioName", { "process", "{dir}/tone.wav", "-o", "" }, 2, "-o needs a file name" },
        ErrorCase { "EmptyReportName",
                    { "process", "{dir}/tone.wav", "--report", "" },
                    2,
                    "--report needs a file name" },
        ErrorCase { "EmptySnapshotName",
                    { "process", "{dir}/tone.wav", "--snapshot", "", "--json", "{dir}/a.json" },
                    2,
                    "--snapshot needs a file name" },
        ErrorCase { "JsonAndReportBothOnStdout",
                    { "process", "{dir}/tone.wav", "--json", "-", "--report", "-" },
                    2,
                    "only one of --json and --report" },
        ErrorCase { "AudioToStdout", { "process", "{dir}/tone.wav", "-o", "-" }, 2, "need a file name" },
        ErrorCase { "NoCommand", {}, 2, "no command given" },
        ErrorCase { "UnknownCommand", { "mangle", "{dir}/tone.wav" }, 2, "unknown command: mangle" },
        ErrorCase {
            "PlanCheckWithoutFile", { "plan", "check" }, 2, "plan check takes exactly one plan file" },
        ErrorCase { "PlanWithoutCheck",
                    { "plan", "verify", "{dir}/plan.json" },
                    2,
                    "plan check takes exactly one plan file" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
} // namespace tessivo::clitest
