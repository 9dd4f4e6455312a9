/*
 * Implements the host-facing audio processor: it declares the parameters, accepts only matching
 * mono or stereo layouts, saves and restores the parameter tree, and runs the audio callback. Each
 * block takes input gain, then feeds the waveform ring and a dry copy. When applyPlan is on, it
 * then runs the per-channel plan chains and the delay. After that come analysis, a dry/wet blend
 * set by cleanupAmount, and output gain. stateLock guards the chains, the waveform ring and the
 * analysis state that the editor reads through copying getters. prepareToPlay sizes the delay
 * line, the dry buffer and the chains before the callback runs.
 */
#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"
#include "plugin/StateTree.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

// Length of the waveform ring; it holds the most recent 4096 mono points across blocks.
constexpr int kWaveformSize = 4096;
// Target points per block: the stride is numSamples / 128 rounded down, at least 1. A 1024-sample
// block gives stride 8 and 128 points; a 200-sample block gives stride 1 and 200 points.
constexpr int kWaveformDivisor = 128;

// Labels in parameter-index order; getSelectedRole maps the same indices through its own table, so
// both lists must keep the same order and length.
juce::StringArray roleChoices()
{
    return { "Auto", "Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "AdLibs", "Master" };
}

// Builds a linear float parameter with a version-1 ID; interval is the step the range snaps to,
// e.g. 0.1 dB for the gains.
std::unique_ptr<juce::AudioParameterFloat> floatParam (const char* id, const char* name, float start, float end,
                                                       float interval, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, interval),
                                                        defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> boolParam (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

} // namespace

// Default buses are stereo in and out, and isBusesLayoutSupported also admits mono to mono. No
// undo manager is attached to the parameter tree.
TessivoAudioProcessor::TessivoAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

TessivoAudioProcessor::~TessivoAudioProcessor() = default;

// Every ID here is read back by string in readRaw and readModuleSettings, so a renamed ID makes
// those readers use their fallbacks. Amount-style values are percentages that readers scale by
// 0.01.
juce::AudioProcessorValueTreeState::ParameterLayout TessivoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "trackRole", 1 }, "Track Role",
                                                              roleChoices(), 0));
    layout.add (floatParam ("inputGainDb", "Input Gain", -24.0f, 24.0f, 0.1f, 0.0f));
    layout.add (floatParam ("outputGainDb", "Output Gain", -24.0f, 24.0f, 0.1f, 0.0f));
    layout.add (floatParam ("cleanupAmount", "Cleanup Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (boolParam ("applyPlan", "Apply Safe Plan", true));
    layout.add (boolParam ("eqEnabled", "EQ Enabled", true));
    layout.add (boolParam ("gateEnabled", "Gate Enabled", false));
    layout.add (boolParam ("deEsserEnabled", "De-esser Enabled", true));
    layout.add (boolParam ("compressorEnabled", "Compressor Enabled", true));
    layout.add (boolParam ("saturationEnabled", "Saturation Enabled", false));
    layout.add (floatParam ("eqAmount", "EQ Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (floatParam ("gateAmount", "Gate Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (floatParam ("deEsserAmount", "De-esser Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (floatParam ("compressorAmount", "Compressor Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (floatParam ("saturationAmount", "Saturation Amount", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (boolParam ("delayEnabled", "Delay Enabled", false));
    // The 2000 ms ceiling matches the two-second delay line from prepareToPlay; processDelay still
    // clamps to the line length minus one.
    layout.add (floatParam ("delayTimeMs", "Delay Time", 1.0f, 2000.0f, 1.0f, 250.0f));
    // Stored as a percentage up to 100, but processDelay caps the feedback gain at 0.85.
    layout.add (floatParam ("delayFeedback", "Delay Feedback", 0.0f, 100.0f, 1.0f, 20.0f));
    layout.add (floatParam ("delayMix", "Delay Mix", 0.0f, 100.0f, 1.0f, 15.0f));
    return layout;
}

// getRawParameterValue yields null for an unknown ID, and the fallback then stands in; the atomic
// load makes this callable from the audio thread.
float TessivoAudioProcessor::readRaw (const char* id, float fallback) const
{
    if (auto* value = parameters.getRawParameterValue (id))
        return value->load();
    return fallback;
}

TrackRole TessivoAudioProcessor::getSelectedRole() const
{
    static constexpr TrackRole roleForChoice[] = { TrackRole::Auto,   TrackRole::Vocal, TrackRole::Drums,
                                                   TrackRole::Bass,   TrackRole::Guitar, TrackRole::Keys,
                                                   TrackRole::Synth,  TrackRole::AdLibs, TrackRole::Master };
    // The choice parameter's raw value is its index as a float, so 3.0 rounds to 3 and gives Bass;
    // anything outside 0..8 falls back to Auto.
    const auto index = static_cast<int> (std::lround (readRaw ("trackRole", 0.0f)));
    if (index < 0 || index >= static_cast<int> (std::size (roleForChoice)))
        return TrackRole::Auto;
    return roleForChoice[index];
}

const juce::String TessivoAudioProcessor::getName() const { return "Tessivo"; }
double TessivoAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessivoAudioProcessor::acceptsMidi() const { return false; }
bool TessivoAudioProcessor::producesMidi() const { return false; }
bool TessivoAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* TessivoAudioProcessor::createEditor() { return new TessivoAudioProcessorEditor (*this); }
bool TessivoAudioProcessor::hasEditor() const { return true; }
int TessivoAudioProcessor::getNumPrograms() { return 1; }
int TessivoAudioProcessor::getCurrentProgram() { return 0; }
void TessivoAudioProcessor::setCurrentProgram (int) {}
const juce::String TessivoAudioProcessor::getProgramName (int) { return {}; }
void TessivoAudioProcessor::changeProgramName (int, const juce::String&) {}

// Only matching main buses pass: mono to mono or stereo to stereo. Mono in with stereo out is
// rejected.
bool TessivoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

// Serialises only the parameter tree as XML in binary form; track memory, plans and reports are
// not saved.
void TessivoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto tree = parameters.copyState();
    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

// The current state stays untouched when readStateTree yields nothing.
void TessivoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto tree = readStateTree (data, sizeInBytes, parameters))
        parameters.replaceState (*tree);
}

void TessivoAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;

    // The delay line holds two seconds per output channel, e.g. 96000 samples at 48 kHz. It is
    // cleared, and its write position restarts at 0.
    const int channels = std::max (1, getTotalNumOutputChannels());
    const int length = std::max (1, static_cast<int> (2.0 * sampleRate));
    delayBuffer.setSize (channels, length, false, false, false);
    delayBuffer.clear();
    delayWritePosition = 0;

    // Sized up front so the callback does not allocate for blocks up to the announced size.
    dryBuffer.setSize (std::max (channels, getTotalNumInputChannels()), std::max (1, samplesPerBlock), false, false, true);

    // Reserving the waveform capacity here lets the first assign in pushWaveformSamples fill the
    // ring without growing the vector on the audio thread.
    const juce::ScopedLock lock (stateLock);
    if (waveformBuffer.capacity() < static_cast<size_t> (kWaveformSize))
        waveformBuffer.reserve (kWaveformSize);
    const MixPlan plan = chainPlanLocked(); // a copy: preparing resizes the vector that holds it
    // Rebuilds every chain at the new rate, using whatever plan the chains last ran.
    preparePlanProcessorsLocked (plan);
}

const MixPlan& TessivoAudioProcessor::chainPlanLocked() const
{
    // The plan the chains run: the last one that passed validation, never a rejected currentPlan.
    static const MixPlan emptyPlan;
    // front() stands for all chains because both preparing and installing give every chain the
    // same plan.
    return planProcessors.empty() ? emptyPlan : planProcessors.front().getPlan();
}

void TessivoAudioProcessor::releaseResources() {}

// Keeps at least one chain even with zero output channels. Every chain is prepared again, so all
// filter state is lost.
void TessivoAudioProcessor::preparePlanProcessorsLocked (const MixPlan& plan)
{
    const auto n = static_cast<size_t> (std::max (1, getTotalNumOutputChannels()));
    planProcessors.resize (n);
    for (auto& processor : planProcessors)
        processor.prepare (currentSampleRate, plan);
}

// A channel-count change needs fresh chains, so it falls back to a full prepare. Otherwise only
// chains whose plan differs are updated, and their filter state is kept.
void TessivoAudioProcessor::installPlanLocked (const MixPlan& plan)
{
    const auto n = static_cast<size_t> (std::max (1, getTotalNumOutputChannels()));
    if (planProcessors.size() != n)
    {
        preparePlanProcessorsLocked (plan);
        return;
    }
    for (auto& processor : planProcessors)
        if (! (processor.getPlan() == plan))
            processor.updatePlan (plan);
}

// Order matters: the waveform and the dry copy are taken after input gain but before processing,
// so the blend mixes the processed signal with the input-gained one. Analysis sees the buffer
// after plan and delay when applyPlan is on.
void TessivoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float inputDb = readRaw ("inputGainDb", 0.0f);
    const float outputDb = readRaw ("outputGainDb", 0.0f);
    const bool applyPlan = readRaw ("applyPlan", 0.0f) > 0.5f;
    const float m = std::clamp (readRaw ("cleanupAmount", 100.0f) * 0.01f, 0.0f, 1.0f);

    // True only on the block where applyPlan turns on, including the first such block after
    // resetAnalysisMemory clears the flag. That block restarts track memory and bumps the
    // generation so results already in flight are dropped.
    const bool justEnabled = applyPlan && ! previousApplyPlan.load();
    previousApplyPlan.store (applyPlan);

    // Gains at or below the -100 dB floor become silence; +6 dB gives a gain of about 2.0.
    buffer.applyGain (juce::Decibels::decibelsToGain (inputDb, -100.0f));

    pushWaveformSamples (buffer);

    // avoidReallocating keeps the prepared storage for blocks no larger than announced; larger
    // blocks grow it.
    dryBuffer.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);
    dryBuffer.makeCopyOf (buffer, true);

    if (applyPlan)
    {
        if (justEnabled)
        {
            const juce::ScopedLock lock (stateLock);
            trackAnalysisFrozen = false;
            trackMaxFeatures = AudioFeatures {};
            lastFeatures = AudioFeatures {};
            lastIssues.clear();
            analyzedBlockCount = 0;
            analyzedSeconds = 0.0;
            ++analysisGeneration;
        }
        processWithCurrentPlan (buffer);
        processDelay (buffer);
    }

    updateAnalysisAndPlan (buffer);

    // m is cleanupAmount as 0..1, and at 0.999 or above the processed signal is kept as is. With m
    // = 0.25, out = 0.75 * dry + 0.25 * processed. With applyPlan off, processed equals dry, so
    // the blend changes nothing.
    if (m < 0.999f)
    {
        const float dryGain = 1.0f - m;
        const int numSamples = buffer.getNumSamples();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* dry = dryBuffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
                out[i] = std::fma (dry[i], dryGain, out[i] * m);
        }
    }

    buffer.applyGain (juce::Decibels::decibelsToGain (outputDb, -100.0f));
}

// Grows the chains if the host delivers more channels than were prepared, reusing the running
// plan; channels beyond the chain count pass through.
void TessivoAudioProcessor::processWithCurrentPlan (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedLock lock (stateLock);
    if (planProcessors.size() < static_cast<size_t> (buffer.getNumChannels()))
    {
        const MixPlan plan = chainPlanLocked(); // a copy: preparing resizes the vector that holds it
        preparePlanProcessorsLocked (plan);
    }

    const int channels = std::min (buffer.getNumChannels(), static_cast<int> (planProcessors.size()));
    for (int c = 0; c < channels; ++c)
        planProcessors[static_cast<size_t> (c)].processMonoBuffer (buffer.getWritePointer (c), buffer.getNumSamples());
}

// Runs a circular line per channel. Each sample writes the input plus the feedback-scaled echo and
// outputs a dry/wet mix. Every channel starts at the same write position, which advances once per
// block after all channels.
void TessivoAudioProcessor::processDelay (juce::AudioBuffer<float>& buffer)
{
    const bool enabled = readRaw ("delayEnabled", 0.0f) > 0.5f;
    if (! enabled || delayBuffer.getNumSamples() <= 0)
        return;

    const float timeMs = readRaw ("delayTimeMs", 250.0f);
    const float feedback = std::clamp (readRaw ("delayFeedback", 20.0f) * 0.01f, 0.0f, 0.85f);
    const float mix = std::clamp (readRaw ("delayMix", 15.0f) * 0.01f, 0.0f, 1.0f);

    const int length = std::max (1, delayBuffer.getNumSamples());
    // 250 ms at 48 kHz is 12000 samples. 2000 ms would be 96000, clamped to 95999 on a
    // 96000-sample line.
    const int delaySamples = std::clamp (static_cast<int> (timeMs / 1000.0f * static_cast<float> (currentSampleRate)),
                                         1, std::max (1, length - 1));
    const int numSamples = buffer.getNumSamples();
    const int lineChannels = delayBuffer.getNumChannels();
    const float dryGain = 1.0f - mix;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* out = buffer.getWritePointer (c);
        auto* line = delayBuffer.getWritePointer (c % lineChannels);
        int w = delayWritePosition;
        // Read trails write by delaySamples with wrap-round: with w = 100, length 96000 and a
        // 12000-sample delay, r = 84100.
        int r = (w + length - delaySamples) % length;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = out[i];
            const float y = line[r];
            line[w] = std::fma (y, feedback, x);
            out[i] = x * dryGain + y * mix;
            if (++w == length)
                w = 0;
            if (++r == length)
                r = 0;
        }
    }

    // The long long sum cannot overflow before the wrap.
    delayWritePosition = static_cast<int> ((static_cast<long long> (delayWritePosition) + numSamples) % length);
}

// Averages the channels into one mono point every step samples and writes it into the ring under
// stateLock. The ring is created at full size on first use.
void TessivoAudioProcessor::pushWaveformSamples (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0)
        return;

    const juce::ScopedLock lock (stateLock);
    if (waveformBuffer.size() != static_cast<size_t> (kWaveformSize))
    {
        waveformBuffer.assign (kWaveformSize, 0.0f);
        waveformWritePosition = 0;
    }

    const int step = std::max (1, numSamples / kWaveformDivisor);
    const auto channelCount = static_cast<float> (numChannels);
    for (int s = 0; s < numSamples; s += step)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += buffer.getReadPointer (c)[s];
        const float v = sum / channelCount;
        // The clamp bounds infinities; a NaN would reach the monitor's path as is, so it is stored as silence.
        waveformBuffer[static_cast<size_t> (waveformWritePosition)] =
            std::isnan (v) ? 0.0f : std::clamp (v, -1.0f, 1.0f);
        waveformWritePosition = (waveformWritePosition + 1) % kWaveformSize;
    }
}

// Entries from the write position to the end are the oldest, so they come first, followed by the
// start of the ring up to the write position.
std::vector<float> TessivoAudioProcessor::getWaveformSnapshot() const
{
    const juce::ScopedLock lock (stateLock);
    if (waveformBuffer.empty())
        return {};
    std::vector<float> snapshot;
    snapshot.reserve (waveformBuffer.size());
    const auto split = waveformBuffer.begin() + waveformWritePosition;
    snapshot.insert (snapshot.end(), split, waveformBuffer.end());
    snapshot.insert (snapshot.end(), waveformBuffer.begin(), split);
    return snapshot;
}

// Each getter returns a copy made under stateLock, so the editor never reads state while the audio
// thread replaces it.
AudioFeatures TessivoAudioProcessor::getLastFeatures() const
{
    const juce::ScopedLock lock (stateLock);
    return lastFeatures;
}

std::vector<MixIssue> TessivoAudioProcessor::getLastIssues() const
{
    const juce::ScopedLock lock (stateLock);
    return lastIssues;
}

MixPlan TessivoAudioProcessor::getLastPlan() const
{
    const juce::ScopedLock lock (stateLock);
    return currentPlan;
}

std::string TessivoAudioProcessor::getSuggestionText() const
{
    const juce::ScopedLock lock (stateLock);
    return suggestionText;
}

AudioFeatures TessivoAudioProcessor::getTrackMaxFeatures() const
{
    const juce::ScopedLock lock (stateLock);
    return trackMaxFeatures;
}

int TessivoAudioProcessor::getAnalyzedBlockCount() const
{
    const juce::ScopedLock lock (stateLock);
    return analyzedBlockCount;
}

double TessivoAudioProcessor::getAnalyzedSeconds() const
{
    const juce::ScopedLock lock (stateLock);
    return analyzedSeconds;
}

} // namespace tessivo

// Entry point the JUCE plugin wrapper calls to create each instance; the wrapper takes ownership
// of the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tessivo::TessivoAudioProcessor();
}
