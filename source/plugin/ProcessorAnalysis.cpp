/*
 * Runs the analysis and planning side of the processor. On the audio thread, each block is
 * measured and folded into a per-feature maximum track memory. Unless a frozen analysis is in
 * place, a copy of that memory becomes issues, a plan and a report, and the planning is cached
 * while its inputs stay the same. The message thread can freeze a full analysis, optionally with a
 * companion plan, or reset all memory. analysisGeneration is bumped under stateLock by freezes,
 * resets and applyPlan restarts, so a pass started on older memory is discarded instead of
 * published.
 */
#include "plugin/PluginProcessor.h"

#include "core/CompanionClient.h"
#include "core/PitchMemory.h"
#include "core/TrackMemory.h"
#include "core/TrackReport.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tessivo
{
namespace
{

// Only the first 16 channels are measured, so the pointer array stays fixed-size on the stack.
constexpr int kMaxAnalysisChannels = 16;

} // namespace

// Switches read true above 0.5. Amounts are percentages scaled and clamped to 0..1, e.g. 40
// becomes 0.4. A missing ID takes the default-constructed ModuleSettings value.
ModuleSettings TessivoAudioProcessor::readModuleSettings() const
{
    const auto isOn = [this] (const char* id, bool fallback)
    { return readRaw (id, fallback ? 1.0f : 0.0f) > 0.5f; };
    const auto factor = [this] (const char* id, float fallback)
    {
        const auto* value = parameters.getRawParameterValue (id);
        return value != nullptr ? std::clamp (value->load() * 0.01f, 0.0f, 1.0f) : fallback;
    };

    const ModuleSettings fallback;
    ModuleSettings modules;
    modules.eqEnabled = isOn ("eqEnabled", fallback.eqEnabled);
    modules.gateEnabled = isOn ("gateEnabled", fallback.gateEnabled);
    modules.deEsserEnabled = isOn ("deEsserEnabled", fallback.deEsserEnabled);
    modules.compressorEnabled = isOn ("compressorEnabled", fallback.compressorEnabled);
    modules.saturationEnabled = isOn ("saturationEnabled", fallback.saturationEnabled);
    modules.eqAmount = factor ("eqAmount", fallback.eqAmount);
    modules.gateAmount = factor ("gateAmount", fallback.gateAmount);
    modules.deEsserAmount = factor ("deEsserAmount", fallback.deEsserAmount);
    modules.compressorAmount = factor ("compressorAmount", fallback.compressorAmount);
    modules.saturationAmount = factor ("saturationAmount", fallback.saturationAmount);
    return modules;
}

void TessivoAudioProcessor::updateAnalysisAndPlan (const juce::AudioBuffer<float>& buffer)
{
    LivePassResult result;
    // The report string is moved in and back out each block, so its storage is reused rather than
    // allocated anew.
    result.report = std::move (liveReportBuffer);
    if (computeLivePass (buffer, result))
        publishLivePass (result);
    // Now the replaced (or unpublished) report: its storage carries the next block's report.
    liveReportBuffer = std::move (result.report);
}

// Returns false when the memory is still empty or a frozen analysis stands; lastFeatures and the
// track memory are updated either way.
bool TessivoAudioProcessor::computeLivePass (const juce::AudioBuffer<float>& buffer, LivePassResult& result)
{
    std::array<const float*, kMaxAnalysisChannels> channels {};
    const int numChannels = std::min (buffer.getNumChannels(), kMaxAnalysisChannels);
    for (int c = 0; c < numChannels; ++c)
        channels[static_cast<size_t> (c)] = buffer.getReadPointer (c);

    // Features and pitch estimate in one pass over the samples.
    const auto measurement =
        analysisEngine.measureBlock (channels.data(), numChannels, buffer.getNumSamples(), currentSampleRate);
    const auto& features = measurement.features;
    const auto role = getSelectedRole();
    // Called outside the locked scope below because it takes stateLock itself.
    updatePitchMemory (measurement.zeroCrossingHz);

    TrackSnapshot memory;
    std::array<int, 12> pitchCounts {};
    {
        const juce::ScopedLock lock (stateLock);
        lastFeatures = features;
        pitchCounts = pitchClassCounts;
        // The memory is copied under the lock and planning works on the copy, so stateLock is not
        // held while planning.
        memory = { trackMaxFeatures, analyzedBlockCount, analyzedSeconds };
        // The shared memory is written back only when the fold reports a change.
        if (foldIntoTrackMemory (memory, features, buffer.getNumSamples(), currentSampleRate))
        {
            trackMaxFeatures = memory.maxFeatures;
            analyzedBlockCount = memory.blockCount;
            analyzedSeconds = memory.seconds;
        }
        if (memory.blockCount == 0 || trackAnalysisFrozen)
            return false;
        // Captured together with the memory copy, so publishLivePass can tell whether a freeze or
        // reset happened since.
        result.generation = analysisGeneration;
    }

    const auto modules = readModuleSettings();
    auto& cache = livePlanCache;
    // Replans only when an input differs from the cache. Otherwise result.issues and result.plan
    // stay empty, and publishLivePass keeps the ones already published.
    result.planChanged = ! cache.valid || cache.generation != result.generation ||
                         cache.memory != memory.maxFeatures || cache.role != role || cache.modules != modules;
    if (result.planChanged)
    {
        cache.issues = issueDetector.detect (memory.maxFeatures, role);
        cache.plan = finishPlanForTrack (planFactory.createPlanForIssues (cache.issues, role),
                                         memory.maxFeatures, role, AnalysisPass::Live, modules);
        cache.validation = planValidator.validate (cache.plan);
        cache.valid = true;
        cache.generation = result.generation;
        cache.memory = memory.maxFeatures;
        cache.role = role;
        cache.modules = modules;
        result.issues = cache.issues;
        result.plan = cache.plan;
    }
    // Read from the cache, so an unchanged pass still carries the validation of the plan its
    // report describes.
    result.planValid = cache.validation.ok;
    // The key hint is built from the pitch counts copied under the lock, not from the shared
    // array.
    keyHintBuffer.clear();
    appendKeyHintText (keyHintBuffer, pitchCounts);
    result.report.clear();
    result.report.reserve (kLiveReportCapacity);
    appendLiveReport (result.report, features, memory, role, cache.issues, cache.plan, cache.validation,
                      keyHintBuffer);
    return true;
}

// Swaps rather than copies, so the state being replaced ends up in result and is freed after the
// lock is released.
void TessivoAudioProcessor::publishLivePass (LivePassResult& result)
{
    const juce::ScopedLock lock (stateLock);
    if (result.generation != analysisGeneration)
        return;

    std::swap (suggestionText, result.report);
    if (! result.planChanged)
        return;

    std::swap (lastIssues, result.issues);
    std::swap (currentPlan, result.plan);
    // A rejected plan is shown but never run; the chain keeps the last plan that passed.
    if (result.planValid)
        installPlanLocked (currentPlan);
}

// A negative class means no usable pitch. Counts stop at the int maximum instead of overflowing.
void TessivoAudioProcessor::updatePitchMemory (float zeroCrossingHz)
{
    const int pitchClass = frequencyToPitchClass (zeroCrossingHz);
    if (pitchClass < 0)
        return;

    const juce::ScopedLock lock (stateLock);
    auto& count = pitchClassCounts[static_cast<size_t> (pitchClass)];
    if (count < std::numeric_limits<int>::max())
        ++count;
}

// Copies the counts under the lock and builds the text outside it.
std::string TessivoAudioProcessor::buildKeyHintText() const
{
    std::array<int, 12> counts {};
    {
        const juce::ScopedLock lock (stateLock);
        counts = pitchClassCounts;
    }
    return keyHintText (counts);
}

// On the message thread, it snapshots memory and generation, then plans without the lock because
// the companion request can block. It publishes only if the generation is unchanged. Publishing
// sets the frozen flag, so live passes stop replanning, and bumps the generation, so a live pass
// already in flight is dropped.
void TessivoAudioProcessor::analyzeTrackSnapshot()
{
    TrackSnapshot memory;
    std::uint64_t generation = 0;
    {
        const juce::ScopedLock lock (stateLock);
        memory = { trackMaxFeatures, analyzedBlockCount, analyzedSeconds };
        generation = analysisGeneration;
    }
    const auto role = getSelectedRole();

    if (memory.blockCount == 0)
    {
        const juce::ScopedLock lock (stateLock);
        suggestionText = "No track memory yet. Play the track first, then click Analyze Track.";
        return;
    }

    auto issues = issueDetector.detect (memory.maxFeatures, role);
    auto plan = planFactory.createPlanForIssues (issues, role);
    auto planner = PlannerSource::BuiltIn;
    // Blocks this (message) thread for at most the client's deadline; the lock is not held.
    if (auto companionPlan = requestCompanionPlan (memory.maxFeatures, role))
    {
        plan = std::move (*companionPlan);
        planner = PlannerSource::Companion;
    }

    // When present, the companion's plan replaces the built-in one before finishing; the built-in
    // issues are reported either way.
    plan = finishPlanForTrack (std::move (plan), memory.maxFeatures, role, AnalysisPass::Frozen,
                               readModuleSettings());
    const auto validation = planValidator.validate (plan);
    auto report = buildFrozenReport (memory, planner, issues, plan, validation, buildKeyHintText());

    const juce::ScopedLock lock (stateLock);
    // A reset or an applyPlan restart during the exchange discarded the memory this analysis describes.
    if (generation != analysisGeneration)
        return;

    trackAnalysisFrozen = true;
    ++analysisGeneration;
    std::swap (lastIssues, issues);
    std::swap (currentPlan, plan);
    std::swap (suggestionText, report);
    if (validation.ok)
        installPlanLocked (currentPlan);
}

// Clears memory, plan and pitch counts, and bumps the generation. Clearing previousApplyPlan makes
// the next block with applyPlan on count as newly enabled. The empty plan is handed to the chains.
void TessivoAudioProcessor::resetAnalysisMemory()
{
    const juce::ScopedLock lock (stateLock);
    trackAnalysisFrozen = false;
    previousApplyPlan.store (false);
    trackMaxFeatures = AudioFeatures {};
    lastFeatures = AudioFeatures {};
    lastIssues.clear();
    currentPlan = MixPlan {};
    suggestionText = "Analysis reset. Play audio to analyze this track.";
    pitchClassCounts.fill (0);
    analyzedBlockCount = 0;
    analyzedSeconds = 0.0;
    ++analysisGeneration;
    installPlanLocked (currentPlan);
}

} // namespace tessivo
