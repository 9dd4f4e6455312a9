#pragma once

#include "core/analysis/AnalysisEngine.h"
#include "core/analysis/AnalysisTypes.h"
#include "core/dsp/DryWetBlend.h"
#include "core/dsp/FeedbackDelay.h"
#include "core/dsp/GainRamp.h"
#include "core/dsp/LatencyDelay.h"
#include "core/dsp/PlanProcessor.h"
#include "core/dsp/WaveformRing.h"
#include "core/engine/ProcessorSettings.h"
#include "core/engine/TrackEngine.h"
#include "core/loudness/LevelMatch.h"
#include "core/loudness/LoudnessMeter.h"
#include "core/plan/PlanModel.h"
#include "core/repair/RepairEar.h"
#include "core/repair/RepairStage.h"
#include "core/role/RoleEvidence.h"
#include "core/spectral/SpectralAnalyzer.h"
#include "core/spectral/SpectralNorms.h"
#include "core/tone/ToneMatch.h"
#include "core/tone/TonePeers.h"
#include "core/util/TripleBuffer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo
{

/** The spectra Spectral Listening shows: the input (after the input gain) and the output, short-term for
    the display and long-term for the record, in dB per band (full-scale sine 0 dB), and the norm they are
    judged against. */
struct SpectrumView
{
    bool listening = false;
    BandLevels inputDb {};
    BandLevels outputDb {};
    BandLevels inputLongTermDb {};
    BandLevels outputLongTermDb {};
    NormRole norm = NormRole::Auto;
    /** Sample rate of the measured audio: bands above its Nyquist hold nothing. */
    double sampleRate = 0.0;
};

/** Tessivo's whole audio path without a framework: input gain, waveform, dry copy, chains, delay, live
    analysis, blend, Level Match, output gain, guard and meters, plus the track's published state.

    The audio thread calls process and owns every stage; it never locks or allocates for blocks up to the
    prepared size. The message thread asks for a reset or installs a frozen analysis through lock-free
    mailboxes that the audio thread reads at the start of its next block, and reads what the audio thread
    published at the end of its last block. */
class TrackProcessor
{
public:
    /** Sizes every stage for blocks of up to maxBlock samples; not concurrently with process. */
    void prepare (double sampleRate, int maxBlock, int numChannels);
    /** The next block starts its gains and blend at their targets, without a glide. */
    void reset() noexcept;
    /** Processes one block in place. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const ProcessorSettings& settings) noexcept;

    AudioFeatures getLastFeatures() const;
    std::vector<MixIssue> getLastIssues() const;
    MixPlan getLastPlan() const;
    /** The live report of the latest pass, or the latest freeze, reset or notice, whichever is newer. */
    std::string getSuggestionText() const;
    /** Per-feature maxima of the active blocks heard since the last restart. */
    AudioFeatures getTrackMaxFeatures() const;
    int getAnalyzedBlockCount() const;
    double getAnalyzedSeconds() const;
    /** The waveform ring from oldest to newest; empty before the first block. */
    std::vector<float> getWaveformSnapshot() const { return waveform.snapshot(); }
    /** Loudness after the input gain and after the output gain, as of the last block; lock-free. */
    LoudnessReading getInputLoudness() const { return inputLoudness.reading(); }
    LoudnessReading getOutputLoudness() const { return outputLoudness.reading(); }
    /** What Spectral Listening measures, as of the last block; lock-free for the audio thread. */
    SpectrumView getSpectrumView() const;
    /** What Spectral Listening heard, as of the last block (or the freeze). */
    SpectralHearing getSpectralHearing() const;
    /** What the repair ear heard, as of its last judgement (or the freeze). */
    RepairHearing getRepairHearing() const;

    /** The latency the path runs with for these settings: the repair stage's while Repair is on, else 0.
        Fixed by the sample rate, so a host's compensation never moves while the switch stays. */
    int latencySamples (const ProcessorSettings& settings) const noexcept;

    /** The output spectrum is only ever shown: from this call on it is measured only while a window shows
        it, which spares a host without a window its FFTs. Before prepare. */
    void measureOutputSpectrumOnlyWhenShown() noexcept { outputSpectrumAlways = false; }
    /** A view of the output spectrum opens (true) or closes (false); any thread. */
    void showOutputSpectrum (bool shown) noexcept
    {
        outputSpectrumViewers.fetch_add (shown ? 1 : -1, std::memory_order_relaxed);
    }

    /** "Analyze Track": freezes a definitive analysis of the track memory for the settings given (message
        thread). Classic mode asks the companion service and may block for its deadline; Spectral Listening
        freezes what it heard. */
    void analyzeTrack (const ProcessorSettings& settings);
    /** "Reset Analysis": forgets the track memory, plan and report, and starts the meters afresh. */
    void resetAnalysis();

    /** Tone Match's reference: set whole (an empty spectrum clears it), or "Learn Reference", which adds the
        track's gated spectrum since the last learn or reset to it (averaged by frames) and starts hearing
        the track afresh. Message thread; the audio thread takes them at its next block. */
    void setToneReference (const ToneSpectrum& reference);
    void learnToneReference() noexcept { learnRequest.fetch_add (1, std::memory_order_release); }
    /** The reference as last set or learnt; what the plug-in saves. */
    ToneSpectrum getToneReference() const;
    ToneMatchView getToneMatchView() const;

    /** Publishes this track's spectrum in the registry under the name given, so other instances can match to
        it; message thread. leaveTonePeers undoes it (the destructor does too). */
    void joinTonePeers (TonePeers& registry, const std::string& name);
    void leaveTonePeers();
    std::uint64_t tonePeerId() const noexcept { return peerId.load (std::memory_order_relaxed); }
    /** Another instance's track as the target, before the reference while it is heard (0: none); any thread. */
    void followTonePeer (std::uint64_t id) noexcept { followedPeer.store (id, std::memory_order_relaxed); }
    std::uint64_t followedTonePeer() const noexcept { return followedPeer.load (std::memory_order_relaxed); }

    TrackProcessor() = default;
    ~TrackProcessor();
    TrackProcessor (const TrackProcessor&) = delete;
    TrackProcessor& operator= (const TrackProcessor&) = delete;

private:
    friend struct TrackProcessorTestAccess;

    /** A text or an analysis set from the message thread; it shows until the audio thread publishes
        something newer: a later generation, or a later live pass of the same generation. */
    struct Notice
    {
        std::uint64_t generation = 0;
        std::uint64_t passSequence = 0;
    };

    /** Audio thread: carries out a requested reset and installs a frozen analysis still current. */
    void takeRequests() noexcept;
    void prepareChains (int numChannels);
    /** Hands the engine's chain plan to the chains when it changed, keeping their filter state. */
    void syncChains() noexcept;
    void runChains (float* const* channels, int numChannels, int numSamples) noexcept;
    void analyseBlock (const float* const* channels, int numChannels, int numSamples,
                       const ProcessorSettings& settings) noexcept;
    /** Judges the input's long-term spectrum against the role's norm, every few new frames. */
    void listen (const ProcessorSettings& settings) noexcept;
    void publishSpectrum (const ProcessorSettings& settings) noexcept;
    /** Level Match and Compare on the blended block, before the output gain. */
    /** The output spectrum, measured while something shows it. */
    void measureOutputSpectrum (const float* const* channels, int numChannels, int numSamples,
                                const ProcessorSettings& settings) noexcept;
    /** Hears faults on the input and, with Repair on, repairs them; the dry copy is delayed to match. */
    void repair (float* const* channels, int numChannels, int numSamples,
                 const ProcessorSettings& settings) noexcept;
    void matchLevels (float* const* channels, int numChannels, int numSamples,
                      const ProcessorSettings& settings) noexcept;
    /** Takes a new or learnt reference, fits and glides Tone Match and hands its sections to the chains. */
    void matchTone (const ProcessorSettings& settings, int numSamples) noexcept;
    void publishTone (const ProcessorSettings& settings, const ToneSpectrum& track,
                      const ToneSpectrum& target) noexcept;

    /** Message side, caller holds messageLock: the newest published state. */
    const TrackState& latestStateLocked() const;
    bool resetPendingLocked (const TrackState& state) const;
    bool noticeIsNewerLocked (const Notice& notice, const TrackState& state) const;
    /** Whether the issues and plan of the latest freeze or reset show instead of the state's own. */
    bool analysisNoticeShowsLocked (const TrackState& state) const;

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
    SpectralAnalyzer inputSpectrum;
    SpectralAnalyzer outputSpectrum;
    RoleEvidence roleEvidence;
    SpectralHearing hearing;
    RepairEar repairEar;
    RepairStage repairStage;
    RepairHearing repairHearing;
    LatencyDelay dryDelay;
    bool repairListened = false;
    /** The latency the last block ran with, for the reports. */
    std::atomic<int> runningLatency { 0 };
    /** What the last published spectrum view was made from. */
    struct PublishedSpectrum
    {
        bool listening = false;
        std::uint64_t inputFrames = 0;
        std::uint64_t outputFrames = 0;
        NormRole norm = NormRole::Auto;
    };
    PublishedSpectrum published;
    ToneMatch toneMatch;
    /** The input's statistics when the reference was last learnt: the track is heard from there on. */
    SpectralStatistics toneBaseline;
    ToneSpectrum toneReference;
    std::uint64_t toneReferenceVersion = 0;
    std::uint64_t appliedReferenceSerial = 0;
    std::uint64_t appliedLearnRequest = 0;
    ToneSpectrum peerSpectrum;
    std::uint32_t publishedPeerFrames = 0;
    /** What the last published tone view was made from. */
    std::uint64_t publishedToneFits = 0;
    bool publishedToneEnabled = false;
    bool toneViewDue = false;
    /** Gated frames the role suggestion was last asked at. */
    std::uint32_t suggestedAtFrames = 0;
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
    bool outputSpectrumAlways = true;
    std::atomic<int> outputSpectrumViewers { 0 };
    bool measuredOutputSpectrum = true;
    std::atomic<std::uint64_t> generation { 0 };
    /** The generation of the newest reset asked for. */
    std::atomic<std::uint64_t> resetRequest { 0 };
    TripleBuffer<FrozenAnalysis> freezeMailbox;
    struct ReferenceRequest
    {
        ToneSpectrum spectrum;
        std::uint64_t serial = 0;
    };
    TripleBuffer<ReferenceRequest> referenceMailbox;
    std::atomic<std::uint64_t> learnRequest { 0 };
    std::atomic<TonePeers*> peers { nullptr };
    std::atomic<std::uint64_t> peerId { 0 };
    std::atomic<std::uint64_t> followedPeer { 0 };
    mutable TripleBuffer<ToneMatchView> toneMailbox;
    mutable TripleBuffer<TrackState> stateMailbox;
    mutable TripleBuffer<SpectrumView> spectrumMailbox;

    // Message side: readers and requesters serialise here; the audio thread never takes this lock.
    mutable std::mutex messageLock;
    Notice textNotice;
    std::string noticeText { "Play audio to analyze this track." };
    bool hasAnalysisNotice = false;
    Notice analysisNotice;
    IssueList noticeIssues;
    MixPlan noticePlan;
    std::uint64_t resetGeneration = 0;
    /** The last reference set from here, and its serial. */
    ToneSpectrum requestedReference;
    std::uint64_t referenceSerial = 0;
};

} // namespace tessivo
