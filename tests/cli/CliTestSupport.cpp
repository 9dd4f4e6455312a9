/*
 * Runs the built tessivo-cli as a child process, writes and decodes test audio, and drives the
 * plug-in processor in this process to get reference results to compare with the tool. runCli and
 * runCliWithin build one shell command with every word single-quoted, capture stdout and stderr
 * through files in the test's folder, and delete those files afterwards. runCliOnTerminal instead
 * forks under a pseudo-terminal and reads it to the end. writeAudioFile synthesises samples
 * through JUCE writers, while readAudioFile decodes with libsndfile; driveProcessor uses
 * readAudioFile before feeding the processor block by block.
 */
#include "CliTestSupport.h"

#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tessivo::clitest
{
namespace
{

// Wraps the word in single quotes so the shell takes it literally. Each embedded quote becomes
// '\'' (close the quote, add an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shellQuote (const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return quoted + "'";
}

// Silence is all zeros. A tone is a 220 Hz sine at 0.4 plus a 6500 Hz sine at 0.15, whose level
// swings between 0 and 1 at 3 Hz. Each channel's low sine is shifted by 0.7 rad per channel index,
// and every channel after the first is scaled to 0.8. The magnitude never exceeds 0.55.
float sampleOf (const TestRecording& recording, int channel, int i)
{
    if (recording.signal == Signal::Silence)
        return 0.0f;
    const double t = i / recording.sampleRate;
    const double pulse = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t);
    const double low = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + channel * 0.7);
    const double bright = 0.15 * pulse * std::sin (2.0 * juce::MathConstants<double>::pi * 6500.0 * t);
    return static_cast<float> ((channel == 0 ? 1.0 : 0.8) * (low + bright));
}

// Wav has no case of its own; it breaks out of the switch to the WAV fallback below.
std::unique_ptr<juce::AudioFormat> formatFor (FileFormat format)
{
    switch (format)
    {
    case FileFormat::Aiff:
        return std::make_unique<juce::AiffAudioFormat>();
    case FileFormat::Flac:
        return std::make_unique<juce::FlacAudioFormat>();
    case FileFormat::Wav:
        break;
    }
    return std::make_unique<juce::WavAudioFormat>();
}

} // namespace

CliRun runCli (const std::vector<std::string>& args, const juce::File& dir,
               const std::string& stdoutRedirection)
{
    return runCliWithin (0, args, dir, stdoutRedirection);
}

// Standard input is /dev/null, so the tool never waits on input. With seconds of 0 or less, no
// timeout prefix is added.
CliRun runCliWithin (int seconds, const std::vector<std::string>& args, const juce::File& dir,
                     const std::string& stdoutRedirection)
{
    const auto outFile = dir.getChildFile ("cli-stdout.txt");
    const auto errFile = dir.getChildFile ("cli-stderr.txt");
    // Killed outright a few seconds after the polite signal, should that be ignored.
    std::string command = seconds > 0 ? "timeout -k 5 " + std::to_string (seconds) + " " : std::string();
    command += shellQuote (TESSIVO_CLI_PATH);
    for (const auto& arg : args)
        command += " " + shellQuote (arg);
    // An empty redirection sends stdout to cli-stdout.txt. Any other text replaces that
    // redirection, so the file is never created and run.out comes back empty.
    command += " < /dev/null " +
               (stdoutRedirection.empty() ? "> " + shellQuote (outFile.getFullPathName().toStdString())
                                          : stdoutRedirection) +
               " 2> " + shellQuote (errFile.getFullPathName().toStdString());

    // std::system returns -1 when no shell could be started; otherwise it returns the shell's wait
    // status.
    const int status = std::system (command.c_str());
    CliRun run;
    // The shell reports a child killed by a signal as 128 + the signal number.
    if (status != -1 && WIFEXITED (status) && WEXITSTATUS (status) < 128)
        run.exitCode = WEXITSTATUS (status);
    run.out = outFile.loadFileAsString().toStdString();
    run.err = errFile.loadFileAsString().toStdString();
    // Deleting both files keeps a later run in the same folder from reading stale output.
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

std::string runCliOnTerminal (const std::vector<std::string>& args)
{
    // execv uses TESSIVO_CLI_PATH exactly as given, with no PATH search.
    std::vector<std::string> words { TESSIVO_CLI_PATH };
    words.insert (words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by words, so words must stay alive until execv;
    // std::string::data gives a non-const char* since C++17.
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int terminal = -1;
    const pid_t child = forkpty (&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
    {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    // In the child, the pseudo-terminal already serves as stdin, stdout and stderr. _exit (127)
    // marks a failed exec without running the test process's exit handlers or flushing its
    // buffers, and the parent's status check then fails.
    if (child == 0)
    {
        execv (argv[0], argv.data());
        _exit (127);
    }

    // Reading ends with an error once the child has exited and the terminal is closed.
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read (terminal, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, static_cast<size_t> (n));
    close (terminal);
    int status = 0;
    // The child is reaped only after its output has been drained, and it must have exited normally
    // with 0.
    waitpid (child, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << text;
    return text;
}

void writeAudioFile (const juce::File& file, const TestRecording& recording)
{
    juce::AudioBuffer<float> buffer (recording.channels, recording.samples);
    for (int c = 0; c < recording.channels; ++c)
        for (int i = 0; i < recording.samples; ++i)
            buffer.setSample (c, i, sampleOf (recording, c, i));

    // Deleted first because a JUCE FileOutputStream on an existing file starts writing at its end.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    const auto format = formatFor (recording.format);
    const auto channels = static_cast<unsigned int> (recording.channels);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), recording.sampleRate, channels, recording.bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    // Once createWriterFor succeeds, the writer owns the stream and deletes it, so the unique_ptr
    // lets go here. Any earlier ASSERT return leaves the stream with its own unique_ptr.
    stream.release();
    // The writer is destroyed on return, which finalises the file.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, recording.samples));
}

// Decodes with libsndfile rather than JUCE; a file that cannot be opened fails the test and
// returns an empty DecodedAudio.
DecodedAudio readAudioFile (const juce::File& file)
{
    DecodedAudio decoded;
    SF_INFO info {};
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> sound (
        sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info), sf_close);
    if (sound == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName() << ": " << sf_strerror (nullptr);
        return decoded;
    }
    // bits comes from the sample subtype: 16 and 24 for those PCM widths, 64 for double, 8 for
    // signed or unsigned 8-bit PCM, and 32 for everything else, float included.
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    decoded.sampleRate = info.samplerate;
    decoded.floatingPoint = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    decoded.bits = subtype == SF_FORMAT_PCM_16                                  ? 16u
                   : subtype == SF_FORMAT_PCM_24                                ? 24u
                   : subtype == SF_FORMAT_DOUBLE                                ? 64u
                   : subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8u
                                                                                : 32u;

    std::vector<float> interleaved (static_cast<size_t> (info.frames * info.channels));
    // sf_readf_float can return fewer frames than info.frames, so the buffer is sized to the
    // frames actually read.
    const auto frames = sf_readf_float (sound.get(), interleaved.data(), info.frames);
    decoded.samples.setSize (info.channels, static_cast<int> (frames));
    for (int c = 0; c < info.channels; ++c)
        for (int i = 0; i < static_cast<int> (frames); ++i)
            decoded.samples.setSample (c, i, interleaved[static_cast<size_t> (i * info.channels + c)]);
    return decoded;
}

Reference driveProcessor (const juce::File& input,
                          const std::vector<std::pair<std::string, float>>& rawSettings, int blockSize,
                          bool analyzeTrack)
{
    // Reads the file first; its channel count and sample rate set the bus layout and preparation
    // below.
    const auto decoded = readAudioFile (input);
    const int channels = decoded.samples.getNumChannels();
    const int length = decoded.samples.getNumSamples();

    TessivoAudioProcessor processor;
    for (const auto& [id, raw] : rawSettings)
    {
        // An unknown parameter ID fails the test, but the remaining settings are still applied.
        auto* parameter = processor.getParameters().getParameter (id);
        if (parameter == nullptr)
        {
            ADD_FAILURE() << "no parameter " << id;
            continue;
        }
        // Raw values are in the parameter's own units and are mapped to 0..1 through its range
        // before they are set.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    }

    juce::AudioProcessor::BusesLayout layout;
    // Any channel count other than 1 is laid out as stereo.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (decoded.sampleRate, blockSize);
    processor.prepareToPlay (decoded.sampleRate, blockSize);

    Reference ref;
    ref.audio.setSize (channels, length);
    juce::MidiBuffer midi;
    // For example, 44100 samples at blockSize 512 give 86 full blocks and a last block of 68
    // samples.
    for (int position = 0; position < length; position += blockSize)
    {
        const int n = std::min (blockSize, length - position);
        // Each block is a fresh copy, so processing in place never alters the decoded input.
        juce::AudioBuffer<float> block (channels, n);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, decoded.samples, c, position, n);
        processor.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            ref.audio.copyFrom (c, position, block, c, 0, n);
    }
    processor.releaseResources();
    // The track analysis is requested only after releaseResources, once every block has been
    // processed.
    if (analyzeTrack)
        processor.analyzeTrackSnapshot();

    ref.report = processor.getSuggestionText();
    ref.plan = processor.getLastPlan();
    ref.trackMax = processor.getTrackMaxFeatures();
    ref.lastFeatures = processor.getLastFeatures();
    ref.analyzedBlocks = processor.getAnalyzedBlockCount();
    ref.analyzedSeconds = processor.getAnalyzedSeconds();
    ref.issues = processor.getLastIssues();
    return ref;
}

// Names the folder after the suite and test. Parameterised test names contain '/', which is
// replaced by '_' to keep the folder flat. Deleting the folder first keeps leftovers from earlier
// runs out of this one.
juce::File freshTestDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto name = juce::String (info->test_suite_name()) + "_" + info->name();
    name = name.replaceCharacters ("/", "_");
    auto dir = juce::File (TESSIVO_TEST_OUTPUT_DIR).getChildFile (name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

} // namespace tessivo::clitest
