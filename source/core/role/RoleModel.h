#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/role/RoleEvidence.h"

#include <array>

namespace tessivo
{

/** The fitted role model: features standardised, then a multinomial logistic regression whose softmax is
    the confidence. Written by scripts/fit-role-model.sh; the feature names tie it to RoleEvidence. */
struct RoleModel
{
    static constexpr int kClassCount = 7;

    std::array<TrackRole, kClassCount> roles;
    std::array<const char*, RoleEvidence::kFeatureCount> featureNames;
    std::array<float, RoleEvidence::kFeatureCount> featureMean;
    std::array<float, RoleEvidence::kFeatureCount> featureScale;
    std::array<std::array<float, RoleEvidence::kFeatureCount>, kClassCount> weights;
    std::array<float, kClassCount> bias;
};

extern const RoleModel fittedRoleModel;

} // namespace tessivo
