/*
 * Checks AnalysisEngine's block analysis, dB conversion, suggestions and fused measurement against
 * generated signals and an independent long-double reference. Deterministic generators (constant,
 * sine, seeded noise, clicks) fill buffers. pointersTo turns them into the channel-pointer array
 * the engine reads, and analyze runs a fresh engine on it. reference recomputes every field from
 * its definition, so MatchesReference can compare field by field within tolerances. Fixed-value
 * tests pin edge cases: unusable arguments, silence, antiphase, clamping, the quiet threshold, and
 * non-finite and overflowing samples. Suggestion tests check title, detail, score and rule order
 * per TrackRole, and MeasureBlock checks measureBlock against analyzeBlock and
 * estimateZeroCrossingFrequency.
 */
#include "core/analysis/AnalysisEngine.h"
#include "core/analysis/PitchMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

using Channels = std::vector<std::vector<float>>;

// Sample rate used by every generator and by both analyze helpers, so sine frequencies are in
// hertz at 48 kHz.
constexpr double kRate = 48000.0;
constexpr long double kPi = 3.141592653589793238462643383279502884L;

std::vector<float> constant (int numSamples, float value)
{
    return std::vector<float> (static_cast<size_t> (numSamples), value);
}

// Computes each sample in long double and rounds once to float; phase is in radians and sample i
// sits at time i / kRate, so 220 Hz gives about 218 samples per cycle.
std::vector<float> sine (int numSamples, long double amplitude, long double hz, long double phase = 0.0L)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (
            amplitude * std::sin (2.0L * kPi * hz * static_cast<long double> (i) / kRate + phase));
    return out;
}

// The same seed always yields the same buffer, so a failing case reproduces exactly.
std::vector<float> noise (int numSamples, float amplitude, std::uint32_t seed)
{
    std::vector<float> out (static_cast<size_t> (numSamples));
    for (auto& v : out)
    {
        // Unsigned wrap-around is well defined, so this step runs modulo 2^32 with no overflow
        // hazard.
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 keeps the top 24 bits (0 to 16777215); dividing by 8388608 maps that to [0, 2)
        // and subtracting 1 to [-1, 1), so samples stay within plus or minus amplitude.
        v = amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

/** Clicks every 50 samples over digital silence. */
std::vector<float> clicks (int numSamples)
{
    // Index 0 gets 0.9, index 50 gets -0.6, index 100 gets 0.9 again; every other sample is
    // exactly 0, so most of the block is quiet and each click is a sharp jump.
    std::vector<float> out (static_cast<size_t> (numSamples), 0.0f);
    for (size_t i = 0; i < out.size(); i += 50)
        out[i] = (i / 50) % 2 == 0 ? 0.9f : -0.6f;
    return out;
}

// The pointers alias each vector's storage, so the Channels must outlive the returned array and
// must not be resized while it is used.
std::vector<const float*> pointersTo (const Channels& channels)
{
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return pointers;
}

// A new engine per call means no state carries between analyses, so two calls on the same audio
// can be compared with EXPECT_EQ.
AudioFeatures analyze (const std::vector<const float*>& pointers, int numSamples)
{
    return AnalysisEngine().analyzeBlock (pointers.data(), static_cast<int> (pointers.size()), numSamples,
                                          kRate);
}

// Takes the sample count from the first channel, so channels must be non-empty and all of the same
// length.
AudioFeatures analyze (const Channels& channels)
{
    return analyze (pointersTo (channels), static_cast<int> (channels.front().size()));
}

/** The block measures written out from their definitions in long double, as an independent reference. */
struct Reference
{
    // One field per AudioFeatures measure with matching names, so expectMatchesReference can pair
    // them.
    long double rmsDb, peakDb, crestFactorDb, lowEnergy, lowMidEnergy, presenceEnergy, sibilanceEnergy,
        transientEnergy, silenceRatio, stereoWidth;
};

// Clamps to [0, 1], the range used for the energy, silence and width fields.
long double clampUnit (long double x)
{
    return std::fmin (1.0L, std::fmax (0.0L, x));
}

// Floors the linear value at 1e-9, so zero, negative and tiny inputs all read as 20 * log10(1e-9)
// = -180 dB.
long double decibels (long double linear)
{
    return 20.0L * std::log10 (std::fmax (linear, 1.0e-9L));
}

Reference reference (const std::vector<const float*>& pointers, int numSamples)
{
    // Only the first two pointers are read; any further channel is ignored, which
    // ThirdChannelNeverRead checks with a constant 50.
    const float* l = pointers[0];
    const float* r = pointers.size() > 1 ? pointers[1] : nullptr;
    long double squares = 0, absolute = 0, body = 0, change = 0, changeSquares = 0, attack = 0, sides = 0,
                peak = 0, quiet = 0, previousLeft = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        // A null left channel reads as silence.
        const long double left = l != nullptr ? l[i] : 0.0L;
        // A missing or null right channel copies the left, so mono equals left and the side signal
        // is zero.
        const long double right = r != nullptr ? r[i] : left;
        const long double mono = (left + right) / 2.0L;
        // The change is taken against the previous left sample, not the previous mono value, so
        // stereo content leaks into the change-based fields; the first sample has no predecessor
        // and adds zero.
        const long double diff = i == 0 ? 0.0L : mono - previousLeft;
        previousLeft = left;
        const long double a = std::fabs (mono);
        const long double b = std::fabs (diff);
        squares += mono * mono;
        peak = std::fmax (peak, a);
        absolute += a;
        // Body is a sample's level minus a quarter of its change: a steady 0.5 adds 0.5, while a
        // 0.5 sample that jumped by 2 adds nothing.
        body += std::fmax (0.0L, a - b / 4.0L);
        change += b;
        changeSquares += b * b;
        // Attack counts change above 35% of the level: a jump of 1 onto a 0.5 sample adds 1 -
        // 0.175 = 0.825.
        attack += std::fmax (0.0L, b - 0.35L * a);
        // The plug-in holds audio as floats, so the quiet test sees the mono value at float precision.
        if (std::fabs (static_cast<float> (mono)) < 0.001f)
            quiet += 1;
        // Side is half the left/right difference; its squared sum feeds the width ratio.
        const long double side = (left - right) / 2.0L;
        sides += side * side;
    }

    // numSamples must be positive, since every average divides by it.
    const long double n = numSamples;
    Reference ref {};
    // Both levels go through decibels, so a silent block reads -180 dB.
    ref.rmsDb = decibels (std::sqrt (squares / n));
    ref.peakDb = decibels (peak);
    // Crest is peak over RMS in dB, held at zero or above.
    ref.crestFactorDb = std::fmax (0.0L, ref.peakDb - ref.rmsDb);
    ref.lowEnergy = clampUnit (absolute / n);
    ref.lowMidEnergy = clampUnit (body / n);
    ref.presenceEnergy = clampUnit (change / n);
    ref.sibilanceEnergy = clampUnit (changeSquares / n);
    ref.transientEnergy = clampUnit (attack / n);
    ref.silenceRatio = clampUnit (quiet / n);
    // Adding 1e-9 to both energies makes silence read 1 (fully wide) and identical channels read
    // nearly 0. Antiphase has zero mono energy with real side energy, so the ratio exceeds 1 and
    // is clamped.
    ref.stereoWidth = clampUnit (std::sqrt (sides + 1.0e-9L) / std::sqrt (squares + 1.0e-9L));
    return ref;
}

/** Compares in long double so the reference keeps its precision. */
void expectClose (float actual, long double expected, long double tolerance, const char* what = "")
{
    // Subtracts in long double so the reference's extra precision survives into the comparison.
    EXPECT_LE (std::fabs (static_cast<long double> (actual) - expected), tolerance)
        << what << ": got " << actual << ", expected " << static_cast<double> (expected);
}

void expectRelative (float actual, long double expected, long double relative, long double absolute,
                     const char* field)
{
    // Tolerance is relative * |expected| + absolute; for rmsDb near -6.02 that is about 6e-6 +
    // 1e-5.
    expectClose (actual, expected, relative * std::fabs (expected) + absolute, field);
}

void expectMatchesReference (const AudioFeatures& f, const Reference& ref)
{
    // dB values carry float log10 rounding: allow a few micro-dB on top of 1e-6 relative.
    expectRelative (f.rmsDb, ref.rmsDb, 1e-6L, 1e-5L, "rmsDb");
    expectRelative (f.peakDb, ref.peakDb, 1e-6L, 1e-5L, "peakDb");
    expectRelative (f.crestFactorDb, ref.crestFactorDb, 1e-6L, 2e-5L, "crestFactorDb");
    expectRelative (f.lowEnergy, ref.lowEnergy, 1e-6L, 1e-9L, "lowEnergy");
    expectRelative (f.lowMidEnergy, ref.lowMidEnergy, 1e-6L, 1e-9L, "lowMidEnergy");
    expectRelative (f.presenceEnergy, ref.presenceEnergy, 1e-6L, 1e-9L, "presenceEnergy");
    // Sibilance sums squared changes, which can be tiny, so its absolute slack is far smaller than
    // the others'.
    expectRelative (f.sibilanceEnergy, ref.sibilanceEnergy, 1e-6L, 1e-12L, "sibilanceEnergy");
    expectRelative (f.transientEnergy, ref.transientEnergy, 1e-6L, 1e-9L, "transientEnergy");
    // No absolute slack: the quiet count over the same threshold must agree, leaving only relative
    // rounding of the division.
    expectRelative (f.silenceRatio, ref.silenceRatio, 1e-6L, 0.0L, "silenceRatio");
    expectRelative (f.stereoWidth, ref.stereoWidth, 1e-6L, 1e-9L, "stereoWidth");
}

// -------------------------------------------------------------------------------------------------

struct UnusableCase
{
    std::string name;
    // When true, the channel array itself is passed as null while numChannels keeps its value.
    bool nullChannels;
    int numChannels;
    int numSamples;
    double sampleRate;
};

// Makes gtest print only the case name in failure output instead of a byte dump.
void PrintTo (const UnusableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableInput : public ::testing::TestWithParam<UnusableCase>
{
};

TEST_P (UnusableInput, GivesTheDefaultRecord)
{
    const auto c = GetParam();
    // Real buffers always exist, so each case is unusable only through the one argument it
    // changes.
    const Channels audio { constant (64, 0.5f), constant (64, -0.25f) };
    const auto pointers = pointersTo (audio);
    const auto f = AnalysisEngine().analyzeBlock (c.nullChannels ? nullptr : pointers.data(), c.numChannels,
                                                  c.numSamples, c.sampleRate);
    // The default record is the only accepted answer; its -120 dB levels differ from the -180 dB
    // of measured silence.
    EXPECT_EQ (f, AudioFeatures {});
}

// Covers a null array, non-positive channel and sample counts, and a rate that is zero, negative
// or NaN.
INSTANTIATE_TEST_SUITE_P (AnalysisEngine, UnusableInput,
                          ::testing::Values (UnusableCase { "NullChannels", true, 2, 64, kRate },
                                             UnusableCase { "ZeroChannels", false, 0, 64, kRate },
                                             UnusableCase { "NegativeChannels", false, -1, 64, kRate },
                                             UnusableCase { "ZeroSamples", false, 2, 0, kRate },
                                             UnusableCase { "NegativeSamples", false, 2, -5, kRate },
                                             UnusableCase { "ZeroRate", false, 2, 64, 0.0 },
                                             UnusableCase { "NegativeRate", false, 2, 64, -48000.0 },
                                             UnusableCase { "NaNRate", false, 2, 64,
                                                            std::numeric_limits<double>::quiet_NaN() }),
                          [] (const auto& testInfo) { return testInfo.param.name; });

// -------------------------------------------------------------------------------------------------

struct SignalCase
{
    std::string name;
    Channels audio;
    std::vector<int> nullChannels; // indices whose pointer is passed as null
};

void PrintTo (const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class MatchesReference : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P (MatchesReference, EveryField)
{
    const auto& c = GetParam();
    // Pointers are nulled after building, so the real vectors still supply the sample count.
    auto pointers = pointersTo (c.audio);
    for (int index : c.nullChannels)
        pointers[static_cast<size_t> (index)] = nullptr;
    // Uses the first vector's length even when its pointer was replaced by null.
    const int numSamples = static_cast<int> (c.audio.front().size());

    // Engine and reference see the same pointer array, nulled entries included.
    expectMatchesReference (analyze (pointers, numSamples), reference (pointers, numSamples));
}

// In the quiet-sine case, a 0.002 amplitude puts samples with |sin| below 0.5, roughly a third of
// each cycle, under the 0.001 threshold, so silenceRatio lands strictly between 0 and 1.
// LongNoiseBlock runs one full second to test accumulation.
INSTANTIATE_TEST_SUITE_P (
    AnalysisEngine, MatchesReference,
    ::testing::Values (
        SignalCase { "StereoSines", { sine (512, 0.4L, 220.0L), sine (512, 0.3L, 330.0L, 0.5L) }, {} },
        SignalCase { "StereoNoise", { noise (512, 0.8f, 1u), noise (512, 0.8f, 2u) }, {} },
        SignalCase { "LongNoiseBlock", { noise (48000, 0.5f, 3u), noise (48000, 0.5f, 4u) }, {} },
        SignalCase { "Clicks", { clicks (512), clicks (512) }, {} },
        SignalCase {
            "QuietSinePartlyBelowThreshold", { sine (512, 0.002L, 100.0L), sine (512, 0.002L, 100.0L) }, {} },
        SignalCase { "OppositePolarity", { sine (512, 0.5L, 440.0L), sine (512, -0.5L, 440.0L) }, {} },
        SignalCase { "SingleChannel", { noise (512, 0.3f, 5u) }, {} },
        SignalCase { "NullRightReadsLeft", { sine (256, 0.7L, 50.0L), noise (256, 0.9f, 6u) }, { 1 } },
        SignalCase { "NullLeftReadsSilence", { noise (256, 0.9f, 7u), sine (256, 0.7L, 50.0L) }, { 0 } },
        SignalCase { "ThirdChannelNeverRead",
                     { sine (256, 0.3L, 1000.0L), noise (256, 0.2f, 8u), constant (256, 50.0f) },
                     {} }),
    [] (const auto& testInfo) { return testInfo.param.name; });

// -------------------------------------------------------------------------------------------------

TEST (AnalysisEngine, DigitalSilenceReadsMinus180AndFullyWide)
{
    const auto f = analyze (Channels { constant (512, 0.0f), constant (512, 0.0f) });
    // Measured silence reads -180 dB, not the default record's -120 dB.
    EXPECT_EQ (f.rmsDb, -180.0f);
    EXPECT_EQ (f.peakDb, -180.0f);
    EXPECT_EQ (f.crestFactorDb, 0.0f);
    for (float v : { f.lowEnergy, f.lowMidEnergy, f.presenceEnergy, f.sibilanceEnergy, f.transientEnergy })
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (f.silenceRatio, 1.0f);
    // Both width energies are just the 1e-9 floor, so the ratio is 1 up to float rounding.
    EXPECT_FLOAT_EQ (f.stereoWidth, 1.0f);
}

TEST (AnalysisEngine, OppositePolarityFoldsToSilenceButIsClampedFullyWide)
{
    // The two sines are exact negatives after rounding, so every mono sample is 0.
    const auto f = analyze (Channels { sine (512, 0.5L, 440.0L), sine (512, -0.5L, 440.0L) });
    EXPECT_EQ (f.rmsDb, -180.0f);
    EXPECT_EQ (f.peakDb, -180.0f);
    // Side energy dwarfs the 1e-9 floor on the mono side, so the raw ratio far exceeds 1 and is
    // clamped.
    EXPECT_EQ (f.stereoWidth, 1.0f);
    EXPECT_EQ (f.silenceRatio, 1.0f);
}

TEST (AnalysisEngine, ConstantHalfScale)
{
    const int n = 512;
    const auto f = analyze (Channels { constant (n, 0.5f), constant (n, 0.5f) });
    // 20 * log10(0.5) is about -6.0206 dB; a constant has peak equal to RMS, so crest is 0.
    const long double level = 20.0L * std::log10 (0.5L);
    expectClose (f.rmsDb, level, 1e-5L);
    expectClose (f.peakDb, level, 1e-5L);
    EXPECT_NEAR (f.rmsDb, -6.0206, 1e-4);
    EXPECT_EQ (f.crestFactorDb, 0.0f);
    EXPECT_EQ (f.lowEnergy, 0.5f);
    // Every change is zero, so body equals level and lowMidEnergy equals lowEnergy.
    EXPECT_EQ (f.lowMidEnergy, 0.5f);
    EXPECT_EQ (f.presenceEnergy, 0.0f);
    EXPECT_EQ (f.sibilanceEnergy, 0.0f);
    EXPECT_EQ (f.transientEnergy, 0.0f);
    EXPECT_EQ (f.silenceRatio, 0.0f);
    // Side energy is 0 and mono energy is 512 * 0.25 = 128, so width is sqrt(1e-9) / sqrt(128),
    // about 2.8e-6.
    expectClose (f.stereoWidth, std::sqrt (1.0e-9L) / std::sqrt (0.25L * n + 1.0e-9L), 1e-9L);
}

TEST (AnalysisEngine, SingleChannelEqualsTwoIdenticalChannels)
{
    const auto signal = noise (512, 0.6f, 11u);
    const auto mono = analyze (Channels { signal });
    // One channel reads as right equal to left, so the whole record must match exactly.
    EXPECT_EQ (mono, analyze (Channels { signal, signal }));
    // Zero side energy leaves only the 1e-9 floor, giving a width far below 1e-4.
    EXPECT_LT (mono.stereoWidth, 1e-4f);
}

TEST (AnalysisEngine, SwappingChannelsChangesOnlyTheDifferenceFields)
{
    const auto a = noise (512, 0.5f, 21u);
    const auto b = sine (512, 0.2L, 100.0L);
    const auto f = analyze (Channels { a, b });
    const auto swapped = analyze (Channels { b, a });

    // These depend only on |mono| and squared side, which a swap leaves unchanged since the side
    // just flips sign; lowMidEnergy is not checked because it subtracts the change.
    EXPECT_EQ (f.rmsDb, swapped.rmsDb);
    EXPECT_EQ (f.peakDb, swapped.peakDb);
    EXPECT_EQ (f.crestFactorDb, swapped.crestFactorDb);
    EXPECT_EQ (f.lowEnergy, swapped.lowEnergy);
    EXPECT_EQ (f.silenceRatio, swapped.silenceRatio);
    EXPECT_EQ (f.stereoWidth, swapped.stereoWidth);

    // The change is taken against the previous left sample, so it sees part of the left/right difference.
    const auto differsByTenPercent = [] (float x, float y)
    { return std::fabs (x - y) > 0.1f * std::fmax (x, y); };
    EXPECT_TRUE (differsByTenPercent (f.presenceEnergy, swapped.presenceEnergy));
    EXPECT_TRUE (differsByTenPercent (f.sibilanceEnergy, swapped.sibilanceEnergy));
    EXPECT_TRUE (differsByTenPercent (f.transientEnergy, swapped.transientEnergy));
}

TEST (AnalysisEngine, HotInputClampsUnitFieldsButNotLevels)
{
    // Alternating +-2 on both channels: mean |m| is 2 and every step is 4.
    std::vector<float> hot (512);
    for (size_t i = 0; i < hot.size(); ++i)
        hot[i] = i % 2 == 0 ? 2.0f : -2.0f;
    const auto f = analyze (Channels { hot, hot });

    // 20 * log10(2) is about +6.02 dB: levels above full scale are reported, not clamped.
    const long double level = 20.0L * std::log10 (2.0L);
    expectClose (f.peakDb, level, 1e-5L);
    expectClose (f.rmsDb, level, 1e-5L);
    // Traced: mean |m| is 2; body is 2 - 4/4 = 1 after the first sample; presence 4; sibilance 16;
    // transient 4 - 0.7 = 3.3; each clamps to 1.
    for (float v : { f.lowEnergy, f.lowMidEnergy, f.presenceEnergy, f.sibilanceEnergy, f.transientEnergy })
        EXPECT_EQ (v, 1.0f);
    EXPECT_EQ (f.silenceRatio, 0.0f);
}

struct QuietCase
{
    std::string name;
    float level;
    float expectedSilence;
};

void PrintTo (const QuietCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuietThreshold : public ::testing::TestWithParam<QuietCase>
{
};

TEST_P (QuietThreshold, IsStrictlyBelowOneThousandth)
{
    const auto c = GetParam();
    // Both channels share the level, so mono equals it exactly.
    const auto f = analyze (Channels { constant (100, c.level), constant (100, c.level) });
    EXPECT_EQ (f.silenceRatio, c.expectedSilence);
}

// 0.001 and -0.001 give 0 because the test is strict and on the absolute value; the next float
// below 0.001 and zero give 1.
INSTANTIATE_TEST_SUITE_P (AnalysisEngine, QuietThreshold,
                          ::testing::Values (QuietCase { "ExactlyThreshold", 0.001f, 0.0f },
                                             QuietCase { "NegativeThreshold", -0.001f, 0.0f },
                                             QuietCase { "JustBelow", std::nextafter (0.001f, 0.0f), 1.0f },
                                             QuietCase { "Zero", 0.0f, 1.0f }),
                          [] (const auto& testInfo) { return testInfo.param.name; });

TEST (AnalysisEngine, SilenceRatioCountsQuietShare)
{
    auto left = constant (400, 0.2f);
    for (size_t i = 0; i < 100; ++i)
        left[i] = 0.0005f;
    const auto f = analyze (Channels { left, left });
    // 100 of the 400 samples are 0.0005, under the threshold, so the ratio is 100 / 400 = 0.25.
    EXPECT_FLOAT_EQ (f.silenceRatio, 0.25f);
}

class NonFiniteSample : public ::testing::TestWithParam<float>
{
};

TEST_P (NonFiniteSample, ReadsAsSilenceInsteadOfPoisoningTheRecord)
{
    const auto clean = sine (256, 0.5L, 300.0L);
    auto broken = clean;
    auto zeroed = clean;
    // Left breaks at 100 and right at 101, so each channel's handling meets a bad sample on its
    // own.
    broken[100] = GetParam();
    zeroed[100] = 0.0f;
    auto brokenRight = clean;
    brokenRight[101] = GetParam();
    auto zeroedRight = clean;
    zeroedRight[101] = 0.0f;

    const auto f = analyze (Channels { broken, brokenRight });
    // The record must equal one with zeros in those places: non-finite samples count as 0.
    EXPECT_EQ (f, analyze (Channels { zeroed, zeroedRight }));
    for (float v : { f.rmsDb, f.peakDb, f.crestFactorDb, f.lowEnergy, f.lowMidEnergy, f.presenceEnergy,
                     f.sibilanceEnergy, f.transientEnergy, f.silenceRatio, f.stereoWidth })
        EXPECT_TRUE (std::isfinite (v));
    // A 0.5 sine has RMS about 0.354, roughly -9 dB, so the level survives rather than collapsing.
    EXPECT_GT (f.rmsDb, -10.0f);
}

INSTANTIATE_TEST_SUITE_P (AnalysisEngine, NonFiniteSample,
                          ::testing::Values (std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity()));

struct FullScaleCase
{
    const char* name;
    Channels channels;
    // Declared as a friend so gtest finds it by argument-dependent lookup.
    friend void PrintTo (const FullScaleCase& c, std::ostream* os) { *os << c.name; }
};

class FullScaleInput : public ::testing::TestWithParam<FullScaleCase>
{
};

// Finite samples whose sums overflow a float: the levels read as the largest float's, never as infinity.
TEST_P (FullScaleInput, KeepsEveryFeatureFinite)
{
    const auto& channels = GetParam().channels;
    const auto pointers = pointersTo (channels);
    const auto n = static_cast<int> (channels.front().size());
    // measureBlock must give the same features as analyzeBlock even when sums overflow.
    const auto measured =
        AnalysisEngine().measureBlock (pointers.data(), static_cast<int> (pointers.size()), n, kRate);
    const auto f = analyze (channels);
    EXPECT_EQ (measured.features, f);
    for (float v : { f.rmsDb, f.peakDb, f.crestFactorDb, f.lowEnergy, f.lowMidEnergy, f.presenceEnergy,
                     f.sibilanceEnergy, f.transientEnergy, f.silenceRatio, f.stereoWidth })
        EXPECT_TRUE (std::isfinite (v)) << v;
    // Exact equality with toDb of the largest float, so both levels must saturate to that same
    // value.
    EXPECT_EQ (f.peakDb, AnalysisEngine::toDb (std::numeric_limits<float>::max()));
    EXPECT_EQ (f.rmsDb, f.peakDb);
}

std::vector<float> alternating (int n, float level)
{
    std::vector<float> samples (static_cast<size_t> (n));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? level : -level;
    return samples;
}

// 3.4e38 squared overflows float, the stereo case also overflows a float left-plus-right sum, and
// the alternating case flips sign every sample.
INSTANTIATE_TEST_SUITE_P (
    AnalysisEngine, FullScaleInput,
    ::testing::Values (FullScaleCase { "Mono", Channels { constant (512, 3.4e38f) } },
                       FullScaleCase { "Stereo",
                                       Channels { constant (512, 3.4e38f), constant (512, 3.4e38f) } },
                       FullScaleCase { "AlternatingLargestFloat",
                                       Channels { alternating (512, std::numeric_limits<float>::max()) } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct DbCase
{
    float linear;
    long double expected;
};

class ToDb : public ::testing::TestWithParam<DbCase>
{
};

TEST_P (ToDb, TwentyLog10FlooredAtMinus180)
{
    const auto c = GetParam();
    expectClose (AnalysisEngine::toDb (c.linear), c.expected, 1e-5L);
}

// 1e-12 would be -240 dB, so it floors to -180, as do zero, negative input and NaN.
INSTANTIATE_TEST_SUITE_P (AnalysisEngine, ToDb,
                          ::testing::Values (DbCase { 1.0f, 0.0L },
                                             DbCase { 0.5f, 20.0L * std::log10 (0.5L) },
                                             DbCase { 2.0f, 20.0L * std::log10 (2.0L) },
                                             DbCase { 0.001f, 20.0L * std::log10 (0.001L) },
                                             DbCase { 0.0f, -180.0L }, DbCase { -1.0f, -180.0L },
                                             DbCase { 1.0e-12f, -180.0L },
                                             DbCase { std::numeric_limits<float>::quiet_NaN(), -180.0L }));

TEST (AnalysisEngine, ToDbReadsInfinityAsTheLargestFloat)
{
    const float largest = AnalysisEngine::toDb (std::numeric_limits<float>::max());
    // The largest float, about 3.4028e38, is about 770.6 dB.
    EXPECT_NEAR (largest, 20.0L * std::log10 (3.40282346638528859812e38L), 1e-3);
    // Infinity reads as the largest float's level rather than as infinity.
    EXPECT_EQ (AnalysisEngine::toDb (std::numeric_limits<float>::infinity()), largest);
}

// -------------------------------------------------------------------------------------------------

struct ExpectedSuggestion
{
    const char* title;
    const char* detail;
    float score;
};

// Each constant holds fixed text with a zero score; scored copies one and sets the score per case.
const ExpectedSuggestion kMud { "Vocal mud detected",
                                "Try a narrow cleanup cut around 180-300 Hz before compression.", 0.0f };
const ExpectedSuggestion kSibilance { "Sibilance risk",
                                      "Use a de-esser focused around 6-9 kHz before adding air.", 0.0f };
const ExpectedSuggestion kHarshness { "Harshness risk",
                                      "Smooth the presence range before pushing loudness or saturation.",
                                      0.0f };
const ExpectedSuggestion kPeak { "True peak headroom",
                                 "Lower ceiling or add gentler clipping before the limiter.", 0.0f };
const ExpectedSuggestion kWide { "Wide low-end check",
                                 "Verify mono compatibility and keep sub energy centered.", 0.0f };
const ExpectedSuggestion kDrums { "Spiky drum transients",
                                  "Use gentle compression or transient shaping before loud clipping.", 0.0f };
const ExpectedSuggestion kLowEnd { "Low-end buildup",
                                   "Tighten sub level and leave room for kick fundamentals.", 0.0f };

// Taken by value so the shared constants stay unchanged.
ExpectedSuggestion scored (ExpectedSuggestion s, float score)
{
    s.score = score;
    return s;
}

AudioFeatures withLowMid (float v)
{
    AudioFeatures f;
    f.lowMidEnergy = v;
    return f;
}

AudioFeatures withPresence (float v)
{
    AudioFeatures f;
    f.presenceEnergy = v;
    return f;
}

// Peak at 0 dB and width 0.9, leaving every other field at its default.
AudioFeatures loudMaster()
{
    AudioFeatures f;
    f.peakDb = 0.0f;
    f.stereoWidth = 0.9f;
    return f;
}

/** Every suggestion condition met. */
AudioFeatures everythingHigh()
{
    AudioFeatures f;
    f.rmsDb = -14.0f;
    f.peakDb = -0.5f;
    f.crestFactorDb = 13.5f;
    f.lowEnergy = 0.3f;
    f.lowMidEnergy = 0.25f;
    f.presenceEnergy = 0.2f;
    f.sibilanceEnergy = 0.02f;
    f.transientEnergy = 0.1f;
    f.stereoWidth = 0.95f;
    return f;
}

struct SuggestionCase
{
    std::string name;
    AudioFeatures features;
    TrackRole role;
    std::vector<ExpectedSuggestion> expected;
};

void PrintTo (const SuggestionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Suggestions : public ::testing::TestWithParam<SuggestionCase>
{
};

TEST_P (Suggestions, TitlesDetailsAndScoresInRuleOrder)
{
    const auto& c = GetParam();
    const auto got = AnalysisEngine().suggest (c.features, c.role);
    // ASSERT stops the test before the loop could index past the shorter vector.
    ASSERT_EQ (got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].title, c.expected[i].title) << i;
        EXPECT_EQ (got[i].detail, c.expected[i].detail) << i;
        EXPECT_NEAR (got[i].score, c.expected[i].score, 1e-6f) << i;
    }
}

// Expected scores: low-mid 0.2 gives 0.5 and 0.25 gives 0.625, while 0.18 gives nothing. Presence
// 0.2 gives 0.6 and 0.5 caps at 1. Sibilance 0.02 gives 0.4 and low energy 0.3 gives 0.6. Peak
// gives 0.9 at 0 and -0.5 dB, and the width score equals stereoWidth.
INSTANTIATE_TEST_SUITE_P (
    AnalysisEngine, Suggestions,
    ::testing::Values (
        SuggestionCase { "MudOnVocal", withLowMid (0.2f), TrackRole::Vocal, { scored (kMud, 0.5f) } },
        SuggestionCase { "NoMudOnAdLibs", withLowMid (0.2f), TrackRole::AdLibs, {} },
        SuggestionCase { "MudThresholdIsStrict", withLowMid (0.18f), TrackRole::Vocal, {} },
        SuggestionCase { "HarshnessOnGuitarClamped",
                         withPresence (0.5f),
                         TrackRole::Guitar,
                         { scored (kHarshness, 1.0f) } },
        SuggestionCase { "MasterPeakThenWidth",
                         loudMaster(),
                         TrackRole::Master,
                         { scored (kPeak, 0.9f), scored (kWide, 0.9f) } },
        SuggestionCase { "AutoGetsFiveInOrder",
                         everythingHigh(),
                         TrackRole::Auto,
                         { scored (kMud, 0.625f), scored (kSibilance, 0.4f), scored (kHarshness, 0.6f),
                           scored (kDrums, 0.75f), scored (kLowEnd, 0.6f) } },
        SuggestionCase { "MasterGetsHarshnessPeakAndWidth",
                         everythingHigh(),
                         TrackRole::Master,
                         { scored (kHarshness, 0.6f), scored (kPeak, 0.9f), scored (kWide, 0.95f) } },
        SuggestionCase { "AdLibsGetSibilanceAndHarshness",
                         everythingHigh(),
                         TrackRole::AdLibs,
                         { scored (kSibilance, 0.4f), scored (kHarshness, 0.6f) } },
        SuggestionCase { "Bass808GetsLowEnd",
                         everythingHigh(),
                         TrackRole::Bass808,
                         { scored (kHarshness, 0.6f), scored (kLowEnd, 0.6f) } },
        SuggestionCase {
            "SynthGetsOnlyHarshness", everythingHigh(), TrackRole::Synth, { scored (kHarshness, 0.6f) } }),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (AnalysisEngine, DefaultFeaturesSuggestNothingForAnyRole)
{
    // Roles 0 to 10 are the values in the role table; default levels and zero energies trip no
    // rule.
    for (int role = 0; role <= 10; ++role)
        EXPECT_TRUE (AnalysisEngine().suggest (AudioFeatures {}, static_cast<TrackRole> (role)).empty())
            << role;
}

TEST (AnalysisEngine, DrumRuleNeedsBothConditionsStrictly)
{
    auto f = everythingHigh();
    // Zero presence keeps the harshness rule from firing for Drums.
    f.presenceEnergy = 0.0f;
    // Crest exactly 12 with transient 0.1 gives nothing.
    f.crestFactorDb = 12.0f;
    EXPECT_TRUE (AnalysisEngine().suggest (f, TrackRole::Drums).empty());
    f.crestFactorDb = 12.5f;
    // Crest 12.5 with transient exactly 0.08 gives nothing, so both drum limits are strict.
    f.transientEnergy = 0.08f;
    EXPECT_TRUE (AnalysisEngine().suggest (f, TrackRole::Drums).empty());
}

// -------------------------------------------------------------------------------------------------
// The one-pass measurement against the two functions it fuses.

struct MeasureCase
{
    std::string name;
    Channels audio;
    std::vector<int> nullChannels;
    double sampleRate;
};

void PrintTo (const MeasureCase& c, std::ostream* os)
{
    *os << c.name;
}

class MeasureBlock : public ::testing::TestWithParam<MeasureCase>
{
};

TEST_P (MeasureBlock, GivesTheFeaturesAndTheZeroCrossingEstimateOfItsOwnFunctions)
{
    const auto& c = GetParam();
    auto pointers = pointersTo (c.audio);
    for (int index : c.nullChannels)
        pointers[static_cast<size_t> (index)] = nullptr;
    const int numChannels = static_cast<int> (pointers.size());
    const int numSamples = static_cast<int> (c.audio.front().size());

    const auto measured = AnalysisEngine().measureBlock (pointers.data(), numChannels, numSamples, c.sampleRate);
    EXPECT_EQ (measured.features, AnalysisEngine().analyzeBlock (pointers.data(), numChannels, numSamples, c.sampleRate));
    // With any null pointer the estimate must be -1; otherwise it must equal
    // estimateZeroCrossingFrequency on the same arguments.
    const float expectedHz = c.nullChannels.empty()
                                 ? estimateZeroCrossingFrequency (pointers.data(), numChannels, numSamples, c.sampleRate)
                                 : -1.0f;
    EXPECT_EQ (measured.zeroCrossingHz, expectedHz);
}

std::vector<float> withNonFinite (std::vector<float> v)
{
    // Places NaN and both infinities in one channel of a 64-sample block.
    v[5] = std::numeric_limits<float>::quiet_NaN();
    v[9] = std::numeric_limits<float>::infinity();
    v[10] = -std::numeric_limits<float>::infinity();
    return v;
}

// Cases vary length (odd, 31 samples), rate (44100 and zero), level (quiet and 3e38), phase
// (antiphase), channel count (one to three), a null right channel and non-finite samples.
INSTANTIATE_TEST_SUITE_P (
    AnalysisEngine, MeasureBlock,
    ::testing::Values (
        MeasureCase { "StereoSines", { sine (512, 0.4L, 220.0L), sine (512, 0.3L, 330.0L, 0.5L) }, {}, kRate },
        MeasureCase { "StereoNoiseOddLength", { noise (515, 0.8f, 1u), noise (515, 0.8f, 2u) }, {}, kRate },
        MeasureCase { "MonoTone", { sine (512, 0.5L, 440.0L, 0.3L) }, {}, kRate },
        MeasureCase { "MonoAtAnotherRate", { sine (333, 0.5L, 440.0L, 0.3L) }, {}, 44100.0 },
        MeasureCase { "ShortBlock", { sine (31, 0.5L, 4000.0L), sine (31, 0.5L, 4000.0L) }, {}, kRate },
        MeasureCase { "QuietBlock", { sine (512, 0.003L, 440.0L), sine (512, 0.003L, 440.0L) }, {}, kRate },
        MeasureCase { "Antiphase", { sine (512, 0.5L, 440.0L), sine (512, -0.5L, 440.0L) }, {}, kRate },
        MeasureCase { "NonFiniteSamples", { withNonFinite (noise (64, 0.5f, 3u)), noise (64, 0.5f, 4u) }, {}, kRate },
        MeasureCase { "HotMonoOverflowsTheFold", { constant (64, 3.0e38f) }, {}, kRate },
        MeasureCase { "ThreeChannelsAverageAll",
                      { sine (512, 0.3L, 1000.0L), noise (512, 0.2f, 8u), sine (512, 0.5L, 200.0L) }, {}, kRate },
        MeasureCase { "NullRightChannel", { sine (256, 0.7L, 50.0L), noise (256, 0.9f, 6u) }, { 1 }, kRate },
        MeasureCase { "ZeroRate", { sine (512, 0.5L, 440.0L) }, {}, 0.0 }),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (AnalysisEngine, MeasuresNothingWithoutChannels)
{
    const auto measured = AnalysisEngine().measureBlock (nullptr, 2, 512, kRate);
    EXPECT_EQ (measured.features, AudioFeatures {});
    // A negative frequency means no estimate.
    EXPECT_LT (measured.zeroCrossingHz, 0.0f);
}

} // namespace
} // namespace tessivo
