#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/params/ParameterTable.h"
#include "core/plan/PlanModel.h"
#include "core/repair/RepairHearing.h"

namespace tessivo
{

/** The repair ear's switches and amount. */
struct RepairSettings
{
    /** Faults are heard and reported ("Hear Defects", or implied by Repair). */
    bool listening = defaultSwitch (Param::RepairListening);
    /** Faults are repaired; the path then runs with its fixed latency. */
    bool enabled = defaultSwitch (Param::RepairEnabled);
    /** Repair Amount as a factor 0..1. */
    float amount = defaultFactor (Param::RepairAmount);
};

bool operator== (const RepairSettings& a, const RepairSettings& b) noexcept;
inline bool operator!= (const RepairSettings& a, const RepairSettings& b) noexcept { return ! (a == b); }

/** The faults heard, strongest first, as issues placed before the mix issues: they are the recording's
    errors, not matters of taste. Hum and cutoff carry their frequency. */
IssueList withRepairIssues (const IssueList& issues, const RepairHearing& hearing) noexcept;

/** Appends a repair move for each fault that has one (hum, DC, noise, clicks, clipping, plosives), its amount the Repair Amount, when
    Repair is on. A band-limited source and an inverted channel are only reported: what was lost or which
    channel was flipped cannot be told from the audio alone. */
MixPlan withRepairMoves (MixPlan plan, const RepairHearing& hearing, const RepairSettings& settings) noexcept;

/** The depth a noise_reduction move names at full amount: the reducer's deepest cut. */
float noiseReductionDepthDb() noexcept;

} // namespace tessivo
