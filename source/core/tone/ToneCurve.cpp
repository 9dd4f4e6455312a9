/*
 * Builds the per-band correction that moves a track's spectrum toward a target's. It first finds
 * the bands both spectra fill, then smooths the target-minus-track difference with a triangle over
 * those bands. A robust line over band index is fitted and taken out, and what remains is clamped.
 * Everything runs on fixed arrays of SpectralBands::kCount. A zeroed curve comes back when either
 * spectrum is empty or they share fewer than two octaves of bands.
 */
#include "core/tone/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kBands = SpectralBands::kCount;
/** Fewer shared bands than two octaves make no tone. */
constexpr int kFewestBands = 2 * SpectralBands::kBandsPerOctave;
/** Residuals this large (dB) weigh half in the robust line fit. */
constexpr double kRobustScaleDb = 1.5;
// Four fits: the first is plain least squares, and each later one is reweighted from the residuals
// of the one before.
constexpr int kRobustPasses = 4;

// Marks the bands, among the first usable, that lie within rangeDb of the loudest of them. With
// the loudest at −10 dB and a 45 dB range, bands at −55 dB or above are kept. Bands past usable
// stay false.
std::array<bool, kBands> filledBands (const ToneSpectrum& s, int usable, float rangeDb) noexcept
{
    std::array<bool, kBands> filled {};
    float loudest = -1.0e9f;
    for (int b = 0; b < usable; ++b)
        loudest = std::max (loudest, s.levelDb[static_cast<std::size_t> (b)]);
    for (int b = 0; b < usable; ++b)
        filled[static_cast<std::size_t> (b)] = s.levelDb[static_cast<std::size_t> (b)] >= loudest - rangeDb;
    return filled;
}

} // namespace

ToneCurve computeToneCurve (const ToneSpectrum& track, const ToneSpectrum& target,
                            const ToneCurveSettings& settings) noexcept
{
    ToneCurve curve;
    if (track.empty() || target.empty())
        return curve;
    // Only bands that both spectra report as usable take part, and never past the array.
    const int usable = std::min ({ track.usableBands, target.usableBands, kBands });
    const auto trackFilled = filledBands (track, usable, settings.fillRangeDb);
    const auto targetFilled = filledBands (target, usable, settings.fillRangeDb);

    std::array<double, kBands> difference {};
    for (int b = 0; b < usable; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        curve.used[i] = trackFilled[i] && targetFilled[i];
        curve.usedCount += curve.used[i] ? 1 : 0;
        difference[i] = static_cast<double> (target.levelDb[i]) - track.levelDb[i];
    }
    // Returns a fresh curve rather than the partly filled one, so the used flags and usedCount
    // read as empty too.
    if (curve.usedCount < kFewestBands)
        return ToneCurve {};

    // A triangle of this half-width in bands has the asked width at half its height; used bands only.
    const double reach = std::max (1.0, static_cast<double> (settings.smoothingOctaves) * SpectralBands::kBandsPerOctave);
    const int span = static_cast<int> (std::ceil (reach));
    std::array<double, kBands> smoothed {};
    for (int b = 0; b < usable; ++b)
    {
        if (! curve.used[static_cast<std::size_t> (b)])
            continue;
        double sum = 0.0;
        double weights = 0.0;
        for (int k = std::max (0, b - span); k <= std::min (usable - 1, b + span); ++k)
        {
            // Weights fall linearly from 1 at the band itself to 0 at reach+1 bands away. With
            // reach 2 the weights are 1, 2/3 and 1/3. Only used neighbours count, and the band
            // itself is used with weight 1, so the division below never sees zero weight.
            const double w = 1.0 - std::abs (k - b) / (reach + 1.0);
            if (curve.used[static_cast<std::size_t> (k)] && w > 0.0)
            {
                sum += w * difference[static_cast<std::size_t> (k)];
                weights += w;
            }
        }
        smoothed[static_cast<std::size_t> (b)] = sum / weights;
    }

    // Level and tilt: a line over the band index, refitted with weights that let a bump stand out of it.
    std::array<double, kBands> weight {};
    for (int b = 0; b < usable; ++b)
        weight[static_cast<std::size_t> (b)] = curve.used[static_cast<std::size_t> (b)] ? 1.0 : 0.0;
    double offset = 0.0;
    double slope = 0.0;
    for (int pass = 0; pass < kRobustPasses; ++pass)
    {
        double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (int b = 0; b < usable; ++b)
        {
            const double w = weight[static_cast<std::size_t> (b)];
            const double y = smoothed[static_cast<std::size_t> (b)];
            sw += w;
            sx += w * b;
            sy += w * y;
            sxx += w * b * b;
            sxy += w * b * y;
        }
        // Weighted least squares for y = offset + slope·b. Unused bands carry weight 0, so they
        // never pull the line. A determinant of zero, for example with all weight on one band,
        // leaves a flat line.
        const double det = sw * sxx - sx * sx;
        slope = det > 0.0 ? (sw * sxy - sx * sy) / det : 0.0;
        offset = sw > 0.0 ? (sy - slope * sx) / sw : 0.0;
        for (int b = 0; b < usable; ++b)
        {
            const auto i = static_cast<std::size_t> (b);
            if (! curve.used[i])
                continue;
            const double r = (smoothed[i] - offset - slope * b) / kRobustScaleDb;
            // Cauchy-like weight: a residual of 1.5 dB weighs 0.5 and one of 3 dB weighs 0.2, so a
            // bump counts less in the next pass.
            weight[i] = 1.0 / (1.0 + r * r);
        }
    }

    for (int b = 0; b < usable; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        // Unused bands keep 0 dB. A smoothed value 5 dB above a line at 1 dB gives 4 dB, which is
        // clamped to the default 3 dB largest boost.
        if (curve.used[i])
            curve.db[i] = static_cast<float> (std::clamp (smoothed[i] - offset - slope * b,
                                                          static_cast<double> (settings.deepestCutDb),
                                                          static_cast<double> (settings.largestBoostDb)));
    }
    return curve;
}

} // namespace tessivo
