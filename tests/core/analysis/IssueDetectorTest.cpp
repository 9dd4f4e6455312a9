/*
 * Checks IssueDetector::detect against hand-worked feature records: which issues fire for each
 * TrackRole, in what order, and with what type, title, detail, frequency and severity. Builders
 * such as withLowMid, drums, master and everythingOver set only the fields a rule reads. Each
 * expected issue comes from a helper holding its fixed text and frequency, with the severity
 * supplied per case. Thresholds are tried at their exact values to show each is strict, and
 * default and all-NaN records must give nothing for every role.
 */
#include "core/analysis/IssueDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

struct ExpectedIssue
{
    IssueType type;
    const char* title;
    const char* detail;
    float frequencyHz;
    // Long double so hand-worked severities carry no float rounding of their own.
    long double severity;
};

ExpectedIssue lowMid (long double severity)
{
    return { IssueType::LowMidBuildup, "Low-mid buildup",
             "Vocal clarity is likely masked by energy around 180-300 Hz.", 230.0f, severity };
}

ExpectedIssue presence (long double severity)
{
    return { IssueType::PresenceHarshness, "Presence harshness",
             "The vocal presence range is sharp enough to become fatiguing.", 4200.0f, severity };
}

ExpectedIssue sibilance (long double severity)
{
    return { IssueType::Sibilance, "Sibilance", "S and T sounds need dedicated control instead of broad EQ.",
             7800.0f, severity };
}

ExpectedIssue lowEnd (long double severity)
{
    return { IssueType::LowEndBuildup, "Low-end buildup", "Sub and bass energy may crowd the mix headroom.",
             80.0f, severity };
}

// Both carry fixed severities, 0.75 and 0.9, with frequency 0, whatever the inputs.
const ExpectedIssue kSpiky { IssueType::SpikyTransients, "Spiky transients",
                             "Transient peaks are much louder than the body.", 0.0f, 0.75L };
const ExpectedIssue kHeadroom { IssueType::MasterHeadroom, "Master headroom",
                                "Master peak is too close to full scale for safe delivery.", 0.0f, 0.9L };

ExpectedIssue wide (long double severity)
{
    // The severity passed in is stereoWidth capped at 1, as the 0.9 and 3.0 cases show.
    return { IssueType::WideLowEnd, "Wide low-end risk",
             "Check mono compatibility and keep sub information centered.", 120.0f, severity };
}

/** Every issue threshold exceeded; severities are worked out by hand below. */
AudioFeatures everythingOver()
{
    AudioFeatures f;
    f.rmsDb = -14.0f;
    f.peakDb = -0.5f;
    f.crestFactorDb = 13.5f;
    f.lowEnergy = 0.5f;        // (0.5 - 0.28) * 3 = 0.66
    f.lowMidEnergy = 0.02f;    // (0.02 - 0.012) * 55 = 0.44
    f.presenceEnergy = 0.005f; // (0.005 - 0.0012) * 80 = 0.304
    f.sibilanceEnergy = 3e-6f; // (3e-6 - 1e-6) * 250000 = 0.5
    // Transient 0.1 and crest 13.5 both clear the drum limits; peak -0.5 dB and width 0.9 clear
    // the master ones.
    f.transientEnergy = 0.1f;
    f.stereoWidth = 0.9f;
    return f;
}

AudioFeatures withLowMid (float v)
{
    AudioFeatures f;
    f.lowMidEnergy = v;
    return f;
}

AudioFeatures drums (float transient, float crest)
{
    AudioFeatures f;
    f.transientEnergy = transient;
    f.crestFactorDb = crest;
    return f;
}

AudioFeatures master (float peakDb, float width)
{
    AudioFeatures f;
    f.peakDb = peakDb;
    f.stereoWidth = width;
    return f;
}

struct DetectCase
{
    std::string name;
    AudioFeatures features;
    TrackRole role;
    std::vector<ExpectedIssue> expected;
};

void PrintTo (const DetectCase& c, std::ostream* os)
{
    *os << c.name;
}

class Detect : public ::testing::TestWithParam<DetectCase>
{
};

TEST_P (Detect, IssuesInRuleOrder)
{
    const auto& c = GetParam();
    const auto got = IssueDetector().detect (c.features, c.role);
    ASSERT_EQ (got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].type, c.expected[i].type) << i;
        EXPECT_EQ (got[i].title, c.expected[i].title) << i;
        EXPECT_EQ (got[i].detail, c.expected[i].detail) << i;
        EXPECT_EQ (got[i].frequencyHz, c.expected[i].frequencyHz) << i;
        // Within 1e-6 because the detector reports severity as a float.
        EXPECT_LE (std::fabs (static_cast<long double> (got[i].severity) - c.expected[i].severity), 1e-6L)
            << i << ": severity " << got[i].severity;
    }
}

// Low-mid exactly 0.012 fires nothing, and 0.05 gives (0.05 - 0.012) * 55 = 2.09, capped at 1.
// Master peak -1 dB with width 0.85 fires nothing. Width 3.0 caps at 1 while peak -6 dB raises no
// headroom issue. Crest 12 or transient 0.08 exactly fires nothing.
INSTANTIATE_TEST_SUITE_P (
    IssueDetector, Detect,
    ::testing::Values (
        DetectCase { "LowMidAtThresholdFiresNothing", withLowMid (0.012f), TrackRole::Vocal, {} },
        DetectCase { "LowMidSeverity", withLowMid (0.02f), TrackRole::Vocal, { lowMid (0.44L) } },
        DetectCase { "LowMidSeveritySaturates", withLowMid (0.05f), TrackRole::Vocal, { lowMid (1.0L) } },
        DetectCase { "AutoGetsFiveInOrder",
                     everythingOver(),
                     TrackRole::Auto,
                     { lowMid (0.44L), presence (0.304L), sibilance (0.5L), lowEnd (0.66L), kSpiky } },
        DetectCase { "VocalGetsTheVocalRules",
                     everythingOver(),
                     TrackRole::Vocal,
                     { lowMid (0.44L), presence (0.304L), sibilance (0.5L) } },
        DetectCase { "AdLibsGetTheVocalRules",
                     everythingOver(),
                     TrackRole::AdLibs,
                     { lowMid (0.44L), presence (0.304L), sibilance (0.5L) } },
        DetectCase { "DrumsGetSpikyTransients", everythingOver(), TrackRole::Drums, { kSpiky } },
        DetectCase { "BassGetsLowEnd", everythingOver(), TrackRole::Bass, { lowEnd (0.66L) } },
        DetectCase { "Bass808GetsLowEnd", everythingOver(), TrackRole::Bass808, { lowEnd (0.66L) } },
        DetectCase {
            "MasterGetsOnlyTheMasterPair", everythingOver(), TrackRole::Master, { kHeadroom, wide (0.9L) } },
        DetectCase { "MasterPair", master (-0.5f, 0.9f), TrackRole::Master, { kHeadroom, wide (0.9L) } },
        DetectCase { "MasterThresholdsAreStrict", master (-1.0f, 0.85f), TrackRole::Master, {} },
        DetectCase {
            "HandMadeWidthKeepsSeverityInRange", master (-6.0f, 3.0f), TrackRole::Master, { wide (1.0L) } },
        DetectCase { "DrumCrestAtTwelveFiresNothing", drums (0.1f, 12.0f), TrackRole::Drums, {} },
        DetectCase { "DrumTransientAtThresholdFiresNothing", drums (0.08f, 20.0f), TrackRole::Drums, {} },
        DetectCase { "GuitarGetsNothing", everythingOver(), TrackRole::Guitar, {} },
        DetectCase { "KeysGetNothing", everythingOver(), TrackRole::Keys, {} },
        DetectCase { "SynthGetsNothing", everythingOver(), TrackRole::Synth, {} },
        DetectCase { "FXGetsNothing", everythingOver(), TrackRole::FX, {} }),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (IssueDetector, DefaultFeaturesGiveNoIssuesForAnyRole)
{
    for (int role = 0; role <= 10; ++role)
        EXPECT_TRUE (IssueDetector().detect (AudioFeatures {}, static_cast<TrackRole> (role)).empty())
            << role;
}

TEST (IssueDetector, NaNFeaturesFireNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Aggregate initialization fills all ten fields in declaration order, so every feature is NaN,
    // and no role may report an issue.
    const AudioFeatures f { nan, nan, nan, nan, nan, nan, nan, nan, nan, nan };
    for (int role = 0; role <= 10; ++role)
        EXPECT_TRUE (IssueDetector().detect (f, static_cast<TrackRole> (role)).empty()) << role;
}

} // namespace
} // namespace tessivo
