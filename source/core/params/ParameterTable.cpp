/*
 * Looks parameters up by identifier, turns the role menu's value into a role, and brings host
 * values into a parameter's range.
 */
#include "core/params/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

const ParameterInfo* findParameter (std::string_view id) noexcept
{
    for (const auto& parameter : kParameters)
        if (id == parameter.id)
            return &parameter;
    return nullptr;
}

TrackRole roleForChoice (float value) noexcept
{
    if (! std::isfinite (value))
        return TrackRole::Auto;
    // Rounds to the nearest index: 2.4 selects index 2 (Drums), while 8.6 rounds to 9, past the
    // nine roles, and gives Auto.
    const auto index = std::lround (value);
    if (index < 0 || index >= static_cast<long> (kRoleChoices.size()))
        return TrackRole::Auto;
    return kRoleChoices[static_cast<std::size_t> (index)];
}

float sanitiseParameterValue (const ParameterInfo& parameter, float value) noexcept
{
    if (! std::isfinite (value))
        return parameter.defaultValue;
    const float clamped = std::clamp (value, parameter.minimum, parameter.maximum);
    return parameter.kind == ParameterKind::Float ? clamped : std::round (clamped);
}

} // namespace tessivo
