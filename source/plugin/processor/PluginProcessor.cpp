/*
 * Puts the track engine behind JUCE's plug-in interface: parameters built from a table, saved
 * state that leaves out listening parameters at their defaults and carries a tone reference, and
 * latency reporting kept on the message thread. Each block, readSettings copies every parameter's
 * atomic into settings that the track processes; getTailLengthSeconds, updateLatency and the
 * snapshot analysis read the same way. Latency is recomputed in prepareToPlay and when
 * RepairEnabled changes. A change made off the message thread only raises a flag, which a 100 ms
 * timer clears.
 */
#include "plugin/processor/PluginProcessor.h"

#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/StateReader.h"
#include "plugin/processor/StateTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace tessivo
{
namespace
{

// Bool parameters switch on when the table default is above 0.5. Choice lists the role names from
// kRoleChoices, takes the default as an index and ignores the table's range. Float uses the range,
// step and unit, and the unit becomes the label that the LV2 TTL patcher must find in its unit
// table.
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
    // Raw atomic pointers cached in kParameters order, the same order Param values index, so
    // readSettings and getSelectedRole load values without a lookup by ID.
    for (std::size_t i = 0; i < kParameterCount; ++i)
        parameterValues[i] = parameters.getRawParameterValue (kParameters[i].id);
    track.measureOutputSpectrumOnlyWhenShown();
    track.joinTonePeers (TonePeers::shared(), "Tessivo");
    parameters.addParameterListener (parameterInfo (Param::RepairEnabled).id, this);
    // Only the message thread tells the host of a new latency; a switch from another thread waits for it.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (100);
}

TessivoAudioProcessor::~TessivoAudioProcessor()
{
    // The timer is stopped first so no callback can reach updateLatency while the processor is
    // being destroyed.
    stopTimer();
    parameters.removeParameterListener (parameterInfo (Param::RepairEnabled).id, this);
}

void TessivoAudioProcessor::updateLatency()
{
    const int latency = track.latencySamples (readSettings());
    // The host is told only of a real change, so repeated recomputation with the same result sends
    // nothing.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void TessivoAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Hosts automate from their audio thread, where telling the host of a new latency is not allowed.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        updateLatency();
        return;
    }
    // Several changes within one timer period come down to a single update.
    latencyChanged.store (true);
}

void TessivoAudioProcessor::timerCallback()
{
    // Reading and clearing happen in one step, so a flag raised right after the read waits for the
    // next tick rather than being lost.
    if (latencyChanged.exchange (false))
        updateLatency();
}

juce::AudioProcessorValueTreeState::ParameterLayout TessivoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& parameter : kParameters)
        layout.add (makeParameter (parameter));
    return layout;
}

ProcessorSettings TessivoAudioProcessor::readSettings() const noexcept
{
    // Each value is loaded separately, so a block may see one parameter before a concurrent change
    // and another after it.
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
    // Input and output must match, and only mono or stereo is accepted; for example, mono in with
    // stereo out is refused.
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void TessivoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    // The listening parameters at their defaults are written as nothing at all, so such a state keeps the
    // bytes of the builds before them; reading a state without one gives it its default.
    for (const auto p :
         { Param::SpectralListening, Param::RepairListening, Param::RepairEnabled, Param::RepairAmount,
           Param::ToneMatch, Param::ToneMatchAmount })
    {
        const auto& info = parameterInfo (p);
        const float value = parameterValues[static_cast<std::size_t> (p)]->load();
        // Bool values are stored as 0 or 1, so they are compared as switches against
        // defaultSwitch, while other parameters must equal the table default exactly.
        const bool atDefault = info.kind == ParameterKind::Bool ? (value > 0.5f) == defaultSwitch (p)
                                                                : value == info.defaultValue;
        if (atDefault)
            tree.removeChild (tree.getChildWithProperty ("id", info.id), nullptr);
    }
    // The reference is the track's own, not a parameter: written only when there is one.
    if (const auto reference = track.getToneReference(); ! reference.empty())
    {
        // The reference is stored as base64 text of toneSpectrumBytes on a child of its own, which
        // setStateInformation looks for by the same tag.
        const auto bytes = toneSpectrumBytes (reference);
        juce::ValueTree child (kToneReferenceTag);
        child.setProperty (kToneReferenceAttribute, juce::Base64::toBase64 (bytes.data(), bytes.size()), nullptr);
        tree.appendChild (child, nullptr);
    }
    // When no XML can be made, destData is left untouched.
    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void TessivoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // When the state cannot be read, neither the reference nor the parameters change; the LV2
    // announcement below still runs.
    if (auto tree = readStateTree (data, sizeInBytes, parameters))
    {
        // The reference goes to the track; the parameter tree keeps parameters only.
        const auto reference = tree->getChildWithName (kToneReferenceTag);
        ToneSpectrum spectrum;
        // A missing or undecodable reference leaves spectrum empty, so loading such a state leaves
        // the track with an empty reference in place of any earlier one.
        if (reference.isValid())
        {
            juce::MemoryOutputStream bytes;
            if (juce::Base64::convertFromBase64 (bytes, reference.getProperty (kToneReferenceAttribute).toString()))
                spectrum = toneSpectrumFromBytes (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getDataSize())
                               .value_or (ToneSpectrum {});
            // Removed before replaceState, which must come after it, so the reference child never
            // enters the parameter tree.
            tree->removeChild (reference, nullptr);
        }
        track.setToneReference (spectrum);
        parameters.replaceState (*tree);
    }
    announceParametersToLv2Host (*this);
}

void TessivoAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    announceParametersToLv2Host (*this);
    // The track is given the larger of the input and output channel counts.
    track.prepare (sampleRate, samplesPerBlock,
                   std::max (getTotalNumOutputChannels(), getTotalNumInputChannels()));
    updateLatency();
}

void TessivoAudioProcessor::releaseResources() {}

void TessivoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Settings are read once per block, so every sample in the block uses the same parameter
    // values.
    track.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                   readSettings());
}

juce::Result TessivoAudioProcessor::loadToneReference (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + file.getFullPathName() + " as audio");
    // A reference longer than ten minutes says no more about its tone than its first ten.
    const auto frames = static_cast<int> (std::min<juce::int64> (reader->lengthInSamples,
                                                                  static_cast<juce::int64> (600.0 * reader->sampleRate)));
    // At most two channels are read, and the last flag of read asks for the right channel only
    // when there are two.
    const int channels = static_cast<int> (std::min (reader->numChannels, 2u));
    // The buffer is never smaller than 1 by 1, so an empty or channel-less file still builds it
    // before the check below rejects the file.
    juce::AudioBuffer<float> audio (std::max (1, channels), std::max (1, frames));
    if (frames <= 0 || channels <= 0 || ! reader->read (&audio, 0, frames, 0, true, channels > 1))
        return juce::Result::fail ("cannot read " + file.getFullPathName() + " as audio");
    const auto spectrum =
        measureToneSpectrum (audio.getArrayOfReadPointers(), channels, frames, reader->sampleRate);
    // An empty result means the measurement found nothing to match, and the current reference
    // stays as it was.
    if (spectrum.empty())
        return juce::Result::fail (file.getFileName() + " holds nothing loud enough to match");
    track.setToneReference (spectrum);
    return juce::Result::ok();
}

void TessivoAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // Hosts may call from any thread; the registry's names are guarded for that.
    if (properties.name.isNotEmpty())
        TonePeers::shared().rename (track.tonePeerId(), properties.name.toStdString());
}

void TessivoAudioProcessor::analyzeTrackSnapshot()
{
    track.analyzeTrack (readSettings());
}

} // namespace tessivo

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Builds a new processor and passes it to the caller.
    return new tessivo::TessivoAudioProcessor();
}
