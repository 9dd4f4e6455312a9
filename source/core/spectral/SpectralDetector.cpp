#include "core/spectral/SpectralDetector.h"

#include "core/spectral/ResonanceDetector.h"
#include "core/spectral/SpectralShape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

namespace tessivo
{
namespace
{

// Norms fitted on a handful of recordings would be tighter than the world is: no spread counts as less.
constexpr double kMinimumSpreadDb = 1.5;
// Below 25 Hz and above 16 kHz the bands hold rumble and air that vary too much to judge a shape by.
const int kLowestFitBand = SpectralBands::nearestBand (25.0);
const int kHighestFitBand = SpectralBands::nearestBand (16000.0);
// The fit sees this many octaves either side of the bell, so that a broad tilt is told from a bump.
constexpr double kContextOctaves = 1.5;
// A kind is heard only where the excess peaks inside its range: a broad balance that keeps rising past the
// range's edge (a dark orchestral mix under the mud range, a bright one over the presence range) is no
// bump of it. A peak measured this close outside the range is a bump on its edge, blurred by its width.
constexpr double kEdgeToleranceBands = 0.5;
// Bells are tried one half-band step beyond that, the neighbour that tells a peak from a slope.
constexpr double kBeyondRangeBands = kEdgeToleranceBands + 0.5;
constexpr double kTemplateGainDb = 6.0;

constexpr double kBroadQs[] = { 0.7, 1.0, 1.4, 2.0 };
constexpr double kNarrowQs[] = { 4.0, 7.0, 10.0 };

struct KindRule
{
    double lowHz;
    double highHz;
    bool narrow;
    /** The summed score of level and persistence a clean recording of the role stays below. */
    float minimumScore;
};

// Bars at about the 96th percentile of the clean reference recordings' scores, each scored against the
// norm of the others of its role.
constexpr KindRule kRules[] = {
    { 30.0, 120.0, false, 11.0f },  // boom
    { 120.0, 500.0, false, 11.9f }, // mud
    // resonance: as the bands see it, still scored for the norms tool; detection hears it on the fine grid
    { 100.0, 8000.0, true, 14.0f },
    { 2000.0, 5000.0, false, 8.6f }, { 5000.0, 11000.0, false, 6.6f },
};

double bandPosition (double hz) noexcept
{
    return std::log2 (hz / 1000.0) * SpectralBands::kBandsPerOctave + SpectralBands::kReferenceBand;
}

double positionHz (double position) noexcept
{
    return 1000.0 * std::exp2 ((position - SpectralBands::kReferenceBand) / SpectralBands::kBandsPerOctave);
}

/** The band positions of a kind's range, and of the wider span its scan tries. */
double rangeLow (int kind) noexcept
{
    return bandPosition (kRules[kind].lowHz);
}

double rangeHigh (int kind) noexcept
{
    return bandPosition (kRules[kind].highHz);
}

double scanFrom (int kind) noexcept
{
    return rangeLow (kind) - kBeyondRangeBands;
}

/** The dB response of the cookbook's peaking bell at a frequency ratio to its centre, per dB of gain. */
double bellDb (double ratio, double q) noexcept
{
    const double a = std::pow (10.0, kTemplateGainDb / 40.0);
    const double real = 1.0 - ratio * ratio;
    const double numerator = real * real + ratio * ratio * (a / q) * (a / q);
    const double denominator = real * real + ratio * ratio / ((a * q) * (a * q));
    return 10.0 * std::log10 (numerator / denominator) / kTemplateGainDb;
}

/** The bell averaged over a band whose centre lies this many bands from the bell's, as the analyzer
    averages power over a band. */
double bandAveragedBell (double distance, double q) noexcept
{
    constexpr int kSteps = 7;
    double sum = 0.0;
    for (int i = 0; i < kSteps; ++i)
    {
        const double offset = -0.5 + static_cast<double> (i) / (kSteps - 1);
        sum += bellDb (std::exp2 ((distance + offset) / SpectralBands::kBandsPerOctave), q);
    }
    return sum / kSteps;
}

constexpr int kKinds = static_cast<int> (SpectralKind::Count);
constexpr int kMostQs = static_cast<int> (std::size (kBroadQs));
/** Half-band distances either side that a scan can ask for. */
constexpr int kReach = 2 * SpectralBands::kCount;

/** Every bell a scan tries, taken once at load: a kind's centres lie half bands apart from the bottom of its
    range, so band b's value for centre j depends on 2b - j alone. Detection then runs on the audio thread
    without a transcendental per band and centre. */
struct BellShapes
{
    std::array<std::array<std::array<float, 2 * kReach + 1>, kMostQs>, kKinds> values {};
    /** The same bells less their own shape, as persistence sees them, for a grid whose every band is usable
        (44.1 kHz and up): index firstAgainstShape[kind][q] + centre. */
    std::vector<BandLevels> againstShape;
    std::array<std::array<std::size_t, kMostQs>, kKinds> firstAgainstShape {};

    BellShapes()
    {
        for (int k = 0; k < kKinds; ++k)
        {
            const double from = scanFrom (k);
            const double* qs = kRules[k].narrow ? kNarrowQs : kBroadQs;
            for (int i = 0; i < qCount (k); ++i)
                for (int u = -kReach; u <= kReach; ++u)
                    values[static_cast<std::size_t> (k)][static_cast<std::size_t> (i)]
                          [static_cast<std::size_t> (u + kReach)] =
                              static_cast<float> (bandAveragedBell (0.5 * u - from, qs[i]));
        }
        BandLevels bell {};
        for (int k = 0; k < kKinds; ++k)
            for (int i = 0; i < qCount (k); ++i)
            {
                firstAgainstShape[static_cast<std::size_t> (k)][static_cast<std::size_t> (i)] =
                    againstShape.size();
                for (int j = 0; j < centreCount (k, SpectralBands::kCount); ++j)
                {
                    fill (k, i, j, SpectralBands::kCount, bell);
                    levelsAgainstShape (bell, SpectralBands::kCount, againstShape.emplace_back());
                }
            }
    }

    static int qCount (int kind) noexcept
    {
        return kRules[kind].narrow ? static_cast<int> (std::size (kNarrowQs)) : kMostQs;
    }

    /** How many centres, half a band apart, a kind's scan tries with this many usable bands. */
    static int centreCount (int kind, int usable) noexcept
    {
        const int top = std::min (usable - 1, kHighestFitBand);
        const double from = scanFrom (kind);
        const double to = rangeHigh (kind) + kBeyondRangeBands;
        int count = 0;
        while (from + 0.5 * count <= to + 1e-9 && from + 0.5 * count <= top - 1)
            ++count;
        return count;
    }

    /** The bell of a kind's q-th width at its j-th centre, over the usable bands. */
    void fill (int kind, int qIndex, int centreIndex, int usable, BandLevels& out) const noexcept
    {
        const auto& shape = values[static_cast<std::size_t> (kind)][static_cast<std::size_t> (qIndex)];
        for (int b = 0; b < usable; ++b)
            out[static_cast<std::size_t> (b)] =
                shape[static_cast<std::size_t> (2 * b - centreIndex + kReach)];
    }
};

const BellShapes kBellShapes;

double bandwidthOctaves (double q) noexcept
{
    return 2.0 * std::asinh (0.5 / q) / std::log (2.0);
}

/** The broad widths' bandwidths, then the narrow ones'. */
const std::array<double, std::size (kBroadQs) + std::size (kNarrowQs)> kBandwidthOctaves = []
{
    std::array<double, std::size (kBroadQs) + std::size (kNarrowQs)> octaves {};
    std::size_t i = 0;
    for (const double q : kBroadQs)
        octaves[i++] = bandwidthOctaves (q);
    for (const double q : kNarrowQs)
        octaves[i++] = bandwidthOctaves (q);
    return octaves;
}();

struct BellFit
{
    double gainDb = 0.0;
    /** The gain in standard errors. */
    double score = 0.0;
};

/** Weighted least squares of a residual on an offset, optionally a tilt, and the bell over bands first to
    last; the bell's gain and how many standard errors it stands from zero. */
BellFit fitBell (const BandLevels& residual, const BandLevels& weight, const BandLevels& bell, int first,
                 int last, bool withTilt) noexcept
{
    const double middle = 0.5 * (first + last);
    double m[3][3] {};
    double v[3] {};
    for (int b = first; b <= last; ++b)
    {
        const double x[3] = { 1.0, (b - middle) / SpectralBands::kBandsPerOctave, bell[b] };
        for (int i = 0; i < 3; ++i)
        {
            v[i] += weight[b] * x[i] * residual[b];
            for (int j = 0; j < 3; ++j)
                m[i][j] += weight[b] * x[i] * x[j];
        }
    }
    if (! withTilt)
    {
        // Without the tilt the system is the offset and the bell alone.
        m[1][1] = 1.0;
        m[0][1] = m[1][0] = m[1][2] = m[2][1] = 0.0;
        v[1] = 0.0;
    }
    // The bell's row of the inverse, by cofactors.
    const double c0 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double c1 = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    const double c2 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double determinant = m[0][2] * c0 + m[1][2] * c1 + m[2][2] * c2;
    if (! (std::abs (determinant) > 1e-12) || ! (c2 > 0.0))
        return {};
    BellFit fit;
    fit.gainDb = (c0 * v[0] + c1 * v[1] + c2 * v[2]) / determinant;
    const double variance = c2 / determinant;
    fit.score = variance > 0.0 ? fit.gainDb / std::sqrt (variance) : 0.0;
    return fit;
}

/** The score of a scan that found no bell to take. */
constexpr double kNoBell = -1e9;

struct KindScan
{
    double centre = 0.0;
    double q = 1.0;
    BellFit best { 0.0, kNoBell };
    /** The fitted shape's highest band, per dB of the bell's gain: a narrow bell averaged over a band
        shows only part of its gain. */
    double bandPeak = 1.0;
};

/** The bell of every width at one centre that stands out most. Persistence judges the relative levels,
    from which each frame's smoothed shape was taken: its bell is taken the same way. */
KindScan bestBellAt (const BandLevels& residual, const BandLevels& weight, int kind, int usable,
                     int centreIndex, bool againstSmoothed) noexcept
{
    const auto& rule = kRules[kind];
    const int top = std::min (usable - 1, kHighestFitBand);
    const double centre = scanFrom (kind) + 0.5 * centreIndex;
    const double* qs = rule.narrow ? kNarrowQs : kBroadQs;
    const bool wholeGrid = usable == SpectralBands::kCount;
    KindScan scan;
    scan.centre = centre;
    BandLevels bell {};
    BandLevels smoothedBell {};
    for (int i = 0; i < BellShapes::qCount (kind); ++i)
    {
        const BandLevels* shape = &bell;
        if (! againstSmoothed)
            kBellShapes.fill (kind, i, centreIndex, usable, bell);
        else if (wholeGrid)
            shape = &kBellShapes.againstShape[kBellShapes.firstAgainstShape[static_cast<std::size_t> (kind)]
                                                                           [static_cast<std::size_t> (i)] +
                                              static_cast<std::size_t> (centreIndex)];
        else
        {
            kBellShapes.fill (kind, i, centreIndex, usable, bell);
            levelsAgainstShape (bell, usable, smoothedBell);
            shape = &smoothedBell;
        }
        const double reach = (0.5 * kBandwidthOctaves[i + (rule.narrow ? kMostQs : 0)] + kContextOctaves) *
                             SpectralBands::kBandsPerOctave;
        const int first = std::max (kLowestFitBand, static_cast<int> (centre - reach));
        const int last = std::min (top, static_cast<int> (std::ceil (centre + reach)));
        const auto fit = fitBell (residual, weight, *shape, first, last, ! againstSmoothed);
        if (fit.score > scan.best.score)
            scan = { centre, qs[i], fit, *std::max_element (shape->begin() + first, shape->begin() + last + 1) };
    }
    return scan;
}

bool insideRange (int kind, double centre) noexcept
{
    return centre >= rangeLow (kind) - kEdgeToleranceBands - 1e-9 &&
           centre <= rangeHigh (kind) + kEdgeToleranceBands + 1e-9;
}

/** The bell that stands out most at a centre inside the kind's range, centres half a band apart. The level
    takes only a centre where its excess peaks (no stronger bell either side, outside the range included);
    persistence, already against each frame's smoothed shape, takes the best inside the range. */
KindScan scanBells (const BandLevels& residual, const BandLevels& weight, int kind, int usable,
                    bool againstSmoothed) noexcept
{
    const int count = BellShapes::centreCount (kind, usable);
    const auto centreAt = [kind] (int j) { return scanFrom (kind) + 0.5 * j; };
    const auto bellAt = [&] (int j)
    {
        // Persistence takes no neighbours into account, so it needs no bell outside the range.
        return j < count && (! againstSmoothed || insideRange (kind, centreAt (j)))
                   ? bestBellAt (residual, weight, kind, usable, j, againstSmoothed)
                   : KindScan {};
    };
    KindScan scan;
    KindScan before;
    KindScan here = bellAt (0);
    for (int j = 0; j < count; ++j)
    {
        const auto after = bellAt (j + 1);
        const bool peak =
            againstSmoothed || (here.best.score >= before.best.score && here.best.score >= after.best.score);
        if (insideRange (kind, centreAt (j)) && peak && here.best.score > scan.best.score)
            scan = here;
        before = here;
        here = after;
    }
    return scan;
}

} // namespace

const char* spectralKindName (SpectralKind kind) noexcept
{
    static constexpr const char* names[] = { "boom", "mud", "resonance", "harshness", "sibilance" };
    const auto index = static_cast<int> (kind);
    return index >= 0 && index < static_cast<int> (SpectralKind::Count) ? names[index] : "";
}

const char* spectralKindTitle (SpectralKind kind) noexcept
{
    static constexpr const char* titles[] = { "Low-end buildup", "Low-mid buildup", "Resonance",
                                              "Presence harshness", "Sibilance" };
    const auto index = static_cast<int> (kind);
    return index >= 0 && index < static_cast<int> (SpectralKind::Count) ? titles[index] : "";
}

bool operator== (const SpectralDetection& a, const SpectralDetection& b) noexcept
{
    return a.kind == b.kind && a.frequencyHz == b.frequencyHz && a.widthOctaves == b.widthOctaves &&
           a.q == b.q && a.excessDb == b.excessDb && a.bandExcessDb == b.bandExcessDb && a.score == b.score;
}

SpectralFeatures spectralFeatures (const SpectralStatistics& stats) noexcept
{
    SpectralFeatures f;
    f.usableBands = stats.usableBands;
    if (stats.frames < kMinimumSpectralFrames || stats.usableBands <= kShapeSmoothingBands)
        return f;

    for (int b = 0; b < stats.usableBands; ++b)
    {
        f.level[b] = static_cast<float> (stats.meanLevelDb (b));
        f.sibilantLevel[b] = static_cast<float> (stats.sibilantLevelDb (b));
        f.floor[b] = static_cast<float> (stats.relativeQuantileDb (b, 0.25));
    }
    f.valid = true;
    f.sibilantValid = stats.sibilantFrames * 8 >= kMinimumSpectralFrames;
    return f;
}

SpectralDetection scoreSpectralKind (const SpectralFeatures& f, const RoleNorm& norm,
                                     SpectralKind kind) noexcept
{
    SpectralDetection d;
    d.kind = kind;
    d.score = -1000.0f;
    const int usable = f.usableBands;
    const bool sibilance = kind == SpectralKind::Sibilance;
    if (! f.valid || rangeLow (static_cast<int> (kind)) > std::min (usable - 1, kHighestFitBand) - 1 ||
        (sibilance && ! f.sibilantValid))
        return d;

    // A bell fitted to the level over the norm, and one to what every frame carries over the norm of
    // that: a fixed filter raises both, colour that moves with the notes mostly the level alone.
    const auto& levels = sibilance ? f.sibilantLevel : f.level;
    const auto& levelNorm = sibilance ? norm.sibilant : norm.level;
    BandLevels residual {};
    BandLevels weight {};
    BandLevels floorResidual {};
    BandLevels floorWeight {};
    for (int b = 0; b < usable; ++b)
    {
        residual[b] = levels[b] - levelNorm.mean[b];
        weight[b] =
            static_cast<float> (1.0 / std::pow (std::max<double> (levelNorm.spread[b], kMinimumSpreadDb), 2));
        floorResidual[b] = f.floor[b] - norm.floor.mean[b];
        floorWeight[b] = static_cast<float> (
            1.0 / std::pow (std::max<double> (norm.floor.spread[b], kMinimumSpreadDb), 2));
    }
    const auto level = scanBells (residual, weight, static_cast<int> (kind), usable, false);
    if (level.best.score <= kNoBell)
        return d; // the excess only rises towards an edge of the range: a slope, not a bump
    const auto persistence = scanBells (floorResidual, floorWeight, static_cast<int> (kind), usable, true);

    d.frequencyHz = static_cast<float> (positionHz (level.centre));
    d.widthOctaves = static_cast<float> (bandwidthOctaves (level.q));
    d.q = static_cast<float> (level.q);
    d.excessDb = static_cast<float> (level.best.gainDb);
    d.bandExcessDb = static_cast<float> (level.best.gainDb * level.bandPeak);
    d.score = static_cast<float> (level.best.score + persistence.best.score);
    return d;
}

SpectralDetections detectSpectralProblems (const SpectralStatistics& stats, const RoleNorm& norm,
                                           bool judgeSibilance) noexcept
{
    SpectralDetections found;
    const auto features = spectralFeatures (stats);
    if (! features.valid)
        return found;

    for (int k = 0; k < static_cast<int> (SpectralKind::Count); ++k)
    {
        const auto kind = static_cast<SpectralKind> (k);
        if (kind == SpectralKind::Sibilance && ! judgeSibilance)
            continue;
        SpectralDetection d;
        if (kind == SpectralKind::Resonance)
        {
            if (! findResonance (stats, d))
                continue;
        }
        else
        {
            d = scoreSpectralKind (features, norm, kind);
            if (! (d.score >= kRules[k].minimumScore && d.excessDb > 0.0f))
                continue;
        }
        // Strongest first: the new one moves up past every weaker one.
        found.push_back (d);
        for (auto i = found.size() - 1; i > 0 && found[i - 1].score < found[i].score; --i)
            std::swap (found[i - 1], found[i]);
    }
    return found;
}

} // namespace tessivo
