/*
 * Feeds synthesized chord progressions through a SpectralAnalyzer in a single process call and
 * checks the key that estimateKey reads from the analyzer's key statistics. The tests cover the
 * name, confidence and three strongest pitch classes of an A minor progression, major against
 * minor in E-flat, and the absence of a valid key from input that is too short or silent.
 */
#include "core/analysis/PitchMemory.h"
#include "core/spectral/SpectralAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

double midiHz (int note)
{
    // MIDI note 69 is 440 Hz with twelve notes an octave, so note 45 gives 110 Hz.
    return 440.0 * std::exp2 ((note - 69) / 12.0);
}

/** Each chord held for a second, its notes with six harmonics falling off as 1/k, as a rendered part has. */
std::vector<float> chords (const std::vector<std::vector<int>>& progression, int repeats)
{
    std::vector<float> out;
    // Each chord lasts 44100 samples; four chords repeated three times give twelve seconds.
    const int perChord = static_cast<int> (kRate);
    for (int r = 0; r < repeats; ++r)
    {
        for (const auto& chord : progression)
        {
            for (int i = 0; i < perChord; ++i)
            {
                double s = 0.0;
                for (const int note : chord)
                    for (int k = 1; k <= 6; ++k)
                        s += 0.05 / k * std::sin (2.0 * kPi * k * midiHz (note) * i / kRate);
                out.push_back (static_cast<float> (s));
            }
        }
    }
    return out;
}

KeyEstimate keyOf (const std::vector<float>& samples)
{
    auto analyzer = std::make_unique<SpectralAnalyzer>();
    analyzer->prepare (kRate, 1);
    const float* channel = samples.data();
    // The whole buffer goes through in one call rather than in blocks.
    analyzer->process (&channel, 1, static_cast<int> (samples.size()));
    return estimateKey (analyzer->key().statistics());
}

TEST (KeyEstimator, NamesTheKeyOfAnAMinorProgressionAndItsStrongestPitchClasses)
{
    // Am, Dm, E, Am with the bass an octave down.
    const auto key = keyOf (
        chords ({ { 45, 57, 60, 64 }, { 50, 62, 65, 69 }, { 40, 56, 59, 64 }, { 45, 57, 60, 64 } }, 3));
    ASSERT_TRUE (key.valid);
    EXPECT_EQ (keyName (key), "A minor");
    EXPECT_GT (key.confidence, 0.6f);
    auto strongest = key.pitchClasses;
    std::sort (strongest.begin(), strongest.end());
    // Sorting makes the check ignore the order of the three classes. MIDI 57, 60 and 64 modulo 12
    // give 9, 0 and 4, the A minor triad.
    EXPECT_EQ (strongest, (std::array<int, 3> { 0, 4, 9 }))
        << pitchClassName (key.pitchClasses[0]) << " " << pitchClassName (key.pitchClasses[1]) << " "
        << pitchClassName (key.pitchClasses[2]);
}

TEST (KeyEstimator, TellsMajorFromMinorAndFollowsATransposition)
{
    // I, IV, V, I in E-flat major.
    const auto key = keyOf (
        chords ({ { 51, 63, 67, 70 }, { 56, 68, 72, 75 }, { 58, 70, 74, 77 }, { 51, 63, 67, 70 } }, 3));
    ASSERT_TRUE (key.valid);
    EXPECT_EQ (keyName (key), "Eb major");
}

TEST (KeyEstimator, NoKeyBeforeEnoughFramesOrFromSilence)
{
    // A single one-second triad gives too few frames; ten seconds of zeros is silence.
    EXPECT_FALSE (keyOf (chords ({ { 57, 60, 64 } }, 1)).valid);
    EXPECT_FALSE (keyOf (std::vector<float> (static_cast<std::size_t> (kRate * 10), 0.0f)).valid);
    EXPECT_EQ (keyName (KeyEstimate {}), "");
}

} // namespace
} // namespace tessivo
