#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/role/RoleEvidence.h"
#include "core/role/RoleModel.h"
#include "core/spectral/SpectralHearing.h"

namespace tessivo
{


/** The role the evidence sounds like. Pure arithmetic, no heap call: safe on any thread. */
RoleSuggestion suggestRole (const RoleEvidence& evidence, const RoleModel& model = fittedRoleModel) noexcept;

/** Every class's probability for a feature row, in the model's class order. */
std::array<float, RoleModel::kClassCount>
roleProbabilities (const std::array<float, RoleModel::kFeatureCount>& features,
                   const RoleModel& model) noexcept;

} // namespace tessivo
