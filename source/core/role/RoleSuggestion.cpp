/*
 * Runs the fitted role model forward on a track's evidence: it standardises the features, passes
 * them through one tanh hidden layer and a linear output layer, and turns the scores into
 * probabilities with a softmax. suggestRole returns a default suggestion until the evidence has
 * enough audio, then names the most probable class.
 */
#include "core/role/RoleSuggestion.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

std::array<float, RoleModel::kClassCount>
roleProbabilities (const std::array<float, RoleModel::kFeatureCount>& features,
                   const RoleModel& model) noexcept
{
    std::array<double, RoleModel::kFeatureCount> standard {};
    for (int f = 0; f < RoleModel::kFeatureCount; ++f)
        standard[f] = (static_cast<double> (features[f]) - model.featureMean[f]) / model.featureScale[f];
    std::array<double, RoleModel::kHiddenCount> hidden {};
    for (int h = 0; h < RoleModel::kHiddenCount; ++h)
    {
        double sum = model.hiddenBias[h];
        for (int f = 0; f < RoleModel::kFeatureCount; ++f)
            sum += model.hiddenWeights[h][f] * standard[f];
        hidden[h] = std::tanh (sum);
    }
    std::array<double, RoleModel::kClassCount> scores {};
    for (int c = 0; c < RoleModel::kClassCount; ++c)
    {
        double sum = model.outputBias[c];
        for (int h = 0; h < RoleModel::kHiddenCount; ++h)
            sum += model.outputWeights[c][h] * hidden[h];
        scores[c] = sum;
    }
    // Subtracting the top score keeps every exponent at or below zero, so exp cannot overflow and
    // total is at least 1. For example, scores 1000 and 999 become 1 and 0.368, giving
    // probabilities 0.731 and 0.269.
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
    // max_element keeps the first of equal maxima, so a tie goes to the class listed earlier in
    // model.roles.
    const auto best = std::max_element (probabilities.begin(), probabilities.end()) - probabilities.begin();
    return { true, model.roles[best], probabilities[best] };
}

} // namespace tessivo
