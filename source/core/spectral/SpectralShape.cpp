#include "core/spectral/SpectralShape.h"

#include <algorithm>
#include <array>

namespace tessivo
{

void levelsAgainstShape (const BandLevels& levels, int usable, BandLevels& out) noexcept
{
    // A box of half-width h summed over a box of half-width h gives the triangle of reach 2h.
    constexpr int h = kShapeSmoothingBands / 2;
    static_assert (2 * h == kShapeSmoothingBands);
    constexpr int kPadded = SpectralBands::kCount + 2 * h;
    usable = std::clamp (usable, 0, SpectralBands::kCount);

    std::array<double, SpectralBands::kCount + 1> levelPrefix {};
    for (int n = 0; n < usable; ++n)
        levelPrefix[n + 1] = levelPrefix[n] + levels[n];

    // Box sums of the levels and of how many usable bands they hold, centred from -h to usable - 1 + h.
    std::array<double, kPadded + 1> boxPrefix {};
    std::array<double, kPadded + 1> countPrefix {};
    const int boxes = usable + 2 * h;
    for (int i = 0; i < boxes; ++i)
    {
        const int centre = i - h;
        const int first = std::max (0, centre - h);
        const int last = std::min (usable - 1, centre + h);
        const bool any = first <= last;
        boxPrefix[i + 1] = boxPrefix[i] + (any ? levelPrefix[last + 1] - levelPrefix[first] : 0.0);
        countPrefix[i + 1] = countPrefix[i] + (any ? last - first + 1 : 0);
    }
    for (int b = 0; b < usable; ++b)
    {
        // Boxes centred b - h to b + h sit at b to b + 2h in the padded arrays.
        const double weighted = boxPrefix[b + 2 * h + 1] - boxPrefix[b];
        const double weights = countPrefix[b + 2 * h + 1] - countPrefix[b];
        out[b] = static_cast<float> (levels[b] - weighted / weights);
    }
}

} // namespace tessivo
