#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/params/ParameterTable.h"
#include "core/plan/PlanModel.h"

namespace tessivo
{

/** Which analysis completes a plan: the per-block live pass or the frozen "Analyze Track" analysis. */
enum class AnalysisPass
{
    Live,
    Frozen
};

/** The five module switches and amounts (factors 0..1); the defaults are the parameters' defaults. */
struct ModuleSettings
{
    bool eqEnabled = defaultSwitch (Param::EqEnabled);
    bool gateEnabled = defaultSwitch (Param::GateEnabled);
    bool deEsserEnabled = defaultSwitch (Param::DeEsserEnabled);
    bool compressorEnabled = defaultSwitch (Param::CompressorEnabled);
    bool saturationEnabled = defaultSwitch (Param::SaturationEnabled);
    float eqAmount = defaultFactor (Param::EqAmount);
    float gateAmount = defaultFactor (Param::GateAmount);
    float deEsserAmount = defaultFactor (Param::DeEsserAmount);
    float compressorAmount = defaultFactor (Param::CompressorAmount);
    float saturationAmount = defaultFactor (Param::SaturationAmount);
};

bool operator== (const ModuleSettings& a, const ModuleSettings& b);
inline bool operator!= (const ModuleSettings& a, const ModuleSettings& b)
{
    return ! (a == b);
}

/** Fills in a missing diagnosis and confidence and appends the vocal cleanup actions whose condition on the
    memory holds for the pass and whose move the plan does not have yet. */
MixPlan completeVocalCleanupChain (MixPlan plan, const AudioFeatures& memory, AnalysisPass pass);

/** Scales every action by its module's amount and keeps it only when its module is on and the scaled
    amount stays above 0.001; "limiter" and "stereo" actions count as on with amount 1. */
MixPlan applyModuleSettings (MixPlan plan, const ModuleSettings& modules);

/** The vocal chain for vocal-like roles, then the module step: what both analyses do to a raw plan. */
MixPlan finishPlanForTrack (MixPlan plan, const AudioFeatures& memory, TrackRole role, AnalysisPass pass,
                            const ModuleSettings& modules);

} // namespace tessivo
