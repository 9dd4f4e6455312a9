#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/role/RoleEvidence.h"
#include "core/role/RoleModel.h"

namespace tessivo
{

struct RoleSuggestion
{
    /** False until enough audio above the gate has been heard. */
    bool valid = false;
    TrackRole role = TrackRole::Auto;
    /** The model's probability of that role, 0..1. */
    float confidence = 0.0f;
};

/** The role the evidence sounds like. Pure arithmetic, no heap call: safe on any thread. */
RoleSuggestion suggestRole (const RoleEvidence& evidence, const RoleModel& model = fittedRoleModel) noexcept;

/** Every class's probability for a feature row, in the model's class order. */
std::array<float, RoleModel::kClassCount>
roleProbabilities (const std::array<float, RoleModel::kFeatureCount>& features,
                   const RoleModel& model) noexcept;

} // namespace tessivo
