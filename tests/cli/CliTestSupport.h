#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace tessivo::clitest
{

/** What a run of the built tessivo-cli binary left: exit status (-1 when it died of a signal) and output. */
struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

/** Runs tessivo-cli with the arguments, each passed as one word; its streams go through files in dir, or
 * standard output where the shell redirection given sends it (e.g. "> /dev/full", ">&-" to close it). */
CliRun runCli (const std::vector<std::string>& args, const juce::File& dir,
               const std::string& stdoutRedirection = {});

/** As runCli, stopped by timeout(1) after the seconds given: exit code 124 then. */
CliRun runCliWithin (int seconds, const std::vector<std::string>& args, const juce::File& dir,
                     const std::string& stdoutRedirection = {});

/** Runs tessivo-cli with a pseudo-terminal as its standard streams and returns what it wrote there. */
std::string runCliOnTerminal (const std::vector<std::string>& args);

enum class FileFormat
{
    Wav,
    Aiff,
    Flac
};

enum class Signal
{
    Tone, // a low tone with a bright, pulsing overtone: something for every band to measure
    Silence,
};

/** A test recording to write. */
struct TestRecording
{
    FileFormat format = FileFormat::Wav;
    int bits = 16;
    double sampleRate = 44100.0;
    int channels = 1;
    int samples = 44100;
    Signal signal = Signal::Tone;
};

/** Writes the recording; fails the calling test when the file cannot be written. */
void writeAudioFile (const juce::File& file, const TestRecording& recording);

/** Decodes a whole file with libsndfile, as the tool does; sampleRate and bits describe the file. */
struct DecodedAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bits = 0;
    bool floatingPoint = false;
};

DecodedAudio readAudioFile (const juce::File& file);

/** Everything the processor holds after a host-like run, read through its getters. */
struct Reference
{
    juce::AudioBuffer<float> audio;
    std::string report;
    MixPlan plan;
    AudioFeatures trackMax;
    AudioFeatures lastFeatures;
    int analyzedBlocks = 0;
    double analyzedSeconds = 0.0;
    std::vector<MixIssue> issues;
};

/** Drives a fresh processor over the file as a host would: raw parameter values set through
 * setValueNotifyingHost, bus layout matching the file, prepareToPlay at its rate, blocks of blockSize
 * with a shorter last block, then "Analyze Track" when asked. */
Reference driveProcessor (const juce::File& input,
                          const std::vector<std::pair<std::string, float>>& rawSettings, int blockSize,
                          bool analyzeTrack);

/** A fresh, empty folder for one test under the build tree. */
juce::File freshTestDir();

} // namespace tessivo::clitest
