#pragma once

#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackProcessor.h"
#include "core/params/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace tessivo
{

/** The host-facing skin over TrackProcessor: the parameter tree read into settings, state, buses and the
    editor. Everything the audio does, and everything the window reads, is the track processor's. */
class TessivoAudioProcessor : public juce::AudioProcessor,
                              private juce::AudioProcessorValueTreeState::Listener,
                              private juce::Timer
{
public:
    TessivoAudioProcessor();
    ~TessivoAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The parameter tree, for control attachments. Hides the base's parameter list accessor. */
    juce::AudioProcessorValueTreeState& getParameters() { return parameters; }

    AudioFeatures getLastFeatures() const { return track.getLastFeatures(); }
    std::vector<MixIssue> getLastIssues() const { return track.getLastIssues(); }
    MixPlan getLastPlan() const { return track.getLastPlan(); }
    std::string getSuggestionText() const { return track.getSuggestionText(); }
    AudioFeatures getTrackMaxFeatures() const { return track.getTrackMaxFeatures(); }
    int getAnalyzedBlockCount() const { return track.getAnalyzedBlockCount(); }
    double getAnalyzedSeconds() const { return track.getAnalyzedSeconds(); }
    std::vector<float> getWaveformSnapshot() const { return track.getWaveformSnapshot(); }
    LoudnessReading getInputLoudness() const { return track.getInputLoudness(); }
    LoudnessReading getOutputLoudness() const { return track.getOutputLoudness(); }
    SpectrumView getSpectrumView() const { return track.getSpectrumView(); }
    /** The output spectrum is measured only while something shows it: the window's panel, or a tool that
        prints it. */
    void showOutputSpectrum (bool shown) noexcept { track.showOutputSpectrum (shown); }
    SpectralHearing getSpectralHearing() const { return track.getSpectralHearing(); }
    RepairHearing getRepairHearing() const { return track.getRepairHearing(); }

    ToneMatchView getToneMatchView() const { return track.getToneMatchView(); }
    ToneSpectrum getToneReference() const { return track.getToneReference(); }
    /** Tone Match's reference, set whole (an empty one clears it). */
    void setToneReference (const ToneSpectrum& reference) { track.setToneReference (reference); }
    /** "Learn Reference": adds what played since the last learn or reset to the reference. */
    void learnToneReference() noexcept { track.learnToneReference(); }
    /** "Load Reference…": the gated long-term spectrum of an audio file becomes the reference (message
        thread; reads the whole file, at most ten minutes of it). */
    juce::Result loadToneReference (const juce::File& file);
    /** The other Tessivo instances of this process, by track name where the host gives one. */
    std::vector<TonePeer> getTonePeers() const { return TonePeers::shared().others (track.tonePeerId()); }
    void followTonePeer (std::uint64_t id) noexcept { track.followTonePeer (id); }
    std::uint64_t followedTonePeer() const noexcept { return track.followedTonePeer(); }
    /** The host's name for the track, shown to the other instances. */
    void updateTrackProperties (const TrackProperties& properties) override;

    /** "Analyze Track" for the role and modules set now (message thread; may block ~2 s). */
    void analyzeTrackSnapshot();
    /** "Reset Analysis". */
    void resetAnalysisMemory() { track.resetAnalysis(); }

    TrackRole getSelectedRole() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    friend struct TessivoAudioProcessorTestAccess;

    ProcessorSettings readSettings() const noexcept;
    /** Reports the latency the current settings run with (message thread or prepare). */
    void updateLatency();
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, kParameterCount> parameterValues {};
    TrackProcessor track;
    /** Repair was switched from a thread that may not tell the host: the message thread's timer does. */
    std::atomic<bool> latencyChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoAudioProcessor)
};

} // namespace tessivo
