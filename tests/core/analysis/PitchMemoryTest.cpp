/*
 * Tests the pitch helpers: mapping a frequency to one of twelve pitch classes, naming a class,
 * estimating a block's frequency from zero crossings across averaged channels, and writing a key
 * hint from a twelve-bin histogram. The sine and estimate helpers feed synthetic blocks to the
 * estimator, and the block-grid test passes the estimate on to frequencyToPitchClass to show how a
 * 440 Hz tone can come out as a neighbouring class.
 */
#include "core/analysis/PitchMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace tessivo
{
namespace
{

struct PitchCase
{
    float frequencyHz;
    int pitchClass;
    friend void PrintTo (const PitchCase& c, std::ostream* os) { *os << c.frequencyHz << " Hz"; }
};

class FrequencyToPitchClass : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (FrequencyToPitchClass, MapsTheAcceptedRange)
{
    EXPECT_EQ (frequencyToPitchClass (GetParam().frequencyHz), GetParam().pitchClass);
}

// The accepted range is 55 to 1400 Hz inclusive: 54.9 and 1400.1 give -1, as do zero, negative,
// NaN and infinite input; 421.875 and 468.75 are the two estimates a 440 Hz block of 512 samples
// yields.
INSTANTIATE_TEST_SUITE_P (Frequencies, FrequencyToPitchClass,
                          ::testing::Values (PitchCase { 54.9f, -1 }, PitchCase { 55.0f, 9 },
                                             PitchCase { 1400.0f, 5 }, PitchCase { 1400.1f, -1 },
                                             PitchCase { 100.0f, 7 }, PitchCase { 440.0f, 9 },
                                             PitchCase { 261.63f, 0 }, PitchCase { 421.875f, 8 },
                                             PitchCase { 468.75f, 10 }, PitchCase { 0.0f, -1 },
                                             PitchCase { -440.0f, -1 },
                                             PitchCase { std::numeric_limits<float>::quiet_NaN(), -1 },
                                             PitchCase { std::numeric_limits<float>::infinity(), -1 }));

TEST (PitchClassName, NamesTwelveClassesAndUnknown)
{
    const char* expected[] = {
        "C", "C#/Db", "D", "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B"
    };
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ (pitchClassName (i), expected[i]);
    EXPECT_STREQ (pitchClassName (-1), "Unknown");
    // Both sides of the 0..11 range fall back to "Unknown".
    EXPECT_STREQ (pitchClassName (12), "Unknown");
}

constexpr double kTwoPi = 6.283185307179586;

// Phase is in radians and sets where the wave starts, which decides how many zero crossings fall
// inside a short block.
std::vector<float> sine (float frequencyHz, float amplitude, int samples, double phase,
                         double sampleRate = 48000.0)
{
    std::vector<float> out (static_cast<size_t> (samples));
    for (int i = 0; i < samples; ++i)
        out[static_cast<size_t> (i)] =
            amplitude * static_cast<float> (std::sin (phase + kTwoPi * frequencyHz * i / sampleRate));
    return out;
}

// Passes one pointer per channel and takes the block length from the first channel, so the list
// must not be empty and every channel must be at least that long.
float estimate (const std::vector<std::vector<float>>& channels, double sampleRate = 48000.0)
{
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return estimateZeroCrossingFrequency (pointers.data(), static_cast<int> (pointers.size()),
                                          static_cast<int> (channels.front().size()), sampleRate);
}

// The estimate moves in steps of sampleRate / (2 * samples), here 48000 / 1024 = 46.875 Hz; 440 Hz
// spans about 4.69 cycles in 512 samples, so it gives 9 or 10 crossings by phase: 9 * 46.875 =
// 421.875 or 10 * 46.875 = 468.75, which are pitch classes 8 and 10.
TEST (ZeroCrossingEstimate, A440InBlocksOf512LandsOnTheBlockGrid)
{
    std::set<float> seen;
    for (int k = 0; k < 64; ++k)
    {
        const float f = estimate ({ sine (440.0f, 0.5f, 512, 0.1 * k) });
        seen.insert (f);
        EXPECT_TRUE (f == 421.875f || f == 468.75f) << f;
        EXPECT_TRUE (frequencyToPitchClass (f) == 8 || frequencyToPitchClass (f) == 10);
    }
    // Phases 0.0 to 6.3 in 64 steps cover a whole cycle, so both crossing counts must appear.
    EXPECT_EQ (seen.size(), 2u) << "both phase outcomes should occur";
}

TEST (ZeroCrossingEstimate, ShortSilentAndQuietBlocksCountNothing)
{
    // 31 samples give a negative result and 32 a positive one, so 32 is the shortest block that is
    // measured; a negative return means no estimate.
    EXPECT_LT (estimate ({ sine (4000.0f, 0.5f, 31, 0.3) }), 0.0f);
    EXPECT_GT (estimate ({ sine (4000.0f, 0.5f, 32, 0.3) }), 0.0f);
    EXPECT_LT (estimate ({ std::vector<float> (512, 0.0f) }), 0.0f);
    // A sine of amplitude a has mean |v| of 2a/pi: 0.003 gives 0.0019, 0.0035 gives 0.0022.
    EXPECT_LT (estimate ({ sine (440.0f, 0.003f, 512, 0.3) }), 0.0f);
    EXPECT_GT (estimate ({ sine (440.0f, 0.0035f, 512, 0.3) }), 0.0f);
    // No channels at all also gives no estimate.
    EXPECT_LT (estimateZeroCrossingFrequency (nullptr, 0, 512, 48000.0), 0.0f);
}

TEST (ZeroCrossingEstimate, AveragesEveryChannel)
{
    // Two channels in antiphase cancel; a third carries the tone at a third of its level in the average.
    const auto tone = sine (440.0f, 0.5f, 512, 0.3);
    auto inverted = tone;
    for (auto& v : inverted)
        v = -v;
    EXPECT_LT (estimate ({ tone, inverted }), 0.0f);
    // The average keeps the tone's phase at amplitude 0.5 / 3, about 0.167, far above the quiet
    // threshold, so the estimate lands near 440 Hz.
    EXPECT_GT (estimate ({ tone, inverted, tone }), 400.0f);
}

TEST (ZeroCrossingEstimate, NonFiniteSamplesCountAsSilence)
{
    // A NaN makes the level sum NaN, which no "too quiet" test catches: a quiet block must stay uncounted.
    auto quiet = sine (440.0f, 0.001f, 512, 0.3);
    quiet[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_LT (estimate ({ quiet }), 0.0f);

    const auto tone = sine (440.0f, 0.5f, 512, 0.3);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        auto withBad = tone;
        auto withZero = tone;
        withBad[200] = bad;
        withZero[200] = 0.0f;
        // Each non-finite value at index 200 must give exactly the estimate of a zero there, so it
        // neither adds crossings nor spoils the level.
        EXPECT_EQ (estimate ({ withBad }), estimate ({ withZero })) << bad;
    }
}

TEST (ZeroCrossingEstimate, LeavingAnExactZeroCountsOnce)
{
    // 0, +, 0, +, ... touches zero and returns to the same side: each departure counts as one crossing.
    std::vector<float> block (64, 0.0f);
    for (size_t i = 1; i < block.size(); i += 2)
        block[i] = 0.5f;
    // Each of the 32 positive samples leaves zero once, so at 64 Hz over 64 samples the estimate
    // is 32 * 64 / (2 * 64) = 16 Hz.
    EXPECT_FLOAT_EQ (estimate ({ block }, 64.0), 32.0f * 64.0f / (2.0f * 64.0f));
}

TEST (KeyHint, WaitsUntilAPitchWasCounted)
{
    // An all-zero histogram gives the waiting text instead of three class names.
    EXPECT_EQ (keyHintText ({}), "Pitch/key: waiting for pitched audio.");
}

struct HintCase
{
    std::array<int, 12> counts;
    const char* names;
};

class KeyHintOrder : public ::testing::TestWithParam<HintCase>
{
};

TEST_P (KeyHintOrder, NamesTheThreeStrongestWithTiesInIndexOrder)
{
    EXPECT_EQ (keyHintText (GetParam().counts),
               std::string ("Pitch/key hint: strongest pitch classes ") + GetParam().names +
                   " \xE2\x80\x94 rough estimate, not full key detection yet.");
}

// Classes rank by count, highest first, with ties in ascending index order: a lone A leads, then
// the zero counts give C and C#/Db, and in the last case C and G tie at 3 so C comes before G.
INSTANTIATE_TEST_SUITE_P (
    Histograms, KeyHintOrder,
    ::testing::Values (HintCase { { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 }, "A, C, C#/Db" },
                       HintCase { { 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0 }, "D, G, C" },
                       HintCase { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, "B, A#/Bb, A" },
                       HintCase { { 3, 0, 0, 0, 7, 0, 0, 3, 0, 0, 0, 0 }, "E, C, G" }));

TEST (KeyHint, EmDashIsUtf8)
{
    std::array<int, 12> counts {};
    counts[0] = 1;
    const auto text = keyHintText (counts);
    // The separator must be the three UTF-8 bytes, not an ASCII double hyphen.
    EXPECT_NE (text.find ("\xE2\x80\x94"), std::string::npos);
    EXPECT_EQ (text.find ("--"), std::string::npos);
}

} // namespace
} // namespace tessivo
