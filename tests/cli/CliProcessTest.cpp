/*
 * Checks that the CLI's "process" command gives exactly what driving the plugin processor directly
 * gives: the same output samples bit for bit, the same report text, and the same JSON fields, with
 * loudness taken from the same meter. The CliMatchesProcessor cases vary file format, bit depth,
 * sample rate, channel count, block size and settings. Each case pairs its CLI flags with the raw
 * parameter values that driveProcessor applies to the reference run. The CliProcess fixture writes
 * a short stereo tone for each test. Those tests cover sending the report and JSON to files or to
 * standard output, refusing outputs that resolve to the input, the progress bar, the companion
 * plan over a loopback server, and the editor snapshot.
 */
#include "CliTestSupport.h"

#include "../core/LoopbackCompanionServer.h"

#include "core/loudness/LoudnessMeter.h"
#include "core/plan/PlanJson.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace tessivo::clitest
{
namespace
{

using Json = nlohmann::ordered_json;

// Kept in the same order as featureValues: index i pairs a JSON key with its field.
const char* const kFeatureNames[] = { "rmsDb",        "peakDb",         "crestFactorDb",   "lowEnergy",
                                      "lowMidEnergy", "presenceEnergy", "sibilanceEnergy", "transientEnergy",
                                      "silenceRatio", "stereoWidth" };

std::vector<float> featureValues (const AudioFeatures& f)
{
    return { f.rmsDb,          f.peakDb,          f.crestFactorDb,   f.lowEnergy,    f.lowMidEnergy,
             f.presenceEnergy, f.sibilanceEnergy, f.transientEnergy, f.silenceRatio, f.stereoWidth };
}

// The object must hold exactly ten keys, one per feature, and each must equal the expected float
// exactly.
void expectFeaturesEqual (const Json& json, const AudioFeatures& expected, const char* what)
{
    ASSERT_TRUE (json.is_object()) << what;
    ASSERT_EQ (json.size(), 10u) << what;
    const auto values = featureValues (expected);
    for (size_t i = 0; i < values.size(); ++i)
    {
        ASSERT_TRUE (json.contains (kFeatureNames[i])) << what << "." << kFeatureNames[i];
        // Bit-exact: the written digits must read back as the very same float.
        EXPECT_EQ (json.at (kFeatureNames[i]).get<float>(), values[i]) << what << "." << kFeatureNames[i];
    }
}

// memcmp compares bit patterns, which is stricter than float ==: for example +0.0 and -0.0 count
// as different here.
void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < expected.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (actual.getReadPointer (c), expected.getReadPointer (c),
                                sizeof (float) * static_cast<size_t> (expected.getNumSamples())),
                   0)
            << "channel " << c;
}

/** What the CLI's loudness object should hold for this audio: a meter run over all of it. */
Json expectedLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // The whole buffer goes through the meter in a single process call. The CLI's block size
    // therefore must not change its loudness numbers.
    LoudnessMeter meter;
    meter.prepare (sampleRate, audio.getNumChannels());
    meter.process (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples());
    const auto r = meter.reading();
    // A reading the meter could not produce becomes JSON null, for example the loudness range of
    // audio shorter than its blocks.
    const auto value = [] (const std::optional<double>& v) { return v ? Json (*v) : Json (nullptr); };
    return Json { { "integratedLufs", value (r.integratedLufs) },
                  { "loudnessRangeLu", value (r.loudnessRangeLu) },
                  { "truePeakDbtp", value (r.truePeakDbtp) },
                  { "maxMomentaryLufs", value (r.maxMomentaryLufs) },
                  { "maxShortTermLufs", value (r.maxShortTermLufs) } };
}

// One equivalence run: the input recording, the block size used by both runs, the CLI flags, and
// the same settings as raw parameter values for the direct run.
struct EquivalenceCase
{
    const char* name;
    TestRecording input;
    int blockSize;
    std::vector<std::string> cliSettings;
    // Each entry must mean the same as the flags above it: for example "--role Vocal" pairs with
    // trackRole 1.0.
    std::vector<std::pair<std::string, float>> rawSettings;
    // When true, both runs use Analyze Track, which first asks the companion service for a plan.
    bool analyzeTrack;
};

void PrintTo (const EquivalenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliMatchesProcessor : public ::testing::TestWithParam<EquivalenceCase>
{
};

TEST_P (CliMatchesProcessor, AudioReportAndJsonEqualADirectRun)
{
    const auto& c = GetParam();
    const auto dir = freshTestDir();
    // The file extension follows the format the recording is written in.
    const auto extension = c.input.format == FileFormat::Flac   ? ".flac"
                           : c.input.format == FileFormat::Aiff ? ".aiff"
                                                                : ".wav";
    const auto input = dir.getChildFile (juce::String ("input") + extension);
    writeAudioFile (input, c.input);

    std::vector<std::string> args {
        "process",  input.getFullPathName().toStdString(),
        "-o",       dir.getChildFile ("out.wav").getFullPathName().toStdString(),
        "--json",   dir.getChildFile ("out.json").getFullPathName().toStdString(),
        "--report", dir.getChildFile ("report.txt").getFullPathName().toStdString(),
        "--block",  std::to_string (c.blockSize)
    };
    args.insert (args.end(), c.cliSettings.begin(), c.cliSettings.end());
    if (c.analyzeTrack)
        args.push_back ("--analyze-track");

    // "Analyze Track" asks the companion service first: keep the port refusing for both runs, so neither
    // meets another test's stand-in service.
    std::optional<testing::NoCompanionService> noCompanion;
    if (c.analyzeTrack)
    {
        noCompanion.emplace();
        // Skips the test when the port cannot be held refusing, because the two runs could then
        // get different plans.
        if (! noCompanion->ready())
            GTEST_SKIP() << "port 8788 is taken";
    }

    const auto run = runCli (args, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Report, JSON and audio all go to files, so standard output must stay empty.
    EXPECT_EQ (run.out, "");

    // The reference run: the same input file, raw settings and block size, fed straight into the
    // processor.
    const auto ref = driveProcessor (input, c.rawSettings, c.blockSize, c.analyzeTrack);

    const auto written = readAudioFile (dir.getChildFile ("out.wav"));
    EXPECT_EQ (written.sampleRate, c.input.sampleRate);
    // The output is always 32-bit float at the input's sample rate, whatever the input's bit
    // depth.
    EXPECT_EQ (written.bits, 32u);
    EXPECT_TRUE (written.floatingPoint);
    expectSameSamples (written.samples, ref.audio);

    const auto reportText = dir.getChildFile ("report.txt").loadFileAsString().toStdString();
    EXPECT_EQ (reportText, ref.report);

    const auto doc = Json::parse (dir.getChildFile ("out.json").loadFileAsString().toStdString());
    expectFeaturesEqual (doc.at ("trackMax"), ref.trackMax, "trackMax");
    expectFeaturesEqual (doc.at ("lastFeatures"), ref.lastFeatures, "lastFeatures");
    EXPECT_EQ (doc.at ("analyzedBlocks").get<int>(), ref.analyzedBlocks);
    // Compared as exact doubles, so the CLI must compute analyzedSeconds the same way the
    // reference does.
    EXPECT_EQ (doc.at ("analyzedSeconds").get<double>(), ref.analyzedSeconds);
    EXPECT_EQ (doc.at ("plan"), Json::parse (planToJsonString (ref.plan)));
    EXPECT_EQ (doc.at ("report").get<std::string>(), ref.report);
    // The whole file as read, and the whole processed audio.
    EXPECT_EQ (doc.at ("loudness").at ("input"),
               expectedLoudness (readAudioFile (input).samples, c.input.sampleRate));
    EXPECT_EQ (doc.at ("loudness").at ("output"), expectedLoudness (ref.audio, c.input.sampleRate));

    // Issues are matched by position, so the CLI must keep the processor's order.
    const auto& issues = doc.at ("issues");
    ASSERT_EQ (issues.size(), ref.issues.size());
    for (size_t i = 0; i < ref.issues.size(); ++i)
    {
        EXPECT_EQ (issues[i].at ("type").get<int>(), static_cast<int> (ref.issues[i].type));
        EXPECT_EQ (issues[i].at ("title").get<std::string>(), ref.issues[i].title);
        EXPECT_EQ (issues[i].at ("detail").get<std::string>(), ref.issues[i].detail);
        EXPECT_EQ (issues[i].at ("frequencyHz").get<float>(), ref.issues[i].frequencyHz);
        EXPECT_EQ (issues[i].at ("severity").get<float>(), ref.issues[i].severity);
    }

    // Only the asked-for files remain: no temporary left behind.
    juce::StringArray names;
    // A flat listing of plain files, without following links; a temporary output left behind would
    // show up in the joined names.
    for (const auto& f :
         dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    // After sorting, "input" with any extension comes before the names that start with "o" and
    // "r", so one expected string fits every format.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "),
               juce::String ("input") + extension + " out.json out.wav report.txt");
}

// Signal defaults to a tone; only the silence case sets it.
TestRecording recording (FileFormat format, int bits, double rate, int channels, int samples,
                         Signal signal = Signal::Tone)
{
    return { format, bits, rate, channels, samples, signal };
}

// Block sizes that do not divide the length leave a short last block: 50 samples in blocks of 7
// give seven full blocks and one of a single sample. EmptyFile has no samples at all. The role
// name "bass" is written in lower case, and "--set trackRole=Drums" gives a name where a number
// would go; both still map to the raw index in rawSettings.
INSTANTIATE_TEST_SUITE_P (
    Inputs, CliMatchesProcessor,
    ::testing::Values (
        EquivalenceCase { "VocalToneWav16Mono44k",
                          recording (FileFormat::Wav, 16, 44100.0, 1, 66150),
                          512,
                          { "--role", "Vocal" },
                          { { "trackRole", 1.0f } },
                          false },
        EquivalenceCase { "BlendAndDelayWav24Stereo96k",
                          recording (FileFormat::Wav, 24, 96000.0, 2, 96000),
                          480,
                          { "--set", "cleanupAmount=60", "--set", "delayEnabled=1", "--set",
                            "delayTimeMs=120", "--set", "inputGainDb=-3.5", "--set", "outputGainDb=2" },
                          { { "cleanupAmount", 60.0f },
                            { "delayEnabled", 1.0f },
                            { "delayTimeMs", 120.0f },
                            { "inputGainDb", -3.5f },
                            { "outputGainDb", 2.0f } },
                          false },
        EquivalenceCase { "SilenceFloatStereo44k",
                          recording (FileFormat::Wav, 32, 44100.0, 2, 44100, Signal::Silence),
                          64,
                          {},
                          {},
                          false },
        EquivalenceCase { "FiftySamplesOneShortBlock",
                          recording (FileFormat::Wav, 32, 44100.0, 1, 50),
                          512,
                          {},
                          {},
                          false },
        EquivalenceCase { "FiftySamplesOddBlocks",
                          recording (FileFormat::Wav, 32, 44100.0, 2, 50),
                          7,
                          { "--role", "bass" },
                          { { "trackRole", 3.0f } },
                          false },
        EquivalenceCase { "EmptyFile", recording (FileFormat::Wav, 16, 44100.0, 1, 0), 512, {}, {}, false },
        EquivalenceCase { "DrumsAiff24Stereo48k",
                          recording (FileFormat::Aiff, 24, 48000.0, 2, 72000),
                          1024,
                          { "--set", "trackRole=Drums", "--set", "gateEnabled=1", "--set",
                            "saturationEnabled=1", "--set", "compressorAmount=35" },
                          { { "trackRole", 2.0f },
                            { "gateEnabled", 1.0f },
                            { "saturationEnabled", 1.0f },
                            { "compressorAmount", 35.0f } },
                          false },
        EquivalenceCase { "AnalyzeTrackFlacMono44k",
                          recording (FileFormat::Flac, 16, 44100.0, 1, 88200),
                          256,
                          { "--role", "AdLibs" },
                          { { "trackRole", 7.0f } },
                          true },
        EquivalenceCase { "MasterFlac24Stereo96kPlanOff",
                          recording (FileFormat::Flac, 24, 96000.0, 2, 48000),
                          333,
                          { "--role", "Master", "--set", "applyPlan=0" },
                          { { "trackRole", 8.0f }, { "applyPlan", 0.0f } },
                          true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class CliProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = freshTestDir();
        input = dir.getChildFile ("tone.wav");
        writeAudioFile (input, recording (FileFormat::Wav, 32, 44100.0, 2, 22050));
    }

    // Full path of a file in the test's directory, as a CLI argument.
    std::string path (const char* name) const
    {
        return dir.getChildFile (name).getFullPathName().toStdString();
    }

    juce::File dir;
    juce::File input;
};

// Two cuts of -6 dB multiply to about 0.501 × 0.501 ≈ 0.251. Every 97th sample on both channels
// must match the input times that gain to within 1e-6.
TEST_F (CliProcess, SettingsReachTheProcessorAsRawValues)
{
    // With the plan off only the two gains act, so the output is the input scaled by both.
    const auto run =
        runCli ({ "process", input.getFullPathName().toStdString(), "-o", path ("out.wav"), "--set",
                  "applyPlan=0", "--set", "inputGainDb=-6", "--set", "outputGainDb=-6" },
                dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto in = readAudioFile (input);
    const auto out = readAudioFile (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.samples.getNumSamples(); i += 97)
            ASSERT_NEAR (out.samples.getSample (c, i), in.samples.getSample (c, i) * gain * gain, 1.0e-6f)
                << c << ":" << i;
}

TEST_F (CliProcess, ReportGoesToStandardOutputWhenNoOutputIsNamed)
{
    const auto run = runCli ({ "process", input.getFullPathName().toStdString(), "--role", "Guitar" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The reference uses trackRole 4.0, the raw value that "--role Guitar" must map to.
    const auto ref = driveProcessor (input, { { "trackRole", 4.0f } }, 512, false);
    ASSERT_FALSE (ref.report.empty());
    // On a terminal the text is followed by a line break, added only when the report lacks one, and then by
    // the loudness line.
    const auto report = ref.report.back() == '\n' ? ref.report : ref.report + "\n";
    ASSERT_EQ (run.out.substr (0, report.size()), report);
    // After the report there must be exactly one line, starting "Loudness: input".
    EXPECT_TRUE (std::regex_match (run.out.substr (report.size()), std::regex ("Loudness: input [^\n]*\n")))
        << run.out.substr (report.size());
    EXPECT_EQ (run.err, "");
}

/** A value as the loudness line writes it: one decimal, or a dash. */
std::string oneDecimal (const Json& value, const char* unit)
{
    // A missing value prints as a dash: a null becomes "- LUFS". -23.46 becomes "-23.5 LUFS",
    // because std::fixed with precision 1 rounds to one decimal.
    if (value.is_null())
        return std::string ("- ") + unit;
    std::ostringstream out;
    out << std::fixed << std::setprecision (1) << value.get<double>() << ' ' << unit;
    return out.str();
}

TEST_F (CliProcess, LoudnessLineShowsTheJsonValuesToOneDecimal)
{
    // Half a second: integrated loudness and true peak exist, the range (3 s blocks) does not.
    const auto run = runCli ({ "process", input.getFullPathName().toStdString(), "--report", "-", "--set",
                               "outputGainDb=-7.5", "--json", path ("a.json") },
                             dir);
    // With "--report -" the report and loudness line go to standard output, while the JSON goes to
    // a.json.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto doc = Json::parse (dir.getChildFile ("a.json").loadFileAsString().toStdString());
    const auto part = [] (const Json& j)
    {
        return oneDecimal (j.at ("integratedLufs"), "LUFS") + ", LRA " +
               oneDecimal (j.at ("loudnessRangeLu"), "LU") + ", true peak " +
               oneDecimal (j.at ("truePeakDbtp"), "dBTP");
    };
    const auto& loudness = doc.at ("loudness");
    // These two asserts pin the half-second case that the comment above describes, so the dash
    // path really is exercised.
    ASSERT_FALSE (loudness.at ("input").at ("integratedLufs").is_null());
    ASSERT_TRUE (loudness.at ("input").at ("loudnessRangeLu").is_null());
    const auto line = "Loudness: input " + part (loudness.at ("input")) + "; output " +
                      part (loudness.at ("output")) + "\n";
    const auto& report = doc.at ("report").get_ref<const std::string&>();
    // Standard output must be the report from the JSON, with a newline added only when it has
    // none, and then the loudness line built from the same JSON values.
    EXPECT_EQ (run.out, (report.back() == '\n' ? report : report + "\n") + line);
}

TEST_F (CliProcess, OutputLoudnessFollowsTheGains)
{
    const auto longTone = dir.getChildFile ("long.wav");
    // Five seconds at 48 kHz, long enough for a loudness range reading, which the half-second
    // fixture tone lacks.
    writeAudioFile (longTone, recording (FileFormat::Wav, 32, 48000.0, 2, 48000 * 5));
    const auto run =
        runCli ({ "process", longTone.getFullPathName().toStdString(), "--json", path ("a.json"), "--set",
                  "applyPlan=0", "--set", "inputGainDb=-4", "--set", "outputGainDb=-8" },
                dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto loudness =
        Json::parse (dir.getChildFile ("a.json").loadFileAsString().toStdString()).at ("loudness");
    for (const char* key :
         { "integratedLufs", "loudnessRangeLu", "truePeakDbtp", "maxMomentaryLufs", "maxShortTermLufs" })
    {
        // All five readings must be numbers on both sides, or the comparisons below would throw on
        // null.
        ASSERT_TRUE (loudness.at ("input").at (key).is_number()) << key;
        ASSERT_TRUE (loudness.at ("output").at (key).is_number()) << key;
    }
    // Loudness and peaks move by the 12 dB the gains take off; the range does not move at all.
    for (const char* key : { "integratedLufs", "truePeakDbtp", "maxMomentaryLufs", "maxShortTermLufs" })
        EXPECT_NEAR (loudness.at ("output").at (key).get<double>(),
                     loudness.at ("input").at (key).get<double>() - 12.0, 0.1)
            << key;
    EXPECT_NEAR (loudness.at ("output").at ("loudnessRangeLu").get<double>(),
                 loudness.at ("input").at ("loudnessRangeLu").get<double>(), 0.1);
}

TEST_F (CliProcess, JsonToStandardOutputMatchesTheJsonFile)
{
    // The same input is run twice, once with the JSON on standard output and once to a file, and
    // the two texts must be identical.
    const auto toStdout = runCli ({ "process", input.getFullPathName().toStdString(), "--json", "-" }, dir);
    const auto toFile =
        runCli ({ "process", input.getFullPathName().toStdString(), "--json", path ("a.json") }, dir);
    ASSERT_EQ (toStdout.exitCode, 0) << toStdout.err;
    ASSERT_EQ (toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ (toStdout.out, dir.getChildFile ("a.json").loadFileAsString().toStdString());

    const auto doc = Json::parse (toStdout.out);
    std::vector<std::string> keys;
    for (const auto& item : doc.items())
        keys.push_back (item.key());
    // ordered_json keeps keys in document order, so this checks the order the CLI writes them in,
    // not only that they exist.
    EXPECT_EQ (keys, (std::vector<std::string> { "trackMax", "analyzedBlocks", "analyzedSeconds",
                                                 "lastFeatures", "issues", "plan", "report", "loudness" }));
    for (const char* side : { "input", "output" })
    {
        std::vector<std::string> loudnessKeys;
        for (const auto& item : doc.at ("loudness").at (side).items())
            loudnessKeys.push_back (item.key());
        EXPECT_EQ (loudnessKeys,
                   (std::vector<std::string> { "integratedLufs", "loudnessRangeLu", "truePeakDbtp",
                                               "maxMomentaryLufs", "maxShortTermLufs" }))
            << side;
    }
}

// Five ways to name the input as an output: its own path for -o or --json, a symbolic link, a hard
// link, and a path that goes through "./".
TEST_F (CliProcess, NoOutputMayReplaceTheInputItself)
{
    const auto before = input.loadFileAsString();
    const auto inputPath = input.getFullPathName().toStdString();
    ASSERT_TRUE (input.createSymbolicLink (dir.getChildFile ("link.wav"), true));
    // link() creates a POSIX hard link: a second name for the same file, which a plain path
    // comparison would not catch.
    ASSERT_EQ (link (inputPath.c_str(), path ("hard.wav").c_str()), 0);

    for (const auto& args : std::vector<std::vector<std::string>> {
             { "-o", inputPath },
             { "--json", inputPath },
             { "--report", path ("link.wav") },
             { "--snapshot", path ("hard.wav") },
             { "-o", path ("out.wav"), "--json", dir.getFullPathName().toStdString() + "/./tone.wav" } })
    {
        std::vector<std::string> command { "process", inputPath };
        command.insert (command.end(), args.begin(), args.end());
        const auto run = runCli (command, dir);
        // args[1] is the path under test, printed if the check fails.
        EXPECT_EQ (run.exitCode, 1) << args[1];
        EXPECT_NE (run.err.find ("output is the input file: "), std::string::npos) << run.err;
        // In the last case -o names a different file, yet out.wav must not exist: the clash is
        // found before any output is written.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
    // The input's bytes stay the same after all five refused runs.
    EXPECT_EQ (input.loadFileAsString(), before);
}

TEST_F (CliProcess, ProgressBarOnlyOnATerminalAndOnlyForLongFiles)
{
    const auto longFile = dir.getChildFile ("long.wav");
    const auto shortFile = dir.getChildFile ("short.wav");
    // At 8 kHz these are 6 s and 4 s, so the length limit for the progress bar lies somewhere
    // between them.
    writeAudioFile (longFile, recording (FileFormat::Wav, 16, 8000.0, 1, 48000));
    writeAudioFile (shortFile, recording (FileFormat::Wav, 16, 8000.0, 1, 32000));

    const auto longRun =
        runCliOnTerminal ({ "process", longFile.getFullPathName().toStdString(), "-o", path ("a.wav") });
    EXPECT_NE (longRun.find ("processing ["), std::string::npos) << longRun;
    EXPECT_NE (longRun.find ("] 100%"), std::string::npos) << longRun;

    const auto shortRun =
        runCliOnTerminal ({ "process", shortFile.getFullPathName().toStdString(), "-o", path ("b.wav") });
    EXPECT_EQ (shortRun.find ("processing"), std::string::npos) << shortRun;

    // Without a terminal no bar is drawn, even for the long file: standard error stays empty.
    const auto notTerminal =
        runCli ({ "process", longFile.getFullPathName().toStdString(), "-o", path ("c.wav") }, dir);
    EXPECT_EQ (notTerminal.exitCode, 0);
    EXPECT_EQ (notTerminal.err, "");
}

TEST_F (CliProcess, AnalyzeTrackTakesTheCompanionPlanLikeThePlugin)
{
    // A complete HTTP response whose body holds a plan with one low-mid cut and a diagnosis that a
    // locally made plan would not have.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
        R"({"plan":{"diagnosis":"Companion: tame the mud.","confidence":0.7,"actions":[)"
        R"({"processor":"eq","move":"low_mid_cut","frequency_hz":250,"gain_db":-2,"q":1.2,)"
        R"("amount":0.5,"reason":"mud at 250 Hz"}]}})";

    // Declared outside the block so the result outlives the server, which releases the port when
    // its scope ends.
    CliRun run;
    {
        testing::LoopbackCompanionServer companion (testing::LoopbackCompanionServer::reply (reply));
        if (! companion.ready())
            GTEST_SKIP() << "port 8788 is taken";
        run = runCli ({ "process", input.getFullPathName().toStdString(), "--role", "Drums",
                        "--analyze-track", "--json", path ("a.json") },
                      dir);
        // Shows that the CLI really sent its request to the companion's plan endpoint.
        EXPECT_NE (companion.request().find ("POST /plan"), std::string::npos);
    }
    ASSERT_EQ (run.exitCode, 0) << run.err;

    Reference ref;
    {
        // A second server gives the same reply, so the reference run gets the same plan as the CLI
        // run.
        testing::LoopbackCompanionServer companion (testing::LoopbackCompanionServer::reply (reply));
        if (! companion.ready())
            GTEST_SKIP() << "port 8788 is taken";
        ref = driveProcessor (input, { { "trackRole", 2.0f } }, 512, true);
    }
    // Confirms the reference took the companion's plan and not one made locally.
    EXPECT_EQ (ref.plan.diagnosis, "Companion: tame the mud.");

    const auto doc = Json::parse (dir.getChildFile ("a.json").loadFileAsString().toStdString());
    EXPECT_EQ (doc.at ("plan"), Json::parse (planToJsonString (ref.plan)));
    EXPECT_EQ (doc.at ("report").get<std::string>(), ref.report);
}

TEST_F (CliProcess, SnapshotIsAPngOfTheEditorAtItsOwnSize)
{
    const auto run = runCli ({ "process", input.getFullPathName().toStdString(), "--role", "Vocal",
                               "--snapshot", path ("window.png") },
                             dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // A fresh processor's editor provides the default size that the snapshot must match.
    TessivoAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    juce::FileInputStream stream (dir.getChildFile ("window.png"));
    ASSERT_TRUE (stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.canUnderstand (stream));
    // canUnderstand reads the header, so the stream is rewound before decoding.
    stream.setPosition (0);
    const auto image = png.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), editor->getWidth());
    EXPECT_EQ (image.getHeight(), editor->getHeight());

    // A real drawing, not an empty canvas: the pixels are not all one colour.
    const auto first = image.getPixelAt (0, 0);
    bool varied = false;
    // Samples a grid with a 7-pixel step in both directions and stops at the first pixel that
    // differs from the top-left one.
    for (int y = 0; y < image.getHeight() && ! varied; y += 7)
        for (int x = 0; x < image.getWidth() && ! varied; x += 7)
            varied = image.getPixelAt (x, y) != first;
    EXPECT_TRUE (varied);
}

} // namespace
} // namespace tessivo::clitest
