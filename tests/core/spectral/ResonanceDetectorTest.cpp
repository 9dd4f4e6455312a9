#include "core/spectral/ResonanceDetector.h"
#include "core/spectral/SpectralAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

/** Twelve seconds of notes with eight harmonics each over a little noise: a new note from two octaves of a
    scale every 0.3 s, or the same note throughout when held. */
std::vector<float> notes (unsigned seed, bool held)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> step (0, 14);
    std::normal_distribution<double> noise (0.0, 0.003);
    constexpr int kScale[] = { 0, 2, 4, 5, 7, 9, 11 };
    std::vector<float> out (static_cast<std::size_t> (12 * kRate));
    const auto noteLength = static_cast<std::size_t> (0.3 * kRate);
    double f0 = 220.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        if (i % noteLength == 0 && (! held || i == 0))
        {
            const int s = step (random);
            f0 = 196.0 * std::exp2 ((12 * (s / 7) + kScale[s % 7]) / 12.0);
        }
        const double t = static_cast<double> (i % noteLength) / kRate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin (2.0 * kPi * f0 * h * static_cast<double> (i) / kRate) / h;
        out[i] = static_cast<float> (0.1 * x * std::exp (-2.0 * t) + noise (random));
    }
    return out;
}

/** A fixed filter: the cookbook's peaking bell. */
void ring (std::vector<float>& samples, double hz, double q, double gainDb)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * kPi * hz / kRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    const double b0 = (1.0 + alpha * a) / a0, b1 = -2.0 * std::cos (w) / a0, b2 = (1.0 - alpha * a) / a0;
    const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha / a) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& s : samples)
    {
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
        analyzer->process (&channel, 1, static_cast<int> (std::min<std::size_t> (512, samples.size() - start)));
    }
    return analyzer->longTerm().statistics();
}

struct RingCase
{
    double hz;
    double q;
    double gainDb;
};

class ResonanceUnderNotes : public ::testing::TestWithParam<RingCase>
{
};

// Whatever note plays, the fixed filter lifts its band: it is heard at its centre with about its Q.
TEST_P (ResonanceUnderNotes, IsFoundAtItsCentreWithItsQ)
{
    const auto [hz, q, gainDb] = GetParam();
    auto samples = notes (3, false);
    ring (samples, hz, q, gainDb);
    SpectralDetection d;
    ASSERT_TRUE (findResonance (statisticsOf (samples), d));
    EXPECT_EQ (d.kind, SpectralKind::Resonance);
    EXPECT_LE (std::abs (std::log2 (d.frequencyHz / hz)), 1.0 / 24.0) << d.frequencyHz << " Hz";
    // The width is read off a mean level the notes' partials still ripple: Q within a factor of two.
    EXPECT_NEAR (std::log2 (d.q / q), 0.0, 1.05) << "Q " << d.q;
    EXPECT_GT (d.excessDb, 0.5 * gainDb);
    EXPECT_LE (d.excessDb, 24.0f);
    EXPECT_EQ (findResonance (statisticsOf (notes (3, false)), d), false);
}

INSTANTIATE_TEST_SUITE_P (Rings, ResonanceUnderNotes,
                          ::testing::Values (RingCase { 2400.0, 8.0, 20.0 }, RingCase { 4000.0, 8.0, 20.0 }));

class NoResonance : public ::testing::TestWithParam<bool>
{
};

// Harmonics that move with the notes, or a held note's steady partials, are no fixed filter.
TEST_P (NoResonance, InNotesOrAHeldNote)
{
    SpectralDetection d;
    EXPECT_FALSE (findResonance (statisticsOf (notes (5, GetParam())), d))
        << d.frequencyHz << " Hz, Q " << d.q << ", +" << d.excessDb << " dB";
}

INSTANTIATE_TEST_SUITE_P (Takes, NoResonance, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "Held" : "Changing"); });

} // namespace
} // namespace tessivo
