#pragma once

#include "core/analysis/AnalysisEngine.h"
#include "core/analysis/AnalysisTypes.h"
#include "core/dsp/DryWetBlend.h"
#include "core/dsp/FeedbackDelay.h"
#include "core/dsp/GainRamp.h"
#include "core/loudness/LevelMatch.h"
#include "core/loudness/LoudnessMeter.h"
#include "core/plan/PlanModel.h"
#include "core/dsp/PlanProcessor.h"
#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackEngine.h"
#include "core/util/TripleBuffer.h"
#include "core/dsp/WaveformRing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo
{

/** The host-facing processor: parameters to settings, buffers through the audio path, blocks to the track
    engine, and the engine's published state to the editor and the getters.

    The audio thread owns the engine, the chains and every stage of the path; it never locks or allocates.
    The message thread asks for a reset or installs a frozen analysis through lock-free mailboxes that the
    audio thread reads at the start of its next block, and reads what the audio thread published at the end
    of its last block. */
class TessivoAudioProcessor : public juce::AudioProcessor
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

    AudioFeatures getLastFeatures() const;
    std::vector<MixIssue> getLastIssues() const;
    MixPlan getLastPlan() const;
    /** The report the log shows: the live report of the latest pass, or the latest freeze, reset or notice,
        whichever is newer. */
    std::string getSuggestionText() const;
    /** The track memory: per-feature maxima of the active blocks heard since the last restart. */
    AudioFeatures getTrackMaxFeatures() const;
    /** Blocks folded into the track memory since the last restart. */
    int getAnalyzedBlockCount() const;
    /** Seconds of audio folded into the track memory since the last restart. */
    double getAnalyzedSeconds() const;
    /** The waveform ring from oldest to newest; empty before the first block. */
    std::vector<float> getWaveformSnapshot() const;

    /** "Analyze Track": freeze a definitive analysis of the track memory (message thread; may block ~2 s). */
    void analyzeTrackSnapshot();
    /** "Reset Analysis": forget the track memory, plan and report, and start the loudness meters afresh. */
    void resetAnalysisMemory();

    /** Loudness after the input gain and after the output gain, as of the last block; lock-free. */
    LoudnessReading getInputLoudness() const { return inputLoudness.reading(); }
    LoudnessReading getOutputLoudness() const { return outputLoudness.reading(); }

    TrackRole getSelectedRole() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    friend struct TessivoAudioProcessorTestAccess;

    /** A text or an analysis set from the message thread; it shows until the audio thread publishes
        something newer: a later generation, or a later live pass of the same generation. */
    struct Notice
    {
        std::uint64_t generation = 0;
        std::uint64_t passSequence = 0;
    };

    ProcessorSettings readSettings() const noexcept;
    /** Audio thread: carries out a requested reset and installs a frozen analysis still current. */
    void takeRequests() noexcept;
    void prepareChains (int numChannels);
    /** Hands the engine's chain plan to the chains when it changed, keeping their filter state. */
    void syncChains() noexcept;
    void runChains (float* const* channels, int numChannels, int numSamples) noexcept;
    void analyseBlock (const juce::AudioBuffer<float>& buffer, const ProcessorSettings& settings) noexcept;
    /** Level Match and Compare on the blended block, before the output gain. */
    void matchLevels (float* const* channels, int numChannels, int numSamples,
                      const ProcessorSettings& settings) noexcept;

    /** Message side, caller holds messageLock: the newest published state. */
    const TrackState& latestStateLocked() const;
    bool resetPendingLocked (const TrackState& state) const;
    bool noticeIsNewerLocked (const Notice& notice, const TrackState& state) const;
    /** Whether the issues and plan of the latest freeze or reset show instead of the state's own. */
    bool analysisNoticeShowsLocked (const TrackState& state) const;

    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, kParameterCount> parameterValues {};

    // Audio thread only.
    GainRamp inputGain;
    GainRamp outputGain;
    DryWetBlend blend;
    std::vector<PlanProcessor> chains;
    std::uint64_t installedChainVersion = 0;
    FeedbackDelay delay;
    AnalysisEngine analysisEngine;
    TrackEngine engine;
    // Its reset, like the meters', is safe beside the audio thread.
    LevelMatchStage levelMatch;
    bool previousApplyPlan = false;
    bool rampsPrimed = false;
    std::uint64_t appliedResetRequest = 0;
    double currentSampleRate = 48000.0;

    // Shared without locks.
    WaveformRing waveform;
    // Measured on the audio thread, read and reset from the message thread.
    LoudnessMeter inputLoudness;
    LoudnessMeter outputLoudness;
    /** Bumped by every reset, restart and accepted freeze. */
    std::atomic<std::uint64_t> generation { 0 };
    /** The generation of the newest reset asked for. */
    std::atomic<std::uint64_t> resetRequest { 0 };
    TripleBuffer<FrozenAnalysis> freezeMailbox;
    mutable TripleBuffer<TrackState> stateMailbox;

    // Message side: readers and requesters serialise here; the audio thread never takes this lock.
    mutable std::mutex messageLock;
    Notice textNotice;
    std::string noticeText { "Play audio to analyze this track." };
    bool hasAnalysisNotice = false;
    Notice analysisNotice;
    IssueList noticeIssues;
    MixPlan noticePlan;
    std::uint64_t resetGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoAudioProcessor)
};

} // namespace tessivo
