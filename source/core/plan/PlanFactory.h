#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"


namespace tessivo
{

/** The built-in deterministic planner: one fixed action per detected issue. */
class PlanFactory
{
public:
    /** The plan for the issues, in list order; the role is accepted but does not change the plan. */
    MixPlan createPlanForIssues (const IssueList& issues, TrackRole role) const;

    /** Detects issues in the features for the role and plans for them. */
    MixPlan createDeterministicPlan (const AudioFeatures& features, TrackRole role) const;
};

} // namespace tessivo
