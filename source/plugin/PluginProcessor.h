#pragma once

#include "core/AnalysisEngine.h"
#include "core/AnalysisTypes.h"
#include "core/IssueDetector.h"
#include "core/PlanCompletion.h"
#include "core/PlanFactory.h"
#include "core/PlanModel.h"
#include "core/PlanProcessor.h"
#include "core/PlanValidator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivo
{

/** The host-facing processor: parameters, audio callback, track memory and plan state. */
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
    /** "Reset Analysis": forget the track memory, plan and report. */
    void resetAnalysisMemory();

    TrackRole getSelectedRole() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    friend struct TessivoAudioProcessorTestAccess;

    /** What one live pass computed from a copy of the memory, waiting to be published. */
    struct LivePassResult
    {
        std::uint64_t generation = 0;
        std::vector<MixIssue> issues;
        MixPlan plan;
        bool planValid = false;
        /** False when issues and plan equal what the previous pass published; only the report is new. */
        bool planChanged = true;
        std::string report;
    };

    /** The audio thread's last live planning, reused while memory, role, modules and generation stay the
        same: detection and planning are pure, so re-running them would only allocate. */
    struct LivePlanCache
    {
        bool valid = false;
        std::uint64_t generation = 0;
        AudioFeatures memory;
        TrackRole role = TrackRole::Auto;
        ModuleSettings modules;
        std::vector<MixIssue> issues;
        MixPlan plan;
        ValidationResult validation;
    };

    /** Caller holds stateLock. Rebuilds every channel's chain from scratch (filter state cleared). */
    void preparePlanProcessorsLocked (const MixPlan& plan);
    /** Caller holds stateLock. Hands a new plan to the running chains, keeping their filter state;
        does nothing when the plan equals the one they already run. */
    void installPlanLocked (const MixPlan& plan);
    /** Caller holds stateLock. The plan the chains currently run (empty before the first prepare). */
    const MixPlan& chainPlanLocked() const;

    void processWithCurrentPlan (juce::AudioBuffer<float>& buffer);
    void processDelay (juce::AudioBuffer<float>& buffer);
    void pushWaveformSamples (const juce::AudioBuffer<float>& buffer);
    void updateAnalysisAndPlan (const juce::AudioBuffer<float>& buffer);
    /** Measures the block, folds it into the memory and, unless frozen, plans and reports on a copy of the
        memory; false when there is nothing to publish. */
    bool computeLivePass (const juce::AudioBuffer<float>& buffer, LivePassResult& result);
    /** Publishes the pass unless a freeze or reset landed after it copied the memory; the replaced state is
        swapped into the result so it is freed outside the lock. */
    void publishLivePass (LivePassResult& result);
    /** Counts the block's zero-crossing frequency into the pitch-class histogram. */
    void updatePitchMemory (float zeroCrossingHz);
    std::string buildKeyHintText() const;
    ModuleSettings readModuleSettings() const;

    float readRaw (const char* id, float fallback) const;

    juce::AudioProcessorValueTreeState parameters;

    AnalysisEngine analysisEngine;
    IssueDetector issueDetector;
    PlanFactory planFactory;
    PlanValidator planValidator;

    std::vector<PlanProcessor> planProcessors;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> delayBuffer;
    int delayWritePosition = 0;
    std::vector<float> waveformBuffer;
    int waveformWritePosition = 0;

    juce::CriticalSection stateLock;

    AudioFeatures lastFeatures;
    AudioFeatures trackMaxFeatures;
    std::vector<MixIssue> lastIssues;
    MixPlan currentPlan;
    std::string suggestionText { "Play audio to analyze this track." };
    std::array<int, 12> pitchClassCounts {};
    bool trackAnalysisFrozen = false;
    int analyzedBlockCount = 0;
    double analyzedSeconds = 0.0;
    // Bumped under stateLock by every freeze and reset, so a live pass never publishes over them.
    std::uint64_t analysisGeneration = 0;
    std::atomic<bool> previousApplyPlan { false };
    // Audio thread only: the last live planning and two text buffers reused from block to block.
    LivePlanCache livePlanCache;
    std::string liveReportBuffer;
    std::string keyHintBuffer;
    double currentSampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessivoAudioProcessor)
};

} // namespace tessivo
