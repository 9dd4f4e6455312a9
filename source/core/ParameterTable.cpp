/*
 * Looks up parameter specs by id in the fixed table and turns raw host values into legal ones:
 * role choices map by rounded index, other values are clamped and, unless the kind is Float,
 * rounded.
 */
#include "core/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

const ParameterSpec* findParameter (std::string_view id) noexcept
{
    for (const auto& spec : kParameters)
        if (id == spec.id)
            return &spec;
    return nullptr;
}

TrackRole roleForChoice (float value) noexcept
{
    if (! std::isfinite (value))
        return TrackRole::Auto;
    // Rounds half away from zero, so 2.5 picks index 3 and -0.4 picks 0.
    const auto index = std::lround (value);
    if (index < 0 || index >= static_cast<long> (kRoleChoices.size()))
        return TrackRole::Auto;
    return kRoleChoices[static_cast<std::size_t> (index)];
}

float sanitiseParameterValue (const ParameterSpec& spec, float value) noexcept
{
    if (! std::isfinite (value))
        return spec.defaultValue;
    const float clamped = std::clamp (value, spec.minimum, spec.maximum);
    return spec.kind == ParameterKind::Float ? clamped : std::round (clamped);
}

} // namespace tessivo
