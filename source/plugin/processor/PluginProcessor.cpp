#include "plugin/processor/PluginProcessor.h"

#include "core/analysis/PitchMemory.h"
#include "core/util/SimdMath.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/StateTree.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kMaxAnalysisChannels = 16;

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterInfo& parameter)
{
    const juce::ParameterID id { parameter.id, 1 };
    switch (parameter.kind)
    {
    case ParameterKind::Bool:
        return std::make_unique<juce::AudioParameterBool> (id, parameter.name, parameter.defaultValue > 0.5f);
    case ParameterKind::Choice:
    {
        juce::StringArray choices;
        for (const auto role : kRoleChoices)
            choices.add (trackRoleText (role));
        return std::make_unique<juce::AudioParameterChoice> (id, parameter.name, choices,
                                                             static_cast<int> (parameter.defaultValue));
    }
    case ParameterKind::Float:
        break;
    }
    return std::make_unique<juce::AudioParameterFloat> (
        id, parameter.name,
        juce::NormalisableRange<float> (parameter.minimum, parameter.maximum, parameter.step),
        parameter.defaultValue, juce::AudioParameterFloatAttributes().withLabel (parameter.unit));
}

/** Hard stop for whatever a blend of extreme but finite samples and a gain could still overflow into. */
void silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        for (int i = 0; i < numSamples; ++i)
            samples[i] = simd::finiteOrSilence (samples[i]);
    }
}

// JUCE's LV2 wrapper sends the host only parameters that change and ignores patch:Get, so a host that shows
// parameters as properties (Ardour) would read nothing; announcing every value makes the wrapper send them
// all.
void announceParametersToLv2Host (juce::AudioProcessor& processor)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;
    for (auto* p : processor.getParameters())
        p->sendValueChangedMessageToListeners (p->getValue());
}

} // namespace

TessivoAudioProcessor::TessivoAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (std::size_t i = 0; i < kParameterCount; ++i)
        parameterValues[i] = parameters.getRawParameterValue (kParameters[i].id);
}

TessivoAudioProcessor::~TessivoAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TessivoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& parameter : kParameters)
        layout.add (makeParameter (parameter));
    return layout;
}

ProcessorSettings TessivoAudioProcessor::readSettings() const noexcept
{
    ParameterValues values {};
    for (std::size_t i = 0; i < kParameterCount; ++i)
        values[i] = parameterValues[i]->load (std::memory_order_relaxed);
    return settingsFromValues (values);
}

TrackRole TessivoAudioProcessor::getSelectedRole() const
{
    return roleForChoice (parameterValues[static_cast<std::size_t> (Param::TrackRole)]->load());
}

const juce::String TessivoAudioProcessor::getName() const
{
    return "Tessivo";
}
double TessivoAudioProcessor::getTailLengthSeconds() const
{
    return FeedbackDelay::tailSeconds (readSettings().delay);
}
bool TessivoAudioProcessor::acceptsMidi() const
{
    return false;
}
bool TessivoAudioProcessor::producesMidi() const
{
    return false;
}
bool TessivoAudioProcessor::isMidiEffect() const
{
    return false;
}
juce::AudioProcessorEditor* TessivoAudioProcessor::createEditor()
{
    return new TessivoAudioProcessorEditor (*this);
}
bool TessivoAudioProcessor::hasEditor() const
{
    return true;
}
int TessivoAudioProcessor::getNumPrograms()
{
    return 1;
}
int TessivoAudioProcessor::getCurrentProgram()
{
    return 0;
}
void TessivoAudioProcessor::setCurrentProgram (int) {}
const juce::String TessivoAudioProcessor::getProgramName (int)
{
    return "Default";
}
void TessivoAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TessivoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TessivoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto tree = parameters.copyState();
    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void TessivoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto tree = readStateTree (data, sizeInBytes, parameters))
        parameters.replaceState (*tree);
    announceParametersToLv2Host (*this);
}

void TessivoAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    announceParametersToLv2Host (*this);
    currentSampleRate = sampleRate;
    const int channels = std::max ({ 1, getTotalNumOutputChannels(), getTotalNumInputChannels() });
    delay.prepare (sampleRate, channels);
    // Sized up front so the callback does not allocate for blocks up to the announced size.
    blend.prepare (channels, samplesPerBlock);
    prepareChains (channels);
    inputLoudness.prepare (sampleRate, channels);
    outputLoudness.prepare (sampleRate, channels);
    levelMatch.prepare (sampleRate, channels);
    rampsPrimed = false;
}

void TessivoAudioProcessor::releaseResources() {}

void TessivoAudioProcessor::prepareChains (int numChannels)
{
    chains.resize (static_cast<std::size_t> (std::max (1, numChannels)));
    for (auto& chain : chains)
        chain.prepare (currentSampleRate, engine.state().chainPlan);
    installedChainVersion = engine.state().chainVersion;
}

void TessivoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto settings = readSettings();
    takeRequests();

    const bool justEnabled = settings.applyPlan && ! previousApplyPlan;
    previousApplyPlan = settings.applyPlan;

    float* const* channels = buffer.getArrayOfWritePointers();
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (! rampsPrimed)
    {
        inputGain.reset (settings.inputGainDb);
        outputGain.reset (settings.outputGainDb);
        blend.reset (settings.cleanupAmount);
        rampsPrimed = true;
    }

    inputGain.setTargetDb (settings.inputGainDb);
    inputGain.process (channels, numChannels, numSamples);
    waveform.push (channels, numChannels, numSamples);
    blend.captureDry (channels, numChannels, numSamples);

    if (settings.applyPlan)
    {
        if (justEnabled)
            engine.restart (generation.fetch_add (1) + 1);
        runChains (channels, numChannels, numSamples);
        delay.process (channels, numChannels, numSamples, settings.delay);
    }

    analyseBlock (buffer, settings);

    blend.process (channels, numChannels, numSamples, settings.cleanupAmount);
    matchLevels (channels, numChannels, numSamples, settings);
    outputGain.setTargetDb (settings.outputGainDb);
    outputGain.process (channels, numChannels, numSamples);
    if (settings.applyPlan)
        silenceNonFinite (channels, numChannels, numSamples);
    outputLoudness.process (channels, numChannels, numSamples);

    engine.copyStateTo (stateMailbox.writeSlot());
    stateMailbox.publish();
}

void TessivoAudioProcessor::matchLevels (float* const* channels, int numChannels, int numSamples,
                                         const ProcessorSettings& settings) noexcept
{
    const int matched = std::min (numChannels, kMaxAnalysisChannels);
    if (numSamples <= 0 || matched <= 0)
        return;
    std::array<const float*, kMaxAnalysisChannels> dry {};
    for (int c = 0; c < matched; ++c)
        dry[static_cast<std::size_t> (c)] = blend.dryChannel (c);
    // The input is measured here from the dry copy, in one pass with the processed signal.
    levelMatch.process (channels, dry.data(), matched, numSamples, inputLoudness, settings.levelMatch,
                        settings.compare);
}

void TessivoAudioProcessor::takeRequests() noexcept
{
    const auto reset = resetRequest.load (std::memory_order_acquire);
    if (reset != appliedResetRequest)
    {
        appliedResetRequest = reset;
        engine.reset (reset);
        // As after a restart, the next block with Apply Safe Plan on starts the memory afresh.
        previousApplyPlan = false;
    }

    if (freezeMailbox.pull())
    {
        const auto& frozen = freezeMailbox.readSlot();
        // A reset or restart after the freeze was accepted discarded the memory it describes.
        if (frozen.generation == generation.load (std::memory_order_acquire))
            engine.freeze (frozen);
    }

    // A frozen plan, or none after a reset, runs from this block on.
    syncChains();
}

void TessivoAudioProcessor::syncChains() noexcept
{
    const auto& state = engine.state();
    if (state.chainVersion == installedChainVersion)
        return;
    for (auto& chain : chains)
        chain.updatePlan (state.chainPlan);
    installedChainVersion = state.chainVersion;
}

void TessivoAudioProcessor::runChains (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Only a host that never prepared us gets here short of chains; growing them is its cost.
    if (chains.size() < static_cast<std::size_t> (numChannels))
        prepareChains (numChannels);
    // Pairs of channels share SIMD lanes; each keeps its own chain state.
    int c = 0;
    for (; c + 1 < numChannels; c += 2)
        chains[static_cast<std::size_t> (c)].processStereo (chains[static_cast<std::size_t> (c + 1)],
                                                            channels[c], channels[c + 1], numSamples);
    if (c < numChannels)
        chains[static_cast<std::size_t> (c)].processMonoBuffer (channels[c], numSamples);
}

void TessivoAudioProcessor::analyseBlock (const juce::AudioBuffer<float>& buffer,
                                          const ProcessorSettings& settings) noexcept
{
    std::array<const float*, kMaxAnalysisChannels> channels {};
    const int numChannels = std::min (buffer.getNumChannels(), kMaxAnalysisChannels);
    for (int c = 0; c < numChannels; ++c)
        channels[static_cast<std::size_t> (c)] = buffer.getReadPointer (c);

    // Features and the pitch estimate in one pass; past kMaxAnalysisChannels the estimate still sees them
    // all.
    auto measured =
        analysisEngine.measureBlock (channels.data(), numChannels, buffer.getNumSamples(), currentSampleRate);
    if (buffer.getNumChannels() > kMaxAnalysisChannels)
        measured.zeroCrossingHz =
            estimateZeroCrossingFrequency (buffer.getArrayOfReadPointers(), buffer.getNumChannels(),
                                           buffer.getNumSamples(), currentSampleRate);
    engine.process (measured.features, frequencyToPitchClass (measured.zeroCrossingHz),
                    buffer.getNumSamples(), currentSampleRate, settings.role, settings.modules);

    // A new live plan takes effect from the next block.
    syncChains();
}

std::vector<float> TessivoAudioProcessor::getWaveformSnapshot() const
{
    return waveform.snapshot();
}

} // namespace tessivo

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tessivo::TessivoAudioProcessor();
}
