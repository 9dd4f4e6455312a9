#include "core/loudness/LoudnessHistogram.h"

#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

constexpr int kBins = 1000;
// BS.1770's offset between mean square energy and loudness.
constexpr double kLoudnessOffset = -0.691;

struct BinTables
{
    std::array<double, kBins> centres {};
    std::array<double, kBins + 1> lowerEdges {};
};

// Computed with the same expressions as libebur128, so a block falls in the same bin.
BinTables makeBinTables()
{
    BinTables t;
    for (int i = 0; i < kBins; ++i)
        t.centres[static_cast<size_t> (i)] = std::pow (10.0, (i / 10.0 - 69.95 - kLoudnessOffset) / 10.0);
    for (int i = 0; i <= kBins; ++i)
        t.lowerEdges[static_cast<size_t> (i)] = std::pow (10.0, (i / 10.0 - 70.0 - kLoudnessOffset) / 10.0);
    return t;
}

// Built when the library loads, so the audio thread never meets a first-use guard.
const BinTables kTables = makeBinTables();

/** The bin whose range holds the energy; the caller has checked it is not below the lowest edge. */
size_t binOf (double energy) noexcept
{
    size_t low = 0;
    size_t high = kBins;
    while (high - low > 1)
    {
        const size_t mid = (low + high) / 2;
        (energy >= kTables.lowerEdges[mid] ? low : high) = mid;
    }
    return low;
}

/** The first bin at or above a relative gate: a bin whose centre lies below the gate is left out. */
size_t firstBinAbove (double gate) noexcept
{
    if (gate < kTables.lowerEdges[0])
        return 0;
    const size_t bin = binOf (gate);
    return gate > kTables.centres[bin] ? bin + 1 : bin;
}

double meanEnergy (const std::array<std::uint32_t, kBins>& bins, size_t from, long long& count) noexcept
{
    double sum = 0.0;
    count = 0;
    for (size_t i = from; i < bins.size(); ++i)
    {
        sum += bins[i] * kTables.centres[i];
        count += bins[i];
    }
    return count > 0 ? sum / static_cast<double> (count) : 0.0;
}

} // namespace

double energyToLufs (double energy) noexcept
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) + kLoudnessOffset
                        : std::numeric_limits<double>::quiet_NaN();
}

void LoudnessHistogram::clear() noexcept
{
    bins.fill (0);
}

bool LoudnessHistogram::add (double energy) noexcept
{
    if (! (energy >= kTables.lowerEdges[0]))
        return false;
    ++bins[binOf (energy)];
    return true;
}

double LoudnessHistogram::integratedLufs() const noexcept
{
    long long count = 0;
    const double mean = meanEnergy (bins, 0, count);
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // -10 LU relative gate.
    return energyToLufs (meanEnergy (bins, firstBinAbove (mean * 0.1), count));
}

double LoudnessHistogram::rangeLu() const noexcept
{
    long long count = 0;
    const double mean = meanEnergy (bins, 0, count);
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // -20 LU relative gate, then the 10th and 95th percentiles rounded to the nearest block.
    const size_t first = firstBinAbove (mean * 0.01);
    long long gated = 0;
    for (size_t i = first; i < bins.size(); ++i)
        gated += bins[i];
    if (gated == 0)
        return 0.0;
    const auto low = static_cast<long long> (static_cast<double> (gated - 1) * 0.1 + 0.5);
    const auto high = static_cast<long long> (static_cast<double> (gated - 1) * 0.95 + 0.5);
    long long seen = 0;
    size_t i = first;
    while (seen <= low)
        seen += bins[i++];
    const double lowEnergy = kTables.centres[i - 1];
    while (seen <= high)
        seen += bins[i++];
    const double highEnergy = kTables.centres[i - 1];
    return energyToLufs (highEnergy) - energyToLufs (lowEnergy);
}

} // namespace tessivo
