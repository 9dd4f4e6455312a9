#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/spectral/KeyEstimator.h"
#include "core/spectral/SpectralDetector.h"
#include "core/spectral/SpectralNorms.h"

#include <cstdint>

namespace tessivo
{

/** The role a track sounds like. */
struct RoleSuggestion
{
    /** False until enough audio above the gate has been heard. */
    bool valid = false;
    TrackRole role = TrackRole::Auto;
    /** The model's probability of that role, 0..1. */
    float confidence = 0.0f;
};

/** What Spectral Listening heard: the detections against a role's norm and the key, as the engine plans
    from them and publishes them. */
struct SpectralHearing
{
    /** The switch was on: issues and plan come from the detections, not the classic rules. */
    bool listening = false;
    /** The norm the detections were judged against. */
    NormRole norm = NormRole::Auto;
    SpectralDetections detections;
    KeyEstimate key;
    RoleSuggestion suggestion;
    /** Gated frames the detections were judged on. */
    std::uint32_t frames = 0;
};

bool operator== (const SpectralHearing& a, const SpectralHearing& b) noexcept;
inline bool operator!= (const SpectralHearing& a, const SpectralHearing& b) noexcept { return ! (a == b); }

inline const SpectralHearing kNothingHeard {};

} // namespace tessivo
