#include "HeapCallCounter.h"

#include "core/loudness/LevelMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kTwoPi = 6.283185307179586;

/** Gains in dB of every sample of a block, from the ramp's own rule. */
std::vector<double> rampDb (const LevelMatchGain::Ramp& ramp, int n)
{
    std::vector<double> out;
    double g = ramp.start;
    for (int i = 0; i < n; ++i)
        out.push_back (20.0 * std::log10 (g *= ramp.ratio));
    return out;
}

class LevelMatchGainSlew : public ::testing::TestWithParam<int>
{
};

TEST_P (LevelMatchGainSlew, NeverMovesFasterThanTheStatedBoundAndStaysInsideTheLimit)
{
    const int block = GetParam();
    const double rate = 48000.0;
    const double perSample = LevelMatchGain::kMaxSlewDbPerSecond / rate;
    LevelMatchGain gain;
    gain.prepare (rate);

    double previous = 0.0;
    double largest = 0.0;
    // A far aim up, a far aim down, a small aim: the steps stay under the bound all the way.
    for (double aim : { 30.0, -30.0, 1.0 })
    {
        gain.aim (aim, true);
        for (int i = 0; i < 40 * static_cast<int> (rate) / block; ++i)
            for (double db : rampDb (gain.advance (block), block))
            {
                largest = std::max (largest, std::abs (db - previous));
                ASSERT_LE (std::abs (db), LevelMatchGain::kLimitDb + 1.0e-9);
                previous = db;
            }
        EXPECT_NEAR (gain.gainDb(), std::clamp (aim, -12.0, 12.0), 1.0e-9);
    }
    EXPECT_LE (largest, perSample * (1.0 + 1.0e-6));
    // A bound that is met, not just one that is loose: a far aim moves at the full rate.
    EXPECT_GE (largest, perSample * 0.99);
}

INSTANTIATE_TEST_SUITE_P (Blocks, LevelMatchGainSlew, ::testing::Values (1, 64, 512, 4096));

TEST (LevelMatchGain, AimedBackAtZeroItBecomesExactlyOne)
{
    LevelMatchGain gain;
    gain.prepare (44100.0);
    gain.aim (-5.0, true);
    for (int i = 0; i < 200; ++i)
        gain.advance (512);
    gain.aim (0.0, true);
    LevelMatchGain::Ramp ramp;
    for (int i = 0; i < 2000; ++i)
        ramp = gain.advance (512);
    EXPECT_EQ (gain.gainDb(), 0.0);
    EXPECT_EQ (ramp.start, 1.0);
    EXPECT_EQ (ramp.ratio, 1.0);
}

TEST (LevelMatchGain, HoldsWhileGatedAndFollowsAgainAfter)
{
    LevelMatchGain gain;
    gain.prepare (48000.0);
    gain.aim (6.0, true);
    for (int i = 0; i < 100; ++i)
        gain.advance (480);
    const double reached = gain.gainDb();
    ASSERT_GT (reached, 1.0);
    ASSERT_LT (reached, 5.9);

    gain.aim (-12.0, false);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ (gain.advance (480).ratio, 1.0);
    EXPECT_EQ (gain.gainDb(), reached);

    gain.aim (6.0, true);
    gain.advance (480);
    EXPECT_GT (gain.gainDb(), reached);
}

// --- The stage: a processed signal made from the dry one, the input meter fed as the processor feeds it.

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

/** Phrases of syllables (4 per second) at a level, with pauses of near-silence between them. */
std::vector<float> phrases (double seconds, double levelDb = -18.0)
{
    std::vector<float> out (static_cast<size_t> (seconds * kRate));
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        const bool inPhrase = std::fmod (t, 4.0) < 2.5;
        const double syllable = 0.55 + 0.45 * std::sin (kTwoPi * 4.0 * t);
        const double voice = std::sin (kTwoPi * 220.0 * t) + 0.4 * std::sin (kTwoPi * 1330.0 * t);
        out[i] = static_cast<float> (inPhrase ? amplitude * syllable * voice
                                              : 1.0e-5 * std::sin (kTwoPi * 50.0 * t));
    }
    return out;
}

struct StageRun
{
    std::vector<std::vector<float>> output;
    std::vector<double> matchDb;   // per block
    std::vector<double> compareDb; // per block
    LoudnessReading inputReading;
    LoudnessReading outputReading;
};

/** Runs dry (stereo, both channels alike) through the stage with processed = cleanup (dry). */
StageRun runStage (const std::vector<float>& dry, const std::function<float (float)>& cleanup,
                   const std::function<bool (double)>& levelMatchAt,
                   const std::function<bool (double)>& compareAt)
{
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;
    LevelMatchStage stage;
    inputMeter.prepare (kRate, 2);
    outputMeter.prepare (kRate, 2);
    stage.prepare (kRate, 2);

    StageRun run;
    run.output.assign (2, std::vector<float> (dry.size()));
    std::vector<float> dryBlock (kBlock);
    for (size_t pos = 0; pos < dry.size(); pos += kBlock)
    {
        const int n = static_cast<int> (std::min<size_t> (kBlock, dry.size() - pos));
        std::copy_n (dry.begin() + static_cast<long> (pos), n, dryBlock.begin());
        const float* dryChannels[] = { dryBlock.data(), dryBlock.data() };
        float* out[] = { run.output[0].data() + pos, run.output[1].data() + pos };
        for (auto* channel : out)
            for (int i = 0; i < n; ++i)
                channel[i] = cleanup (dryBlock[static_cast<size_t> (i)]);
        const double t = static_cast<double> (pos) / kRate;
        stage.process (out, dryChannels, 2, n, inputMeter, levelMatchAt (t), compareAt (t));
        const float* heard[] = { out[0], out[1] };
        outputMeter.process (heard, 2, n);
        run.matchDb.push_back (stage.matchGainDb());
        run.compareDb.push_back (stage.compareGainDb());
    }
    run.inputReading = inputMeter.reading();
    run.outputReading = outputMeter.reading();
    return run;
}

const auto always = [] (double) { return true; };
const auto never = [] (double) { return false; };

TEST (LevelMatchStage, ACleanupThatCuts3dBEndsMatchedToTheInput)
{
    const auto cut3dB = [] (float x) { return x * 0.70794578f; };
    const auto run = runStage (phrases (30.0), cut3dB, always, never);
    ASSERT_TRUE (run.inputReading.shortTermLufs && run.outputReading.shortTermLufs);
    EXPECT_NEAR (*run.outputReading.shortTermLufs, *run.inputReading.shortTermLufs, 0.5);
    EXPECT_NEAR (run.matchDb.back(), 3.0, 0.5);
}

TEST (LevelMatchStage, DoesNotPumpWithinPhrases)
{
    // A squashing cleanup takes more off loud syllables than quiet ones: the raw difference moves with
    // every syllable, the gain must not.
    const auto squash = [] (float x) { return std::tanh (4.0f * x) * 0.25f; };
    const auto run = runStage (phrases (40.0, -10.0), squash, always, never);
    const size_t settled = static_cast<size_t> (15.0 * kRate / kBlock);
    const auto [lo, hi] =
        std::minmax_element (run.matchDb.begin() + static_cast<long> (settled), run.matchDb.end());
    EXPECT_LT (*hi - *lo, 0.5) << "gain between " << *lo << " and " << *hi << " dB";
    EXPECT_GT (*lo, 0.5); // and it did match something
}

TEST (LevelMatchStage, OffLeavesTheProcessedSignalUntouched)
{
    const auto cleanup = [] (float x) { return std::tanh (3.0f * x) / 3.0f; };
    const auto dry = phrases (8.0);
    const auto run = runStage (dry, cleanup, never, never);
    for (size_t i = 0; i < dry.size(); ++i)
    {
        const float expected = cleanup (dry[i]);
        ASSERT_EQ (std::memcmp (&run.output[0][i], &expected, sizeof (float)), 0) << i;
        ASSERT_EQ (std::memcmp (&run.output[1][i], &expected, sizeof (float)), 0) << i;
    }
}

TEST (LevelMatchStage, SwitchedOffItGlidesBackToUntouched)
{
    const auto cut = [] (float x) { return x * 0.5f; };
    const auto dry = phrases (40.0);
    const auto run = runStage (
        dry, cut, [] (double t) { return t < 12.0; }, never);
    ASSERT_GT (*std::max_element (run.matchDb.begin(), run.matchDb.end()), 4.0);
    // 6 dB at 2 dB/s is back well inside 40 s; from then on every sample is the processed one.
    const size_t from = static_cast<size_t> (25.0 * kRate);
    for (size_t i = from; i < dry.size(); ++i)
        ASSERT_EQ (run.output[0][i], cut (dry[i])) << i;
}

TEST (LevelMatchStage, CompareIsTheDryInputAtTheProcessedLoudnessTimesOneGain)
{
    const auto cut6dB = [] (float x) { return x * 0.5f; };
    const auto dry = phrases (30.0);
    const auto run = runStage (dry, cut6dB, never, always);

    // After the fade every sample is the dry one times one gain for both channels, moving slowly.
    const size_t fade = static_cast<size_t> (LevelMatchStage::kCompareFadeSeconds * kRate) + 1;
    double previousDb = 0.0;
    size_t previous = 0;
    for (size_t i = fade; i < dry.size(); ++i)
    {
        ASSERT_EQ (run.output[0][i], run.output[1][i]);
        if (std::abs (dry[i]) < 1.0e-3f)
            continue;
        ASSERT_GT (run.output[0][i] * dry[i], 0.0f);
        const double db = 20.0 * std::log10 (std::abs (run.output[0][i] / dry[i]));
        // Float rounding aside, the gain moved no more than its slew allows since the last sample looked at.
        if (previous != 0)
            ASSERT_LE (std::abs (db - previousDb),
                       LevelMatchGain::kMaxSlewDbPerSecond * static_cast<double> (i - previous) / kRate +
                           1.0e-4)
                << i;
        previousDb = db;
        previous = i;
    }
    // ... and that gain brings the dry input to where the processed output is: 6 dB down.
    EXPECT_NEAR (run.compareDb.back(), -6.0, 0.5);
    ASSERT_TRUE (run.outputReading.shortTermLufs && run.inputReading.shortTermLufs);
    EXPECT_NEAR (*run.outputReading.shortTermLufs, *run.inputReading.shortTermLufs - 6.0, 0.5);
}

TEST (LevelMatchStage, CompareWithLevelMatchOnHearsTheInputAsItIs)
{
    const auto cut = [] (float x) { return x * 0.5f; };
    const auto run = runStage (phrases (30.0), cut, always, [] (double t) { return t > 20.0; });
    EXPECT_NEAR (run.compareDb.back(), 0.0, 0.5);
    EXPECT_NEAR (run.matchDb.back(), 6.0, 0.5);
}

TEST (LevelMatchStage, CompareSwitchCrossFadesWithoutAStep)
{
    // Opposite steady signals: the switch sweeps from one to the other in equal steps over the fade.
    std::vector<float> dry (static_cast<size_t> (kRate), -0.5f);
    const auto run = runStage (
        dry, [] (float) { return 0.5f; }, never, [] (double t) { return t >= 0.2; });
    const double bound = 1.0 / (LevelMatchStage::kCompareFadeSeconds * kRate);
    double largest = 0.0;
    for (size_t i = 1; i < dry.size(); ++i)
        largest =
            std::max (largest, static_cast<double> (std::abs (run.output[0][i] - run.output[0][i - 1])));
    EXPECT_LE (largest, bound * 1.001);
    EXPECT_EQ (run.output[0].front(), 0.5f);
    EXPECT_EQ (run.output[0].back(), -0.5f);
}

TEST (LevelMatchStage, HoldsItsGainThroughSilence)
{
    const auto cut = [] (float x) { return x * 0.5f; };
    auto dry = phrases (20.0);
    dry.resize (dry.size() + static_cast<size_t> (15.0 * kRate), 0.0f);
    const auto run = runStage (dry, cut, always, never);
    const size_t silenceStart = static_cast<size_t> (20.0 * kRate / kBlock);
    // Once the short-term window has emptied the gate holds the gain exactly.
    const double held = run.matchDb[silenceStart + static_cast<size_t> (4.0 * kRate / kBlock)];
    EXPECT_GT (held, 4.0);
    EXPECT_EQ (run.matchDb.back(), held);
}

TEST (LevelMatchStage, AllocatesNothingWhileProcessing)
{
    if (! testing::HeapCallCounter::available())
        GTEST_SKIP() << "heap calls are not counted under a sanitizer";
    LoudnessMeter inputMeter;
    LevelMatchStage stage;
    inputMeter.prepare (kRate, 2);
    stage.prepare (kRate, 2);
    const auto dry = phrases (6.0);
    std::vector<float> left (kBlock);
    std::vector<float> right (kBlock);
    long long calls = 0;
    {
        testing::HeapCallCounter counter;
        for (size_t pos = 0; pos + kBlock <= dry.size(); pos += kBlock)
        {
            const float* dryChannels[] = { dry.data() + pos, dry.data() + pos };
            for (int i = 0; i < kBlock; ++i)
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] =
                    dry[pos + static_cast<size_t> (i)] * 0.5f;
            float* out[] = { left.data(), right.data() };
            const double t = static_cast<double> (pos) / kRate;
            stage.process (out, dryChannels, 2, kBlock, inputMeter, t > 1.0, t > 3.0);
        }
        calls = counter.calls();
    }
    EXPECT_EQ (calls, 0);
}

} // namespace
} // namespace tessivo
