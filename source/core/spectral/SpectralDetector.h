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
    /** Span over which the excess stays above half its peak. */
    float widthOctaves = 0.0f;
    /** Level over the role's norm at the centre. */
    float excessDb = 0.0f;
    /** How far the excess stands outside the role's natural spread (in spreads). */
    float score = 0.0f;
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
    BandLevels balance {};
    BandLevels floor {};
    BandLevels sibilant {};
};

/** Enough gated frames (about four seconds) for the statistics to speak. */
constexpr std::uint32_t kMinimumSpectralFrames = 80;

SpectralFeatures spectralFeatures (const SpectralStatistics& stats) noexcept;

/** The strongest candidate of one kind, whether or not it clears the kind's bar. */
SpectralDetection scoreSpectralKind (const SpectralFeatures& features, const RoleNorm& norm,
                                     SpectralKind kind) noexcept;

/** Judges the statistics against a role's norm: at most one detection of each kind, strongest first.
    Pure and allocation-free, so it may run on the audio thread. */
SpectralDetections detectSpectralProblems (const SpectralStatistics& stats, const RoleNorm& norm) noexcept;

} // namespace tessivo
