#pragma once

#include "core/repair/RepairHearing.h"
#include "core/util/RealFft.h"

#include <vector>

namespace tessivo
{

/** Finds where a recording's spectrum ends: the long-term power per bin, searched for a cliff (20 dB within
    a twelfth of an octave, and nothing after it) that sits well below what the sample rate allows. Natural
    sounds roll off; codecs and resamplers cut. */
class BandwidthMeter
{
public:
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The cliff, if the frames heard show one; a judgement of a few thousand additions, no allocation. */
    BandLimitHeard judge() noexcept;

    double seconds() const noexcept;

private:
    void analyseFrame() noexcept;

    double rate = 48000.0;
    int channelCount = 1;
    RealFft fft;
    std::vector<float> window;
    /** Each channel's current frame, filled side by side. */
    std::vector<float> frames;
    int filled = 0;
    /** Frames only counted since the last one analysed. */
    int skipped = 0;
    std::vector<double> powerSums;
    /** powerSums added up from the top, rebuilt at each judgement. */
    std::vector<double> cumulative;
    double frameCount = 0.0;
    double powerScale = 1.0;
};

} // namespace tessivo
