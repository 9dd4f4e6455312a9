/*
 * Provides field-by-field equality for the analysis records, and the role helpers used for display
 * text and for choosing the vocal rules.
 */
#include "core/analysis/AnalysisTypes.h"

namespace tessivo
{

// Uses exact float comparison: a record with a NaN field is unequal even to itself, and 0 equals
// -0.
bool operator== (const AudioFeatures& a, const AudioFeatures& b)
{
    return a.rmsDb == b.rmsDb && a.peakDb == b.peakDb && a.crestFactorDb == b.crestFactorDb
        && a.lowEnergy == b.lowEnergy && a.lowMidEnergy == b.lowMidEnergy
        && a.presenceEnergy == b.presenceEnergy && a.sibilanceEnergy == b.sibilanceEnergy
        && a.transientEnergy == b.transientEnergy && a.silenceRatio == b.silenceRatio
        && a.stereoWidth == b.stereoWidth;
}

bool operator== (const MixIssue& a, const MixIssue& b)
{
    // title and detail are string_views, which are compared by content, not by address.
    return a.type == b.type && a.title == b.title && a.detail == b.detail
        && a.frequencyHz == b.frequencyHz && a.severity == b.severity && a.q == b.q
        && a.excessDb == b.excessDb;
}

const char* trackRoleText (TrackRole role) noexcept
{
    switch (role)
    {
        case TrackRole::Auto:    return "Auto";
        case TrackRole::Vocal:   return "Vocal";
        case TrackRole::Drums:   return "Drums";
        case TrackRole::Bass:    return "Bass";
        case TrackRole::Guitar:  return "Guitar";
        case TrackRole::Keys:    return "Keys";
        case TrackRole::Synth:   return "Synth";
        case TrackRole::Bass808: return "808";
        case TrackRole::AdLibs:  return "AdLibs";
        case TrackRole::FX:      return "FX";
        case TrackRole::Master:  return "Master";
    }
    // Reached only by a value cast into TrackRole that matches none of the listed enumerators.
    return "Auto";
}

bool isVocalLike (TrackRole role) noexcept
{
    // Auto counts as vocal-like, so an unassigned track also gets the vocal checks.
    return role == TrackRole::Vocal || role == TrackRole::AdLibs || role == TrackRole::Auto;
}

} // namespace tessivo
