/*
 * Turns a stream of analyzer frames into a fixed set of role features. addFrame is called once per
 * frame, in order. It keeps running sums, sums of squares and counts of per-frame measures, but
 * only for frames above the gate. Between frames it carries the previous band levels, the last two
 * flux values with their slow average, and the previous frame's partials, so skipping or
 * reordering frames changes the onset, persistence and decay results. tonal finds spectral peaks
 * and measurePartials reads pitch, harmonicity, chroma and continuity from them. features turns
 * the sums into means, deviations and rates, and reset clears everything.
 */
#include "core/role/RoleEvidence.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{

namespace
{
// Shape is read from 25 Hz to 8 kHz: what lies above depends more on the recording's bandwidth than on
// the instrument.
const int firstBand = SpectralBands::nearestBand (25.0);
const int lastBand = SpectralBands::nearestBand (8000.0);
// The tilt fit starts at 50 Hz, the low share ends at 110 Hz, and the low and high flux regions
// end at 150 Hz and start at 2 kHz.
const int tiltFirstBand = SpectralBands::nearestBand (50.0);
const int lowLastBand = SpectralBands::nearestBand (110.0);
const int lowFluxLastBand = SpectralBands::nearestBand (150.0);
const int highFluxFirstBand = SpectralBands::nearestBand (2000.0);
// Eight octave slots from 25 Hz (25, 50, … 3200); the index clamp in addFrame folds every band
// above the eighth octave into the last slot, up to 8 kHz.
constexpr int octaveCount = RoleEvidence::kMeasureCount - RoleEvidence::OctaveShare;

// Bin range searched by tonal for partials' peaks.
constexpr double tonalLowHz = 60.0;
constexpr double tonalHighHz = 5000.0;
/** A bin is a partial's peak when it stands this far above the bins three to five away. */
constexpr float tonalPeakRatio = 10.0f;
/** Levels below the frame's loudest band by more than this are floor: noise must not flicker as flux. */
constexpr float levelRangeDb = 50.0f;
/** Flux (mean rise of band levels, dB) an onset must exceed, and how far above its recent average. */
constexpr double minimumOnsetFlux = 1.5;
constexpr double onsetOverAverage = 1.5;
// Time constant of the flux average: with 10 ms hops each frame moves it 1% of the way to the new
// flux.
constexpr double fluxAverageSeconds = 1.0;

// Band position in octaves relative to kReferenceBand, negative below it.
double octaves (int band) noexcept
{
    return static_cast<double> (band - SpectralBands::kReferenceBand) / SpectralBands::kBandsPerOctave;
}

// Share of part in total as dB; the 1e-6 keeps the log finite when part is zero, flooring it near
// -60 dB. Half the power gives about -3.01 dB.
double shareDb (double part, double total) noexcept
{
    return 10.0 * std::log10 (part / total + 1.0e-6);
}

/** Partials this far below the strongest still count as strong: a root under a louder harmonic. */
constexpr float strongPartialDb = 13.0f;
/** Levels within this of the loudest band are where the sound sits. */
constexpr float bottomRangeDb = 12.0f;
/** A partial continues one of the previous frame within this many bins, or this share of its frequency
    (vibrato and glides). */
constexpr double continueBins = 1.5;
constexpr double continueShare = 0.02;
/** A partial is a harmonic of the root when its frequency ratio lies this close to a whole number. */
constexpr double harmonicTolerance = 0.08;
// Ratios above the 16th harmonic are never counted as harmonic.
constexpr int highestHarmonic = 16;
/** The largest change of a continuing partial a frame may add to the decay: onsets are not decays. */
constexpr double decayLimitDb = 12.0;

// What tonal reports for a frame; all zero when there is no bin data or no power.
struct Tonal
{
    /** Share of the power in partials' peaks, 0..1. */
    double share = 0.0;
    /** Partials counted, as log2 (1 + count): one note's few against a chord's many. */
    double partials = 0.0;
    int count = 0;
};

/** Finds the partials' peaks from tonalLowHz to tonalHighHz, with their frequencies refined between bins. */
template <typename List> Tonal tonal (const SpectralFrame& frame, List& out, int& outCount) noexcept
{
    // Reset first so early returns leave the caller with no partials.
    outCount = 0;
    if (frame.binPower == nullptr || ! (frame.binHz > 0.0))
        return {};
    // first ≥ 5 and last ≤ binCount - 6 keep k-5 and k+5 in range; on a tiny spectrum last < first
    // and the loop is skipped, leaving total zero.
    const int first = std::max (5, static_cast<int> (tonalLowHz / frame.binHz));
    const int last = std::min (frame.binCount - 6, static_cast<int> (tonalHighHz / frame.binHz));
    const float* p = frame.binPower;
    double total = 0.0;
    double peaks = 0.0;
    int count = 0;
    for (int k = first; k <= last; ++k)
    {
        total += p[k];
        // Local maximum: strictly above the left bin and at least the right one, so a two-bin
        // plateau counts once, at its left bin.
        if (p[k] > p[k - 1] && p[k] >= p[k + 1])
        {
            // The reference level skips the two bins on each side, which lie on the peak's own
            // skirt.
            const float around =
                (p[k - 5] + p[k - 4] + p[k - 3] + p[k + 3] + p[k + 4] + p[k + 5]) * (1.0f / 6.0f);
            if (p[k] > tonalPeakRatio * around)
            {
                // Peak power is the three bins around it, the same value used for weights and for
                // the dB level.
                const double power = static_cast<double> (p[k - 1]) + p[k] + p[k + 1];
                peaks += power;
                ++count;
                // Peaks past the list's capacity still count toward share and count. The scan
                // rises in frequency, so the lowest ones are the ones kept.
                if (outCount < static_cast<int> (out.size()))
                {
                    // The vertex of a parabola through the three log powers.
                    const double a = std::log (p[k - 1] + 1.0e-30f);
                    const double b = std::log (p[k] + 1.0e-30f);
                    const double c = std::log (p[k + 1] + 1.0e-30f);
                    // bend is negative at a log maximum. For a=1, b=2, c=0: bend=-3 and
                    // offset=-1/6, a sixth of a bin toward the louder left neighbour. Flat or
                    // convex shapes keep the bin centre.
                    const double bend = a - 2.0 * b + c;
                    const double offset = bend < 0.0 ? std::clamp (0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
                    out[outCount].hz = static_cast<float> ((k + offset) * frame.binHz);
                    out[outCount].power = static_cast<float> (power);
                    out[outCount].db = static_cast<float> (10.0 * std::log10 (power + 1.0e-30));
                    ++outCount;
                }
            }
        }
    }
    // A range without power gives an empty result instead of dividing by zero.
    if (! (total > 0.0))
        return {};
    // partials grows slowly with count: 3 peaks give 2.0, 15 give 4.0.
    return { std::min (1.0, peaks / total), std::log2 (1.0 + count), count };
}
} // namespace

// Assigning a default object clears the sums and all carried history, so the next frame has no
// previous frame.
void RoleEvidence::reset() noexcept
{
    *this = RoleEvidence();
}

void RoleEvidence::addFrame (const SpectralFrame& frame) noexcept
{
    // Counts every frame, loud or not, for the silence feature.
    ++allFrames;
    // A positive mean square keeps the log of the level finite later on.
    const bool loud = frame.aboveGate && frame.meanSquare > 0.0f;
    // Each loud frame restarts the hold. With 10 ms hops, 50 quiet frames after it still add to
    // heard.
    if (loud)
        holdLeft = kHoldSeconds;
    if (holdLeft > 0.0)
    {
        heard += frame.hopSeconds;
        holdLeft -= frame.hopSeconds;
    }

    std::array<float, SpectralBands::kCount> levelDb {};
    float loudestDb = -300.0f;
    for (int b = firstBand; b <= lastBand; ++b)
    {
        levelDb[b] = 10.0f * std::log10 (frame.bandPower[b] + 1.0e-30f);
        loudestDb = std::max (loudestDb, levelDb[b]);
    }
    // Floor levels at loudest minus 50 dB so noise far below the frame's peak cannot rise and fall
    // as flux.
    for (int b = firstBand; b <= lastBand; ++b)
        levelDb[b] = std::max (levelDb[b], loudestDb - levelRangeDb);

    double flux = 0.0;
    double lowFlux = 0.0;
    double highFlux = 0.0;
    // The first frame after reset has no previous levels and gets zero flux.
    if (havePrevious)
    {
        for (int b = firstBand; b <= lastBand; ++b)
        {
            const double rise = std::max (0.0f, levelDb[b] - previousLevelDb[b]);
            flux += rise;
            if (b <= lowFluxLastBand)
                lowFlux += rise;
            if (b >= highFluxFirstBand)
                highFlux += rise;
        }
        // Each sum becomes a mean rise per band of its own region.
        flux /= lastBand - firstBand + 1;
        lowFlux /= lowFluxLastBand - firstBand + 1;
        highFlux /= lastBand - highFluxFirstBand + 1;
    }
    // Levels are carried from every frame, including quiet ones.
    previousLevelDb = levelDb;
    havePrevious = true;

    // Checks the previous frame's flux for a peak: above the one before it, not below the current
    // one, and above both 1.5 dB and 1.5 times the average. With an average of 2 dB the bar is 3
    // dB. Onsets are thus found one frame late, and only while the current frame is loud.
    if (loud && fluxLast > fluxBefore && fluxLast >= flux &&
        fluxLast > std::max (minimumOnsetFlux, onsetOverAverage * fluxAverage))
    {
        ++onsets;
        onsetFluxSum += fluxLast;
    }
    fluxBefore = fluxLast;
    fluxLast = flux;
    // Exponential average of flux; min caps the step at the full value for hops of a second or
    // more.
    fluxAverage += (flux - fluxAverage) * std::min (1.0, frame.hopSeconds / fluxAverageSeconds);

    // Every frame's partials are kept for the next one, heard or not.
    PartialList partials;
    int partialCount = 0;
    const auto tonalFrame = tonal (frame, partials, partialCount);
    // Copy the previous partials before they are overwritten by this frame's.
    const auto previous = previousPartials;
    const int previousCount = previousPartialCount;
    previousPartials = partials;
    previousPartialCount = partialCount;

    // Quiet frames stop here: no shape, tonal or width sums, and gatedFrames is not counted.
    if (! loud)
        return;

    double total = 0.0;
    double weighted = 0.0;
    double low = 0.0;
    std::array<double, octaveCount> octaveSums {};
    for (int b = firstBand; b <= lastBand; ++b)
    {
        const double p = frame.bandPower[b];
        total += p;
        weighted += p * octaves (b);
        low += b <= lowLastBand ? p : 0.0;
        // Octave slot of the band, clamped to the last slot for bands beyond eight octaves.
        octaveSums[std::min (octaveCount - 1, (b - firstBand) / SpectralBands::kBandsPerOctave)] += p;
    }
    // A loud frame with no band power in range is dropped entirely.
    if (! (total > 0.0))
        return;

    // Power-weighted mean position in octaves.
    const double centroid = weighted / total;
    const int bands = lastBand - firstBand + 1;
    double spread = 0.0;
    double cumulative = 0.0;
    // Fallback for rounding that keeps the cumulative sum just short of 85%.
    double rollOff = octaves (lastBand);
    bool rollOffFound = false;
    double logSum = 0.0;
    for (int b = firstBand; b <= lastBand; ++b)
    {
        const double p = frame.bandPower[b];
        spread += p * (octaves (b) - centroid) * (octaves (b) - centroid);
        cumulative += p;
        if (! rollOffFound && cumulative >= 0.85 * total)
        {
            rollOff = octaves (b);
            rollOffFound = true;
        }
        // Single precision: a frame's flatness needs no more, and every band takes a log.
        logSum += std::log (static_cast<float> (p + 1.0e-9 * total));
    }
    // Geometric over arithmetic mean of band power in dB: 0 for a flat spectrum, more negative the
    // peakier it is. The 1e-9·total floor keeps empty bands from sinking it without bound.
    const double flatness = 10.0 / std::log (10.0) * (logSum / bands - std::log (total / bands));
    // Above 2 kHz cymbals and breath are noise where strings and keys are partials.
    double highSum = 0.0;
    double highLogSum = 0.0;
    for (int b = highFluxFirstBand; b <= lastBand; ++b)
        highSum += frame.bandPower[b];
    for (int b = highFluxFirstBand; b <= lastBand; ++b)
        highLogSum += std::log (static_cast<float> (frame.bandPower[b] + 1.0e-9 * highSum + 1.0e-30));
    const int highBands = lastBand - highFluxFirstBand + 1;
    const double highFlatness =
        10.0 / std::log (10.0) * (highLogSum / highBands - std::log (highSum / highBands + 1.0e-30));

    // Least-squares slope of the band levels over octaves, dB per octave.
    double xMean = 0.0;
    double yMean = 0.0;
    // Slope uses the floored dB levels from 50 Hz up, so buried bands count at most 50 dB below
    // the loudest.
    const int tiltBands = lastBand - tiltFirstBand + 1;
    for (int b = tiltFirstBand; b <= lastBand; ++b)
    {
        xMean += octaves (b);
        yMean += levelDb[b];
    }
    xMean /= tiltBands;
    yMean /= tiltBands;
    double sxy = 0.0;
    double sxx = 0.0;
    for (int b = tiltFirstBand; b <= lastBand; ++b)
    {
        sxy += (octaves (b) - xMean) * (levelDb[b] - yMean);
        sxx += (octaves (b) - xMean) * (octaves (b) - xMean);
    }

    std::array<double, kMeasureCount> values {};
    values[Centroid] = centroid;
    values[Spread] = std::sqrt (spread / total);
    values[RollOff] = rollOff;
    values[Flatness] = flatness;
    values[HighFlatness] = highFlatness;
    values[Tilt] = sxy / sxx;
    values[LowShare] = shareDb (low, total);
    // Positive here because loud requires meanSquare > 0.
    values[Level] = 10.0 * std::log10 (static_cast<double> (frame.meanSquare));
    values[Flux] = flux;
    values[LowFlux] = lowFlux;
    values[HighFlux] = highFlux;
    for (int j = 0; j < octaveCount; ++j)
        values[OctaveShare + j] = shareDb (octaveSums[j], total);
    // Peak squared over mean square in dB: a sine with peak 1 and mean square 0.5 gives about 3.01
    // dB.
    values[Crest] =
        10.0 * std::log10 (static_cast<double> (frame.peak) * frame.peak / frame.meanSquare + 1.0e-6);
    values[Tonality] = tonalFrame.share;
    values[Partials] = tonalFrame.partials;
    // Lowest band within 12 dB of the loudest, scanning up; it reaches at most lastBand.
    int bottom = firstBand;
    while (bottom < lastBand && levelDb[bottom] < loudestDb - bottomRangeDb)
        ++bottom;
    values[Bottom] = octaves (bottom);

    // Shape measures and octave shares are taken every loud frame; Pitch through Decay only where
    // measurePartials marks them.
    std::array<bool, kMeasureCount> measured {};
    for (int m = 0; m < kMeasureCount; ++m)
        measured[m] = m < Pitch || m >= OctaveShare;
    if (partialCount > 0)
        measurePartials (partials, partialCount, previous, previousCount, frame, values, measured);

    for (int m = 0; m < kMeasureCount; ++m)
    {
        if (! measured[m])
            continue;
        sums[m] += values[m];
        squareSums[m] += values[m] * values[m];
        ++counts[m];
    }
    // Loud frames with at least one partial, for the tonal-frame share.
    tonalFrames += partialCount > 0 ? 1 : 0;
    // Mid and side power summed over loud frames only, for the width feature.
    midSum += frame.midMeanSquare;
    sideSum += frame.sideMeanSquare;
    ++gatedFrames;
}

void RoleEvidence::measurePartials (const PartialList& partials, int count, const PartialList& previous,
                                    int previousCount, const SpectralFrame& frame,
                                    std::array<double, kMeasureCount>& values,
                                    std::array<bool, kMeasureCount>& measured) noexcept
{
    // Strongest partial by dB; count is at least one here.
    int strongest = 0;
    for (int i = 1; i < count; ++i)
        if (partials[i].db > partials[strongest].db)
            strongest = i;
    int root = 0;
    // Root is the lowest partial within 13 dB of the strongest. With 100 Hz at -20 dB and 200 Hz
    // at -8 dB, the root is 100 Hz. The loop stops at the strongest at the latest.
    while (partials[root].db < partials[strongest].db - strongPartialDb)
        ++root;
    const double rootHz = partials[root].hz;

    double total = 0.0;
    // The root itself says nothing of harmonicity, and would outweigh the rest.
    double aboveRoot = 0.0;
    double harmonic = 0.0;
    std::array<double, 12> chroma {};
    for (int i = 0; i < count; ++i)
    {
        const double power = partials[i].power;
        total += power;
        const double ratio = partials[i].hz / rootHz;
        const double nearest = std::round (ratio);
        // Only partials above the root count toward harmonicity: with root 100 Hz, 301 Hz (ratio
        // 3.01) is harmonic and 350 Hz (3.5) is not.
        if (i > root)
        {
            aboveRoot += power;
            if (nearest <= highestHarmonic && std::abs (ratio - nearest) <= harmonicTolerance)
                harmonic += power;
        }
        // Semitones from A440 rounded to a pitch class, where 0 is A. The negative remainder of
        // lower notes is folded back into 0..11.
        const double semitones = 12.0 * std::log2 (partials[i].hz / 440.0);
        const auto pitchClass = static_cast<int> (std::lround (semitones)) % 12;
        chroma[static_cast<size_t> (pitchClass < 0 ? pitchClass + 12 : pitchClass)] += power;
    }
    // Entropy of the chroma shares: 0 for one pitch class, log 12 when all twelve are equal.
    double entropy = 0.0;
    for (double c : chroma)
        if (c > 0.0)
            entropy -= c / total * std::log (c / total);

    // Partials are in rising frequency in both frames, so one walk pairs each with its nearest before.
    double continued = 0.0;
    double change = 0.0;
    double changeWeight = 0.0;
    // Both lists rise in frequency, so j never moves back. The match window is 1.5 bins plus 2%:
    // with 10 Hz bins at 440 Hz it is 23.8 Hz.
    for (int i = 0, j = 0; i < count && previousCount > 0; ++i)
    {
        const double hz = partials[i].hz;
        while (j + 1 < previousCount && std::abs (previous[j + 1].hz - hz) <= std::abs (previous[j].hz - hz))
            ++j;
        if (std::abs (previous[j].hz - hz) <= continueBins * frame.binHz + continueShare * hz)
        {
            const double power = partials[i].power;
            continued += power;
            change += power * std::clamp (static_cast<double> (partials[i].db - previous[j].db),
                                          -decayLimitDb, decayLimitDb);
            changeWeight += power;
        }
    }

    // Octaves from 1 kHz: 500 Hz gives -1.
    values[Pitch] = std::log2 (partials[strongest].hz / 1000.0);
    values[Register] = std::log2 (rootHz / 1000.0);
    values[ChromaSpread] = entropy / std::log (12.0);
    measured[Pitch] = measured[Register] = measured[ChromaSpread] = true;
    if (aboveRoot > 0.0)
    {
        values[Harmonicity] = harmonic / aboveRoot;
        measured[Harmonicity] = true;
    }
    // Persistence needs a previous frame with partials; Decay also needs at least one match.
    if (previousCount > 0)
    {
        values[Persistence] = continued / total;
        measured[Persistence] = true;
    }
    if (changeWeight > 0.0)
    {
        // dB per second: a -0.1 dB change over a 10 ms hop gives -10 dB/s.
        values[Decay] = change / changeWeight / frame.hopSeconds;
        measured[Decay] = true;
    }
}

double RoleEvidence::mean (Measure m) const noexcept
{
    // A measure never taken reads as zero.
    return counts[m] > 0 ? sums[m] / static_cast<double> (counts[m]) : 0.0;
}

double RoleEvidence::deviation (Measure m) const noexcept
{
    if (counts[m] < 2)
        return 0.0;
    const double mu = mean (m);
    // Population deviation from the running sums; max guards the rounding that can push the
    // variance slightly below zero.
    return std::sqrt (std::max (0.0, squareSums[m] / static_cast<double> (counts[m]) - mu * mu));
}

std::array<float, RoleEvidence::kFeatureCount> RoleEvidence::features() const noexcept
{
    // Order must match featureName's table. onsetRate is per heard second, silence is the share of
    // frames not gated, and width is side power over mid plus side.
    const double values[kFeatureCount] = {
        mean (Centroid),
        deviation (Centroid),
        mean (Spread),
        mean (RollOff),
        mean (Flatness),
        mean (HighFlatness),
        mean (Tilt),
        mean (LowShare),
        deviation (LowShare),
        deviation (Level),
        mean (Flux),
        mean (LowFlux),
        mean (HighFlux),
        heard > 0.0 ? static_cast<double> (onsets) / heard : 0.0,
        mean (Crest),
        mean (Tonality),
        deviation (Tonality),
        mean (Partials),
        allFrames > 0 ? 1.0 - static_cast<double> (gatedFrames) / static_cast<double> (allFrames) : 0.0,
        midSum + sideSum > 0.0 ? sideSum / (midSum + sideSum) : 0.0,
        mean (Measure (OctaveShare + 0)),
        mean (Measure (OctaveShare + 1)),
        mean (Measure (OctaveShare + 2)),
        mean (Measure (OctaveShare + 3)),
        mean (Measure (OctaveShare + 4)),
        mean (Measure (OctaveShare + 5)),
        mean (Measure (OctaveShare + 6)),
        mean (Measure (OctaveShare + 7)),
        mean (Bottom),
        mean (Pitch),
        deviation (Pitch),
        mean (Register),
        mean (Harmonicity),
        mean (ChromaSpread),
        mean (Persistence),
        mean (Decay),
        deviation (Decay),
        onsets > 0 ? onsetFluxSum / static_cast<double> (onsets) : 0.0,
        gatedFrames > 0 ? static_cast<double> (tonalFrames) / static_cast<double> (gatedFrames) : 0.0,
    };
    std::array<float, kFeatureCount> out {};
    for (int i = 0; i < kFeatureCount; ++i)
        out[i] = static_cast<float> (values[i]);
    return out;
}

const char* RoleEvidence::featureName (int index) noexcept
{
    static const char* const names[kFeatureCount] = {
        "centroid",    "centroidSpread", "spread",         "rollOff",      "flatness",       "highFlatness",
        "tilt",        "lowShare",       "lowShareSpread", "levelSpread",  "flux",           "lowFlux",
        "highFlux",    "onsetRate",      "crest",          "tonality",     "tonalitySpread", "partials",
        "silence",     "width",          "octave25",       "octave50",     "octave100",      "octave200",
        "octave400",   "octave800",      "octave1600",     "octave3200",   "bottom",         "pitch",
        "pitchSpread", "register",       "harmonicity",    "chromaSpread", "persistence",    "decay",
        "decaySpread", "attack",         "tonalFrames",
    };
    // Indices outside the table give an empty name.
    return index >= 0 && index < kFeatureCount ? names[index] : "";
}

} // namespace tessivo
