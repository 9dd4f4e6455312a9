#include "core/role/RoleSuggestion.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

std::array<float, RoleModel::kClassCount>
roleProbabilities (const std::array<float, RoleEvidence::kFeatureCount>& features,
                   const RoleModel& model) noexcept
{
    std::array<double, RoleModel::kClassCount> scores {};
    for (int c = 0; c < RoleModel::kClassCount; ++c)
    {
        double score = model.bias[c];
        for (int f = 0; f < RoleEvidence::kFeatureCount; ++f)
            score += static_cast<double> (model.weights[c][f]) * (features[f] - model.featureMean[f]) /
                     model.featureScale[f];
        scores[c] = score;
    }
    const double top = *std::max_element (scores.begin(), scores.end());
    double total = 0.0;
    for (auto& s : scores)
    {
        s = std::exp (s - top);
        total += s;
    }
    std::array<float, RoleModel::kClassCount> probabilities {};
    for (int c = 0; c < RoleModel::kClassCount; ++c)
        probabilities[c] = static_cast<float> (scores[c] / total);
    return probabilities;
}

RoleSuggestion suggestRole (const RoleEvidence& evidence, const RoleModel& model) noexcept
{
    if (! evidence.enoughAudio())
        return {};
    const auto probabilities = roleProbabilities (evidence.features(), model);
    const auto best = std::max_element (probabilities.begin(), probabilities.end()) - probabilities.begin();
    return { true, model.roles[best], probabilities[best] };
}

} // namespace tessivo
