#pragma once

#include "core/analysis/AnalysisTypes.h"
#include "core/plan/PlanModel.h"
#include "core/spectral/SpectralDetector.h"

namespace tessivo
{

/** What Spectral Listening heard, as issues: the classic titles where the kind matches, the measured centre
    as frequency, severity growing with the excess. Strongest first. */
IssueList issuesFromDetections (const SpectralDetections& detections) noexcept;

/** A move for each detection, on the existing processors: a peaking cut at the measured centre (its depth the
    excess, its Q the width) for mud, harshness and resonance, the de-esser at the sibilant band, a shelving
    low cut for boom. Nothing heard gives an empty plan that says so. */
MixPlan createSpectralPlan (const SpectralDetections& detections) noexcept;

/** The Q of a peaking filter whose dB response stays above half its gain over this many octaves. */
float qForBandwidth (float octaves) noexcept;

} // namespace tessivo
