#include "HeardSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::function<double (double)>;

/** Partials at the given multiples of a fundamental, falling 6 dB an octave. */
double partials (double hz, std::initializer_list<double> ratios, double t)
{
    double sum = 0.0;
    for (double r : ratios)
        sum += std::sin (2.0 * kPi * hz * r * t) / r;
    return sum;
}

double harmonics (double hz, double t)
{
    return partials (hz, { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 }, t);
}

/** A note every second that holds (organ) or dies away at 30 dB a second (plucked). */
double notes (double t, double decayDbPerSecond)
{
    const double hz[] = { 220.0, 246.94, 261.63, 196.0 };
    const double since = std::fmod (t, 1.0);
    return 0.1 * std::pow (10.0, -decayDbPerSecond * since / 20.0) *
           harmonics (hz[static_cast<int> (t) % 4], t);
}

const Signal organ = [] (double t) { return notes (t, 0.0); };
const Signal plucked = [] (double t) { return notes (t, 30.0); };
const Signal triads = [] (double t)
{
    const double roots[] = { 261.63, 220.0, 174.61, 196.0 };
    const double root = roots[static_cast<int> (t / 2.0) % 4];
    return 0.05 * (harmonics (root, t) + harmonics (root * 1.2599, t) + harmonics (root * 1.4983, t));
};
const Signal highTone = [] (double t) { return 0.1 * harmonics (880.0, t); };
const Signal bell = [] (double t) { return 0.1 * partials (300.0, { 1.0, 2.45, 4.6, 6.3 }, t); };

std::array<float, RoleEvidence::kFeatureCount> featuresOf (const Signal& signal)
{
    RoleEvidence evidence;
    hear (evidence, signal, 8.0, kRate);
    return evidence.features();
}

int feature (const std::string& name)
{
    for (int f = 0; f < RoleEvidence::kFeatureCount; ++f)
        if (name == RoleEvidence::featureName (f))
            return f;
    ADD_FAILURE() << "no feature " << name;
    return 0;
}

struct Contrast
{
    const char* feature;
    const char* higherName;
    const Signal* higher;
    const char* lowerName;
    const Signal* lower;
    /** How far the first signal's value must lie above the second's. */
    double margin;
};

std::ostream& operator<< (std::ostream& out, const Contrast& c)
{
    return out << c.feature << ": " << c.higherName << " above " << c.lowerName;
}

class RoleEvidenceContrast : public testing::TestWithParam<Contrast>
{
};

TEST_P (RoleEvidenceContrast, TellsTheSignalsApart)
{
    const auto& c = GetParam();
    const int f = feature (c.feature);
    const double higher = featuresOf (*c.higher)[static_cast<size_t> (f)];
    const double lower = featuresOf (*c.lower)[static_cast<size_t> (f)];
    EXPECT_GT (higher, lower + c.margin) << c;
}

// Held notes keep their level where plucked ones fall; notes carry their partials on from frame to frame;
// a chord spreads over more pitch classes and fewer of its partials are multiples of its root than one
// note's; a bell's partials are not multiples of its lowest; a tone two octaves up sits two octaves up.
INSTANTIATE_TEST_SUITE_P (
    Features, RoleEvidenceContrast,
    testing::Values (Contrast { "decay", "organ", &organ, "plucked", &plucked, 15.0 },
                     Contrast { "chromaSpread", "triads", &triads, "organ", &organ, 0.15 },
                     Contrast { "harmonicity", "organ", &organ, "triads", &triads, 0.2 },
                     Contrast { "harmonicity", "organ", &organ, "bell", &bell, 0.3 },
                     Contrast { "register", "highTone", &highTone, "organ", &organ, 1.5 },
                     Contrast { "pitch", "highTone", &highTone, "organ", &organ, 1.5 },
                     Contrast { "bottom", "highTone", &highTone, "organ", &organ, 1.5 }));

TEST (RoleEvidence, HeldNotesCarryTheirPartialsOnAndHoldTheirLevel)
{
    const auto held = featuresOf (organ);
    EXPECT_GT (held[static_cast<size_t> (feature ("persistence"))], 0.8);
    EXPECT_NEAR (held[static_cast<size_t> (feature ("decay"))], 0.0, 3.0);
    EXPECT_GT (held[static_cast<size_t> (feature ("tonalFrames"))], 0.95);
    EXPECT_NEAR (held[static_cast<size_t> (feature ("register"))], std::log2 (220.0 / 1000.0), 0.3);
}

} // namespace
} // namespace tessivo
