#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/role/RoleEvidence.h"

#include <array>

namespace tessivo
{

/** The fitted role model: features standardised, one hidden layer of tanh units, and a softmax over the
    roles whose probability is the confidence (its temperature fitted on held-apart folds). Written by
    scripts/fit-role-model.sh; the feature names tie it to RoleEvidence. */
struct RoleModel
{
    static constexpr int kClassCount = 7;
    static constexpr int kHiddenCount = 24;
    static constexpr int kFeatureCount = RoleEvidence::kFeatureCount;

    std::array<TrackRole, kClassCount> roles;
    std::array<const char*, kFeatureCount> featureNames;
    std::array<float, kFeatureCount> featureMean;
    std::array<float, kFeatureCount> featureScale;
    std::array<std::array<float, kFeatureCount>, kHiddenCount> hiddenWeights;
    std::array<float, kHiddenCount> hiddenBias;
    std::array<std::array<float, kHiddenCount>, kClassCount> outputWeights;
    std::array<float, kClassCount> outputBias;
};

extern const RoleModel fittedRoleModel;

} // namespace tessivo
