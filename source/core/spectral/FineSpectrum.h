#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace tessivo
{

/** The grid narrow resonances are heard on: 48 points an octave from 70 Hz to about 11 kHz, the same at
    every sample rate (points above Nyquist stay empty). A sixth-octave band blurs a peak of Q 8 into its
    neighbours; a point here is an eighth of such a peak's width. */
struct FineGrid
{
    static constexpr int kPointsPerOctave = 48;
    static constexpr int kCount = 352;
    static constexpr double kLowestHz = 70.0;
    /** A point's shape is the mean level this many points either side (a third of an octave): wide enough
        for a peak of Q 5 to stand out of it, narrow enough to follow the track's own colour. */
    static constexpr int kShapeReach = 16;

    static double hz (double point) noexcept { return kLowestHz * std::exp2 (point / kPointsPerOctave); }
    static double pointAt (double frequencyHz) noexcept
    {
        return std::log2 (frequencyHz / kLowestHz) * kPointsPerOctave;
    }
    /** Points whose upper edge lies below Nyquist for a frame's bin spacing and count. */
    static int usablePointsFor (double binHz, int binCount) noexcept;
};

using FineLevels = std::array<float, FineGrid::kCount>;

/** What every gated frame left on the fine grid: plain data, part of the long-term statistics. */
struct FineStatistics
{
    /** Gated frames folded in: every other one, since frames overlap by half. */
    std::uint32_t frames = 0;
    int usablePoints = 0;
    /** The frames' FFT bin spacing: a peak narrower than the window's own lobe cannot be measured. */
    double binHz = 0.0;
    /** Sum over gated frames of each point's level, dB against the frame's total power. */
    std::array<double, FineGrid::kCount> levelSum {};
    /** Gated frames in which a point stood above the frame's own shape there. */
    std::array<std::uint32_t, FineGrid::kCount> aboveShape {};
};

/** Each of the first usable levels less its mean over FineGrid::kShapeReach points either side (over the
    usable points only); the rest are left alone. */
void fineLevelsAgainstShape (const FineLevels& levels, int usable, FineLevels& out) noexcept;

/** Folds one gated frame's power density per point (usable entries of it) into the statistics; no heap
    call. */
void addFineFrame (const FineLevels& power, int usable, double binHz, FineStatistics& stats) noexcept;

} // namespace tessivo
