/*
 * Accumulates a track's long-term band statistics from gated frames. addFrame fixes the usable
 * bands on the first counted frame, computes levels against the frame's total and against its
 * smoothed shape, classifies the frame as sibilant from a running histogram of 5-11 kHz shares,
 * then adds everything to the sums, per-band histograms and fine-grid statistics. addPower is the
 * lighter path that touches only band powers. relativeSpreadDb and relativeQuantileDb read the
 * results back.
 */
#include "core/spectral/LongTermSpectrum.h"

#include "core/spectral/SpectralShape.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

const int kSibilantLow = SpectralBands::nearestBand (5000.0);
const int kSibilantHigh = SpectralBands::nearestBand (11000.0);

} // namespace

double SpectralStatistics::relativeSpreadDb (int band) const noexcept
{
    if (frames < 2)
        return 0.0;
    const double mean = relativeSum[band] / frames;
    // The variance is taken as mean square minus squared mean; rounding can push it slightly below
    // zero, which gives 0 rather than a NaN root.
    const double variance = relativeSquareSum[band] / frames - mean * mean;
    return variance > 0.0 ? std::sqrt (variance) : 0.0;
}

double SpectralStatistics::relativeQuantileDb (int band, double share) const noexcept
{
    const auto& cells = relativeHistogram[band];
    const double wanted = std::clamp (share, 0.0, 1.0) * frames;
    double below = 0.0;
    for (int c = 0; c < kHistogramCells; ++c)
    {
        const double inCell = cells[c];
        if (inCell > 0.0 && below + inCell >= wanted)
            return static_cast<double> (kHistogramLowDb) + c + (wanted - below) / inCell;
        below += inCell;
    }
    // When the wanted count is never reached, such as with no frames, the answer is the top edge
    // of the histogram.
    return static_cast<double> (kHistogramLowDb) + kHistogramCells;
}

void LongTermSpectrum::reset() noexcept
{
    stats = {};
    shareHistogram = {};
    sharesCounted = 0;
}

int LongTermSpectrum::usableBandsFor (double binHz, int binCount) noexcept
{
    const double nyquist = binHz * (binCount - 1);
    int bands = 0;
    while (bands < SpectralBands::kCount && SpectralBands::upperEdgeHz (bands) <= nyquist)
        ++bands;
    return bands;
}

bool LongTermSpectrum::frameLevels (const BandLevels& bandPower, int usableBands, BandLevels& levels,
                                    BandLevels& relativeLevels) noexcept
{
    double total = 0.0;
    float loudest = 0.0f;
    for (int b = 0; b < usableBands; ++b)
    {
        total += bandPower[b];
        loudest = std::max (loudest, bandPower[b]);
    }
    if (! (total > 0.0) || ! std::isfinite (total))
        return false;

    const double totalDb = 10.0 * std::log10 (total);
    // The floor sits kLevelRangeDb below the loudest band, measured against the total. A band
    // holding half the total lies at -3.01 dB, which puts the floor at -73.01 dB.
    const double floorDb = 10.0 * std::log10 (static_cast<double> (loudest)) - kLevelRangeDb - totalDb;
    for (int b = 0; b < usableBands; ++b)
    {
        const double p = bandPower[b];
        levels[b] =
            static_cast<float> (p > 0.0 ? std::max (10.0 * std::log10 (p) - totalDb, floorDb) : floorDb);
    }
    levelsAgainstShape (levels, usableBands, relativeLevels);
    // Bands above the usable ones are zeroed in both arrays, so nothing is left there from the
    // member buffers or from levelsAgainstShape.
    for (int b = usableBands; b < SpectralBands::kCount; ++b)
        levels[b] = relativeLevels[b] = 0.0f;
    return true;
}

bool LongTermSpectrum::isSibilantMoment (const SpectralFrame& frame) noexcept
{
    double sibilant = 0.0;
    double total = 0.0;
    for (int b = 0; b < stats.usableBands; ++b)
    {
        total += frame.bandPower[b];
        if (b >= kSibilantLow && b <= kSibilantHigh)
            sibilant += frame.bandPower[b];
    }
    // The total is positive here because frameLevels has already accepted the same bands. A frame
    // with no sibilant power goes to the last cell.
    const double shareDb = sibilant > 0.0 ? 10.0 * std::log10 (sibilant / total) : -1000.0;
    // Each cell spans half a dB of share below the total: a share of -3 dB lands in cell 6, and
    // shares beyond 60 dB down clamp to cell 119.
    const int cell = std::clamp (static_cast<int> (std::floor (-shareDb / kShareCellDb)), 0, kShareCells - 1);
    ++shareHistogram[cell];
    ++sharesCounted;

    // Cells run from the largest share down: the frame is sibilant when no more than the wanted share of
    // frames so far lie in cells above its own.
    std::uint32_t higher = 0;
    for (int c = 0; c < cell; ++c)
        higher += shareHistogram[c];
    // The histogram already includes this frame, and the first frame always counts as sibilant.
    // With 100 frames counted, 20 in higher-share cells passes because 20 is at most 25.
    return higher <= (1.0 - kSibilantShare) * sharesCounted;
}

void LongTermSpectrum::addFrame (const SpectralFrame& frame) noexcept
{
    if (! frame.aboveGate)
        return;
    if (stats.frames == 0)
        stats.usableBands = usableBandsFor (frame.binHz, frame.binCount);
    if (! frameLevels (frame.bandPower, stats.usableBands, level, relative))
        return;

    const bool sibilant = isSibilantMoment (frame);
    ++stats.frames;
    if (sibilant)
        ++stats.sibilantFrames;

    for (int b = 0; b < stats.usableBands; ++b)
    {
        stats.powerSum[b] += frame.bandPower[b];
        stats.levelSum[b] += level[b];
        stats.relativeSum[b] += relative[b];
        stats.relativeSquareSum[b] += static_cast<double> (relative[b]) * relative[b];
        if (sibilant)
            stats.sibilantLevelSum[b] += level[b];
        // Relative levels outside the histogram's range are counted in its end cells.
        const auto cell = static_cast<int> (std::floor (relative[b] - SpectralStatistics::kHistogramLowDb));
        ++stats.relativeHistogram[b][std::clamp (cell, 0, SpectralStatistics::kHistogramCells - 1)];
    }
    if (frame.finePower != nullptr)
        addFineFrame (*frame.finePower, frame.finePoints, frame.binHz, stats.fine);
}

// This path updates only frames, usableBands and powerSum; the levels, histograms and fine
// statistics stay as they were.
void LongTermSpectrum::addPower (const SpectralFrame& frame) noexcept
{
    if (! frame.aboveGate)
        return;
    if (stats.frames == 0)
        stats.usableBands = usableBandsFor (frame.binHz, frame.binCount);
    ++stats.frames;
    for (int b = 0; b < stats.usableBands; ++b)
        stats.powerSum[b] += frame.bandPower[b];
}

} // namespace tessivo
