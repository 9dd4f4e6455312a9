/*
 * Carries out "tessivo-cli process". It applies the settings to a fresh TessivoAudioProcessor,
 * loads an optional tone reference, opens the input and prepares every file output. It then plays
 * the whole input through the processor block by block, measuring input and output loudness. Next
 * it snapshots the processor's analysis, writes the report, JSON and window image into their
 * OutputFiles, commits them all, and prints what was asked for on standard output. Any failure
 * ends the run at once with a message on err and status 1, or 2 for a bad setting; outputs not yet
 * committed are discarded by their destructors.
 */
#include "ProcessCommand.h"

#include "AnalysisJson.h"
#include "AudioFile.h"
#include "OutputFile.h"
#include "StandardStreams.h"

#include "core/loudness/LoudnessMeter.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessivo::cli
{
namespace
{

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// Short files finish before a bar would be worth drawing.
constexpr double kProgressMinSeconds = 5.0;
constexpr int kProgressWidth = 40;
// Long enough for a few ticks of the editor's refresh timer, so the window shows the final analysis.
constexpr int kEditorSettleMs = 400;

// The classic locale keeps the decimal point a dot whatever the user's locale is.
std::string numberText (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << value;
    return out.str();
}

// The whole text must be one finite number: "-3" and "2.5e1" pass, "3 dB" and "" fail.
bool parseNumber (const std::string& text, double& value)
{
    std::istringstream in (text);
    in.imbue (std::locale::classic());
    return static_cast<bool> (in >> value) && (in >> std::ws).eof() && std::isfinite (value);
}

juce::Result fail (const std::string& message)
{
    return juce::Result::fail (juce::String::fromUTF8 (message.c_str()));
}

// Joins the IDs of all parameters that have one, comma-separated, so a mistyped ID can be
// corrected from the message.
std::string knownParameterIds (juce::AudioProcessor& processor)
{
    std::string ids;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids += (ids.empty() ? "" : ", ") + withId->paramID.toStdString();
    return ids;
}

/** Sets one parameter from its raw value, as a host does; says what is wrong with a bad ID or value. */
juce::Result applySetting (TessivoAudioProcessor& processor, const ParameterSetting& setting)
{
    // Looked up by parameter ID, the same IDs --list-parameters prints.
    auto* parameter = processor.getParameters().getParameter (juce::String::fromUTF8 (setting.id.c_str()));
    if (parameter == nullptr)
        return fail ("unknown parameter: " + setting.id + " (known: " + knownParameterIds (processor) + ")");

    float raw = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // Choices are matched by name, ignoring case, and their index is the raw value: with
        // choices "Auto, Vocal, Drums", "vocal" gives 1.
        const int index = choice->choices.indexOf (juce::String::fromUTF8 (setting.value.c_str()), true);
        if (index < 0)
            return fail ("unknown " + choice->getName (64).toLowerCase().toStdString() + ": " +
                         setting.value + " (one of " + choice->choices.joinIntoString (", ").toStdString() +
                         ")");
        raw = static_cast<float> (index);
    }
    else
    {
        double value = 0.0;
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        if (! parseNumber (setting.value, value))
            return fail (setting.id + " needs a number" + (isSwitch ? " (0 or 1)" : "") +
                         ", got: " + setting.value);
        // A switch takes exactly 0 or 1, so "0.5" is refused rather than rounded.
        if (isSwitch && value != 0.0 && value != 1.0)
            return fail (setting.id + " is a switch: use 0 or 1, got: " + setting.value);

        const auto& range = parameter->getNormalisableRange();
        // Checked in the parameter's own units against its full range. convertTo0to1 then maps the
        // value, e.g. 80 in a linear 0 to 100 range becomes 0.8, and the change is announced as a
        // host edit would be.
        if (value < static_cast<double> (range.start) || value > static_cast<double> (range.end))
            return fail (setting.id + " must be between " + numberText (range.start) + " and " +
                         numberText (range.end) + ", got: " + setting.value);
        raw = static_cast<float> (value);
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    return juce::Result::ok();
}

// Encodes the whole image in memory first, so the output is opened only when there is something to
// write.
juce::Result writePng (OutputFile& output, const juce::Image& image)
{
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return fail ("cannot encode the window snapshot as PNG");
    return output.writeBytes (png.getData(), png.getDataSize());
}

/** A one-line bar on stderr, redrawn when the whole percentage changes. */
class ProgressBar
{
public:
    ProgressBar (std::ostream& stream, juce::int64 totalSamples, bool shown)
        : out (stream), total (totalSamples), enabled (shown)
    {
    }

    /** Ends the bar's line, however the run ended. */
    ~ProgressBar()
    {
        // Only when something was drawn, so a hidden bar leaves stderr untouched.
        if (enabled && lastPercent >= 0)
            out << '\n' << std::flush;
    }

    ProgressBar (const ProgressBar&) = delete;
    ProgressBar& operator= (const ProgressBar&) = delete;

    void update (juce::int64 done)
    {
        if (! enabled || total <= 0)
            return;
        // Example: 2,205,000 of 4,410,000 frames gives 50%, drawn as 20 '#' and 20 spaces. Updates
        // that leave the whole percentage the same draw nothing.
        const auto percent = static_cast<int> ((done * 100) / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const auto filled = percent * kProgressWidth / 100;
        out << "\rprocessing [" << std::string (static_cast<size_t> (filled), '#')
            << std::string (static_cast<size_t> (kProgressWidth - filled), ' ') << "] " << percent << "%"
            << std::flush;
    }

private:
    std::ostream& out;
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};

juce::Image renderEditor (TessivoAudioProcessor& processor)
{
    // The editor exists only for the snapshot and is destroyed when the function returns. An
    // editor of zero size counts as not rendered.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr || editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return {};
    juce::MessageManager::getInstance()->runDispatchLoopUntil (kEditorSettleMs);
    return editor->createComponentSnapshot (editor->getLocalBounds());
}

/** Loudness of the whole file as read and of the whole processed audio. */
struct FileLoudness
{
    LoudnessMeter input;
    LoudnessMeter output;
};

/** Plays the whole input through the processor as a host would: bus layout matching the file, prepareToPlay
 * at its rate, then blocks of blockSize samples with a shorter last block. Stops where the file ends, even
 * before the frame count its header gave; a pipe is read to its end, whatever its header said. */
juce::Result playThrough (TessivoAudioProcessor& processor, AudioInput& input, SNDFILE* output,
                          const ProcessOptions& options, FileLoudness& loudness, std::ostream& err)
{
    const auto channels = input.channels;
    const auto sampleRate = input.sampleRate;
    // A non-seekable input has no frame count to trust, so length is unbounded and reading stops
    // only where the data ends.
    const auto length =
        input.seekable ? static_cast<juce::int64> (input.frames) : std::numeric_limits<juce::int64>::max();
    const auto blockSize = options.blockSize;

    juce::AudioProcessor::BusesLayout layout;
    // Any channel count other than 1 asks for stereo, and setBusesLayout decides whether that is
    // accepted.
    const auto channelSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        return fail ("the plug-in does not accept " + std::to_string (channels) + " channels");
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    loudness.input.prepare (sampleRate, channels, LoudnessMeter::Scope::Full, options.monoLoudness);
    loudness.output.prepare (sampleRate, channels, LoudnessMeter::Scope::Full, options.monoLoudness);

    juce::int64 position = 0;
    {
        // Shown only for a seekable input, a terminal on stderr and more than five seconds of
        // audio: at 44.1 kHz, more than 220,500 frames.
        ProgressBar progress (err, length,
                              input.seekable && isatty (STDERR_FILENO) != 0 &&
                                  static_cast<double> (length) > kProgressMinSeconds * sampleRate);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        std::vector<float> readScratch, writeScratch;
        juce::MidiBuffer midi;
        // The output is aligned with the input: the processor's latency is dropped from its start and
        // flushed from its end with silence, so both hold the same frames.
        int latencyToDrop = processor.getLatencySamples();
        int flushLeft = latencyToDrop;
        // Example with a latency of 64 and blocks of 512: the first block keeps its frames 64 to
        // 511 (448 frames) and later blocks keep all of theirs. After the input ends, 64 frames of
        // silence are processed and kept, so the output holds exactly the input's frame count.
        // Output loudness is measured on the kept frames even when no audio file is written.
        const auto emit = [&] (juce::AudioBuffer<float>& block, int n)
        {
            const int dropped = std::min (n, latencyToDrop);
            latencyToDrop -= dropped;
            const int kept = n - dropped;
            if (kept <= 0)
                return true;
            // The aligned buffer refers to the block's own memory from frame dropped onward,
            // without copying.
            juce::AudioBuffer<float> aligned (block.getArrayOfWritePointers(), channels, dropped, kept);
            loudness.output.process (aligned.getArrayOfReadPointers(), channels, kept);
            return output == nullptr || writeAudioFrames (output, aligned, kept, writeScratch);
        };
        bool reading = true;
        while (reading || flushLeft > 0)
        {
            int n = 0;
            if (reading)
            {
                // Never asks past the frame count the header gave; for a non-seekable input length
                // - position stays huge, so a full block is asked for.
                const auto wanted = static_cast<int> (std::min<juce::int64> (blockSize, length - position));
                n = position < length ? readAudioFrames (input, buffer, wanted, readScratch) : 0;
                if (n <= 0)
                {
                    reading = false;
                    // Nothing read, nothing to flush.
                    if (position == 0)
                        flushLeft = 0;
                    continue;
                }
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
                // Measured before processBlock, which overwrites the buffer in place.
                loudness.input.process (block.getArrayOfReadPointers(), channels, n);
                position += n;
                progress.update (position);
            }
            else
            {
                n = std::min (blockSize, flushLeft);
                // Flush blocks are silence. flushLeft counts down, so a latency longer than one
                // block is flushed over several blocks.
                buffer.clear();
                flushLeft -= n;
            }
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
            processor.processBlock (block, midi);
            // Cleared after each block, so anything the processor put in the MIDI buffer does not
            // reach the next block.
            midi.clear();
            if (! emit (block, n))
                return fail ("cannot write the processed audio: " + std::string (sf_strerror (output)));
        }
    }
    const char* headerSays = nullptr;
    // A seekable file that ended before its frame count is reported like a header that claims
    // more. The warning gives the frames actually processed and does not change the exit status.
    if (input.headerLength == HeaderLength::ClaimsMore || (input.seekable && position < length))
        headerSays = " holds less audio than its header claims";
    else if (input.headerLength == HeaderLength::ClaimsLess)
        headerSays = " holds more audio than its header claims";
    else if (input.headerLength == HeaderLength::Missing)
        headerSays = "'s header gives its audio no length, as a recording that was never finished";
    if (headerSays != nullptr)
        err << "tessivo-cli: warning: " << options.inputPath << headerSays << "; processed the " << position
            << " frames it holds\n";
    // Released only after the flush blocks, since they also pass through processBlock.
    processor.releaseResources();
    return juce::Result::ok();
}

AnalysisSnapshot takeSnapshot (const TessivoAudioProcessor& processor)
{
    // Optional parts are filled only when the processor reports them active: the spectral and
    // repair views when listening, and tone match when enabled.
    AnalysisSnapshot snapshot;
    snapshot.trackMax = processor.getTrackMaxFeatures();
    snapshot.analyzedBlocks = processor.getAnalyzedBlockCount();
    snapshot.analyzedSeconds = processor.getAnalyzedSeconds();
    snapshot.lastFeatures = processor.getLastFeatures();
    snapshot.issues = processor.getLastIssues();
    snapshot.plan = processor.getLastPlan();
    snapshot.report = processor.getSuggestionText();
    if (const auto view = processor.getSpectrumView(); view.listening)
        snapshot.spectral = AnalysisSnapshot::Spectral { view, processor.getSpectralHearing() };
    if (const auto repair = processor.getRepairHearing(); repair.listening)
        snapshot.repair = AnalysisSnapshot::Repair { repair, processor.getLatencySamples() };
    if (auto tone = processor.getToneMatchView(); tone.enabled)
        snapshot.toneMatch = std::move (tone);
    return snapshot;
}

// Lets the loudness line printed after the report start on its own line.
std::string withFinalNewline (std::string text)
{
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

/** The reference's gated long-term spectrum, read whole at its own rate. */
juce::Result readToneReference (const std::string& path, ToneSpectrum& spectrum)
{
    AudioInput reference;
    if (const auto result = openAudioInput (path, reference); result.failed())
        return result;
    // Reads in chunks of 65,536 frames until readAudioFrames returns 0 or less, appending each
    // channel to its own vector, since measureToneSpectrum takes whole channels.
    constexpr int kChunk = 1 << 16;
    std::vector<std::vector<float>> audio (static_cast<std::size_t> (reference.channels));
    juce::AudioBuffer<float> buffer (reference.channels, kChunk);
    std::vector<float> scratch;
    for (int n; (n = readAudioFrames (reference, buffer, kChunk, scratch)) > 0;)
        for (int c = 0; c < reference.channels; ++c)
            audio[static_cast<std::size_t> (c)].insert (audio[static_cast<std::size_t> (c)].end(),
                                                        buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    std::vector<const float*> channels;
    for (const auto& channel : audio)
        channels.push_back (channel.data());
    spectrum = measureToneSpectrum (channels.data(), reference.channels, static_cast<int> (audio[0].size()),
                                    reference.sampleRate);
    if (spectrum.empty())
        return fail ("the reference " + path + " holds nothing loud enough to match");
    return juce::Result::ok();
}

int complain (std::ostream& err, const juce::Result& result, int status)
{
    err << "tessivo-cli: " << result.getErrorMessage() << '\n';
    return status;
}

} // namespace

int runProcess (const ProcessOptions& options, std::ostream& out, std::ostream& err)
{
    // Installed first and on this thread, because every output below is created and registered on
    // it.
    removeTemporaryFilesOnSignals();
    TessivoAudioProcessor processor;
    // The JSON prints the output spectrum.
    processor.showOutputSpectrum (true);
    // Settings are applied in command-line order before the input is even opened, so a bad ID or
    // value ends the run with status 2 without reading any audio.
    for (const auto& setting : options.settings)
        if (const auto result = applySetting (processor, setting); result.failed())
            return complain (err, result, kUsageError);

    if (! options.referencePath.empty())
    {
        ToneSpectrum reference;
        if (const auto result = readToneReference (options.referencePath, reference); result.failed())
            return complain (err, result, kFailure);
        processor.setToneReference (reference);
    }

    AudioInput input;
    if (const auto result = openAudioInput (options.inputPath, input); result.failed())
        return complain (err, result, kFailure);
    FileStatus inputStatus {};
    // Gives the input's device and inode for prepare's check that no output is the input.
    if (stat (options.inputPath.c_str(), &inputStatus) != 0)
        return complain (err, fail ("cannot find input file: " + options.inputPath), kFailure);

    // Outputs are checked before any work, and written in full before any is put in place.
    OutputFile audioOutput, reportOutput, jsonOutput, snapshotOutput;
    std::vector<OutputFile*> prepared;
    // Prepared in this order, each against the ones before. Empty paths and "-" write no file and
    // are skipped, so asked() is false for them.
    for (const auto& [path, output] :
         { std::pair { &options.audioPath, &audioOutput }, std::pair { &options.reportPath, &reportOutput },
           std::pair { &options.jsonPath, &jsonOutput },
           std::pair { &options.snapshotPath, &snapshotOutput } })
    {
        if (path->empty() || *path == "-")
            continue;
        if (const auto result = output->prepare (*path, inputStatus, prepared); result.failed())
            return complain (err, result, kFailure);
        prepared.push_back (output);
    }
    const auto asked = [&prepared] (const OutputFile& output)
    { return std::find (prepared.begin(), prepared.end(), &output) != prepared.end(); };

    SoundFile writer;
    if (asked (audioOutput))
    {
        // Seeking is asked for because the WAV header is finished last; a device target therefore
        // gets a private staged file.
        const int descriptor = audioOutput.open (true);
        if (descriptor < 0)
            return complain (err, audioOutput.cannotWrite(), kFailure);
        // Passes the frame count only for a seekable input, -1 otherwise.
        writer = openAudioOutput (descriptor, input.channels, input.sampleRate,
                                  input.seekable ? input.frames : -1);
        if (writer == nullptr)
            return complain (err, audioOutput.cannotWrite (sf_strerror (nullptr)), kFailure);
    }

    FileLoudness loudness;
    if (const auto result = playThrough (processor, input, writer.get(), options, loudness, err);
        result.failed())
        return complain (err, result, kFailure);
    // release hands the handle to sf_close, so SoundFile does not close it a second time. The
    // close's error, which can come from finishing the header, is reported against the audio
    // output.
    if (writer != nullptr)
        if (const int error = sf_close (writer.release()); error != 0)
            return complain (err, audioOutput.cannotWrite (sf_error_number (error)), kFailure);

    // Runs after the last block, flush included.
    if (options.analyzeTrack)
        processor.analyzeTrackSnapshot();

    // The loudness readings come from playThrough's meters, not from the processor.
    auto snapshot = takeSnapshot (processor);
    snapshot.inputLoudness = loudness.input.reading();
    snapshot.outputLoudness = loudness.output.reading();
    // Built once here, for either a file or standard output.
    const auto jsonText = options.jsonPath.empty() ? std::string() : analysisToJsonString (snapshot);

    if (asked (reportOutput))
        if (const auto result = reportOutput.writeBytes (snapshot.report.data(), snapshot.report.size());
            result.failed())
            return complain (err, result, kFailure);
    if (asked (jsonOutput))
        if (const auto result = jsonOutput.writeBytes (jsonText.data(), jsonText.size()); result.failed())
            return complain (err, result, kFailure);
    if (asked (snapshotOutput))
    {
        const auto image = renderEditor (processor);
        if (! image.isValid())
            return complain (err, fail ("the plug-in window could not be rendered"), kFailure);
        if (const auto result = writePng (snapshotOutput, image); result.failed())
            return complain (err, result, kFailure);
    }

    // Commits start only after every output was written in full, so a failure before this loop
    // leaves each regular-file target as it was. A failed commit stops at that output; earlier
    // ones stay committed.
    for (auto* output : prepared)
        if (const auto result = output->commit(); result.failed())
            return complain (err, result, kFailure);

    // A "-" path counts as asked, so printing to standard output is also an output here.
    const bool anyOutput = ! (options.audioPath.empty() && options.reportPath.empty() &&
                              options.jsonPath.empty() && options.snapshotPath.empty());
    std::string printed;
    // The report and loudness line are printed when the report goes to "-" or nothing at all was
    // asked for. JSON on "-" replaces them, and the parser never lets both claim "-".
    if (options.reportPath == "-" || ! anyOutput)
        printed = withFinalNewline (snapshot.report) +
                  loudnessSummaryLine (snapshot.inputLoudness, snapshot.outputLoudness) + '\n';
    if (options.jsonPath == "-")
        printed = jsonText;
    // writeToStandardOutput returns a non-empty problem text when printing fails, and that ends
    // the run with status 1.
    if (! printed.empty())
        if (const auto problem = writeToStandardOutput (out, printed); ! problem.empty())
            return complain (err, fail (problem), kFailure);
    return 0;
}

} // namespace tessivo::cli
