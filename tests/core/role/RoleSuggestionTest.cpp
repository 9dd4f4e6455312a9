/*
 * Tests the role suggestion built on RoleEvidence. Hand-filled SpectralFrames go straight into
 * addFrame to check how long suggestRole waits before its result is valid, that frames below the
 * gate or without power never count, and that adding and suggesting make no heap call. Further
 * tests check that fittedRoleModel lists its features in the evidence's order with positive scales
 * and distinct roles. Synthesized kick and bass signals then run through the real analyzer via
 * hear, and the role probabilities they lead to are compared.
 */
#include "core/role/RoleSuggestion.h"
#include "core/spectral/SpectralAnalyzer.h"

#include "HeapCallCounter.h"
#include "HeardSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

/** A hand-filled frame: a few harmonics of a tone as bands and bins, loud enough to count. */
struct ToneFrame
{
    // 2049 is 4096 / 2 + 1, the bins of a 4096-point spectrum from 0 Hz up to half the rate,
    // matching binHz below.
    std::vector<float> bins = std::vector<float> (2049, 0.0f);
    SpectralFrame frame;

    explicit ToneFrame (bool aboveGate)
    {
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
        {
            const double hz = 220.0 * harmonic;
            // Power falls as the square of the harmonic number, so the sixth harmonic at 1320 Hz
            // gets 0.1 / 36 ≈ 0.0028. Its bin is lround(1320 / 11.71875) = 113, and 220 Hz lands
            // in bin 19.
            const float power = 0.1f / static_cast<float> (harmonic * harmonic);
            // Adding rather than assigning lets harmonics that share a band sum their power.
            frame.bandPower[SpectralBands::nearestBand (hz)] += power;
            bins[static_cast<size_t> (std::lround (hz / (kRate / 4096.0)))] = power;
        }
        // binPower points into this object's own vector, so frame is usable only while its
        // ToneFrame lives.
        frame.binPower = bins.data();
        frame.binCount = static_cast<int> (bins.size());
        frame.binHz = kRate / 4096.0;
        frame.meanSquare = frame.midMeanSquare = 0.1f;
        frame.peak = 0.5f;
        frame.aboveGate = aboveGate;
        // One frame stands for 2048 / 48000 ≈ 0.0427 s, so three seconds take about 71 frames.
        frame.hopSeconds = 2048.0 / kRate;
    }
};

int framesFor (double seconds, const SpectralFrame& frame)
{
    // Rounds up so the frames cover at least the time asked for: 2 s / 0.0427 s = 46.9 becomes 47
    // frames.
    return static_cast<int> (std::ceil (seconds / frame.hopSeconds));
}

TEST (RoleSuggestion, NothingUntilThreeSecondsAboveTheGateHaveBeenHeard)
{
    ToneFrame loud (true);
    ToneFrame quiet (false);
    RoleEvidence evidence;
    int loudFrames = 0;
    // Adds loud frames one at a time until the suggestion turns valid. The cap of 1000 frames
    // (about 43 s) makes a suggestion that never turns valid fail rather than hang.
    while (! suggestRole (evidence).valid)
    {
        evidence.addFrame (loud.frame);
        ASSERT_LT (++loudFrames, 1000);
    }
    // One hop of tolerance, since validity can only change on a frame boundary.
    EXPECT_NEAR (loudFrames * loud.frame.hopSeconds, RoleEvidence::kMinimumSeconds, loud.frame.hopSeconds);

    // Two seconds, then a long pause: only the pause's first half second counts, so half a second of
    // sound more is needed.
    evidence.reset();
    EXPECT_FALSE (suggestRole (evidence).valid);
    for (int i = 0; i < framesFor (2.0, loud.frame); ++i)
        evidence.addFrame (loud.frame);
    for (int i = 0; i < framesFor (20.0, loud.frame); ++i)
        evidence.addFrame (quiet.frame);
    EXPECT_FALSE (suggestRole (evidence).valid);
    loudFrames = 0;
    while (! suggestRole (evidence).valid)
    {
        evidence.addFrame (loud.frame);
        ASSERT_LT (++loudFrames, 1000);
    }
    // The expected count removes the two loud seconds and the kHoldSeconds of the pause that still
    // count. Two hops of slack cover the rounding up in framesFor and the frame on which the hold
    // ends.
    EXPECT_NEAR (loudFrames * loud.frame.hopSeconds,
                 RoleEvidence::kMinimumSeconds - 2.0 - RoleEvidence::kHoldSeconds,
                 2.0 * loud.frame.hopSeconds);
}

TEST (RoleSuggestion, SilenceAndFramesBelowTheGateNeverSuggest)
{
    ToneFrame belowGate (false);
    SpectralFrame silence;
    silence.hopSeconds = belowGate.frame.hopSeconds;
    silence.aboveGate = true; // even a frame marked loud must carry power to count
    RoleEvidence evidence;
    // 10000 frames, about 427 s, interleaving gated frames with powerless ones.
    for (int i = 0; i < 5000; ++i)
    {
        evidence.addFrame (belowGate.frame);
        evidence.addFrame (silence);
    }
    EXPECT_FALSE (suggestRole (evidence).valid);
}

TEST (RoleSuggestion, AddingFramesAndSuggestingMakeNoHeapCall)
{
    if (! testing::HeapCallCounter::available())
        GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
    ToneFrame loud (true);
    ToneFrame quiet (false);
    RoleEvidence evidence;
    RoleSuggestion suggestion;
    long long calls = 0;
    {
        testing::HeapCallCounter counter;
        for (int i = 0; i < 200; ++i)
        {
            evidence.addFrame (loud.frame);
            evidence.addFrame (quiet.frame);
            suggestion = suggestRole (evidence);
        }
        // Reads the count while the counter is still alive, so only the loop's calls are counted.
        calls = counter.calls();
    }
    EXPECT_EQ (calls, 0);
    // 200 loud frames give about 8.5 s of sound, past the minimum the first test measures, so the
    // last suggestion must be valid.
    EXPECT_TRUE (suggestion.valid);
}

TEST (RoleSuggestion, TheFittedTableReadsTheFeaturesTheEvidenceGathers)
{
    for (int f = 0; f < RoleEvidence::kFeatureCount; ++f)
    {
        // roleProbabilities reads the evidence's features by index, so the table's names must line
        // up with featureName position by position.
        EXPECT_EQ (std::string (fittedRoleModel.featureNames[f]), RoleEvidence::featureName (f)) << f;
        EXPECT_GT (fittedRoleModel.featureScale[f], 0.0f) << f;
    }
    // Roles must be pairwise distinct so classOf maps each role to exactly one class.
    for (int c = 0; c < RoleModel::kClassCount; ++c)
        for (int k = 0; k < c; ++k)
            EXPECT_NE (fittedRoleModel.roles[c], fittedRoleModel.roles[k]);
}

/** Ten seconds of a signal through the real analyzer; the role probabilities it leads to. */
template <typename Signal> std::array<float, RoleModel::kClassCount> listen (Signal signal)
{
    RoleEvidence evidence;
    hear (evidence, signal, 10.0, kRate);
    EXPECT_TRUE (suggestRole (evidence).valid);
    // A failed validity check is recorded, but the probabilities are still returned.
    return roleProbabilities (evidence.features(), fittedRoleModel);
}

int classOf (TrackRole role)
{
    for (int c = 0; c < RoleModel::kClassCount; ++c)
        if (fittedRoleModel.roles[c] == role)
            return c;
    // -1 when no class holds the role.
    return -1;
}

// Both live in the lowest octaves; what tells them apart is attack and pitch, so a kick pattern leans to
// Drums and a sustained bass line to Bass, each more than the other does.
TEST (RoleSuggestion, KickPatternLeansToDrumsAndSustainedLowToneToBass)
{
    const auto kick = [] (double t)
    {
        const double since = std::fmod (t, 0.5);
        // The phase's slope is 50 + 100·exp(-since / 0.012) Hz, a sweep from 150 Hz down toward 50
        // Hz with a 12 ms time constant. The kick retriggers every 0.5 s and fades with a 150 ms
        // time constant.
        const double sweep = 2.0 * kPi * (50.0 * since + 0.012 * 100.0 * (1.0 - std::exp (-since / 0.012)));
        return static_cast<float> (0.8 * std::exp (-since / 0.15) * std::sin (sweep));
    };
    const auto bass = [] (double t)
    {
        const double notes[] = { 55.0, 65.41, 73.42, 49.0 };
        // A new note every two seconds, so ten seconds play 55, 65.41, 73.42, 49 and 55 Hz.
        const double hz = notes[static_cast<int> (t / 2.0) % 4];
        double sum = 0.0;
        for (int h = 1; h <= 8; ++h)
            sum += std::sin (2.0 * kPi * hz * h * t) / h;
        return static_cast<float> (0.3 * sum);
    };
    const auto fromKick = listen (kick);
    const auto fromBass = listen (bass);
    const int drums = classOf (TrackRole::Drums);
    const int bassClass = classOf (TrackRole::Bass);
    EXPECT_GT (fromKick[drums], fromBass[drums]);
    EXPECT_GT (fromBass[bassClass], fromKick[bassClass]);
    EXPECT_GT (fromBass[bassClass], fromBass[drums]);
}

} // namespace
} // namespace tessivo
