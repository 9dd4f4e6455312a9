/*
 * Drives TrackEngine one block at a time through process, which counts pitch classes for every
 * block but only learns from blocks loud enough to be heard, then runs a planning pass that hands
 * the chain a new plan version only when the plan changes. freeze installs an outside plan and
 * stops live passes while memory keeps growing. restart clears memory and issues but keeps the
 * plans, and reset clears everything. The last test checks that copyStateTo gives exact copies
 * even into triple-buffer slots that held older states.
 */
#include "core/engine/TrackEngine.h"

#include "core/util/TripleBuffer.h"

#include <gtest/gtest.h>

namespace tessivo
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Loud, low-mid-heavy features that lead the engine to plan a LowMidCut; a larger lowMid raises
// memory's maximum and so changes the plan.
AudioFeatures muddyVocalBlock (float lowMid = 0.03f)
{
    AudioFeatures f;
    f.rmsDb = -18.0f;
    f.peakDb = -6.0f;
    f.crestFactorDb = 12.0f;
    f.lowMidEnergy = lowMid;
    f.presenceEnergy = 0.0002f;
    return f;
}

// Low enough that the engine neither remembers the block nor runs a pass.
AudioFeatures quietBlock()
{
    AudioFeatures f;
    f.rmsDb = -90.0f;
    f.peakDb = -80.0f;
    return f;
}

bool hasMove (const MixPlan& plan, PlanMove move)
{
    for (const auto& action : plan.actions)
        if (action.move == move)
            return true;
    return false;
}

class Engine : public ::testing::Test
{
protected:
    // Role, module settings, block size and rate stay the same for every block, so only the
    // features and the pitch class differ between calls.
    void feed (const AudioFeatures& block, int times = 1, int pitchClass = -1)
    {
        for (int i = 0; i < times; ++i)
            engine.process (block, pitchClass, kBlock, kRate, TrackRole::Vocal, ModuleSettings {});
    }

    // The fixture makes a fresh engine for each test.
    TrackEngine engine;
};

TEST_F (Engine, QuietBlocksAreNotHeardAndMakeNoPass)
{
    feed (quietBlock(), 5, 9);
    const auto& s = engine.state();
    EXPECT_EQ (s.memory.blockCount, 0);
    EXPECT_EQ (s.pass.sequence, 0u);
    EXPECT_EQ (s.lastFeatures, quietBlock());
    EXPECT_EQ (s.pitchCounts[9], 5) << "pitch is counted whether or not the block is heard";
    EXPECT_TRUE (s.plan.actions.empty());
}

TEST_F (Engine, LearnsAndPlansEachPassButHandsTheChainOnlyChanges)
{
    feed (muddyVocalBlock());
    const auto& s = engine.state();
    ASSERT_EQ (s.memory.blockCount, 1);
    EXPECT_EQ (s.pass.sequence, 1u);
    EXPECT_TRUE (hasMove (s.plan, PlanMove::LowMidCut));
    // After the first pass, the shown plan, the chain's plan and the pass record all hold the same
    // plan.
    EXPECT_EQ (s.chainPlan, s.plan);
    EXPECT_EQ (s.pass.plan, s.plan);
    const auto chainVersion = s.chainVersion;

    feed (muddyVocalBlock(), 3);
    EXPECT_EQ (s.memory.blockCount, 4);
    EXPECT_EQ (s.pass.sequence, 4u);
    // Identical blocks leave maxFeatures as it was, so the pass sequence goes from 1 to 4 while
    // chainVersion stays put.
    EXPECT_EQ (s.chainVersion, chainVersion) << "an unchanged memory re-plans nothing";

    // 0.2 is above the 0.03 already remembered, so the maximum rises and the chain gets a new
    // version.
    feed (muddyVocalBlock (0.2f));
    EXPECT_NE (s.chainVersion, chainVersion);
    EXPECT_FLOAT_EQ (s.memory.maxFeatures.lowMidEnergy, 0.2f);
}

TEST_F (Engine, FreezeStopsLivePlanningWhileTheMemoryGrows)
{
    feed (muddyVocalBlock());
    FrozenAnalysis frozen;
    frozen.generation = 7;
    frozen.plan.diagnosis = "frozen";
    frozen.plan.confidence = 0.5f;
    frozen.plan.actions.push_back (makeAction (PlanMove::DeEss, 7000.0f, 0.0f, 0.0f, 0.4f, "esses"));
    frozen.planValid = true;
    engine.freeze (frozen);

    // Taken before freezing: three more blocks take blockCount from 1 to 4 while the sequence
    // stays the same.
    const auto sequence = engine.state().pass.sequence;
    feed (muddyVocalBlock (0.3f), 3);
    const auto& s = engine.state();
    EXPECT_TRUE (s.frozen);
    EXPECT_EQ (s.generation, 7u);
    EXPECT_EQ (s.plan, frozen.plan);
    EXPECT_EQ (s.chainPlan, frozen.plan);
    EXPECT_EQ (s.pass.sequence, sequence);
    EXPECT_EQ (s.memory.blockCount, 4);
}

TEST_F (Engine, ARejectedPlanIsShownButTheChainKeepsTheLastValidOne)
{
    feed (muddyVocalBlock());
    const auto running = engine.state().chainPlan;
    FrozenAnalysis frozen;
    frozen.generation = 1;
    frozen.plan.diagnosis = "boost";
    frozen.plan.actions.push_back (makeAction (PlanMove::PresenceSoften, 8000.0f, 4.0f, 1.0f, 0.5f, "air"));
    // An invalid plan still replaces the shown plan, but chainPlan keeps the plan that was already
    // running.
    frozen.planValid = false;
    engine.freeze (frozen);
    EXPECT_EQ (engine.state().plan, frozen.plan);
    EXPECT_EQ (engine.state().chainPlan, running);
}

TEST_F (Engine, ResetForgetsEverythingAndRestartKeepsThePlan)
{
    feed (muddyVocalBlock(), 2, 4);
    const auto plan = engine.state().plan;
    ASSERT_FALSE (plan.actions.empty());

    engine.restart (3);
    auto& s = engine.state();
    EXPECT_EQ (s.generation, 3u);
    EXPECT_EQ (s.memory.blockCount, 0);
    EXPECT_TRUE (s.issues.empty());
    EXPECT_EQ (s.plan, plan);
    EXPECT_EQ (s.chainPlan, plan);
    // Pitch counts outlast restart; only reset clears them.
    EXPECT_EQ (s.pitchCounts[4], 2);

    feed (muddyVocalBlock());
    engine.reset (4);
    EXPECT_EQ (s.generation, 4u);
    EXPECT_EQ (s.memory.blockCount, 0);
    EXPECT_EQ (s.lastFeatures, AudioFeatures {});
    EXPECT_EQ (s.pitchCounts, (std::array<int, 12> {}));
    EXPECT_TRUE (s.issues.empty());
    EXPECT_EQ (s.plan, MixPlan {});
    EXPECT_EQ (s.chainPlan, MixPlan {});
    EXPECT_FALSE (s.frozen);
}

TEST_F (Engine, APassAfterAResetPlansFromTheNewMemoryOnly)
{
    feed (muddyVocalBlock (0.4f));
    engine.reset (1);
    // The pass sees 0.02, not the earlier 0.4, so the reset cleared the maximum before the next
    // pass used it.
    feed (muddyVocalBlock (0.02f));
    const auto& s = engine.state();
    EXPECT_EQ (s.pass.generation, 1u);
    EXPECT_FLOAT_EQ (s.pass.memory.maxFeatures.lowMidEnergy, 0.02f);
}

// Copies into slots that hold older states (as a triple buffer's do) read back exactly like the engine.
TEST_F (Engine, PublishedCopiesMatchTheEngineWhateverTheSlotHeld)
{
    TripleBuffer<TrackState> mailbox;
    const auto expectSame = [] (const TrackState& a, const TrackState& b)
    {
        EXPECT_EQ (a.generation, b.generation);
        EXPECT_EQ (a.memory.maxFeatures, b.memory.maxFeatures);
        EXPECT_EQ (a.memory.blockCount, b.memory.blockCount);
        EXPECT_EQ (a.issues, b.issues);
        EXPECT_EQ (a.plan, b.plan);
        EXPECT_EQ (a.chainPlan, b.chainPlan);
        EXPECT_EQ (a.pass.sequence, b.pass.sequence);
        EXPECT_EQ (a.pass.plan, b.pass.plan);
        EXPECT_EQ (a.pass.issues, b.pass.issues);
    };
    // Round 4 resets instead of feeding, so its 0.0 is never read.
    const float levels[] = { 0.02f, 0.05f, 0.05f, 0.3f, 0.0f, 0.6f, 0.6f };
    for (int round = 0; round < 7; ++round)
    {
        if (round == 4)
            engine.reset (9);
        else
            feed (muddyVocalBlock (levels[round]));
        engine.copyStateTo (mailbox.writeSlot());
        mailbox.publish();
        // Rounds 1 and 4 publish without pulling, so the pulls in rounds 2 and 5 each come after
        // two publishes and must show only the newest state.
        if (round % 3 != 1)
        {
            ASSERT_TRUE (mailbox.pull());
            expectSame (mailbox.readSlot(), engine.state());
        }
    }
    // Round 6 already pulled the last publish.
    EXPECT_FALSE (mailbox.pull()) << "nothing new since the last pull";
}

} // namespace
} // namespace tessivo
