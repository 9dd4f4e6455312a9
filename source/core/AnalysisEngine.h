#pragma once

#include "core/AnalysisTypes.h"

#include <vector>

namespace tessivo
{

/** Measures blocks of audio and turns features into human-readable advice. */
class AnalysisEngine
{
public:
    /** Features of one block in a single allocation-free pass; the default record for unusable input. */
    AudioFeatures analyzeBlock (float const* const* channels, int numChannels, int numSamples,
                                double sampleRate) const;

    /** Suggestions for the role, in rule order, each score clamped to 0..1. */
    std::vector<MixSuggestion> suggest (const AudioFeatures& features, TrackRole role) const;

    /** 20 * log10 of the amplitude, floored at -180 dB. */
    static float toDb (float linear) noexcept;
};

} // namespace tessivo
