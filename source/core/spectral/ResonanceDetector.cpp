#include "core/spectral/ResonanceDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

const double kLowestPoint = FineGrid::pointAt (100.0);
const double kHighestPoint = FineGrid::pointAt (8000.0);
// Rendered and recorded instruments carry fixed peaks of their own (a sample's ring, a body's formant, the
// partials of a part's most frequent notes) that stand up in most frames by several dB, as an added
// resonance does.
/** Gated frames in which the peak must stand above each frame's shape. */
constexpr double kMinimumShare = 0.95;
/** How far the mean level must stand over its mean shape. */
constexpr double kMinimumRiseDb = 10.0;
/** Narrower than this a peak is a resonance; a broader bump is a matter of balance, judged by the bands. */
constexpr double kMinimumQ = 3.0;
/** Narrower still, a peak is a steady partial as the window blurs it, not a filter. */
constexpr double kMaximumQ = 16.0;
/** A steady partial's peak is as narrow as the window's lobe: a resonance measures wider. */
constexpr double kMinimumWidthBins = 3.0;
/** A peak's gain is measured no higher: a cut takes 12 dB at most. */
constexpr double kLargestGainDb = 24.0;
/** The Hann window's -3 dB main lobe with the grid's straight line between bins, in bins: what a steady
    sine alone would measure. */
constexpr double kLobeBins = 1.5;

/** The cookbook peaking bell's response in dB at a distance in octaves from its centre. */
double bellDb (double octaves, double gainDb, double q) noexcept
{
    const double a2 = std::pow (10.0, gainDb / 20.0);
    const double r = std::exp2 (octaves);
    const double u = (r - 1.0 / r) * (r - 1.0 / r);
    return 10.0 * std::log10 ((u + a2 / (q * q)) / (u + 1.0 / (a2 * q * q)));
}

/** The Q of a bell of this gain whose response falls 3 dB below its peak this many octaves apart. */
double qForMinus3DbWidth (double gainDb, double octaves) noexcept
{
    // |H|^2 falls to half its peak A^4 where (r - 1/r)^2 = A^2 / (Q^2 (A^4 - 2)).
    const double a2 = std::pow (10.0, std::max (gainDb, 3.5) / 20.0);
    const double r = std::exp2 (0.5 * octaves);
    return std::sqrt (a2 / (a2 * a2 - 2.0)) / (r - 1.0 / r);
}

/** A bell's mean over the shape's reach around its own centre: the part of its gain the shape takes. */
double shapeTakesDb (double gainDb, double q) noexcept
{
    double sum = 0.0;
    for (int k = -FineGrid::kShapeReach; k <= FineGrid::kShapeReach; ++k)
        sum += bellDb (static_cast<double> (k) / FineGrid::kPointsPerOctave, gainDb, q);
    return sum / (2 * FineGrid::kShapeReach + 1);
}

/** A bell's mean over the sixth-octave band centred on it, as the band levels show it. */
double bandAveragedDb (double gainDb, double q) noexcept
{
    constexpr int kHalf = FineGrid::kPointsPerOctave / 12;
    double sum = 0.0;
    for (int k = -kHalf; k <= kHalf; ++k)
        sum += bellDb (static_cast<double> (k) / FineGrid::kPointsPerOctave, gainDb, q);
    return sum / (2 * kHalf + 1);
}

/** Where, walking from the peak, the rise first falls below a level; the fraction of a point between the
    two points that straddle it. Returns a negative distance when it stays above within the shape's reach. */
double distanceBelow (const FineLevels& rise, int peak, int step, int usable, double level) noexcept
{
    for (int k = 1; k <= FineGrid::kShapeReach; ++k)
    {
        const int g = peak + step * k;
        if (g < 0 || g >= usable)
            return -1.0;
        if (rise[g] <= level)
        {
            const double previous = rise[g - step];
            return k - 1 + (previous - level) / std::max (previous - rise[g], 1.0e-6);
        }
    }
    return -1.0;
}

} // namespace

bool findResonance (const SpectralStatistics& stats, SpectralDetection& found) noexcept
{
    const auto& fine = stats.fine;
    const int usable = fine.usablePoints;
    if (2 * fine.frames < kMinimumSpectralFrames || usable <= 2 * FineGrid::kShapeReach || ! (fine.binHz > 0.0))
        return false;

    FineLevels mean {};
    for (int g = 0; g < usable; ++g)
        mean[g] = static_cast<float> (fine.levelSum[g] / fine.frames);
    FineLevels rise {};
    fineLevelsAgainstShape (mean, usable, rise);

    bool any = false;
    const int first = std::max (1, static_cast<int> (std::ceil (kLowestPoint)));
    const int last = std::min (usable - 2, static_cast<int> (kHighestPoint));
    for (int g = first; g <= last; ++g)
    {
        const double share = static_cast<double> (fine.aboveShape[g]) / fine.frames;
        if (rise[g] < kMinimumRiseDb || rise[g] < rise[g - 1] || rise[g] <= rise[g + 1] || share < kMinimumShare)
            continue;
        const double level = rise[g] - 3.0;
        const double below = distanceBelow (rise, g, -1, usable, level);
        const double above = distanceBelow (rise, g, 1, usable, level);
        if (below < 0.0 || above < 0.0)
            continue;

        // The peak's top between points, by the parabola through it and its neighbours.
        const double curve = rise[g - 1] - 2.0 * rise[g] + rise[g + 1];
        const double offset = curve < 0.0 ? std::clamp (0.5 * (rise[g - 1] - rise[g + 1]) / curve, -0.5, 0.5) : 0.0;
        const double centreHz = FineGrid::hz (g + offset);

        // The window's own lobe widens every peak by about the same number of hertz.
        const double measuredHz = FineGrid::hz (g + above) - FineGrid::hz (g - below);
        if (measuredHz < kMinimumWidthBins * fine.binHz)
            continue;
        const double lobeHz = kLobeBins * fine.binHz;
        const double widthHz = std::sqrt (std::max (measuredHz * measuredHz - lobeHz * lobeHz, 0.25 * lobeHz * lobeHz));
        const double halfRatio = 0.5 * widthHz / centreHz;
        const double widthOctaves = std::log2 ((halfRatio + std::sqrt (halfRatio * halfRatio + 1.0)) /
                                               (std::sqrt (halfRatio * halfRatio + 1.0) - halfRatio));

        // The shape takes part of the bell's gain: find the bell whose rise over its shape is the one measured.
        double gainDb = rise[g];
        double q = qForMinus3DbWidth (gainDb, widthOctaves);
        for (int i = 0; i < 6; ++i)
        {
            gainDb = std::min (rise[g] + shapeTakesDb (gainDb, q), kLargestGainDb);
            q = qForMinus3DbWidth (gainDb, widthOctaves);
        }
        if (q < kMinimumQ || q > kMaximumQ)
            continue;

        // The score is the rise in every frame it was heard in: strongest first among the kinds too.
        const double score = share * rise[g];
        if (any && score <= found.score)
            continue;
        any = true;
        found = {};
        found.kind = SpectralKind::Resonance;
        found.frequencyHz = static_cast<float> (centreHz);
        found.q = static_cast<float> (q);
        found.widthOctaves = static_cast<float> (2.0 * std::asinh (0.5 / q) / std::log (2.0));
        found.excessDb = static_cast<float> (gainDb);
        found.bandExcessDb = static_cast<float> (bandAveragedDb (gainDb, q));
        found.score = static_cast<float> (score);
    }
    return any;
}

} // namespace tessivo
