/*
 * Maps each track role onto the smaller set of norm roles, gives each norm role its name, and
 * tells which norms are the ones voices are judged against.
 */
#include "core/spectral/SpectralNorms.h"

namespace tessivo
{

NormRole normRoleFor (TrackRole role) noexcept
{
    switch (role)
    {
    // Vocal and AdLibs share the vocal norm, and Bass and Bass808 share the bass norm.
    case TrackRole::Vocal:
    case TrackRole::AdLibs:
        return NormRole::Vocal;
    case TrackRole::Drums:
        return NormRole::Drums;
    case TrackRole::Bass:
    case TrackRole::Bass808:
        return NormRole::Bass;
    case TrackRole::Guitar:
        return NormRole::Guitar;
    case TrackRole::Keys:
        return NormRole::Keys;
    case TrackRole::Synth:
        return NormRole::Synth;
    case TrackRole::Master:
        return NormRole::Master;
    // Auto and FX have no norm of their own and fall through to the general Auto norm below.
    case TrackRole::Auto:
    case TrackRole::FX:
        break;
    }
    return NormRole::Auto;
}

const char* normRoleName (NormRole role) noexcept
{
    static constexpr const char* names[] = { "Auto",   "Vocal", "Drums", "Bass",
                                             "Guitar", "Keys",  "Synth", "Master" };
    const auto index = static_cast<int> (role);
    // An index outside 0..Count-1 gets "Auto" rather than reading past the table.
    return index >= 0 && index < static_cast<int> (NormRole::Count) ? names[index] : "Auto";
}

bool carriesVoices (NormRole role) noexcept
{
    // True for Vocal and for Auto, the norm that FX and unassigned tracks also get.
    return role == NormRole::Vocal || role == NormRole::Auto;
}

} // namespace tessivo
