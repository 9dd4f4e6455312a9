/*
 * Checks the command-line tool's documentation against the code. The table printed by
 * --list-parameters must match both the in-process markdown generator and the block between
 * markers in README.md, and it must have one row per entry of kParameters, in order. --help and
 * --version must name the expected commands, options and release. A parameterised suite runs
 * process with JSON on stdout, on a mono and on a stereo file, and compares the loudness figures
 * from --mono-loudness single with those from the default. Each test runs the tool in a fresh
 * folder through runCli and checks its exit code and output text.
 */
#include "CliTestSupport.h"

#include "core/params/ParameterMarkdown.h"
#include "core/params/ParameterTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace tessivo::clitest
{
namespace
{

using Json = nlohmann::ordered_json;

// Returns the README text between the start marker (its trailing newline included) and the end
// marker. It returns an empty string when either marker is missing or the end comes first: indexOf
// gives -1 for a missing marker, which fails one of the two checks.
std::string readmeParameterTable()
{
    const auto readme = juce::File (TESSIVO_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    const juce::String start = "<!-- parameters: tessivo-cli --list-parameters -->\n";
    const auto from = readme.indexOf (start);
    const auto to = readme.indexOf ("<!-- /parameters -->");
    if (from < 0 || to < from)
        return {};
    // Skipping the start marker's length makes the result begin at the table's first line, so it
    // compares directly with the tool's stdout.
    return readme.substring (from + start.length(), to).toStdString();
}

TEST (CliDocs, ListParametersPrintsTheTableTheReadmeCarries)
{
    const auto dir = freshTestDir();
    const auto run = runCli ({ "--list-parameters" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The run must print exactly what parameterTableMarkdown builds, and README.md must carry that
    // same text, so changing a parameter without pasting the new table into the README fails here.
    EXPECT_EQ (run.out, parameterTableMarkdown());
    EXPECT_EQ (readmeParameterTable(), run.out)
        << "README.md's parameter table differs; paste the output of tessivo-cli --list-parameters";
}

TEST (CliDocs, TableHasOneRowPerParameterInHostOrder)
{
    // Trimming drops the final newline so fromLines yields no empty last line. The table is then a
    // header, a separator and one row per parameter, hence the parameter count plus 2.
    const auto table = juce::StringArray::fromLines (juce::String (parameterTableMarkdown()).trim());
    ASSERT_EQ (table.size(), static_cast<int> (kParameterCount) + 2);
    // Row i+2 belongs to kParameters[i]. Only the backticked id, the name and the unit are checked
    // for every row; the range and default columns are checked just for the two rows below.
    for (size_t i = 0; i < kParameterCount; ++i)
    {
        const auto& p = kParameters[i];
        const auto row = table[static_cast<int> (i) + 2];
        EXPECT_TRUE (row.startsWith (juce::String ("| `") + p.id + "` | " + p.name + " | ")) << row;
        EXPECT_TRUE (row.endsWith (juce::String (" | ") + p.unit + " |")) << row;
    }
    EXPECT_TRUE (table[1].startsWith ("|---|"));
    // A worked row: inputGainDb is the second parameter, so it sits at index 3, with range -24 to
    // 24 in steps of 0.1, default 0 and unit dB.
    EXPECT_EQ (table[3], "| `inputGainDb` | Input Gain | -24 to 24 in steps of 0.1 | 0 | dB |");
    // The first parameter's row lists numbered choices from 0 Auto to 8 Master and gives its
    // default by name, Auto, not by number.
    EXPECT_TRUE (table[2].contains ("0 Auto, 1 Vocal") && table[2].contains ("8 Master | Auto |"))
        << table[2];
}

TEST (CliDocs, HelpNamesTheParameterListAndTheMonoConvention)
{
    const auto dir = freshTestDir();
    const auto run = runCli ({ "--help" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("tessivo-cli --list-parameters"), std::string::npos);
    EXPECT_NE (run.out.find ("--mono-loudness single|dual"), std::string::npos);
}

TEST (CliDocs, HelpListsEveryCommandInItsUsageBlockAndVersionNamesTheRelease)
{
    const auto dir = freshTestDir();
    const auto help = runCli ({ "--help" }, dir);
    ASSERT_EQ (help.exitCode, 0) << help.err;
    // The usage block runs from "Usage:" to the first empty line.
    const auto from = help.out.find ("Usage:");
    ASSERT_NE (from, std::string::npos);
    // When no blank line follows, find returns npos and npos minus from exceeds the remaining
    // length, so substr keeps everything up to the end of the output.
    const auto block = help.out.substr (from, help.out.find ("\n\n", from) - from);
    for (const char* command : { "tessivo-cli process", "tessivo-cli batch INPUT", "tessivo-cli batch --merge",
                                 "tessivo-cli plan check", "tessivo-cli --version" })
        EXPECT_NE (block.find (command), std::string::npos) << command;

    const auto version = runCli ({ "--version" }, dir);
    ASSERT_EQ (version.exitCode, 0) << version.err;
    // --version must print exactly one line: the program name, a space, the build's
    // TESSIVO_VERSION and a newline.
    EXPECT_EQ (version.out, std::string ("tessivo-cli ") + TESSIVO_VERSION + "\n");
}

// One mono-loudness case: the channel count of the file written, the extra arguments passed to
// process, and the shift in dB expected on the loudness figures; name becomes the test's suffix.
struct MonoCase
{
    const char* name;
    int channels;
    std::vector<std::string> option;
    double shiftDb; // expected change of every loudness figure from the default
};

class CliMonoLoudness : public ::testing::TestWithParam<MonoCase>
{
};

// Single counts a mono channel once, 10 log10 2 dB below dual mono (to the histogram's resolution); peaks
// and the range stay; stereo files are not affected by the convention at all.
TEST_P (CliMonoLoudness, ConventionShiftsOnlyMonoLoudness)
{
    const auto dir = freshTestDir();
    const auto input = dir.getChildFile ("tone.wav");
    TestRecording recording;
    recording.format = FileFormat::Wav;
    recording.bits = 32;
    recording.sampleRate = 48000.0;
    recording.channels = GetParam().channels;
    // Four seconds at 48 kHz, so 192000 frames per channel, written as 32-bit WAV.
    recording.samples = 48000 * 4;
    writeAudioFile (input, recording);

    // Runs process with the JSON sent to stdout through '-', appends the given options and returns
    // the loudness object. A failed run is recorded, but parsing still goes ahead on whatever was
    // printed.
    const auto loudness = [&] (const std::vector<std::string>& extra)
    {
        std::vector<std::string> args { "process", input.getFullPathName().toStdString(), "--json", "-" };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto run = runCli (args, dir);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return Json::parse (run.out).at ("loudness");
    };
    const auto standard = loudness ({});
    const auto asked = loudness (GetParam().option);
    // Asking for dual explicitly must give JSON identical to asking for nothing.
    EXPECT_EQ (loudness ({ "--mono-loudness", "dual" }), standard) << "dual is the default";

    for (const char* side : { "input", "output" })
    {
        // Integrated, maximum momentary and maximum short-term loudness must move by shiftDb
        // within 0.02 dB. For MonoSingle that is -10 log10 2, about -3.0103 dB; for the stereo
        // file it is 0.
        for (const char* key : { "integratedLufs", "maxMomentaryLufs", "maxShortTermLufs" })
            EXPECT_NEAR (asked.at (side).at (key).get<double>(),
                         standard.at (side).at (key).get<double>() + GetParam().shiftDb, 0.02)
                << side << "." << key;
        // EXPECT_EQ on the JSON values demands the very same true peak, while the loudness range
        // is only held to the 0.02 tolerance.
        EXPECT_EQ (asked.at (side).at ("truePeakDbtp"), standard.at (side).at ("truePeakDbtp"));
        EXPECT_NEAR (asked.at (side).at ("loudnessRangeLu").get<double>(),
                     standard.at (side).at ("loudnessRangeLu").get<double>(), 0.02);
    }
}

// The mono case expects single to lower every loudness figure by 10 log10 2 dB, and the stereo
// case expects the same option to change nothing. The generator turns each case's name into the
// test's suffix.
INSTANTIATE_TEST_SUITE_P (
    Files, CliMonoLoudness,
    ::testing::Values (
        MonoCase { "MonoSingle", 1, { "--mono-loudness", "single" }, -10.0 * std::log10 (2.0) },
        MonoCase { "StereoSingle", 2, { "--mono-loudness", "single" }, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace tessivo::clitest
