#pragma once

#include "core/analysis/AnalysisTypes.h"

#include <vector>

namespace tessivo
{

/** What one pass over a block measures: its features and its zero-crossing frequency. */
struct BlockMeasurement
{
    AudioFeatures features;
    /** As estimateZeroCrossingFrequency gives it: negative when the block is too short or too quiet. */
    float zeroCrossingHz = -1.0f;
};

/** Measures blocks of audio and turns features into human-readable advice. */
class AnalysisEngine
{
public:
    /** Features of one block in a single allocation-free pass; the default record for unusable input. */
    AudioFeatures analyzeBlock (float const* const* channels, int numChannels, int numSamples,
                                double sampleRate) const;

    /** analyzeBlock and estimateZeroCrossingFrequency in one pass over mono or stereo audio, each result
        equal to what its own function gives; other channel counts take the two functions in turn. A null
        channel pointer, which the frequency estimate cannot read, gives no frequency. Allocates nothing. */
    BlockMeasurement measureBlock (float const* const* channels, int numChannels, int numSamples,
                                   double sampleRate) const;

    /** Suggestions for the role, in rule order, each score clamped to 0..1. */
    std::vector<MixSuggestion> suggest (const AudioFeatures& features, TrackRole role) const;

    /** 20 * log10 of the amplitude, floored at -180 dB and capped at the largest float's level. */
    static float toDb (float linear) noexcept;
};

} // namespace tessivo
