/*
 * Keeps one track's analysis. Each block is folded into the memory, and a live plan is rebuilt
 * only when its inputs differ from those cached at the last build. The result goes into the state
 * with version counters. Reset, restart and freeze replace parts of the state between blocks. The
 * live pass record and copyStateTo copy the large issue list and plan only when those counters
 * have moved, so a reader's slot is refreshed cheaply.
 */
#include "core/engine/TrackEngine.h"

#include "core/plan/SpectralPlan.h"

#include <limits>

namespace tessivo
{
namespace
{

/** Issues and plan are the large part of the state: copied only when the version says they changed. */
void copyAnalysisIfNewer (IssueList& issues, MixPlan& plan, std::uint64_t& version,
                          const IssueList& fromIssues, const MixPlan& fromPlan,
                          std::uint64_t fromVersion) noexcept
{
    // Equal versions mean the destination already holds this analysis, so nothing is copied.
    if (version == fromVersion)
        return;
    issues = fromIssues;
    plan = fromPlan;
    version = fromVersion;
}

} // namespace

void TrackEngine::process (const AudioFeatures& block, int pitchClass, int numSamples, double sampleRate,
                           TrackRole role, const ModuleSettings& modules, const SpectralHearing& heard,
                           const RepairHearing& repairHeard, const RepairSettings& repair) noexcept
{
    s.lastFeatures = block;
    // A freeze keeps what was heard when it was taken.
    if (! s.frozen)
    {
        s.spectral = heard;
        s.repair = repairHeard;
    }
    // Pitch classes outside 0..11, including the negative "none", are not counted. A count stops
    // at the int maximum instead of overflowing.
    if (pitchClass >= 0 && pitchClass < 12)
    {
        auto& count = s.pitchCounts[static_cast<std::size_t> (pitchClass)];
        if (count < std::numeric_limits<int>::max())
            ++count;
    }
    foldIntoTrackMemory (s.memory, block, numSamples, sampleRate);

    // With nothing folded in yet there is nothing to plan from. A frozen engine keeps its
    // installed analysis. Either way no live pass is recorded.
    if (s.memory.blockCount == 0 || s.frozen)
        return;

    // Detections are compared only while listening, so they cannot start a rebuild while Spectral
    // Listening is off.
    const bool planChanged =
        ! cache.valid || cache.generation != s.generation || cache.memory != s.memory.maxFeatures ||
        cache.role != role || cache.modules != modules || cache.heard.listening != heard.listening ||
        (heard.listening && ! (cache.heard.detections == heard.detections)) || cache.repairHeard != repairHeard ||
        cache.repair != repair;
    if (planChanged)
    {
        if (heard.listening)
        {
            cache.issues = issuesFromDetections (heard.detections);
            cache.plan = applyModuleSettings (createSpectralPlan (heard.detections), modules);
        }
        else
        {
            // Classic rules: issues come from the memory's maximum features, and the factory's
            // plan is finished for the role and modules.
            cache.issues = issueDetector.detect (s.memory.maxFeatures, role);
            cache.plan = finishPlanForTrack (planFactory.createPlanForIssues (cache.issues, role),
                                             s.memory.maxFeatures, role, AnalysisPass::Live, modules);
        }
        // Repair faults and moves are added on top of whichever path made the plan.
        cache.issues = withRepairIssues (cache.issues, repairHeard);
        cache.plan = withRepairMoves (cache.plan, repairHeard, repair);
        cache.planValid = planValidator.validate (cache.plan).ok;
        // Records the inputs this plan was built from, so the next block with the same inputs
        // skips the rebuild.
        cache.valid = true;
        cache.generation = s.generation;
        cache.memory = s.memory.maxFeatures;
        cache.role = role;
        cache.modules = modules;
        cache.heard = heard;
        cache.repairHeard = repairHeard;
        cache.repair = repair;
        // Called only on a rebuild, so analysisVersion moves only when a new plan was made.
        setAnalysis (cache.issues, cache.plan, cache.planValid);
    }

    auto& pass = s.pass;
    // Each recorded pass bumps the sequence; copyStateTo compares it to decide whether to copy the
    // record.
    ++pass.sequence;
    pass.generation = s.generation;
    pass.block = block;
    pass.memory = s.memory;
    pass.role = role;
    pass.pitchCounts = s.pitchCounts;
    pass.spectral = s.spectral;
    pass.repair = s.repair;
    copyAnalysisIfNewer (pass.issues, pass.plan, pass.analysisVersion, s.issues, s.plan, s.analysisVersion);
}

void TrackEngine::setAnalysis (const IssueList& issues, const MixPlan& plan, bool planValid) noexcept
{
    s.issues = issues;
    s.plan = plan;
    // The version moves even if the new issues and plan equal the old ones.
    ++s.analysisVersion;
    // A rejected plan is shown but never run; the chain keeps the last plan that passed.
    if (planValid && ! (s.chainPlan == plan))
    {
        s.chainPlan = plan;
        ++s.chainVersion;
    }
}

void TrackEngine::reset (std::uint64_t newGeneration) noexcept
{
    s.generation = newGeneration;
    s.frozen = false;
    s.memory = TrackSnapshot {};
    s.lastFeatures = AudioFeatures {};
    s.pitchCounts.fill (0);
    s.spectral = SpectralHearing {};
    s.repair = RepairHearing {};
    // An empty plan that counts as valid: unless chainPlan is already empty, the chain changes to
    // running no plan.
    setAnalysis ({}, {}, true);
}

void TrackEngine::restart (std::uint64_t newGeneration) noexcept
{
    s.generation = newGeneration;
    s.frozen = false;
    s.memory = TrackSnapshot {};
    s.lastFeatures = AudioFeatures {};
    s.spectral = SpectralHearing {};
    s.repair = RepairHearing {};
    // Unlike reset, pitch counts, plan and chainPlan stay. The issues are cleared and the version
    // bumped, so copies pick up the empty list, and the unchanged plan is copied again with it.
    s.issues.clear();
    ++s.analysisVersion;
}

void TrackEngine::freeze (const FrozenAnalysis& analysis) noexcept
{
    s.generation = analysis.generation;
    // Memory and pitch counts stay. The frozen flag stops process from re-planning and from
    // overwriting the spectral and repair hearing set here.
    s.frozen = true;
    s.spectral = analysis.spectral;
    s.repair = analysis.repair;
    setAnalysis (analysis.issues, analysis.plan, analysis.planValid);
}

void TrackEngine::copyStateTo (TrackState& slot) const noexcept
{
    slot.generation = s.generation;
    slot.lastFeatures = s.lastFeatures;
    slot.memory = s.memory;
    slot.pitchCounts = s.pitchCounts;
    slot.spectral = s.spectral;
    slot.repair = s.repair;
    slot.frozen = s.frozen;
    copyAnalysisIfNewer (slot.issues, slot.plan, slot.analysisVersion, s.issues, s.plan, s.analysisVersion);
    // chainPlan has its own version, so a slot gets it only when the plan the chain runs changed.
    if (slot.chainVersion != s.chainVersion)
    {
        slot.chainPlan = s.chainPlan;
        slot.chainVersion = s.chainVersion;
    }
    // The pass record is copied only after a new pass. Its issues and plan are copied only when
    // their own version moved.
    if (slot.pass.sequence != s.pass.sequence)
    {
        const auto& from = s.pass;
        auto& to = slot.pass;
        to.sequence = from.sequence;
        to.generation = from.generation;
        to.block = from.block;
        to.memory = from.memory;
        to.role = from.role;
        to.pitchCounts = from.pitchCounts;
        to.spectral = from.spectral;
        to.repair = from.repair;
        copyAnalysisIfNewer (to.issues, to.plan, to.analysisVersion, from.issues, from.plan,
                             from.analysisVersion);
    }
}

} // namespace tessivo
