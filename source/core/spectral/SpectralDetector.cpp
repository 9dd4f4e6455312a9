#include "core/spectral/SpectralDetector.h"

#include <algorithm>
#include <cmath>

namespace tessivo
{
namespace
{

constexpr int kBands = SpectralBands::kCount;
constexpr int kSmoothingBands = 2 * SpectralBands::kBandsPerOctave;
// Norms fitted on a handful of recordings would be tighter than the world is: no spread counts as less.
constexpr float kMinimumSpreadDb = 1.5f;
// Half an octave either side: what a narrow peak is measured against.
constexpr int kResonanceNeighbour = 3;

struct KindRule
{
    double lowHz;
    double highHz;
    /** Spreads the excess must stand outside the norm, and dB it must reach. */
    float minimumScore;
    float minimumExcessDb;
};

constexpr KindRule kRules[] = {
    { 30.0, 120.0, 2.5f, 2.0f },   // boom
    { 120.0, 500.0, 2.5f, 2.0f },  // mud
    { 100.0, 8000.0, 5.0f, 3.0f }, // resonance: spreads above its neighbours half an octave away
    { 2000.0, 5000.0, 2.5f, 2.0f }, { 5000.0, 11000.0, 2.5f, 2.0f },
};

void smoothedAgainst (const BandLevels& levels, int usable, BandLevels& out) noexcept
{
    for (int b = 0; b < usable; ++b)
    {
        double weighted = 0.0;
        double weights = 0.0;
        for (int n = std::max (0, b - kSmoothingBands); n <= std::min (usable - 1, b + kSmoothingBands); ++n)
        {
            const double w = kSmoothingBands + 1 - std::abs (n - b);
            weighted += w * levels[n];
            weights += w;
        }
        out[b] = static_cast<float> (levels[b] - weighted / weights);
    }
}

float zScore (float value, const BandNorm& norm, int band) noexcept
{
    return (value - norm.mean[band]) / std::max (norm.spread[band], kMinimumSpreadDb);
}

/** The peak of a curve refined by a parabola through it and its neighbours, in bands. */
double refinedPeak (const BandLevels& curve, int peak, int first, int last) noexcept
{
    if (peak <= first || peak >= last)
        return peak;
    const double before = curve[peak - 1];
    const double at = curve[peak];
    const double after = curve[peak + 1];
    const double curvature = before - 2.0 * at + after;
    return curvature < 0.0 ? peak + std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5) : peak;
}

/** Octaves over which the excess stays above half its value at the peak. */
double halfExcessWidth (const BandLevels& excess, int peak, int usable) noexcept
{
    const double half = 0.5 * excess[peak];
    const auto edge = [&] (int step)
    {
        int b = peak;
        while (b + step >= 0 && b + step < usable && excess[b + step] > half)
            b += step;
        const int next = b + step;
        if (next < 0 || next >= usable)
            return static_cast<double> (b);
        // Where the excess crosses half between the last band above and the first below.
        const double fraction =
            (excess[b] - half) / std::max (1e-6, static_cast<double> (excess[b] - excess[next]));
        return b + step * std::clamp (fraction, 0.0, 1.0);
    };
    return (edge (1) - edge (-1)) / SpectralBands::kBandsPerOctave;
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
           a.excessDb == b.excessDb && a.score == b.score;
}

SpectralFeatures spectralFeatures (const SpectralStatistics& stats) noexcept
{
    SpectralFeatures f;
    f.usableBands = stats.usableBands;
    if (stats.frames < kMinimumSpectralFrames || stats.usableBands <= kSmoothingBands)
        return f;

    for (int b = 0; b < stats.usableBands; ++b)
    {
        f.level[b] = static_cast<float> (stats.meanLevelDb (b));
        f.sibilantLevel[b] = static_cast<float> (stats.sibilantLevelDb (b));
        f.floor[b] = static_cast<float> (stats.relativeQuantileDb (b, 0.25));
    }
    smoothedAgainst (f.level, stats.usableBands, f.balance);
    smoothedAgainst (f.sibilantLevel, stats.usableBands, f.sibilant);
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
    const auto& rule = kRules[static_cast<int> (kind)];
    const int usable = f.usableBands;
    const int first = SpectralBands::nearestBand (rule.lowHz);
    const int last = std::min (SpectralBands::nearestBand (rule.highHz), usable - 1);
    if (! f.valid || first > last || (kind == SpectralKind::Sibilance && ! f.sibilantValid))
        return d;

    // Excess over the norm and how far outside the natural spread it lies, for the level and for what
    // every frame carries: a fixed filter raises both, a note played often raises only the level.
    const bool sibilance = kind == SpectralKind::Sibilance;
    const auto& levels = sibilance ? f.sibilant : f.balance;
    const auto& levelNorm = sibilance ? norm.sibilant : norm.balance;
    BandLevels excess {};
    BandLevels score {};
    BandLevels levelScore {};
    BandLevels floorScore {};
    for (int b = 0; b < usable; ++b)
    {
        excess[b] = levels[b] - levelNorm.mean[b];
        levelScore[b] = zScore (levels[b], levelNorm, b);
        floorScore[b] = zScore (f.floor[b], norm.floor, b);
        score[b] = std::min (levelScore[b], floorScore[b]);
    }

    BandLevels judged {};
    if (kind == SpectralKind::Resonance)
    {
        for (int b = kResonanceNeighbour; b + kResonanceNeighbour < usable; ++b)
        {
            const auto narrow = [&] (const BandLevels& e)
            { return e[b] - 0.5f * (e[b - kResonanceNeighbour] + e[b + kResonanceNeighbour]); };
            judged[b] = std::min (narrow (levelScore), narrow (floorScore));
        }
    }
    else
    {
        // Broad problems span several bands: judge each band with its neighbours.
        for (int b = 0; b < usable; ++b)
        {
            const int lo = std::max (0, b - 1);
            const int hi = std::min (usable - 1, b + 1);
            float sum = 0.0f;
            for (int n = lo; n <= hi; ++n)
                sum += score[n];
            judged[b] = sum / static_cast<float> (hi - lo + 1);
        }
    }

    int peak = first;
    for (int b = first + 1; b <= last; ++b)
        if (judged[b] > judged[peak])
            peak = b;

    const double centre = refinedPeak (judged, peak, std::max (first, 1), std::min (last, usable - 2));
    d.frequencyHz = static_cast<float> (
        1000.0 * std::exp2 ((centre - SpectralBands::kReferenceBand) / SpectralBands::kBandsPerOctave));
    d.excessDb = excess[peak];
    d.widthOctaves = d.excessDb > 0.0f ? static_cast<float> (halfExcessWidth (excess, peak, usable)) : 0.0f;
    d.score = judged[peak];
    return d;
}

SpectralDetections detectSpectralProblems (const SpectralStatistics& stats, const RoleNorm& norm) noexcept
{
    SpectralDetections found;
    const auto features = spectralFeatures (stats);
    if (! features.valid)
        return found;

    for (int k = 0; k < static_cast<int> (SpectralKind::Count); ++k)
    {
        const auto kind = static_cast<SpectralKind> (k);
        const auto d = scoreSpectralKind (features, norm, kind);
        if (! (d.score >= kRules[k].minimumScore && d.excessDb >= kRules[k].minimumExcessDb))
            continue;
        // Strongest first: the new one moves up past every weaker one.
        found.push_back (d);
        for (auto i = found.size() - 1; i > 0 && found[i - 1].score < found[i].score; --i)
            std::swap (found[i - 1], found[i]);
    }
    return found;
}

} // namespace tessivo
