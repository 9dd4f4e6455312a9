#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/analysis/IssueDetector.h"
#include "core/plan/PlanCompletion.h"
#include "core/plan/PlanFactory.h"
#include "core/plan/PlanModel.h"
#include "core/plan/PlanValidator.h"
#include "core/analysis/TrackMemory.h"
#include "core/repair/RepairPlan.h"
#include "core/spectral/SpectralHearing.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** What the live report of one pass is written from. */
struct LivePassRecord
{
    /** 0 before the first pass; counts up by one per pass. */
    std::uint64_t sequence = 0;
    std::uint64_t generation = 0;
    AudioFeatures block;
    TrackSnapshot memory;
    TrackRole role = TrackRole::Auto;
    std::array<int, 12> pitchCounts {};
    SpectralHearing spectral;
    RepairHearing repair;
    IssueList issues;
    MixPlan plan;
    /** analysisVersion of the state the issues and plan were copied from. */
    std::uint64_t analysisVersion = 0;
};

/** Everything the track engine knows; plain data, so a copy is a consistent view of one moment. */
struct TrackState
{
    /** Bumped by every reset, restart and freeze: a result made for an older generation is stale. */
    std::uint64_t generation = 0;
    AudioFeatures lastFeatures;
    TrackSnapshot memory;
    std::array<int, 12> pitchCounts {};
    /** What Spectral Listening heard; after a freeze, what it had heard then. */
    SpectralHearing spectral;
    /** What the repair ear heard; after a freeze, what it had heard then. */
    RepairHearing repair;
    bool frozen = false;
    IssueList issues;
    MixPlan plan;
    /** Bumped whenever issues or plan change. */
    std::uint64_t analysisVersion = 0;
    /** The last plan that passed validation: what the chain runs. */
    MixPlan chainPlan;
    /** Bumped whenever chainPlan changes. */
    std::uint64_t chainVersion = 0;
    LivePassRecord pass;
};

/** A frozen analysis made off the audio thread, to be installed for its generation. */
struct FrozenAnalysis
{
    std::uint64_t generation = 0;
    IssueList issues;
    MixPlan plan;
    bool planValid = false;
    SpectralHearing spectral;
    RepairHearing repair;
};

/** The track's memory and analysis: folds each block into the memory, plans live until frozen, and says
    what the chain should run. Single-threaded and allocation-free for plans that pass validation. */
class TrackEngine
{
public:
    /** Takes one block's features and pitch class (negative for none): folds an active block into the
        memory and, unless frozen, re-plans when memory, role, modules or what was heard changed. While
        Spectral Listening listens, issues and plan come from its detections; the faults the repair ear heard
        come first, with their repair moves when Repair is on. */
    void process (const AudioFeatures& block, int pitchClass, int numSamples, double sampleRate,
                  TrackRole role, const ModuleSettings& modules, const SpectralHearing& heard,
                  const RepairHearing& repairHeard, const RepairSettings& repair) noexcept;
    /** A pass without the repair ear. */
    void process (const AudioFeatures& block, int pitchClass, int numSamples, double sampleRate,
                  TrackRole role, const ModuleSettings& modules, const SpectralHearing& heard) noexcept
    {
        process (block, pitchClass, numSamples, sampleRate, role, modules, heard, kNoRepairHeard, {});
    }
    /** A pass of the classic rules: nothing heard. */
    void process (const AudioFeatures& block, int pitchClass, int numSamples, double sampleRate,
                  TrackRole role, const ModuleSettings& modules) noexcept
    {
        process (block, pitchClass, numSamples, sampleRate, role, modules, kNothingHeard);
    }

    /** "Reset Analysis": forgets memory, pitch counts, issues and plan; the chain runs no plan. */
    void reset (std::uint64_t newGeneration) noexcept;

    /** Apply Safe Plan switched on: forgets memory, features and issues; the plan in force stays. */
    void restart (std::uint64_t newGeneration) noexcept;

    /** Installs a frozen analysis; the live pass stops re-planning until the next reset or restart. */
    void freeze (const FrozenAnalysis& analysis) noexcept;

    const TrackState& state() const noexcept { return s; }

    /** Copies the state into a slot that may hold an older copy, skipping plans the slot already holds. */
    void copyStateTo (TrackState& slot) const noexcept;

private:
    friend struct TrackEngineTestAccess;

    void setAnalysis (const IssueList& issues, const MixPlan& plan, bool planValid) noexcept;

    struct LivePlanCache
    {
        bool valid = false;
        std::uint64_t generation = 0;
        AudioFeatures memory;
        TrackRole role = TrackRole::Auto;
        ModuleSettings modules;
        SpectralHearing heard;
        RepairHearing repairHeard;
        RepairSettings repair;
        IssueList issues;
        MixPlan plan;
        bool planValid = false;
    };

    TrackState s;
    LivePlanCache cache;
    IssueDetector issueDetector;
    PlanFactory planFactory;
    PlanValidator planValidator;
};

} // namespace tessivo
