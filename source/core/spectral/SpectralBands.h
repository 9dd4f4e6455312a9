#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace tessivo
{

/** The listening grid: sixth-octave bands centred on 1 kHz, from about 20 Hz to 20 kHz, the same at every
    sample rate (bands above Nyquist stay empty). */
struct SpectralBands
{
    static constexpr int kBandsPerOctave = 6;
    /** Index of the 1 kHz band. */
    static constexpr int kReferenceBand = 34;
    static constexpr int kCount = 61;

    static double centreHz (int band) noexcept
    {
        return 1000.0 * std::exp2 (static_cast<double> (band - kReferenceBand) / kBandsPerOctave);
    }
    static double lowerEdgeHz (int band) noexcept
    {
        return centreHz (band) * std::exp2 (-0.5 / kBandsPerOctave);
    }
    static double upperEdgeHz (int band) noexcept
    {
        return centreHz (band) * std::exp2 (0.5 / kBandsPerOctave);
    }

    /** The band whose centre lies nearest to a frequency, clamped to the grid. */
    static int nearestBand (double hz) noexcept
    {
        if (! (hz > 0.0))
            return 0;
        const auto band =
            static_cast<int> (std::lround (std::log2 (hz / 1000.0) * kBandsPerOctave)) + kReferenceBand;
        return band < 0 ? 0 : (band >= kCount ? kCount - 1 : band);
    }
};

using BandLevels = std::array<float, SpectralBands::kCount>;

} // namespace tessivo
