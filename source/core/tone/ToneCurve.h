#pragma once

#include "core/tone/ToneSpectrum.h"

#include <array>

namespace tessivo
{

struct ToneCurveSettings
{
    /** Width of the triangle the difference is smoothed with, at half its height. */
    float smoothingOctaves = 1.0f / 3.0f;
    /** A band lying further than this below the spectrum's loudest band is barely filled and ignored
        (in the target or the track). */
    float fillRangeDb = 45.0f;
    float deepestCutDb = -6.0f;
    float largestBoostDb = 3.0f;
};

/** The correction that brings a track's tone to a target's, per band (dB to add), before any amount. */
struct ToneCurve
{
    BandLevels db {};
    /** Bands both spectra fill: the curve is 0 elsewhere. */
    std::array<bool, SpectralBands::kCount> used {};
    int usedCount = 0;
};

/** The target's level less the track's in the bands both fill, smoothed, with the overall level and the tilt
    (a line over log frequency, fitted robustly so a bump does not lean on it) taken out, clamped to the
    deepest cut and largest boost. All zero when either spectrum is empty or they share too few bands. */
ToneCurve computeToneCurve (const ToneSpectrum& track, const ToneSpectrum& target,
                            const ToneCurveSettings& settings = {}) noexcept;

} // namespace tessivo
