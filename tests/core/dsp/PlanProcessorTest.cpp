/*
 * Tests PlanProcessor through its public calls: how prepare and updatePlan turn a MixPlan's
 * actions into ProcessingChainSettings, and what each single stage does to a sample. It also
 * covers how the running chain behaves when a plan is re-installed or when input is non-finite.
 * prepare acts as a full reset, while updatePlan keeps filter state, so a changed amount glides
 * instead of stepping. Further tests pin the fixed stage order, the 7800 Hz de-ess default, the
 * 44100 Hz design for invalid rates, the empty chain's full-scale limit and recovery at a
 * non-finite sample.
 */
#include "core/dsp/PlanProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
// Block length used for warm-up runs and for re-installing plans block by block.
constexpr int kBlock = 512;

PlanAction act (std::string processor, std::string move, float frequency, float gain, float q, float amount)
{
    return actionFromWords (processor, move, frequency, gain, q, amount, "test");
}

MixPlan planOf (std::vector<PlanAction> actions)
{
    MixPlan plan;
    plan.diagnosis = "test plan";
    plan.actions.assign (actions.begin(), actions.end());
    plan.confidence = 0.7f;
    return plan;
}

// A fixed 230 Hz, -2.5 dB, Q 1.4 band; only the amount varies between cases.
PlanAction lowMidCut (float amount)
{
    return act ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, amount);
}

/** The live vocal cleanup chain with the limiter: every stage of the chain switched on. */
MixPlan vocalChain()
{
    return planOf ({ act ("eq", "low_mid_cut", 230.0f, -1.25f, 1.1f, 0.28f),
                     act ("eq", "presence_soften", 4200.0f, -1.0f, 1.0f, 0.22f),
                     act ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 0.3f),
                     act ("gate", "cleanup_gate", 0.0f, -50.0f, 0.0f, 0.18f),
                     act ("compressor", "gentle_compression", 0.0f, -16.0f, 1.8f, 0.38f),
                     act ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, 0.08f),
                     act ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 1.0f) });
}

std::vector<float> sine (int count, double frequency, float amplitude, int start = 0)
{
    std::vector<float> out (static_cast<std::size_t> (count));
    for (int n = 0; n < count; ++n)
        out[static_cast<std::size_t> (n)] =
            amplitude * static_cast<float> (std::sin (2.0 * kPi * frequency * (start + n) / kRate));
    return out;
}

/** A low sine with a sibilant partial, so that the de-esser detector has something to find. */
std::vector<float> voiceLike (int count, int start = 0)
{
    auto out = sine (count, 230.0, 0.3f, start);
    const auto hiss = sine (count, 7000.0, 0.15f, start);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] += hiss[i];
    return out;
}

std::vector<float> run (PlanProcessor& processor, std::vector<float> samples)
{
    // The vector is taken by value, processed in one call and returned, so the caller's input is
    // left as it was.
    processor.processMonoBuffer (samples.data(), static_cast<int> (samples.size()));
    return samples;
}

PlanProcessor prepared (const MixPlan& plan, double rate = kRate)
{
    PlanProcessor processor;
    processor.prepare (rate, plan);
    return processor;
}

float largestStep (const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    // Starts at index 1 or later, so signal[i - 1] is always in range.
    for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (signal[i] - signal[i - 1]));
    return largest;
}

// ---------------------------------------------------------------------------------------------------------------

struct SettingsCase
{
    // Expected derived settings; each band is {frequency, gain, Q}.
    std::string name;
    std::vector<PlanAction> actions;
    std::vector<std::array<float, 3>> eqBands;
    float deEssFrequencyHz;
    float deEssAmount;
    float compressionAmount;
    float gateThresholdDb;
    float saturationAmount;
    float ceilingDb;
};

void expectSettings (const ProcessingChainSettings& s, const SettingsCase& c)
{
    // Copies the bands into a vector of arrays so they compare with the expected list whatever
    // container the settings use.
    const std::vector<std::array<float, 3>> bands (s.eqBands.begin(), s.eqBands.end());
    EXPECT_EQ (bands, c.eqBands);
    EXPECT_FLOAT_EQ (s.deEssFrequencyHz, c.deEssFrequencyHz);
    EXPECT_FLOAT_EQ (s.deEssAmount, c.deEssAmount);
    EXPECT_FLOAT_EQ (s.compressionAmount, c.compressionAmount);
    EXPECT_FLOAT_EQ (s.gateThresholdDb, c.gateThresholdDb);
    EXPECT_FLOAT_EQ (s.saturationAmount, c.saturationAmount);
    EXPECT_FLOAT_EQ (s.ceilingDb, c.ceilingDb);
}

class ChainSettings : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P (ChainSettings, PrepareDerivesThem)
{
    const auto& c = GetParam();
    // Settings come from prepare alone; no audio is processed.
    expectSettings (prepared (planOf (c.actions)).getSettings(), c);
}

TEST_P (ChainSettings, UpdateFromAFullChainDerivesTheSame)
{
    const auto& c = GetParam();
    // Starts from the full vocal chain with a block of audio processed, so any field left over
    // from it would show.
    auto processor = prepared (vocalChain());
    run (processor, voiceLike (kBlock));
    processor.updatePlan (planOf (c.actions));
    expectSettings (processor.getSettings(), c);
}

using Band = std::array<float, 3>;

std::vector<PlanAction> actionsOf (const MixPlan& plan) { return { plan.actions.begin(), plan.actions.end() }; }

// Off values are 0 for amounts and frequency and -120 dB for the gate. Bands keep the action's
// gain unscaled by amount, so LowMidCut at 0.5 and at 0 both store -2.5 dB; Q 0 is floored to 0.1.
// An Eq action with another move, or the upper-case EQ word, makes no band, and a later de-ess or
// compression action overrides an earlier one. Amounts clamp to [0, 1], and the gate threshold is
// -50 + 25·amount (0.18 gives -45.5) whatever the action's gain. The limiter sets -1 dB regardless
// of its gain and amount.
INSTANTIATE_TEST_SUITE_P (
    Plans, ChainSettings,
    ::testing::Values (
        SettingsCase { "Empty", {}, {}, 0, 0, 0, -120, 0, 0 },
        SettingsCase { "StereoOnly",
                       { act ("stereo", "narrow_stereo_low_end", 120, 0, 0, 0.5f) },
                       {},
                       0,
                       0,
                       0,
                       -120,
                       0,
                       0 },
        SettingsCase {
            "LowMidCut", { lowMidCut (0.5f) }, { Band { 230, -2.5f, 1.4f } }, 0, 0, 0, -120, 0, 0 },
        SettingsCase {
            "LowMidCutAmountZero", { lowMidCut (0.0f) }, { Band { 230, -2.5f, 1.4f } }, 0, 0, 0, -120, 0, 0 },
        SettingsCase { "QFloor",
                       { act ("eq", "presence_soften", 4200, -1, 0, 0.22f) },
                       { Band { 4200, -1, 0.1f } },
                       0,
                       0,
                       0,
                       -120,
                       0,
                       0 },
        SettingsCase { "BandsAccumulateInOrder",
                       { act ("eq", "presence_soften", 4200, -1, 1, 0.22f), lowMidCut (0.5f) },
                       { Band { 4200, -1, 1 }, Band { 230, -2.5f, 1.4f } },
                       0,
                       0,
                       0,
                       -120,
                       0,
                       0 },
        SettingsCase {
            "EqWithDeEssMoveIgnored", { act ("eq", "de_ess", 7800, -3, 1, 0.5f) }, {}, 0, 0, 0, -120, 0, 0 },
        SettingsCase { "UpperCaseProcessorIgnored",
                       { act ("EQ", "low_mid_cut", 230, -2, 1, 0.5f) },
                       {},
                       0,
                       0,
                       0,
                       -120,
                       0,
                       0 },
        SettingsCase { "DeEssDefaultFrequency",
                       { act ("de_esser", "de_ess", 0, 0, 0, 0.3f) },
                       {},
                       7800,
                       0.3f,
                       0,
                       -120,
                       0,
                       0 },
        SettingsCase {
            "SecondDeEssWins",
            { act ("de_esser", "de_ess", 6000, 0, 0, 0.3f), act ("de_esser", "de_ess", 8500, 0, 0, 0.6f) },
            {},
            8500,
            0.6f,
            0,
            -120,
            0,
            0 },
        SettingsCase { "AmountsClamp",
                       { act ("de_esser", "de_ess", 7000, 0, 0, 1.5f),
                         act ("compressor", "gentle_compression", 0, 0, 0, -0.2f),
                         act ("saturation", "subtle_saturation", 0, 0, 0, 3.0f) },
                       {},
                       7000,
                       1,
                       0,
                       -120,
                       1,
                       0 },
        SettingsCase {
            "GateAt018", { act ("gate", "cleanup_gate", 0, -50, 0, 0.18f) }, {}, 0, 0, 0, -45.5f, 0, 0 },
        SettingsCase {
            "GateAtZeroIsOn", { act ("gate", "cleanup_gate", 0, 0, 0, 0.0f) }, {}, 0, 0, 0, -50, 0, 0 },
        SettingsCase { "GateAtOne", { act ("gate", "cleanup_gate", 0, 0, 0, 1.0f) }, {}, 0, 0, 0, -25, 0, 0 },
        SettingsCase { "LaterCompressionWins",
                       { act ("compressor", "gentle_compression", 0, 0, 0, 0.2f),
                         act ("compressor", "gentle_compression", 0, 0, 0, 0.6f) },
                       {},
                       0,
                       0,
                       0.6f,
                       -120,
                       0,
                       0 },
        SettingsCase { "Limiter",
                       { act ("limiter", "limiter_ceiling", 0, -3, 0, 0.5f) },
                       {},
                       0,
                       0,
                       0,
                       -120,
                       0,
                       -1 },
        SettingsCase { "VocalChain",
                       actionsOf (vocalChain()),
                       { Band { 230, -1.25f, 1.1f }, Band { 4200, -1, 1 } },
                       7800,
                       0.3f,
                       0.38f,
                       -45.5f,
                       0.08f,
                       -1 }),
    [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------------

struct LimitCase
{
    float input;
    float expected;
};

class EmptyChain : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (EmptyChain, OnlyLimitsToFullScale)
{
    // Unprepared, empty and stereo-only processors must all just hold samples to ±1, with exactly
    // 1.0 passing.
    const auto c = GetParam();
    PlanProcessor unprepared;
    auto empty = prepared (MixPlan {});
    auto stereoOnly = prepared (planOf ({ act ("stereo", "narrow_stereo_low_end", 120, 0, 0, 0.5f) }));
    for (auto* processor : { &unprepared, &empty, &stereoOnly })
        EXPECT_EQ (run (*processor, { c.input })[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, EmptyChain,
                          ::testing::Values (LimitCase { 0.5f, 0.5f }, LimitCase { 1.7f, 1.0f },
                                             LimitCase { -3.0f, -1.0f }, LimitCase { 1.0f, 1.0f },
                                             LimitCase { -0.25f, -0.25f }, LimitCase { 0.0f, 0.0f }));

struct StageCase
{
    std::string name;
    PlanAction action;
    float input;
    float expected;
    float tolerance;
};

class SingleStage : public ::testing::TestWithParam<StageCase>
{
};

TEST_P (SingleStage, MapsSample)
{
    const auto& c = GetParam();
    auto processor = prepared (planOf ({ c.action }));
    // A single sample through a fresh processor, so the filter stages have no history.
    EXPECT_NEAR (run (processor, { c.input })[0], c.expected, c.tolerance);
}

const PlanAction kSaturationFull = act ("saturation", "subtle_saturation", 0, 0, 0, 1.0f);
const PlanAction kCompressionHalf = act ("compressor", "gentle_compression", 0, 0, 0, 0.5f);
const PlanAction kGate018 = act ("gate", "cleanup_gate", 0, 0, 0, 0.18f);
const PlanAction kLimiter = act ("limiter", "limiter_ceiling", 0, 0, 0, 1.0f);

// Saturation at 1 is tanh(3x): tanh(0.3) ≈ 0.291313, tanh(-0.75) ≈ -0.635149 and tanh(2.7) ≈
// 0.991007. Compression at 0.5 is ratio 2.5, which takes 0.5 to about 0.2186. The gate at 0.18 has
// a threshold of -45.5 dB ≈ 0.00531, between 0.005 and 0.006, and the limiter ceiling is -1 dB ≈
// 0.891251.
INSTANTIATE_TEST_SUITE_P (
    Cases, SingleStage,
    ::testing::Values (StageCase { "SaturationIsTanh3x", kSaturationFull, 0.1f, 0.291313f, 1.0e-6f },
                       StageCase { "SaturationIsTanh3xNeg", kSaturationFull, -0.25f, -0.635149f, 1.0e-6f },
                       StageCase { "SaturationNearFull", kSaturationFull, 0.9f, 0.991007f, 1.0e-6f },
                       StageCase { "CompressionRatio25", kCompressionHalf, 0.5f, 0.218569f, 1.0e-5f },
                       StageCase { "CompressionBelowThreshold", kCompressionHalf, 0.1f, 0.1f, 1.0e-7f },
                       StageCase { "GateClosesBelowMinus455", kGate018, 0.005f, 0.0f, 0.0f },
                       StageCase { "GateOpensAboveMinus455", kGate018, -0.006f, -0.006f, 0.0f },
                       StageCase { "LimiterCeiling", kLimiter, 2.0f, 0.891251f, 1.0e-6f },
                       StageCase { "LimiterCeilingNeg", kLimiter, -5.0f, -0.891251f, 1.0e-6f },
                       StageCase { "LimiterBelowCeiling", kLimiter, 0.5f, 0.5f, 0.0f }),
    [] (const auto& info) { return info.param.name; });

TEST (PlanProcessor, LimiterKeepsEverySampleBelowMinus1Db)
{
    // A compressor at amount 0 stays off, so only the limiter bounds the 3.0-amplitude sine;
    // 0.8913 sits just above the -1 dB ceiling.
    auto processor =
        prepared (planOf ({ kLimiter, act ("compressor", "gentle_compression", 0, 0, 0, 0.0f) }));
    const auto out = run (processor, sine (4800, 440.0, 3.0f));
    for (float y : out)
        EXPECT_LE (std::abs (y), 0.8913f);
}

TEST (PlanProcessor, LowMidCutRunsAPeakingFilterScaledByAmount)
{
    auto processor = prepared (planOf ({ lowMidCut (0.5f) }));
    BiquadFilter reference;
    // The chain's band must be the peaking design at -2.5 dB × 0.5 = -1.25 dB, matching
    // BiquadFilter's per-sample output bit for bit.
    reference.setPeaking (kRate, 230.0f, -1.25f, 1.4f);
    const auto input = sine (4800, 230.0, 0.3f);
    const auto out = run (processor, input);
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (out[i], reference.processSample (input[i])) << "sample " << i;
}

TEST (PlanProcessor, CutAtAmountZeroPassesSignal)
{
    auto processor = prepared (planOf ({ lowMidCut (0.0f) }));
    const auto input = voiceLike (4800);
    const auto out = run (processor, input);
    // Amount 0 designs a 0 dB band, which is an identity to within rounding.
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (out[i], input[i], 1.0e-6f) << "sample " << i;
}

class InvalidRate : public ::testing::TestWithParam<double>
{
};

TEST_P (InvalidRate, DesignsFor44100)
{
    auto atDefault = prepared (vocalChain(), 44100.0);
    // Zero, negative and NaN rates must all design exactly as 44100 Hz does.
    auto atInvalid = prepared (vocalChain(), GetParam());
    const auto input = voiceLike (2048);
    EXPECT_EQ (run (atInvalid, input), run (atDefault, input));
}

INSTANTIATE_TEST_SUITE_P (Rates, InvalidRate,
                          ::testing::Values (0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()));

TEST (PlanProcessor, StageOrderDoesNotFollowPlanOrder)
{
    const auto forward = vocalChain();
    auto shuffled = forward;
    // Non-EQ actions first and reversed; the two EQ bands keep their relative order.
    std::stable_partition (shuffled.actions.begin(), shuffled.actions.end(),
                           [] (const PlanAction& a) { return processorText (a) != "eq"; });
    std::reverse (shuffled.actions.begin(), shuffled.actions.begin() + 5);
    // Guards against a shuffle that left the plan unchanged.
    ASSERT_NE (shuffled, forward);

    auto a = prepared (forward);
    auto b = prepared (shuffled);
    auto input = voiceLike (4800);
    // Raising the level by 2.5 drives the compressor, saturation and limiter hard, so any change
    // in stage order would change the output.
    for (auto& x : input)
        x *= 2.5f;
    // Bit-equal outputs mean the chain runs its stages in its own fixed order, whatever the plan
    // order.
    EXPECT_EQ (run (a, input), run (b, input));
}

TEST (PlanProcessor, DeEssWithoutFrequencyUses7800)
{
    auto unset = prepared (planOf ({ act ("de_esser", "de_ess", 0, 0, 0, 0.8f) }));
    auto explicitHz = prepared (planOf ({ act ("de_esser", "de_ess", 7800, 0, 0, 0.8f) }));
    auto otherHz = prepared (planOf ({ act ("de_esser", "de_ess", 3000, 0, 0, 0.8f) }));
    const auto input = voiceLike (2048);
    // An unset frequency must match 7800 Hz exactly. 3000 Hz must differ, which shows the
    // frequency is actually used.
    EXPECT_EQ (run (unset, input), run (explicitHz, input));
    EXPECT_NE (run (otherHz, input), run (explicitHz, input));
}

TEST (PlanProcessor, NullOrEmptyBufferChangesNothing)
{
    auto processor = prepared (vocalChain());
    // A null pointer, or a count of zero or less, must return without touching memory. The buffer
    // keeps its 1.7 values, which the chain's limit would otherwise have clipped.
    processor.processMonoBuffer (nullptr, 64);
    std::vector<float> samples (8, 1.7f);
    processor.processMonoBuffer (samples.data(), 0);
    processor.processMonoBuffer (samples.data(), -5);
    EXPECT_EQ (samples, std::vector<float> (8, 1.7f));
}

TEST (PlanProcessor, TellsThePlanInForce)
{
    PlanProcessor processor;
    // A default processor reports an empty plan.
    EXPECT_EQ (processor.getPlan(), MixPlan {});
    processor.prepare (kRate, vocalChain());
    EXPECT_EQ (processor.getPlan(), vocalChain());
    const auto cut = planOf ({ lowMidCut (0.4f) });
    processor.updatePlan (cut);
    EXPECT_EQ (processor.getPlan(), cut);
    // Re-installing the current plan taken from getPlan must leave it as it is.
    processor.updatePlan (processor.getPlan());
    EXPECT_EQ (processor.getPlan(), cut);
}

TEST (PlanProcessor, PrepareIsAFullReset)
{
    auto used = prepared (vocalChain());
    run (used, voiceLike (3000));
    // prepare after use must drop all state, so the output matches a freshly prepared processor.
    used.prepare (kRate, vocalChain());
    auto fresh = prepared (vocalChain());
    const auto input = voiceLike (2048, 3000);
    EXPECT_EQ (run (used, input), run (fresh, input));
}

// ---------------------------------------------------------------------------------------------------------------
// Re-installing a plan on a running chain.

TEST (PlanUpdate, SamePlanEveryBlockMatchesAnUninterruptedChain)
{
    const auto plan = vocalChain();
    auto uninterrupted = prepared (plan);
    auto reinstalled = prepared (plan);
    for (int block = 0; block < 100; ++block)
    {
        const auto input = sine (kBlock, 230.0, 0.3f, block * kBlock);
        // Re-installing an identical plan every block must not disturb state or settings, so the
        // outputs stay bit-equal to an uninterrupted chain.
        reinstalled.updatePlan (plan);
        ASSERT_EQ (run (reinstalled, input), run (uninterrupted, input)) << "block " << block;
    }
}

struct AmountChangeCase
{
    float fromAmount;
    float toAmount;
    // Sample index where updatePlan happens. 10240 is 20 blocks of 512; the other cases fall
    // inside a block.
    int changeAt;
};

class PlanUpdateAmountChange : public ::testing::TestWithParam<AmountChangeCase>
{
};

// The steady 230 Hz sine at 0.3 moves by at most 2 * 0.3 * sin(pi * 230 / 48000) ≈ 0.00903 per sample, at its
// zero crossings. Swapping coefficients under kept state shifts the output by |delta b0| * |x| < 5e-4, which
// is largest at the peaks where the sine barely moves, and then glides; 2 % covers that and float rounding.
// Clearing the state at the change point instead steps by 2 to 8 times the sine's own step.
constexpr float kStepMargin = 1.02f;

// Two float biquads with different histories keep rounding differences around 1e-5 at 230 Hz; a plan that
// failed to take effect would be off by about 1e-2.
constexpr float kSettledTolerance = 1.0e-4f;

float steadySineStep()
{
    // The largest sample-to-sample step of a 0.3-amplitude 230 Hz sine, about 0.00903.
    return 2.0f * 0.3f * static_cast<float> (std::sin (kPi * 230.0 / kRate));
}

TEST_P (PlanUpdateAmountChange, LeavesNoStepLargerThanTheSignalsOwn)
{
    const auto c = GetParam();
    auto processor = prepared (planOf ({ lowMidCut (c.fromAmount) }));
    const auto input = sine (c.changeAt + 4096, 230.0, 0.3f);
    std::vector<float> out (input);
    // Exactly changeAt samples go first, so the new plan starts at that sample.
    processor.processMonoBuffer (out.data(), c.changeAt);
    processor.updatePlan (planOf ({ lowMidCut (c.toAmount) }));
    processor.processMonoBuffer (out.data() + c.changeAt, 4096);

    const auto window = static_cast<std::size_t> (c.changeAt);
    // The window begins 1024 samples before the change, so the steady signal also sets the largest
    // step. changeAt must be at least 1024 to keep the unsigned start in range.
    EXPECT_LE (largestStep (out, window - 1024, window + 4096), steadySineStep() * kStepMargin);

    // The new amount really took effect: the chain settles where a freshly prepared one runs.
    auto settled = prepared (planOf ({ lowMidCut (c.toAmount) }));
    const auto reference = run (settled, input);
    // From 3000 samples after the change on, the output must match a chain prepared with the new
    // amount.
    for (std::size_t i = window + 3000; i < out.size(); ++i)
        ASSERT_NEAR (out[i], reference[i], kSettledTolerance) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PlanUpdateAmountChange,
    ::testing::Values (AmountChangeCase { 0.5f, 1.0f, 10240 }, AmountChangeCase { 0.5f, 1.0f, 10292 },
                       AmountChangeCase { 0.5f, 1.0f, 10345 }, AmountChangeCase { 1.0f, 0.0f, 10292 },
                       AmountChangeCase { 0.0f, 1.0f, 10292 }, AmountChangeCase { 0.0f, 1.0f, 10345 },
                       AmountChangeCase { 0.28f, 0.6f, 10397 }));

TEST (PlanUpdate, StepLimitWouldCatchAStateReset)
{
    // Checks the measure above: re-preparing at a signal peak clicks well beyond the limit.
    const int changeAt = 10292;
    auto processor = prepared (planOf ({ lowMidCut (0.5f) }));
    const auto input = sine (changeAt + 4096, 230.0, 0.3f);
    std::vector<float> out (input);
    processor.processMonoBuffer (out.data(), changeAt);
    processor.prepare (kRate, planOf ({ lowMidCut (1.0f) }));
    processor.processMonoBuffer (out.data() + changeAt, 4096);
    // prepare clears state mid-signal, so the step at the change must exceed twice the sine's own
    // step.
    EXPECT_GT (largestStep (out, changeAt - 1024, changeAt + 4096), steadySineStep() * 2.0f);
}

struct PlanChangeCase
{
    std::string name;
    MixPlan from;
    MixPlan to;
};

class PlanUpdateChange : public ::testing::TestWithParam<PlanChangeCase>
{
};

TEST_P (PlanUpdateChange, SettlesOnTheNewChain)
{
    const auto& c = GetParam();
    // 200 ms on the old plan at 48 kHz before the change, then 200 ms on the new one.
    auto processor = prepared (c.from);
    run (processor, voiceLike (9600));
    processor.updatePlan (c.to);
    const auto out = run (processor, voiceLike (9600, 9600));

    auto reference = prepared (c.to);
    const auto expected = run (reference, voiceLike (9600, 9600));
    // Only the second 100 ms is compared, leaving 4800 samples for filter state from the old plan
    // to fade.
    for (std::size_t i = 4800; i < out.size(); ++i)
        ASSERT_NEAR (out[i], expected[i], kSettledTolerance) << "sample " << i;
}

MixPlan vocalWithoutDeEss()
{
    auto plan = vocalChain();
    // Index 2 of the vocal chain is the de-esser action.
    plan.actions.erase (plan.actions.begin() + 2);
    return plan;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, PlanUpdateChange,
    ::testing::Values (PlanChangeCase { "VocalToEmpty", vocalChain(), MixPlan {} },
                       PlanChangeCase { "EmptyToVocal", MixPlan {}, vocalChain() },
                       PlanChangeCase { "OneBandToVocal", planOf ({ lowMidCut (0.5f) }), vocalChain() },
                       PlanChangeCase { "VocalToOneBand", vocalChain(), planOf ({ lowMidCut (0.5f) }) },
                       PlanChangeCase { "DeEssOff", vocalChain(), vocalWithoutDeEss() },
                       PlanChangeCase { "DeEssOn", vocalWithoutDeEss(), vocalChain() }),
    [] (const auto& info) { return info.param.name; });

TEST (PlanUpdate, DeEsserComingBackOnStartsFromSilence)
{
    const auto withDeEss = planOf ({ lowMidCut (0.5f), act ("de_esser", "de_ess", 7800, 0, 0, 0.6f) });
    const auto withoutDeEss = planOf ({ lowMidCut (0.5f) });

    auto toggled = prepared (withDeEss);
    run (toggled, voiceLike (3000));
    toggled.updatePlan (withoutDeEss);
    run (toggled, voiceLike (3000, 3000));

    auto neverOn = prepared (withoutDeEss);
    run (neverOn, voiceLike (6000));

    // toggled had the de-esser on and then off, while neverOn never had it. Both now turn it on by
    // updatePlan, and bit-equal outputs show the detector does not resume its old state.
    toggled.updatePlan (withDeEss);
    neverOn.updatePlan (withDeEss);
    const auto input = voiceLike (2048, 6000);
    EXPECT_EQ (run (toggled, input), run (neverOn, input));
}

// ---------------------------------------------------------------------------------------------------------------
// Non-finite input.

struct NonFiniteCase
{
    std::string name;
    MixPlan plan;
    float badValue;
};

class NonFiniteInput : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (NonFiniteInput, OutputStaysFiniteAndChainRecovers)
{
    const auto& c = GetParam();
    auto processor = prepared (c.plan);
    // Four blocks of warm-up, so every filter holds nonzero state when the bad sample arrives.
    run (processor, voiceLike (kBlock * 4));

    const int badAt = 100;
    auto block = voiceLike (kBlock, kBlock * 4);
    block[badAt] = c.badValue;
    const auto out = run (processor, block);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out[i])) << "sample " << i;

    // Every stage with memory restarted at the bad sample, so the rest runs as a fresh chain would.
    auto fresh = prepared (c.plan);
    const std::vector<float> after (block.begin() + badAt + 1, block.end());
    const auto expected = run (fresh, after);
    // Output after the bad sample must equal a fresh chain fed only the rest of the block, which
    // shows every stateful stage restarted at that sample.
    EXPECT_EQ (std::vector<float> (out.begin() + badAt + 1, out.end()), expected);

    const auto next = voiceLike (kBlock, kBlock * 5);
    // The next block stays equal too, so the recovered state matches the fresh one exactly.
    EXPECT_EQ (run (processor, next), run (fresh, next));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

MixPlan fullSaturation()
{
    auto plan = vocalChain();
    // Index 5 of the vocal chain is the saturation action, here set to full amount.
    plan.actions[5].amount = 1.0f;
    return plan;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, NonFiniteInput,
    ::testing::Values (
        NonFiniteCase { "EmptyNaN", MixPlan {}, kNaN },
        NonFiniteCase { "CutNaN", planOf ({ lowMidCut (0.5f) }), kNaN },
        NonFiniteCase { "CutInf", planOf ({ lowMidCut (0.5f) }), kInf },
        NonFiniteCase { "DeEssNaN", planOf ({ act ("de_esser", "de_ess", 7800, 0, 0, 0.5f) }), kNaN },
        NonFiniteCase { "DeEssNegInf", planOf ({ act ("de_esser", "de_ess", 7800, 0, 0, 0.5f) }), -kInf },
        NonFiniteCase { "VocalNaN", vocalChain(), kNaN }, NonFiniteCase { "VocalInf", vocalChain(), kInf },
        NonFiniteCase { "VocalNegInf", vocalChain(), -kInf },
        NonFiniteCase { "FullSaturationInf", fullSaturation(), kInf }),
    [] (const auto& info) { return info.param.name; });

TEST (PlanProcessor, ExtremeFiniteInputGivesFiniteOutput)
{
    // An unvalidated boost lets the first filter overflow; the output must still be finite.
    auto boosted = vocalChain();
    // actions[0] is the low-mid band, turned into a +12 dB boost at full amount.
    boosted.actions[0].gain_db = 12.0f;
    boosted.actions[0].amount = 1.0f;
    const float big = std::numeric_limits<float>::max();
    for (const auto& plan : { vocalChain(), boosted, planOf ({ lowMidCut (1.0f) }) })
    {
        auto processor = prepared (plan);
        std::vector<float> input;
        for (int n = 0; n < 256; ++n)
            input.push_back (n % 3 == 0 ? big : (n % 3 == 1 ? -big : 1.0e-38f));
        for (float y : run (processor, input))
            ASSERT_TRUE (std::isfinite (y));
    }
}

} // namespace
} // namespace tessivo
