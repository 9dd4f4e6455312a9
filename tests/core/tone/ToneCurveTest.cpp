/*
 * Checks computeToneCurve and fitToneFilters. The bump tests add a Gaussian bump, a level offset
 * and a tilt to a sloped target spectrum. They expect the curve to undo the bump alone, within −6
 * and +3 dB, and to leave the level and tilt uncorrected. Other tests check that bands the
 * reference barely fills are unused and that an empty spectrum on either side uses no band. The
 * fit tests build a curve from the response of a known filter set and expect at most
 * kMaxToneFilters sections that follow it within 1 dB.
 */
#include "core/tone/ToneCurve.h"
#include "core/tone/ToneFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace tessivo
{
namespace
{

constexpr int kBands = SpectralBands::kCount;

double octavesFrom1k (int band)
{
    // Negative below the reference band; a distance of kBandsPerOctave bands is one octave.
    return static_cast<double> (band - SpectralBands::kReferenceBand) / SpectralBands::kBandsPerOctave;
}

/** A spectrum with a slope of its own, as real material has (about -4 dB an octave above 200 Hz). */
ToneSpectrum baseSpectrum()
{
    ToneSpectrum s;
    s.usableBands = kBands;
    s.frames = 500;
    for (int b = 0; b < kBands; ++b)
    {
        const double octave = octavesFrom1k (b);
        // −12 dB at the reference band, falling 4 dB an octave, and flat more than 2.3 octaves
        // below it (about 200 Hz). Two octaves up gives −20 dB.
        s.levelDb[static_cast<std::size_t> (b)] = static_cast<float> (-12.0 - 4.0 * std::max (octave, -2.3));
    }
    return s;
}

/** A bump of gainDb at centreHz that falls off as a Gaussian over widthOctaves (at half its height). */
double bumpDb (int band, double centreHz, double gainDb, double widthOctaves)
{
    // d is the distance in octaves divided by half the width. At d = 1 the gain is multiplied by
    // exp(−ln 2), which halves it, so the bump is at half height width/2 octaves either side.
    const double d = std::log2 (SpectralBands::centreHz (band) / centreHz) / (0.5 * widthOctaves);
    return gainDb * std::exp (-std::log (2.0) * d * d);
}

struct BumpCase
{
    const char* name;
    double centreHz;
    double gainDb;
    double widthOctaves;
    /** Level and tilt laid on the track besides the bump: the curve must leave them alone. */
    double levelDb;
    double tiltDbPerOctave;
    /** The curve expected at the centre, after smoothing and the clamps. */
    double expectedCentreDb;
};

std::ostream& operator<< (std::ostream& os, const BumpCase& c) { return os << c.name; }

class ToneCurveBump : public testing::TestWithParam<BumpCase>
{
};

TEST_P (ToneCurveBump, TheTargetMinusTheTrackIsRecoveredWithoutLevelOrTilt)
{
    const auto& c = GetParam();
    const auto target = baseSpectrum();
    auto track = target;
    for (int b = 0; b < kBands; ++b)
        track.levelDb[static_cast<std::size_t> (b)] += static_cast<float> (
            bumpDb (b, c.centreHz, c.gainDb, c.widthOctaves) + c.levelDb + c.tiltDbPerOctave * octavesFrom1k (b));

    const auto curve = computeToneCurve (track, target);
    const int centre = SpectralBands::nearestBand (c.centreHz);
    EXPECT_NEAR (curve.db[static_cast<std::size_t> (centre)], c.expectedCentreDb, 1.0);
    for (int b = 0; b < kBands; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        // The curve must stay within −6 and +3 dB in every band.
        EXPECT_GE (curve.db[i], -6.0f);
        EXPECT_LE (curve.db[i], 3.0f);
        // Two widths away the bump is gone: what is left would be level or tilt the curve must not carry.
        if (curve.used[i] && std::abs (std::log2 (SpectralBands::centreHz (b) / c.centreHz)) > 2.0 * c.widthOctaves)
            EXPECT_NEAR (curve.db[i], 0.0, 0.75) << "band " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Bumps, ToneCurveBump,
    testing::Values (BumpCase { "mud", 300.0, 5.0, 1.2, 0.0, 0.0, -4.6 },
                     BumpCase { "harshClampedToSixDb", 3000.0, 9.0, 1.5, 0.0, 0.0, -6.0 },
                     BumpCase { "boomUnderLevelAndTilt", 90.0, 5.0, 1.5, 7.0, 2.0, -4.6 },
                     BumpCase { "dipBoostClampedToThreeDb", 1000.0, -6.0, 1.5, -3.0, -1.5, 3.0 },
                     BumpCase { "tiltAlone", 1000.0, 0.0, 1.0, 4.0, -3.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ToneCurve, BandsTheReferenceBarelyFillsAreIgnored)
{
    auto target = baseSpectrum();
    auto track = target;
    // A reference cut off above 11 kHz (a lossy file) and a track with its air in place: no boost up there.
    const int cliff = SpectralBands::nearestBand (11000.0);
    for (int b = cliff; b < kBands; ++b)
        target.levelDb[static_cast<std::size_t> (b)] = -95.0f;
    const auto curve = computeToneCurve (track, target);
    for (int b = 0; b < kBands; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        // Exactly the bands below the cliff are used, and the rest stay near 0 dB.
        EXPECT_EQ (curve.used[i], b < cliff) << "band " << b;
        EXPECT_NEAR (curve.db[i], 0.0, 0.3) << "band " << b;
    }
}

TEST (ToneCurve, NothingToMatchWithoutBothSpectra)
{
    const auto s = baseSpectrum();
    // A default ToneSpectrum on either side leaves no band used.
    EXPECT_EQ (computeToneCurve (s, ToneSpectrum {}).usedCount, 0);
    EXPECT_EQ (computeToneCurve (ToneSpectrum {}, s).usedCount, 0);
}

struct FitCase
{
    const char* name;
    ToneFilterSet made;
};

std::ostream& operator<< (std::ostream& os, const FitCase& c) { return os << c.name; }

class ToneFit : public testing::TestWithParam<FitCase>
{
};

TEST_P (ToneFit, AShortCascadeFollowsTheCurve)
{
    constexpr double rate = 48000.0;
    ToneCurve curve;
    for (int b = 0; b < kBands; ++b)
    {
        const auto i = static_cast<std::size_t> (b);
        // Only bands strictly between 30 Hz and 18 kHz count as used.
        curve.used[i] = SpectralBands::centreHz (b) > 30.0 && SpectralBands::centreHz (b) < 18000.0;
        curve.usedCount += curve.used[i] ? 1 : 0;
        if (curve.used[i])
            curve.db[i] = static_cast<float> (toneResponseDb (GetParam().made, rate, SpectralBands::centreHz (b)));
    }
    const auto fit = fitToneFilters (curve, rate);
    ASSERT_LE (fit.size(), kMaxToneFilters);
    double worst = 0.0;
    for (int b = 0; b < kBands; ++b)
        if (curve.used[static_cast<std::size_t> (b)])
            worst = std::max (worst, std::abs (toneResponseDb (fit, rate, SpectralBands::centreHz (b))
                                               - curve.db[static_cast<std::size_t> (b)]));
    EXPECT_LT (worst, 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Curves, ToneFit,
    testing::Values (
        FitCase { "oneCut", { { ToneFilterShape::Peak, 320.0f, -5.0f, 1.2f } } },
        FitCase { "cutAndBoost",
                  { { ToneFilterShape::Peak, 250.0f, -4.0f, 1.0f }, { ToneFilterShape::Peak, 4000.0f, 3.0f, 0.8f } } },
        FitCase { "shelvesAndABell",
                  { { ToneFilterShape::LowShelf, 120.0f, 3.0f, 0.707f },
                    { ToneFilterShape::Peak, 1500.0f, -3.0f, 1.4f },
                    { ToneFilterShape::HighShelf, 7000.0f, -4.0f, 0.707f } } },
        FitCase { "flat", {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ToneFit, AFlatCurveNeedsNoSection)
{
    ToneCurve curve;
    curve.used.fill (true);
    curve.usedCount = kBands;
    EXPECT_EQ (fitToneFilters (curve, 44100.0).size(), 0u);
}

} // namespace
} // namespace tessivo
