/*
 * Message-thread side of the track: readers take messageLock, pull the newest TrackState the audio
 * thread published, and show empty values while a reset is still on its way, or show the notice
 * text, issues and plan set here while no newer pass has arrived. analyzeTrack reads the track
 * memory under the lock and builds its plan and report without it, which may include a wait for
 * the companion. It then re-takes the lock and publishes a FrozenAnalysis only if the generation
 * has not moved meanwhile. resetAnalysis and setToneReference post requests that the audio thread
 * takes at its next block, through an atomic counter and a triple-buffer mailbox.
 */
#include "core/engine/TrackProcessor.h"

#include "core/companion/CompanionClient.h"
#include "core/analysis/PitchMemory.h"
#include "core/plan/PlanCompletion.h"
#include "core/plan/PlanFactory.h"
#include "core/plan/PlanValidator.h"
#include "core/plan/SpectralPlan.h"
#include "core/report/RepairReport.h"
#include "core/report/ToneReport.h"
#include "core/report/TrackReport.h"

#include <utility>

namespace tessivo
{

// Pulls the newest slot the audio thread published, if there is one; every pull happens under
// messageLock, so readers never race each other on the read slot.
const TrackState& TrackProcessor::latestStateLocked() const
{
    stateMailbox.pull();
    return stateMailbox.readSlot();
}

// resetGeneration is the newest reset asked for from here: with a reset to 5 and a state still at
// generation 4, the reset is pending and readers report empty values.
bool TrackProcessor::resetPendingLocked (const TrackState& state) const
{
    return resetGeneration > state.generation;
}

// A sequence of 0 means no live pass was published yet, so the notice shows. Otherwise a notice
// {3, 7} shows over pass {3, 7} and gives way at pass {3, 8}, or at any pass of a later
// generation.
bool TrackProcessor::noticeIsNewerLocked (const Notice& notice, const TrackState& state) const
{
    const auto& pass = state.pass;
    if (pass.sequence == 0)
        return true;
    return notice.generation > pass.generation ||
           (notice.generation == pass.generation && notice.passSequence >= pass.sequence);
}

// Unlike the text notice, this compares against the state's generation rather than its pass's, and
// has no rule for a missing pass.
bool TrackProcessor::analysisNoticeShowsLocked (const TrackState& state) const
{
    // The state's own issues and plan win once it is at the notice's generation or later and no freeze or
    // reset is still on its way to the audio thread.
    return hasAnalysisNotice && (analysisNotice.generation > state.generation ||
                                 (analysisNotice.generation == state.generation &&
                                  analysisNotice.passSequence >= state.pass.sequence));
}

AudioFeatures TrackProcessor::getLastFeatures() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    // The same masking holds in each getter below: a default value while the requested reset has
    // not reached the audio thread.
    return resetPendingLocked (state) ? AudioFeatures {} : state.lastFeatures;
}

AudioFeatures TrackProcessor::getTrackMaxFeatures() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return resetPendingLocked (state) ? AudioFeatures {} : state.memory.maxFeatures;
}

int TrackProcessor::getAnalyzedBlockCount() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return resetPendingLocked (state) ? 0 : state.memory.blockCount;
}

double TrackProcessor::getAnalyzedSeconds() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return resetPendingLocked (state) ? 0.0 : state.memory.seconds;
}

// The spectrum view is not masked by a pending reset; it is whatever the audio thread last
// published.
SpectrumView TrackProcessor::getSpectrumView() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    spectrumMailbox.pull();
    return spectrumMailbox.readSlot();
}

SpectralHearing TrackProcessor::getSpectralHearing() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return resetPendingLocked (state) ? SpectralHearing {} : state.spectral;
}

RepairHearing TrackProcessor::getRepairHearing() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return resetPendingLocked (state) ? RepairHearing {} : state.repair;
}

std::vector<MixIssue> TrackProcessor::getLastIssues() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    const auto& issues = analysisNoticeShowsLocked (state) ? noticeIssues : state.issues;
    // Copies the IssueList into a vector, so the caller keeps nothing that points into the
    // lock-protected state.
    return { issues.begin(), issues.end() };
}

MixPlan TrackProcessor::getLastPlan() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    return analysisNoticeShowsLocked (state) ? noticePlan : state.plan;
}

std::string TrackProcessor::getSuggestionText() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    const auto& state = latestStateLocked();
    // A freeze, reset or "no memory" message stands in for the live report until the audio thread
    // publishes a newer pass.
    if (noticeIsNewerLocked (textNotice, state))
        return noticeText;

    const auto& pass = state.pass;
    std::string keyHint;
    // Spectral Listening names the key it heard; otherwise the hint comes from the pass's pitch
    // counts.
    if (pass.spectral.listening)
        keyHint = spectralKeyHintText (pass.spectral.key);
    else
        appendKeyHintText (keyHint, pass.pitchCounts);
    std::string report;
    report.reserve (kLiveReportCapacity);
    appendLiveReport (report, pass.block, pass.memory, pass.role, pass.issues, pass.plan,
                      PlanValidator().validate (pass.plan), keyHint);
    if (pass.spectral.listening)
        appendSpectralListening (report, pass.spectral);
    if (pass.repair.listening)
        appendRepairListening (report, pass.repair, pass.plan, runningLatency.load (std::memory_order_relaxed),
                               currentSampleRate);
    // The tone view is pulled under the same lock as the state, since toneMailbox is shared by
    // every reader here.
    toneMailbox.pull();
    appendToneMatch (report, toneMailbox.readSlot());
    return report;
}

void TrackProcessor::analyzeTrack (const ProcessorSettings& settings)
{
    const auto role = settings.role;
    TrackSnapshot memory;
    std::array<int, 12> pitchCounts {};
    SpectralHearing heard;
    RepairHearing repairHeard;
    std::uint64_t startGeneration = 0;
    {
        const std::lock_guard<std::mutex> lock (messageLock);
        // Taken under the lock together with the state, so the generation check below and the
        // compare-exchange at the end refer to the same memory.
        startGeneration = generation.load();
        const auto& state = latestStateLocked();
        // A memory published before the latest reset or restart is not the track's memory any more.
        if (state.generation == startGeneration)
        {
            memory = state.memory;
            pitchCounts = state.pitchCounts;
            heard = state.spectral;
            repairHeard = state.repair;
        }
        // Also reached when the published state belongs to an older generation, because the memory
        // then stays empty.
        if (memory.blockCount == 0)
        {
            // Tied to the current pass sequence, so the message gives way at the next live pass.
            textNotice = { startGeneration, state.pass.sequence };
            noticeText = "No track memory yet. Play the track first, then click Analyze Track.";
            return;
        }
    }
    IssueList issues;
    MixPlan plan;
    auto planner = PlannerSource::BuiltIn;
    std::string keyHint;
    // Listening, the freeze is what was heard: its plan needs no companion, so it never waits for one.
    const bool listening = settings.spectralListening && heard.listening;
    if (listening)
    {
        issues = issuesFromDetections (heard.detections);
        plan = applyModuleSettings (createSpectralPlan (heard.detections), settings.modules);
        keyHint = spectralKeyHintText (heard.key);
    }
    else
    {
        issues = IssueDetector().detect (memory.maxFeatures, role);
        plan = PlanFactory().createPlanForIssues (issues, role);
        // Blocks this (message) thread for at most the client's deadline; no lock is held.
        if (auto companionPlan = requestCompanionPlan (memory.maxFeatures, role))
        {
            plan = *companionPlan;
            planner = PlannerSource::Companion;
        }
        plan = finishPlanForTrack (plan, memory.maxFeatures, role, AnalysisPass::Frozen, settings.modules);
        appendKeyHintText (keyHint, pitchCounts);
    }
    // The faults heard freeze with the rest, their repairs run as the frozen plan says.
    if (! settings.repair.listening)
        repairHeard = RepairHearing {};
    issues = withRepairIssues (issues, repairHeard);
    plan = withRepairMoves (plan, repairHeard, settings.repair);
    const auto validation = PlanValidator().validate (plan);
    auto report = buildFrozenReport (memory, planner, issues, plan, validation, keyHint);
    if (listening)
        appendSpectralListening (report, heard);
    if (repairHeard.listening)
        appendRepairListening (report, repairHeard, plan, latencySamples (settings), currentSampleRate);
    {
        const std::lock_guard<std::mutex> lock (messageLock);
        toneMailbox.pull();
        appendToneMatch (report, toneMailbox.readSlot());
    }

    const std::lock_guard<std::mutex> lock (messageLock);
    // A reset or an Apply Safe Plan restart during the exchange discarded the memory this analysis describes.
    auto expected = startGeneration;
    // If a reset or restart moved the generation, the whole analysis is dropped silently and no
    // notice is set.
    if (! generation.compare_exchange_strong (expected, startGeneration + 1))
        return;
    const auto frozenGeneration = startGeneration + 1;

    // The audio thread's takeRequests reads this slot at its next block and installs it only while
    // the frozen generation is still current.
    auto& slot = freezeMailbox.writeSlot();
    slot.generation = frozenGeneration;
    slot.issues = issues;
    slot.plan = plan;
    slot.planValid = validation.ok;
    slot.spectral = listening ? heard : SpectralHearing {};
    slot.repair = repairHeard;
    freezeMailbox.publish();

    // The latest pass sequence ties the frozen report and issues to this moment; a later live pass
    // at the frozen generation replaces them.
    const auto passSequence = latestStateLocked().pass.sequence;
    textNotice = { frozenGeneration, passSequence };
    noticeText = std::move (report);
    // From here getLastIssues and getLastPlan show the frozen issues and plan until the audio
    // thread publishes state past them.
    hasAnalysisNotice = true;
    analysisNotice = { frozenGeneration, passSequence };
    noticeIssues = issues;
    noticePlan = plan;
}

void TrackProcessor::setToneReference (const ToneSpectrum& reference)
{
    const std::lock_guard<std::mutex> lock (messageLock);
    requestedReference = reference;
    auto& slot = referenceMailbox.writeSlot();
    slot.spectrum = reference;
    // The serial lets the audio thread tell a new reference from one it already applied; an empty
    // spectrum travels the same way and clears it.
    slot.serial = ++referenceSerial;
    referenceMailbox.publish();
}

ToneSpectrum TrackProcessor::getToneReference() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    toneMailbox.pull();
    const auto& view = toneMailbox.readSlot();
    // A reference set here that the audio thread has not taken yet is the newest.
    return view.referenceSerial < referenceSerial ? requestedReference : view.reference;
}

ToneMatchView TrackProcessor::getToneMatchView() const
{
    const std::lock_guard<std::mutex> lock (messageLock);
    toneMailbox.pull();
    return toneMailbox.readSlot();
}

void TrackProcessor::resetAnalysis()
{
    const std::lock_guard<std::mutex> lock (messageLock);
    // fetch_add returns the old value: from generation 2 this reset asks for 3. Bumping it also
    // makes any analyzeTrack still in flight fail its compare-exchange.
    const auto resetTo = generation.fetch_add (1) + 1;
    // Release, so the audio thread sees the request once it reads the new value.
    resetRequest.store (resetTo, std::memory_order_release);
    resetGeneration = resetTo;

    const auto passSequence = latestStateLocked().pass.sequence;
    textNotice = { resetTo, passSequence };
    noticeText = "Analysis reset. Play audio to analyze this track.";
    hasAnalysisNotice = true;
    analysisNotice = { resetTo, passSequence };
    // Cleared, so the issues and plan read empty until the audio thread reaches the reset
    // generation.
    noticeIssues.clear();
    noticePlan = MixPlan {};
    // The meters take up their fresh state at the next block, so the audio thread allocates nothing.
    inputLoudness.reset();
    outputLoudness.reset();
    levelMatch.reset();
}

} // namespace tessivo
