#pragma once

#include "core/spectral/SpectralFrame.h"
#include "core/spectral/SpectralStatistics.h"

#include <array>
#include <cstdint>

namespace tessivo
{

/** The track's long-term spectrum: folds every gated frame into SpectralStatistics. Fixed memory, no heap
    call, no lock. */
class LongTermSpectrum
{
public:
    /** Frames whose 5-11 kHz share lies in the upper quarter of the shares seen so far are the sibilant
        moments; a frame's band levels sit no further than this below its loudest band. */
    static constexpr double kSibilantShare = 0.75;
    static constexpr double kLevelRangeDb = 70.0;

    void reset() noexcept;
    void addFrame (const SpectralFrame& frame) noexcept;
    /** Folds only a gated frame's band powers (meanPower and frames): what a spectrum shown, not judged,
        needs. */
    void addPower (const SpectralFrame& frame) noexcept;

    const SpectralStatistics& statistics() const noexcept { return stats; }

    /** A frame's band levels in dB relative to its total power (floored kLevelRangeDb below its loudest
        band), and the same minus the frame's smoothed shape; returns false for a frame with no power. */
    static bool frameLevels (const BandLevels& bandPower, int usableBands, BandLevels& level,
                             BandLevels& relative) noexcept;

    /** Bands lying below Nyquist for a frame's bin spacing and count. */
    static int usableBandsFor (double binHz, int binCount) noexcept;

private:
    static constexpr int kShareCells = 120;
    static constexpr double kShareCellDb = 0.5;

    bool isSibilantMoment (const SpectralFrame& frame) noexcept;

    SpectralStatistics stats;
    std::array<std::uint32_t, kShareCells> shareHistogram {};
    std::uint32_t sharesCounted = 0;
    BandLevels level {};
    BandLevels relative {};
};

} // namespace tessivo
