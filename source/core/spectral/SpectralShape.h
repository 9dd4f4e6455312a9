#pragma once

#include "core/spectral/SpectralBands.h"

namespace tessivo
{

/** How far a spectrum's own shape reaches: triangular weights over two octaves either side of a band, wide
    enough that a broad boost stands out of it. */
constexpr int kShapeSmoothingBands = 2 * SpectralBands::kBandsPerOctave;

/** Each of the first usable bands' level less the levels' own shape there (the levels smoothed with
    weights kShapeSmoothingBands + 1 - distance, over the usable bands only); the rest are left alone.
    The triangle is two running box sums, so the cost grows with the bands alone, not with the reach. */
void levelsAgainstShape (const BandLevels& levels, int usable, BandLevels& out) noexcept;

} // namespace tessivo
