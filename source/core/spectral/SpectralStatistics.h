#pragma once

#include "core/spectral/FineSpectrum.h"
#include "core/spectral/SpectralBands.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessivo
{

/** What the long-term spectrum knows about a track's gated frames: plain data, so a copy is a consistent
    view of one moment (the engine publishes it and Analyze Track freezes a copy).

    Levels are in dB relative to each frame's own total power, so loud and quiet passages weigh alike.
    A band's "relative" level is its frame level minus the frame's own shape smoothed over two octaves
    either side: a fixed filter lifts it in every frame, a played note only in some. */
struct SpectralStatistics
{
    static constexpr int kBands = SpectralBands::kCount;
    /** The relative-level histogram: 1 dB cells from kHistogramLowDb, the outer cells catching the rest. */
    static constexpr int kHistogramCells = 32;
    static constexpr float kHistogramLowDb = -16.0f;

    /** Gated frames counted, and those of them that were sibilant moments. */
    std::uint32_t frames = 0;
    std::uint32_t sibilantFrames = 0;
    /** Bands that lie below Nyquist at the measured rate. */
    int usableBands = 0;

    /** Sums over gated frames: linear band power, band level, relative level and its square. */
    std::array<double, kBands> powerSum {};
    std::array<double, kBands> levelSum {};
    std::array<double, kBands> relativeSum {};
    std::array<double, kBands> relativeSquareSum {};
    /** Band level summed over the sibilant moments only. */
    std::array<double, kBands> sibilantLevelSum {};
    std::array<std::array<std::uint32_t, kHistogramCells>, kBands> relativeHistogram {};
    /** The same frames on the fine grid, where a narrow resonance shows. */
    FineStatistics fine;

    /** Mean long-term power of a band (linear), 0 before any gated frame. */
    double meanPower (int band) const noexcept
    {
        return frames > 0 ? powerSum[static_cast<std::size_t> (band)] / frames : 0.0;
    }
    double meanLevelDb (int band) const noexcept
    {
        return frames > 0 ? levelSum[static_cast<std::size_t> (band)] / frames : 0.0;
    }
    double meanRelativeDb (int band) const noexcept
    {
        return frames > 0 ? relativeSum[static_cast<std::size_t> (band)] / frames : 0.0;
    }
    double sibilantLevelDb (int band) const noexcept
    {
        return sibilantFrames > 0 ? sibilantLevelSum[static_cast<std::size_t> (band)] / sibilantFrames : 0.0;
    }
    /** Spread of a band's relative level over the frames (dB). */
    double relativeSpreadDb (int band) const noexcept;
    /** The level below which the given share (0..1) of a band's relative levels fell, interpolated in
        the histogram's cells. */
    double relativeQuantileDb (int band, double share) const noexcept;
};

} // namespace tessivo
