/*
 * Folds gated frames' power on the fine log-frequency grid into FineStatistics. usablePointsFor
 * bounds the grid below Nyquist. addFineFrame turns a frame's power into dB against its total,
 * compares each point with its local mean through fineLevelsAgainstShape, and adds both to the
 * running sums.
 */
#include "core/spectral/FineSpectrum.h"

#include "core/util/SimdMath.h"

#include <algorithm>

namespace tessivo
{

int FineGrid::usablePointsFor (double binHz, int binCount) noexcept
{
    const double nyquist = binHz * (binCount - 1);
    int points = 0;
    // A point counts only when its upper edge, half a point above its centre, lies at or below the
    // highest bin; the points rise in frequency, so counting stops at the first that fails.
    while (points < kCount && hz (points + 0.5) <= nyquist)
        ++points;
    return points;
}

void fineLevelsAgainstShape (const FineLevels& levels, int usable, FineLevels& out) noexcept
{
    usable = std::clamp (usable, 0, FineGrid::kCount);
    // prefix[g] holds the sum of the first g levels, so each window's mean costs one subtraction.
    // Near either end the window is cut short: point 0 averages points 0 to 16.
    std::array<float, FineGrid::kCount + 1> prefix {};
    for (int g = 0; g < usable; ++g)
        prefix[g + 1] = prefix[g] + levels[g];
    for (int g = 0; g < usable; ++g)
    {
        const int first = std::max (0, g - FineGrid::kShapeReach);
        const int last = std::min (usable - 1, g + FineGrid::kShapeReach);
        out[g] = levels[g] - (prefix[last + 1] - prefix[first]) / static_cast<float> (last - first + 1);
    }
}

void addFineFrame (const FineLevels& power, int usable, double binHz, FineStatistics& stats) noexcept
{
    using namespace simd;
    usable = std::clamp (usable, 0, FineGrid::kCount);
    double total = 0.0;
    for (int g = 0; g < usable; ++g)
        total += power[g];
    // A zero, negative, infinite or NaN total leaves the statistics untouched; NaN fails the >
    // test.
    if (! (total > 0.0) || ! std::isfinite (total))
        return;
    ++stats.frames;
    stats.usablePoints = usable;
    stats.binHz = binHz;

    // Levels against the frame's total, floored 100 dB down so that a silent point stays finite.
    FineLevels levels {};
    const Float4 scale = splat (static_cast<float> (1.0 / total));
    const Float4 floor = splat (1.0e-10f);
    // 3.0103 times log2 equals 10 times log10, so the levels come out in dB.
    const Float4 dbPerOctave = splat (3.0103f);
    static_assert (FineGrid::kCount % 4 == 0);
    for (int g = 0; g < FineGrid::kCount; g += 4)
        store (levels.data() + g, dbPerOctave * log2 (load (power.data() + g) * scale + floor));

    FineLevels relative {};
    fineLevelsAgainstShape (levels, usable, relative);
    for (int g = 0; g < usable; ++g)
    {
        stats.levelSum[g] += levels[g];
        stats.aboveShape[g] += relative[g] > 0.0f ? 1u : 0u;
    }
}

} // namespace tessivo
