#pragma once

#include "core/spectral/SpectralNorms.h"
#include "core/spectral/SpectralStatistics.h"
#include "core/util/FixedList.h"

namespace tessivo
{

enum class SpectralKind : int
{
    Boom = 0,
    Mud,
    Resonance,
    Harshness,
    Sibilance,
    Count
};

/** "boom", "mud", "resonance", "harshness", "sibilance". */
const char* spectralKindName (SpectralKind kind) noexcept;
/** The issue title: "Low-end buildup", "Low-mid buildup", "Resonance", "Presence harshness", "Sibilance". */
const char* spectralKindTitle (SpectralKind kind) noexcept;

/** One problem heard in the long-term statistics. */
struct SpectralDetection
{
    SpectralKind kind = SpectralKind::Mud;
    /** Centre, refined between bands. */
    float frequencyHz = 0.0f;
    /** Bandwidth of the bell that fits the excess best. */
    float widthOctaves = 0.0f;
    /** Gain of that bell over the role's norm, as an EQ bell of this width would have to boost: a narrow
        one reads far more than the band levels show. The plan's cut is taken from it. */
    float excessDb = 0.0f;
    /** The same bell as the sixth-octave band levels show it: how far its highest band stands over the
        norm, on top of the track's own level and tilt around it. */
    float bandExcessDb = 0.0f;
    /** How far the bell stands out of the role's natural spread, in the level and in what every frame
        carries (standard errors of its gain, summed). */
    float score = 0.0f;
    /** The bell's Q: from its bandwidth for the broad kinds, from the peak's measured -3 dB width for a
        resonance. */
    float q = 0.0f;
};

bool operator== (const SpectralDetection& a, const SpectralDetection& b) noexcept;

using SpectralDetections = FixedList<SpectralDetection, static_cast<std::size_t> (SpectralKind::Count)>;

/** A track's statistics turned into the quantities the norms describe, in dB per band. */
struct SpectralFeatures
{
    bool valid = false;
    int usableBands = 0;
    bool sibilantValid = false;
    /** Mean level against each frame's total, over all gated frames and over the sibilant moments. */
    BandLevels level {};
    BandLevels sibilantLevel {};
    /** Lower quartile over frames of each frame's level against its own smoothed shape. */
    BandLevels floor {};
};

/** Enough gated frames (about four seconds) for the statistics to speak. */
constexpr std::uint32_t kMinimumSpectralFrames = 80;

SpectralFeatures spectralFeatures (const SpectralStatistics& stats) noexcept;

/** The strongest candidate of one kind, whether or not it clears the kind's bar. */
SpectralDetection scoreSpectralKind (const SpectralFeatures& features, const RoleNorm& norm,
                                     SpectralKind kind) noexcept;

/** Judges the statistics against a role's norm by a matched filter: peaking bells of several widths,
    centred every half band over each kind's range, fitted with an offset and a tilt to the long-term level
    over the norm and (against each frame's smoothed shape) to the lower quartile over frames; at most one
    detection of each kind, strongest first. A resonance is heard on the fine grid instead (findResonance).
    Sibilance is judged only when asked (a voice's own track, see
    carriesVoices). Pure and allocation-free, so it may run on the audio thread. */
SpectralDetections detectSpectralProblems (const SpectralStatistics& stats, const RoleNorm& norm,
                                           bool judgeSibilance) noexcept;

} // namespace tessivo
