#pragma once

#include "core/params/ParameterTable.h"

#include <vector>

namespace tessivo
{

/** The feedback delay's settings as the delay line takes them. */
struct DelaySettings
{
    bool enabled = defaultSwitch (Param::DelayEnabled);
    float timeMs = parameterInfo (Param::DelayTimeMs).defaultValue;
    /** Factor, at most 0.85 so the loop always decays. */
    float feedback = defaultFactor (Param::DelayFeedback);
    float mix = defaultFactor (Param::DelayMix);
};

/** A feedback delay of up to two seconds, one line per channel. */
class FeedbackDelay
{
public:
    static constexpr double kMaxSeconds = 2.0;

    /** Sizes and clears the lines; the only call that allocates. */
    void prepare (double sampleRate, int numChannels);

    /** Clears the lines. */
    void reset() noexcept;

    /** Mixes the delayed signal into the block when the delay is on; does nothing when off. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const DelaySettings& settings) noexcept;

    /** How long the echoes ring on after the input stops, to -60 dB, capped at kMaxTailSeconds; 0 when
        the delay is off. */
    static double tailSeconds (const DelaySettings& settings) noexcept;

    static constexpr double kMaxTailSeconds = 10.0;

private:
    std::vector<std::vector<float>> lines;
    int writePosition = 0;
    double rate = 48000.0;
};

} // namespace tessivo
