/*
 * Checks detectSpectralProblems and scoreSpectralKind against a norm fitted on noise whose colour
 * drifts. A clean take must raise nothing, and a peaking boost must be found near its frequency
 * with an excess close to its gain. Broad lifts peaking outside a kind's range, an intermittent
 * tone and a two-second track must not be flagged. wanderingNoise makes the material and peak adds
 * a boost to it. statisticsOf runs the analyzer at 48 kHz in 512-sample blocks, and noiseNorm
 * fits, once, a per-band mean and spread from six other seeds.
 */
#include "core/spectral/SpectralDetector.h"
#include "core/spectral/SpectralAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

/** Noise whose colour wanders from frame to frame (a tilt that drifts, as played material does), eight
    seconds of it. */
std::vector<float> wanderingNoise (unsigned seed)
{
    // Seeded, so the same seed always yields the same samples and the tests repeat exactly.
    std::mt19937 random (seed);
    std::normal_distribution<double> white (0.0, 0.1);
    std::uniform_real_distribution<double> pole (0.2, 0.9);
    // 8 * 48000 = 384000 samples.
    std::vector<float> out (static_cast<std::size_t> (8 * kRate));
    double low = 0.0;
    double a = pole (random);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // A new pole every 6000 samples (125 ms) makes the tilt drift from frame to frame.
        if (i % 6000 == 0)
            a = pole (random);
        // This is a one-pole lowpass of white noise, darker as the pole nears 0.9. Fresh white
        // noise at 0.3 is then added on top for a broadband floor.
        low = a * low + (1.0 - a) * white (random);
        out[i] = static_cast<float> (low + 0.3 * white (random));
    }
    return out;
}

/** The same peaking boost the benchmark injects (RBJ's cookbook). */
void peak (std::vector<float>& samples, double hz, double q, double gainDb)
{
    // A = 10^(gain/40); a 9 dB boost gives A ≈ 1.679.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * kPi * hz / kRate;
    const double alpha = std::sin (w) / (2.0 * q);
    // Every coefficient is divided by a0, so the recursion below runs with a leading coefficient
    // of 1.
    const double a0 = 1.0 + alpha / A;
    const double b0 = (1.0 + alpha * A) / a0, b1 = -2.0 * std::cos (w) / a0, b2 = (1.0 - alpha * A) / a0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha / A) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& s : samples)
    {
        // Direct Form I, filtering in place with all four history values starting at zero.
        const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = static_cast<float> (y);
    }
}

SpectralStatistics statisticsOf (const std::vector<float>& samples)
{
    auto analyzer = std::make_unique<SpectralAnalyzer>();
    analyzer->prepare (kRate, 1);
    for (std::size_t start = 0; start < samples.size(); start += 512)
    {
        const float* channel = samples.data() + start;
        analyzer->process (&channel, 1,
                           static_cast<int> (std::min<std::size_t> (512, samples.size() - start)));
    }
    return analyzer->longTerm().statistics();
}

/** A norm fitted on other takes of the same noise, as the tool fits one on a role's recordings. */
const RoleNorm& noiseNorm()
{
    // A function-local static: it is fitted on the first call and shared by every test after that,
    // and C++ makes its initialisation thread-safe.
    static const RoleNorm norm = []
    {
        RoleNorm n;
        std::vector<SpectralFeatures> takes;
        // Seeds 100 to 105 give six takes, none of which is seed 7, the take every test below
        // judges.
        for (unsigned seed = 100; seed < 106; ++seed)
            takes.push_back (spectralFeatures (statisticsOf (wanderingNoise (seed))));
        // A pointer to member lets the same loop fit level, floor and sibilantLevel.
        const auto fit = [&] (BandNorm& out, BandLevels SpectralFeatures::*feature)
        {
            for (int b = 0; b < SpectralBands::kCount; ++b)
            {
                double sum = 0.0, squares = 0.0;
                for (const auto& t : takes)
                {
                    sum += (t.*feature)[b];
                    squares += (t.*feature)[b] * (t.*feature)[b];
                }
                const double mean = sum / takes.size();
                out.mean[b] = static_cast<float> (mean);
                // Population standard deviation, sqrt(E[x²] − mean²). The max with 0 keeps
                // rounding from producing a negative value under the root.
                out.spread[b] =
                    static_cast<float> (std::sqrt (std::max (0.0, squares / takes.size() - mean * mean)));
            }
        };
        fit (n.level, &SpectralFeatures::level);
        fit (n.floor, &SpectralFeatures::floor);
        fit (n.sibilant, &SpectralFeatures::sibilantLevel);
        return n;
    }();
    return norm;
}

// Returns the first detection of that kind, or nullptr if there is none.
const SpectralDetection* findKind (const SpectralDetections& found, SpectralKind kind)
{
    for (const auto& d : found)
        if (d.kind == kind)
            return &d;
    return nullptr;
}

TEST (SpectralDetector, CleanTakeRaisesNothing)
{
    // Any detection at all on the unboosted take is a failure, and each one is reported.
    const auto found = detectSpectralProblems (statisticsOf (wanderingNoise (7)), noiseNorm(), true);
    for (const auto& d : found)
        ADD_FAILURE() << spectralKindName (d.kind) << " at " << d.frequencyHz << " Hz, " << d.excessDb
                      << " dB";
}

struct BoostCase
{
    SpectralKind kind;
    double hz;
    double q;
    double gainDb;
};

class SpectralDetectorBoost : public ::testing::TestWithParam<BoostCase>
{
};

TEST_P (SpectralDetectorBoost, FindsTheBoostAtItsFrequencyWithItsExcess)
{
    const auto [kind, hz, q, gainDb] = GetParam();
    auto samples = wanderingNoise (7);
    // The boost goes onto the same seed-7 take that CleanTakeRaisesNothing judges clean.
    peak (samples, hz, q, gainDb);
    const auto found = detectSpectralProblems (statisticsOf (samples), noiseNorm(), true);

    const auto* d = findKind (found, kind);
    ASSERT_NE (d, nullptr) << spectralKindName (kind);
    // The detected frequency must be within a third of an octave; for 280 Hz that means between
    // about 222 and 353 Hz.
    EXPECT_LT (std::abs (std::log2 (d->frequencyHz / hz)), 1.0 / 3.0) << d->frequencyHz;
    // For a 10 dB boost, the excess must lie between 4 and 12 dB.
    EXPECT_GT (d->excessDb, 0.4 * gainDb);
    EXPECT_LT (d->excessDb, 1.2 * gainDb);
    EXPECT_GT (d->widthOctaves, 0.2f);
    EXPECT_STREQ (spectralKindTitle (kind), spectralKindTitle (d->kind));
}

INSTANTIATE_TEST_SUITE_P (Kinds, SpectralDetectorBoost,
                          ::testing::Values (BoostCase { SpectralKind::Boom, 90.0, 2.0, 10.0 },
                                             BoostCase { SpectralKind::Mud, 280.0, 1.5, 9.0 },
                                             BoostCase { SpectralKind::Harshness, 3500.0, 1.4, 5.0 },
                                             // centred on the edge of the range, it still peaks in it
                                             BoostCase { SpectralKind::Harshness, 2000.0, 1.4, 8.0 },
                                             BoostCase { SpectralKind::Mud, 500.0, 2.0, 8.0 },
                                             BoostCase { SpectralKind::Sibilance, 7000.0, 2.0, 6.0 }));

class SpectralDetectorBandExcess : public ::testing::TestWithParam<BoostCase>
{
};

TEST_P (SpectralDetectorBandExcess, IsTheRiseTheBandLevelsShowWhereTheBellGainMayReadMore)
{
    const auto [kind, hz, q, gainDb] = GetParam();
    // Clean and boosted features come from the same take, so their difference in each band is the
    // boost alone.
    const auto clean = spectralFeatures (statisticsOf (wanderingNoise (7)));
    auto samples = wanderingNoise (7);
    peak (samples, hz, q, gainDb);
    const auto boosted = spectralFeatures (statisticsOf (samples));
    const auto d = scoreSpectralKind (boosted, noiseNorm(), kind);

    // This finds the band whose centre is nearest the detected frequency in octaves; a tie keeps
    // the lower band.
    int band = 0;
    for (int b = 1; b < SpectralBands::kCount; ++b)
        if (std::abs (std::log2 (SpectralBands::centreHz (b) / d.frequencyHz))
            < std::abs (std::log2 (SpectralBands::centreHz (band) / d.frequencyHz)))
            band = b;
    const double rise = boosted.level[band] - clean.level[band];
    EXPECT_NEAR (d.bandExcessDb, rise, 2.0) << "band at " << SpectralBands::centreHz (band) << " Hz";
    // The band excess may read less than the bell's excess but must not exceed it beyond a
    // rounding margin.
    EXPECT_LE (d.bandExcessDb, d.excessDb + 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Widths, SpectralDetectorBandExcess,
                          ::testing::Values (BoostCase { SpectralKind::Mud, 280.0, 1.5, 9.0 },
                                             BoostCase { SpectralKind::Resonance, 1500.0, 10.0, 15.0 }));

struct OutsideCase
{
    const char* name;
    SpectralKind kind;
    double hz;
    double gainDb;
};

// gtest prints the case by its name rather than its raw bytes.
void PrintTo (const OutsideCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpectralDetectorOutside : public ::testing::TestWithParam<OutsideCase>
{
};

// A broad lift that peaks outside a kind's range still spills into it, more and more towards the edge:
// an excess there is a slope, with no peak inside the range, and no problem of that kind.
TEST_P (SpectralDetectorOutside, ABroadLiftPeakingOutsideTheRangeIsNoBumpInIt)
{
    const auto& c = GetParam();
    auto samples = wanderingNoise (7);
    // Q 0.5 makes the lift span several octaves, so it reaches into the neighbouring range.
    peak (samples, c.hz, 0.5, c.gainDb);
    const auto found = detectSpectralProblems (statisticsOf (samples), noiseNorm(), true);
    if (const auto* d = findKind (found, c.kind))
        ADD_FAILURE() << spectralKindName (c.kind) << " at " << d->frequencyHz << " Hz, " << d->excessDb
                      << " dB";
}

INSTANTIATE_TEST_SUITE_P (
    Lifts, SpectralDetectorOutside,
    ::testing::Values (OutsideCase { "MidsAboveMud", SpectralKind::Mud, 700.0, 12.0 },
                       OutsideCase { "MidsBelowPresence", SpectralKind::Harshness, 1400.0, 12.0 },
                       OutsideCase { "AirAbovePresence", SpectralKind::Harshness, 7000.0, 12.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SpectralDetector, AnOftenPlayedNoteIsColourNotAProblem)
{
    // A 300 Hz tone in a third of the frames lifts the long-term level there as much as a boost would,
    // but the frames without it stay as they were: no fixed filter, no mud.
    auto samples = wanderingNoise (7);
    // The take splits into 16 half-second segments, and the tone plays in segments 0, 3, 6, 9, 12
    // and 15: three of the eight seconds.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if ((i / 24000) % 3 == 0)
            samples[i] += static_cast<float> (0.25 * std::sin (2.0 * kPi * 300.0 * i / kRate));
    const auto stats = statisticsOf (samples);
    const auto found = detectSpectralProblems (stats, noiseNorm(), true);
    EXPECT_EQ (findKind (found, SpectralKind::Mud), nullptr);

    // The nearest band to 300 Hz must sit more than 3 dB above the norm's mean, so the absence of
    // mud is not simply a missed tone.
    const auto level = spectralFeatures (stats).level[SpectralBands::nearestBand (300.0)] -
                       noiseNorm().level.mean[SpectralBands::nearestBand (300.0)];
    EXPECT_GT (level, 3.0f) << "the tone should lift the long-term level";
}

TEST (SpectralDetector, TooShortATrackRaisesNothing)
{
    auto samples = wanderingNoise (7);
    // Cut to 96000 samples, two seconds; even an 8 dB boost must then raise nothing.
    samples.resize (static_cast<std::size_t> (kRate * 2));
    peak (samples, 300.0, 1.0, 8.0);
    EXPECT_TRUE (detectSpectralProblems (statisticsOf (samples), noiseNorm(), true).empty());
}

} // namespace
} // namespace tessivo
