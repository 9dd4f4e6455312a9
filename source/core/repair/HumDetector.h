#pragma once

#include "core/repair/RepairHearing.h"
#include "core/util/RealFft.h"

#include <cstdint>
#include <vector>

namespace tessivo
{

/** Finds mains hum in decimated audio: long frames (a second or more, an eighth of a frame apart), and per
    bin the level that all but the quietest fifth of the frames reach. A tone that sounds in every frame keeps that level where a note that
    comes and goes does not (quantile-based tone tracking). A hum is a peak of it within 1 % of 50 or 60 Hz,
    or of their harmonics up to 800 Hz, that agrees on one fundamental; the frames' mean log power places
    each peak between bins. */
class HumDetector
{
public:
    /** For decimated audio at this rate, in frames of about this many seconds (a power of two samples);
        allocates. Longer frames tell a hum's frequency finer and need longer to be heard. */
    void prepare (double decimatedRate, double frameSeconds);
    void reset() noexcept;

    /** Takes decimated samples; a new frame is averaged in every eighth of a frame. */
    void process (const float* samples, int n) noexcept;

    /** Frames averaged since the last reset. */
    std::uint32_t frames() const noexcept { return frameCount; }

    /** The hum the averaged frames show; found stays false until six frames were heard. Runs a judgement:
        a few hundred bins, no allocation. */
    HumHeard judge() noexcept;

    double binHz() const noexcept { return rate / fft.size(); }

private:
    void analyseFrame() noexcept;

    double rate = 2400.0;
    RealFft fft;
    std::vector<float> window;
    std::vector<float> history;
    int filled = 0;
    int untilFrame = 0;
    int hop = 0;
    double powerScale = 1.0;
    /** Bins up to a little above 800 Hz: the sum of each frame's log2 of power. */
    std::vector<double> logPowerSums;
    /** A frame's power per bin, then its log2; padded to whole SIMD lanes. */
    std::vector<float> frameLevels;
    /** Per bin, how many frames fell in each 2 dB step of level. */
    std::vector<std::uint16_t> levelCounts;
    /** Per bin, where its quantile sits: the step, the frames below it and the frames in all. It moves a
        little between judgements, so it is followed from where it was rather than searched for. */
    struct QuantileCursor
    {
        int step = 0;
        std::uint32_t below = 0;
        std::uint32_t total = 0;
    };
    std::vector<QuantileCursor> cursors;
    /** Each bin's quantile level as the last judgement read it. */
    std::vector<double> steadyLevels;
    std::uint32_t frameCount = 0;
};

} // namespace tessivo
