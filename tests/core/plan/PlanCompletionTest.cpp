/*
 * Tests for how a track's mix plan is finished. completeVocalCleanupChain adds cleanup moves, in a
 * fixed order, to a plan according to the analysed features. The Live pass reacts at lower feature
 * levels than the Frozen pass and also adds saturation. It fills in a default diagnosis and
 * confidence, and it does not add a move the plan already holds. applyModuleSettings then scales
 * each action's amount by its module's amount and drops actions whose module is switched off or
 * whose result is too small. finishPlanForTrack runs both steps and adds the chain only for
 * vocal-type roles.
 */
#include "core/plan/PlanCompletion.h"

#include "core/analysis/IssueDetector.h"
#include "core/plan/PlanFactory.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

// Move names in plan order, so whole plans, order included, can be compared as string lists.
std::vector<std::string> moves (const MixPlan& plan)
{
    std::vector<std::string> names;
    for (const auto& action : plan.actions)
        names.emplace_back (moveText (action));
    return names;
}

// Returns the first action with that move, or nullptr. The pointer points into the plan's vector
// and is valid only while that plan lives.
const PlanAction* findMove (const MixPlan& plan, const std::string& move)
{
    for (const auto& action : plan.actions)
        if (moveText (action) == move)
            return &action;
    return nullptr;
}

/** Every module on at full amount, so the completion is seen unscaled. */
ModuleSettings allModulesFull()
{
    ModuleSettings m;
    m.eqEnabled = m.gateEnabled = m.deEsserEnabled = m.compressorEnabled = m.saturationEnabled = true;
    m.eqAmount = m.gateAmount = m.deEsserAmount = m.compressorAmount = m.saturationAmount = 1.0f;
    return m;
}

TEST (VocalCleanupChain, QuietMemoryGetsCompressorAndSaturationLiveButNothingFrozen)
{
    // Default features count as quiet. Even so, the Live pass adds compression at 0.24 and
    // saturation at 0.08, while the Frozen pass adds nothing and fills in only its own diagnosis.
    const AudioFeatures quiet;
    const auto live = completeVocalCleanupChain ({}, quiet, AnalysisPass::Live);
    EXPECT_EQ (live.diagnosis, "Raw vocal cleanup plan.");
    EXPECT_FLOAT_EQ (live.confidence, 0.65f);
    EXPECT_EQ (moves (live), (std::vector<std::string> { "gentle_compression", "subtle_saturation" }));
    EXPECT_FLOAT_EQ (live.actions[0].amount, 0.24f);
    EXPECT_FLOAT_EQ (live.actions[1].amount, 0.08f);

    const auto frozen = completeVocalCleanupChain ({}, quiet, AnalysisPass::Frozen);
    EXPECT_EQ (frozen.diagnosis, "Frozen raw vocal analysis plan.");
    EXPECT_TRUE (frozen.actions.empty());
}

TEST (VocalCleanupChain, EveryCandidateInTableOrderWithItsFields)
{
    // Each value lies above the Frozen boundaries probed below, for example low-mid 0.02 against
    // 0.012 and silence 0.5 against 0.25. Crest 14.5 is above 14, so compression takes the larger
    // 0.38 amount.
    AudioFeatures loud;
    loud.lowMidEnergy = 0.02f;
    loud.presenceEnergy = 0.002f;
    loud.sibilanceEnergy = 2.0e-6f;
    loud.silenceRatio = 0.5f;
    loud.crestFactorDb = 14.5f;

    const auto live = completeVocalCleanupChain ({}, loud, AnalysisPass::Live);
    // Candidates appear in table order, whatever order the features were set in.
    ASSERT_EQ (moves (live),
               (std::vector<std::string> { "low_mid_cut", "presence_soften", "de_ess", "cleanup_gate",
                                           "gentle_compression", "subtle_saturation" }));
    const auto& cut = live.actions[0];
    EXPECT_EQ (processorText (cut), "eq");
    EXPECT_FLOAT_EQ (cut.frequency_hz, 230.0f);
    EXPECT_FLOAT_EQ (cut.gain_db, -1.25f);
    EXPECT_FLOAT_EQ (cut.q, 1.1f);
    EXPECT_FLOAT_EQ (cut.amount, 0.28f);
    EXPECT_EQ (cut.reason, "Gently reduce low-mid buildup so the vocal sits clearer.");
    EXPECT_EQ (live.actions[1].reason, "Gently soften harsh presence without dulling the whole vocal.");
    EXPECT_EQ (processorText (live.actions[2]), "de_esser");
    EXPECT_FLOAT_EQ (live.actions[2].frequency_hz, 7800.0f);
    EXPECT_EQ (processorText (live.actions[3]), "gate");
    EXPECT_FLOAT_EQ (live.actions[3].gain_db, -50.0f);
    EXPECT_FLOAT_EQ (live.actions[3].amount, 0.18f);
    EXPECT_EQ (processorText (live.actions[4]), "compressor");
    EXPECT_FLOAT_EQ (live.actions[4].gain_db, -16.0f);
    EXPECT_FLOAT_EQ (live.actions[4].q, 1.8f);
    EXPECT_FLOAT_EQ (live.actions[4].amount, 0.38f);
    EXPECT_EQ (processorText (live.actions[5]), "saturation");
    EXPECT_EQ (live.actions[5].reason, "Add very subtle density so the vocal feels more present.");

    // The Frozen pass gives the same moves without saturation and words the presence reason
    // differently.
    const auto frozen = completeVocalCleanupChain ({}, loud, AnalysisPass::Frozen);
    ASSERT_EQ (moves (frozen), (std::vector<std::string> { "low_mid_cut", "presence_soften", "de_ess",
                                                           "cleanup_gate", "gentle_compression" }));
    EXPECT_EQ (frozen.actions[1].reason, "Gently soften harsh presence without dulling the vocal.");
}

// One boundary probe: the features, the move looked for, and whether that move is expected in the
// Live and in the Frozen plan. PrintTo makes gtest print the name instead of the struct's bytes.
struct ThresholdCase
{
    const char* name;
    AudioFeatures memory;
    const char* move;
    bool live;
    bool frozen;
    friend void PrintTo (const ThresholdCase& c, std::ostream* os) { *os << c.name; }
};

// Builds default features with a single field set through a pointer to member, so each probe moves
// one feature alone.
AudioFeatures with (float AudioFeatures::*field, float value)
{
    AudioFeatures f;
    f.*field = value;
    return f;
}

class CleanupThresholds : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P (CleanupThresholds, LiveReactsAtHalfTheIssueThresholdsFrozenAtThem)
{
    const auto& c = GetParam();
    EXPECT_EQ (findMove (completeVocalCleanupChain ({}, c.memory, AnalysisPass::Live), c.move) != nullptr,
               c.live);
    EXPECT_EQ (findMove (completeVocalCleanupChain ({}, c.memory, AnalysisPass::Frozen), c.move) != nullptr,
               c.frozen);
}

INSTANTIATE_TEST_SUITE_P (
    Boundaries, CleanupThresholds,
    ::testing::Values (ThresholdCase { "lowMidAtLiveThreshold", with (&AudioFeatures::lowMidEnergy, 0.006f),
                                       "low_mid_cut", false, false },
                       ThresholdCase { "lowMidBetween", with (&AudioFeatures::lowMidEnergy, 0.01f),
                                       "low_mid_cut", true, false },
                       ThresholdCase { "lowMidAtIssueThreshold", with (&AudioFeatures::lowMidEnergy, 0.012f),
                                       "low_mid_cut", true, false },
                       ThresholdCase { "lowMidAbove", with (&AudioFeatures::lowMidEnergy, 0.013f),
                                       "low_mid_cut", true, true },
                       ThresholdCase { "presenceBetween", with (&AudioFeatures::presenceEnergy, 0.001f),
                                       "presence_soften", true, false },
                       ThresholdCase { "presenceAbove", with (&AudioFeatures::presenceEnergy, 0.0013f),
                                       "presence_soften", true, true },
                       ThresholdCase { "sibilanceAtLiveThreshold",
                                       with (&AudioFeatures::sibilanceEnergy, 5.0e-7f), "de_ess", false,
                                       false },
                       ThresholdCase { "sibilanceBetween", with (&AudioFeatures::sibilanceEnergy, 8.0e-7f),
                                       "de_ess", true, false },
                       ThresholdCase { "silence0.08", with (&AudioFeatures::silenceRatio, 0.08f),
                                       "cleanup_gate", false, false },
                       ThresholdCase { "silence0.1", with (&AudioFeatures::silenceRatio, 0.1f),
                                       "cleanup_gate", true, false },
                       ThresholdCase { "silence0.2", with (&AudioFeatures::silenceRatio, 0.2f),
                                       "cleanup_gate", true, false },
                       ThresholdCase { "silence0.25", with (&AudioFeatures::silenceRatio, 0.25f),
                                       "cleanup_gate", true, true },
                       ThresholdCase { "crest9", with (&AudioFeatures::crestFactorDb, 9.0f),
                                       "gentle_compression", true, false },
                       ThresholdCase { "crest10", with (&AudioFeatures::crestFactorDb, 10.0f),
                                       "gentle_compression", true, false },
                       ThresholdCase { "crest10.5", with (&AudioFeatures::crestFactorDb, 10.5f),
                                       "gentle_compression", true, true },
                       ThresholdCase { "saturation", AudioFeatures {}, "subtle_saturation", true, false }));

TEST (VocalCleanupChain, CompressorAmountFollowsCrestFactor)
{
    // In both passes compression takes 0.24 at a crest factor of exactly 14 dB and 0.38 just above
    // it.
    for (const auto pass : { AnalysisPass::Live, AnalysisPass::Frozen })
    {
        EXPECT_FLOAT_EQ (
            findMove (completeVocalCleanupChain ({}, with (&AudioFeatures::crestFactorDb, 14.0f), pass),
                      "gentle_compression")
                ->amount,
            0.24f);
        EXPECT_FLOAT_EQ (
            findMove (completeVocalCleanupChain ({}, with (&AudioFeatures::crestFactorDb, 14.01f), pass),
                      "gentle_compression")
                ->amount,
            0.38f);
    }
}

TEST (VocalCleanupChain, FactoryLowMidCutIsNotDoubled)
{
    // A low-mid energy of 0.05 makes the issue detector report mud, so the factory plan already
    // holds a low_mid_cut.
    AudioFeatures muddy;
    muddy.lowMidEnergy = 0.05f;
    const auto issues = IssueDetector().detect (muddy, TrackRole::Vocal);
    const auto factoryPlan = PlanFactory().createPlanForIssues (issues, TrackRole::Vocal);
    ASSERT_NE (findMove (factoryPlan, "low_mid_cut"), nullptr);

    // The completion keeps the factory's own cut at -2.5 dB instead of adding its -1.25 dB one. A
    // plan that already carries a diagnosis and confidence keeps them.
    const auto plan = completeVocalCleanupChain (factoryPlan, muddy, AnalysisPass::Live);
    int cuts = 0;
    for (const auto& action : plan.actions)
        cuts += moveText (action) == "low_mid_cut" ? 1 : 0;
    EXPECT_EQ (cuts, 1);
    EXPECT_FLOAT_EQ (findMove (plan, "low_mid_cut")->gain_db, -2.5f) << "the factory's cut stays";
    EXPECT_EQ (plan.diagnosis, factoryPlan.diagnosis);
    EXPECT_FLOAT_EQ (plan.confidence, factoryPlan.confidence);
}

TEST (VocalCleanupChain, MissingOrNonPositiveConfidenceBecomesDefault)
{
    // Zero, negative and NaN confidences are all replaced by 0.65, while a non-empty diagnosis is
    // kept.
    for (const float confidence : { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        MixPlan plan;
        plan.diagnosis = "kept";
        plan.confidence = confidence;
        const auto done = completeVocalCleanupChain (plan, {}, AnalysisPass::Frozen);
        EXPECT_FLOAT_EQ (done.confidence, 0.65f);
        EXPECT_EQ (done.diagnosis, "kept");
    }
}

// Builds an action from text names through stageFromName and moveFromName, with a placeholder
// reason.
PlanAction action (const char* processor, const char* move, float amount)
{
    PlanAction a;
    a.processor = stageFromName (processor);
    a.move = moveFromName (move);
    a.amount = amount;
    a.reason = "r";
    return a;
}

// One action per processor at 0.5. Limiter and stereo have no module in ModuleSettings, so they
// act as controls that must pass through unchanged.
MixPlan everyProcessorPlan()
{
    MixPlan plan;
    plan.diagnosis = "d";
    plan.confidence = 0.5f;
    plan.actions = { action ("eq", "low_mid_cut", 0.5f),
                     action ("limiter", "limiter_ceiling", 0.5f),
                     action ("gate", "cleanup_gate", 0.5f),
                     action ("de_esser", "de_ess", 0.5f),
                     action ("stereo", "narrow_stereo_low_end", 0.5f),
                     action ("compressor", "gentle_compression", 0.5f),
                     action ("saturation", "subtle_saturation", 0.5f) };
    return plan;
}

TEST (ModuleSettingsStep, ScalesEachActionByItsModuleAmount)
{
    ModuleSettings m = allModulesFull();
    m.eqAmount = 0.5f;
    m.gateAmount = 0.4f;
    m.deEsserAmount = 0.3f;
    m.compressorAmount = 0.2f;
    m.saturationAmount = 0.1f;
    const auto plan = applyModuleSettings (everyProcessorPlan(), m);
    ASSERT_EQ (plan.actions.size(), 7u);
    // Each expected value is 0.5 times the module amount: eq 0.5×0.5 = 0.25, gate 0.2, de-esser
    // 0.15, compressor 0.1, saturation 0.05. Limiter and stereo stay at 0.5.
    const float expected[] = { 0.25f, 0.5f, 0.2f, 0.15f, 0.5f, 0.1f, 0.05f };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ (plan.actions[i].amount, expected[i]) << processorText (plan.actions[i]);
    EXPECT_EQ (plan.diagnosis, "d");
}

// A pointer to one module's on/off flag, and the processor name whose actions must vanish when
// that flag is false.
struct SwitchCase
{
    bool ModuleSettings::*moduleSwitch;
    const char* removedProcessor;
};

class ModuleSwitchOff : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P (ModuleSwitchOff, RemovesOnlyThatModulesActionsKeepingOrder)
{
    ModuleSettings m = allModulesFull();
    // Only the chosen module is switched off; every other module stays on at full amount.
    m.*(GetParam().moduleSwitch) = false;
    const auto plan = applyModuleSettings (everyProcessorPlan(), m);

    std::vector<std::string> expected;
    // The expected list is the same plan minus that processor, so any reordering of the survivors
    // fails the test.
    for (const auto& a : everyProcessorPlan().actions)
        if (processorText (a) != GetParam().removedProcessor)
            expected.emplace_back (moveText (a));
    EXPECT_EQ (moves (plan), expected);
}

INSTANTIATE_TEST_SUITE_P (Switches, ModuleSwitchOff,
                          ::testing::Values (SwitchCase { &ModuleSettings::eqEnabled, "eq" },
                                             SwitchCase { &ModuleSettings::gateEnabled, "gate" },
                                             SwitchCase { &ModuleSettings::deEsserEnabled, "de_esser" },
                                             SwitchCase { &ModuleSettings::compressorEnabled, "compressor" },
                                             SwitchCase { &ModuleSettings::saturationEnabled,
                                                          "saturation" }));

TEST (ModuleSettingsStep, ZeroCompressorAmountRemovesTheCompressor)
{
    ModuleSettings m = allModulesFull();
    m.compressorAmount = 0.0f;
    // With empty features the Live vocal chain is compression at 0.24 and saturation at 0.08. A
    // compressor amount of 0 scales compression to 0, so the action is removed and only saturation
    // remains.
    const auto plan = finishPlanForTrack ({}, {}, TrackRole::Vocal, AnalysisPass::Live, m);
    EXPECT_EQ (moves (plan), (std::vector<std::string> { "subtle_saturation" }));
}

TEST (ModuleSettingsStep, AmountMustStayAboveOneThousandth)
{
    ModuleSettings m = allModulesFull();
    MixPlan plan;
    // At full amount 0.001 stays 0.001 and is dropped, while 0.0011 is kept, so the kept amount
    // must be strictly above 0.001.
    plan.actions = { action ("eq", "low_mid_cut", 0.001f), action ("eq", "presence_soften", 0.0011f) };
    EXPECT_EQ (moves (applyModuleSettings (plan, m)), (std::vector<std::string> { "presence_soften" }));
}

TEST (FinishPlan, DefaultModulesDropSaturationAndGateFromTheLiveVocalChain)
{
    AudioFeatures memory;
    memory.silenceRatio = 0.5f;
    // AdLibs gets the vocal chain. A silence ratio of 0.5 would add a gate, but the default module
    // settings remove both gate and saturation and scale the 0.24 compression by the default
    // compressor factor.
    const auto plan =
        finishPlanForTrack ({}, memory, TrackRole::AdLibs, AnalysisPass::Live, ModuleSettings {});
    ASSERT_EQ (moves (plan), (std::vector<std::string> { "gentle_compression" }));
    EXPECT_FLOAT_EQ (plan.actions[0].amount, 0.24f * defaultFactor (Param::CompressorAmount));
}

TEST (FinishPlan, NonVocalRolesGetNoCleanupChain)
{
    AudioFeatures memory;
    memory.silenceRatio = 0.5f;
    memory.crestFactorDb = 20.0f;
    // The features would trigger a gate and compression, yet these four roles get an empty plan.
    // Auto still gets the chain.
    for (const auto role : { TrackRole::Drums, TrackRole::Master, TrackRole::Bass, TrackRole::Bass808 })
        EXPECT_TRUE (
            finishPlanForTrack ({}, memory, role, AnalysisPass::Live, allModulesFull()).actions.empty());
    EXPECT_FALSE (finishPlanForTrack ({}, memory, TrackRole::Auto, AnalysisPass::Live, allModulesFull())
                      .actions.empty());
}

} // namespace
} // namespace tessivo
