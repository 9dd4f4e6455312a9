/*
 * Tests the per-track memory: a block counts as active only when both its RMS and peak levels lie
 * above -70 dB, and foldIntoTrackMemory ignores inactive blocks, copies the first active block's
 * features whole, then raises each feature to its running maximum while adding to the block count
 * and the seconds.
 */
#include "core/analysis/TrackMemory.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessivo
{
namespace
{

AudioFeatures levels (float rmsDb, float peakDb)
{
    AudioFeatures f;
    f.rmsDb = rmsDb;
    f.peakDb = peakDb;
    return f;
}

struct ActiveCase
{
    float rmsDb;
    float peakDb;
    bool active;
};

class ActiveBlock : public ::testing::TestWithParam<ActiveCase>
{
};

TEST_P (ActiveBlock, BothLevelsMustLieAboveMinus70)
{
    const auto c = GetParam();
    // The bound is strict: -70 in either level makes the block inactive, and -69.99 in both makes
    // it active.
    EXPECT_EQ (isActiveBlock (levels (c.rmsDb, c.peakDb)), c.active);
}

INSTANTIATE_TEST_SUITE_P (Levels, ActiveBlock,
                          ::testing::Values (ActiveCase { -70.0f, -10.0f, false },
                                             ActiveCase { -10.0f, -70.0f, false },
                                             ActiveCase { -69.99f, -69.99f, true },
                                             ActiveCase { -120.0f, -120.0f, false },
                                             ActiveCase { -30.0f, -6.0f, true }));

TEST (TrackMemoryFold, QuietBlocksNeverEnter)
{
    TrackSnapshot memory;
    // The return value says whether the block entered; a rejected block leaves every field at its
    // default.
    EXPECT_FALSE (foldIntoTrackMemory (memory, levels (-70.0f, -3.0f), 512, 48000.0));
    EXPECT_EQ (memory.blockCount, 0);
    EXPECT_EQ (memory.seconds, 0.0);
    EXPECT_EQ (memory.maxFeatures, AudioFeatures {});
}

TEST (TrackMemoryFold, FirstActiveBlockIsCopiedWholeThenFieldsRiseToTheirMaxima)
{
    auto first = levels (-30.0f, -10.0f);
    first.crestFactorDb = 20.0f;
    first.silenceRatio = 0.0f;
    auto second = levels (-20.0f, -12.0f);
    second.crestFactorDb = 8.0f;
    second.silenceRatio = 0.25f;

    TrackSnapshot memory;
    memory.maxFeatures.crestFactorDb = 99.0f;
    ASSERT_TRUE (foldIntoTrackMemory (memory, first, 480, 48000.0));
    EXPECT_EQ (memory.maxFeatures, first) << "the first block replaces whatever the memory held";

    ASSERT_TRUE (foldIntoTrackMemory (memory, second, 960, 48000.0));
    auto expected = first;
    expected.rmsDb = -20.0f;
    expected.silenceRatio = 0.25f;
    // Each field takes the maximum of the two blocks: rms rises from -30 to -20 and silenceRatio
    // from 0 to 0.25, while peak -12 and crest 8 lose to -10 and 20.
    EXPECT_EQ (memory.maxFeatures, expected);
    EXPECT_EQ (memory.blockCount, 2);
    // 480 / 48000 + 960 / 48000 = 0.01 + 0.02 seconds.
    EXPECT_DOUBLE_EQ (memory.seconds, 0.03);
}

TEST (TrackMemoryFold, SecondsCountOnlyActiveBlocksAndSurviveABadRate)
{
    TrackSnapshot memory;
    foldIntoTrackMemory (memory, levels (-20.0f, -6.0f), 512, 48000.0);
    foldIntoTrackMemory (memory, levels (-90.0f, -80.0f), 512, 48000.0);
    EXPECT_DOUBLE_EQ (memory.seconds, 512.0 / 48000.0);
    foldIntoTrackMemory (memory, levels (-20.0f, -6.0f), 4, 0.0);
    // A rate of 0 adds the raw sample count, 4 samples as 4 seconds, as though the rate were 1 Hz;
    // the quiet block in between added nothing.
    EXPECT_DOUBLE_EQ (memory.seconds, 512.0 / 48000.0 + 4.0);
}

TEST (TrackMemoryFold, BlockCountStopsAtItsLargestValue)
{
    TrackSnapshot memory;
    memory.blockCount = std::numeric_limits<int>::max();
    ASSERT_TRUE (foldIntoTrackMemory (memory, levels (-20.0f, -6.0f), 64, 48000.0));
    // The count stays at INT_MAX instead of wrapping, yet the block still enters.
    EXPECT_EQ (memory.blockCount, std::numeric_limits<int>::max());
}

} // namespace
} // namespace tessivo
