/*
 * Fits a short biquad cascade to a tone curve and evaluates that cascade's response. Responses are
 * computed from the coefficients that designToneFilter gives a biquad, at each band centre on the
 * unit circle, so the fit matches what the EQ runs. fitToneFilters adds sections greedily at the
 * largest remaining error, sizing each one from where that error falls to half. After each new
 * section, refitGains re-solves all gains by damped weighted least squares, and the residual is
 * recomputed for the next section.
 */
#include "core/tone/ToneFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace tessivo
{
namespace
{

constexpr int kBands = SpectralBands::kCount;
constexpr float kShelfQ = 0.707f;
constexpr float kNarrowestOctaves = 0.4f;
constexpr float kWidestOctaves = 4.0f;
// Each section's gain is clamped to ±9 dB while refitting.
constexpr float kLargestSectionDb = 9.0f;
/** Bands the curve ignores still ask the cascade to stay near 0 dB there, gently. */
constexpr double kIgnoredWeight = 0.1;
// Gauss-Newton passes per refit, needed because a section's dB response is only roughly
// proportional to its gain.
constexpr int kRefits = 3;

/** Where a band's centre lies on the unit circle: e^-jw and e^-2jw. */
struct BandPoint
{
    std::complex<double> z1, z2;
};

BandPoint pointAt (double sampleRate, double hz) noexcept
{
    // Angular frequency in radians per sample; z2 is z1 squared, for the second-order terms.
    const double w = 2.0 * 3.14159265358979323846 * hz / sampleRate;
    const auto z1 = std::polar (1.0, -w);
    return { z1, z1 * z1 };
}

double responseDb (const BiquadFilter::Coefficients& c, const BandPoint& p) noexcept
{
    const auto num = static_cast<double> (c.b0) + static_cast<double> (c.b1) * p.z1 + static_cast<double> (c.b2) * p.z2;
    const auto den = 1.0 + static_cast<double> (c.a1) * p.z1 + static_cast<double> (c.a2) * p.z2;
    // norm gives the squared magnitude, hence the factor 10·log10. Both parts are floored at 1e-24
    // so a zero never reaches log10 or the division.
    return 10.0 * std::log10 (std::max (std::norm (num), 1.0e-24) / std::max (std::norm (den), 1.0e-24));
}

// Designs a throwaway biquad so the evaluated coefficients are exactly those the cascade will run.
BiquadFilter::Coefficients coefficientsOf (const ToneFilter& section, double sampleRate) noexcept
{
    BiquadFilter filter;
    designToneFilter (filter, section, sampleRate);
    return filter.getCoefficients();
}

/** Q of a peaking section as wide as `octaves` between its half-gain points. */
float qForOctaves (double octaves) noexcept
{
    const double span = std::exp2 (std::clamp (octaves, static_cast<double> (kNarrowestOctaves),
                                               static_cast<double> (kWidestOctaves)));
    // With half-gain points span = 2^octaves apart, Q = √span/(span−1). One octave gives Q ≈ 1.41
    // and four give Q ≈ 0.27. The clamp keeps span above 1, so the denominator never reaches zero.
    return static_cast<float> (std::sqrt (span) / (span - 1.0));
}

/** Solves the n x n system in place (Gaussian elimination with partial pivots); false when singular. */
template <std::size_t N>
bool solve (std::array<std::array<double, N>, N>& a, std::array<double, N>& x, std::size_t n) noexcept
{
    for (std::size_t col = 0; col < n; ++col)
    {
        // On entry x holds the right-hand side and on return the solution; only the first n rows
        // and columns are touched. The row with the largest entry in this column is swapped up
        // together with its right-hand side.
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::abs (a[row][col]) > std::abs (a[pivot][col]))
                pivot = row;
        // A pivot this small means the columns are dependent; x is then left partly reduced and
        // must be ignored.
        if (std::abs (a[pivot][col]) < 1.0e-12)
            return false;
        std::swap (a[pivot], a[col]);
        std::swap (x[pivot], x[col]);
        for (std::size_t row = col + 1; row < n; ++row)
        {
            const double f = a[row][col] / a[col][col];
            for (std::size_t k = col; k < n; ++k)
                a[row][k] -= f * a[col][k];
            x[row] -= f * x[col];
        }
    }
    // Back substitution from the last row up; `row-- > 0` counts down without an unsigned wrap.
    for (std::size_t row = n; row-- > 0;)
    {
        for (std::size_t k = row + 1; k < n; ++k)
            x[row] -= a[row][k] * x[k];
        x[row] /= a[row][row];
    }
    return true;
}

// The bands a fit works over. usable ends below 0.45 of the sample rate. want is the curve, or 0
// where a band is unused. weight is 1 where used and kIgnoredWeight elsewhere.
struct FitBands
{
    int usable = 0;
    std::array<BandPoint, kBands> point {};
    std::array<double, kBands> weight {};
    std::array<double, kBands> want {};
};

/** Refits every section's gain at its place and width: the dB response of a section is close to
    proportional to its gain, so each step is a linear least-squares fit of the residual. */
void refitGains (ToneFilterSet& filters, const FitBands& bands, double sampleRate) noexcept
{
    const std::size_t n = filters.size();
    for (int pass = 0; pass < kRefits; ++pass)
    {
        std::array<std::array<double, kMaxToneFilters>, kBands> shape {};
        // residual is want minus the cascade's current response. shape[i][j] is section j's
        // response per dB of its gain at band i.
        std::array<double, kBands> residual = bands.want;
        for (std::size_t j = 0; j < n; ++j)
        {
            const double g = filters[j].gainDb;
            const auto c = coefficientsOf (filters[j], sampleRate);
            for (int b = 0; b < bands.usable; ++b)
            {
                const auto i = static_cast<std::size_t> (b);
                const double r = responseDb (c, bands.point[i]);
                residual[i] -= r;
                // A section near 0 dB gives no shape, so its column is all zero. The small
                // diagonal term below still keeps the system solvable, and that section's step
                // comes out 0.
                shape[i][j] = std::abs (g) > 1.0e-3 ? r / g : 0.0;
            }
        }
        // Normal equations of the weighted fit: (SᵀWS + 1e-3·I)·step = SᵀW·residual.
        std::array<std::array<double, kMaxToneFilters>, kMaxToneFilters> normal {};
        std::array<double, kMaxToneFilters> step {};
        for (int b = 0; b < bands.usable; ++b)
        {
            const auto i = static_cast<std::size_t> (b);
            for (std::size_t j = 0; j < n; ++j)
            {
                step[j] += bands.weight[i] * shape[i][j] * residual[i];
                for (std::size_t k = 0; k < n; ++k)
                    normal[j][k] += bands.weight[i] * shape[i][j] * shape[i][k];
            }
        }
        for (std::size_t j = 0; j < n; ++j)
            normal[j][j] += 1.0e-3;
        // A singular system keeps the gains from the previous pass.
        if (! solve (normal, step, n))
            return;
        for (std::size_t j = 0; j < n; ++j)
            filters[j].gainDb = static_cast<float> (
                std::clamp (filters[j].gainDb + step[j], -static_cast<double> (kLargestSectionDb),
                            static_cast<double> (kLargestSectionDb)));
    }
}

} // namespace

const char* toneFilterShapeName (ToneFilterShape shape) noexcept
{
    switch (shape)
    {
    case ToneFilterShape::LowShelf: return "lowShelf";
    case ToneFilterShape::HighShelf: return "highShelf";
    // Peak, and any value outside the enum, falls through to the peak name.
    case ToneFilterShape::Peak: break;
    }
    return "peak";
}

bool operator== (const ToneFilter& a, const ToneFilter& b) noexcept
{
    // Exact float comparison; glide uses it to tell whether a slot changed at all.
    return a.shape == b.shape && a.frequencyHz == b.frequencyHz && a.gainDb == b.gainDb && a.q == b.q;
}

void designToneFilter (BiquadFilter& filter, const ToneFilter& section, double sampleRate) noexcept
{
    switch (section.shape)
    {
    case ToneFilterShape::LowShelf:
        filter.updateLowShelf (sampleRate, section.frequencyHz, section.gainDb, section.q);
        break;
    case ToneFilterShape::HighShelf:
        filter.updateHighShelf (sampleRate, section.frequencyHz, section.gainDb, section.q);
        break;
    case ToneFilterShape::Peak:
        filter.updatePeaking (sampleRate, section.frequencyHz, section.gainDb, section.q);
        break;
    }
}

double toneResponseDb (const ToneFilterSet& filters, double sampleRate, double frequencyHz) noexcept
{
    double db = 0.0;
    const auto point = pointAt (sampleRate, frequencyHz);
    // Magnitudes multiply in a cascade, so their dB values add; an empty set gives 0 dB.
    for (const auto& section : filters)
        db += responseDb (coefficientsOf (section, sampleRate), point);
    return db;
}

ToneFilterSet fitToneFilters (const ToneCurve& curve, double sampleRate, float stopDb) noexcept
{
    ToneFilterSet filters;
    // Writing `! (sampleRate > 0.0)` also rejects NaN.
    if (curve.usedCount == 0 || ! (sampleRate > 0.0))
        return filters;

    FitBands bands;
    int first = -1;
    int last = -1;
    for (int b = 0; b < kBands; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        const double hz = SpectralBands::centreHz (b);
        // The loop stops at the first band centre at or above 0.45 of the sample rate, so usable
        // counts only the bands before it.
        if (hz >= 0.45 * sampleRate)
            break;
        bands.point[i] = pointAt (sampleRate, hz);
        bands.usable = b + 1;
        // Unused bands ask for 0 dB at a tenth of the weight. first and last bound the used range
        // that the peak search and the half-width walks stay in.
        bands.weight[i] = curve.used[i] ? 1.0 : kIgnoredWeight;
        bands.want[i] = curve.used[i] ? curve.db[i] : 0.0;
        if (curve.used[i])
        {
            first = first < 0 ? b : first;
            last = b;
        }
    }
    if (first < 0)
        return filters;

    std::array<double, kBands> residual = bands.want;
    while (filters.size() < kMaxToneFilters)
    {
        // Finds the largest remaining error among used bands; below stopDb no further section is
        // added.
        int peak = first;
        for (int b = first; b <= last; ++b)
            if (curve.used[static_cast<std::size_t> (b)]
                && std::abs (residual[static_cast<std::size_t> (b)]) > std::abs (residual[static_cast<std::size_t> (peak)]))
                peak = b;
        const double g = residual[static_cast<std::size_t> (peak)];
        if (std::abs (g) < stopDb)
            break;

        // Where the residual falls to half the peak on each side, interpolated between bands.
        const double sign = g > 0.0 ? 1.0 : -1.0;
        const double half = 0.5 * std::abs (g);
        // value flips a cut to positive, so both walks look for the residual falling to half the
        // peak.
        const auto value = [&] (int b) { return sign * residual[static_cast<std::size_t> (b)]; };
        int lo = peak;
        while (lo > first && value (lo - 1) > half)
            --lo;
        int hi = peak;
        while (hi < last && value (hi + 1) > half)
            ++hi;
        // A side opens when its walk reached the end of the used range still above half. When a
        // side does not open, lo > first or hi < last, so lo − 1 or hi + 1 is in range.
        const bool opensLow = lo == first && value (first) > half;
        const bool opensHigh = hi == last && value (last) > half;
        // Linear interpolation between bands: with value(lo) 4, value(lo−1) 1 and half 2, the edge
        // sits 2/3 of a band below lo.
        const double left = opensLow ? first : lo - (value (lo) - half) / std::max (value (lo) - value (lo - 1), 1.0e-9);
        const double right =
            opensHigh ? last : hi + (value (hi) - half) / std::max (value (hi) - value (hi + 1), 1.0e-9);
        // Converts a fractional band index to Hz: 1000 Hz at kReferenceBand, and one octave per
        // kBandsPerOctave bands.
        const auto hzAt = [] (double band)
        { return static_cast<float> (1000.0 * std::exp2 ((band - SpectralBands::kReferenceBand) / SpectralBands::kBandsPerOctave)); };

        ToneFilter section;
        section.gainDb = static_cast<float> (g);
        if (opensLow && ! opensHigh)
        {
            section.shape = ToneFilterShape::LowShelf;
            section.frequencyHz = hzAt (right);
            section.q = kShelfQ;
        }
        else if (opensHigh && ! opensLow)
        {
            section.shape = ToneFilterShape::HighShelf;
            section.frequencyHz = hzAt (left);
            section.q = kShelfQ;
        }
        else
        {
            // Open on both sides or on neither: a peak centred between the edges, with its Q set
            // by their distance in octaves.
            section.frequencyHz = hzAt (0.5 * (left + right));
            section.q = qForOctaves ((right - left) / SpectralBands::kBandsPerOctave);
        }
        filters.push_back (section);
        // The gain starts at the residual peak; refitGains then adjusts all sections together.
        refitGains (filters, bands, sampleRate);

        // Recomputed over every usable band, ignored ones included, ready for the next section.
        residual = bands.want;
        for (const auto& fitted : filters)
        {
            const auto c = coefficientsOf (fitted, sampleRate);
            for (int b = 0; b < bands.usable; ++b)
                residual[static_cast<std::size_t> (b)] -= responseDb (c, bands.point[static_cast<std::size_t> (b)]);
        }
    }
    return filters;
}

} // namespace tessivo
