#pragma once

#include "core/analysis/AnalysisTypes.h"

namespace tessivo
{

/** A copy of the track memory: per-field maxima over the active blocks, their count and their seconds. */
struct TrackSnapshot
{
    AudioFeatures maxFeatures;
    int blockCount = 0;
    double seconds = 0.0;
};

/** Only blocks whose RMS and peak both lie above -70 dB count as heard. */
bool isActiveBlock (const AudioFeatures& block) noexcept;

/** Each of the ten fields the larger of the two. */
AudioFeatures fieldwiseMax (const AudioFeatures& a, const AudioFeatures& b) noexcept;

/** Folds an active block into the memory (the first one is copied whole, so the -120 dB defaults go);
    an inactive block changes nothing. Returns whether the block was taken in. */
bool foldIntoTrackMemory (TrackSnapshot& memory, const AudioFeatures& block, int numSamples,
                          double sampleRate) noexcept;

} // namespace tessivo
