// The plan chain's block paths (four samples at a time, both channels in SIMD lanes) against the plain
// per-sample definition of the chain, kept here as the reference.

#include "core/dsp/PlanProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessivo
{
namespace
{

// Largest difference allowed between the block paths and the per-sample definition, per output sample.
constexpr float kTolerance = 1.0e-6f;

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Builds an action from the same text words a plan carries, through actionFromWords.
PlanAction act (std::string processor, std::string move, float frequency, float gain, float q, float amount)
{
    return actionFromWords (processor, move, frequency, gain, q, amount, "test");
}

// Only these two EQ moves make peaking bands; the reference skips any other move on the Eq stage.
bool isEq (const PlanAction& a)
{
    return a.processor == PlanStage::Eq && (a.move == PlanMove::LowMidCut || a.move == PlanMove::PresenceSoften);
}

/** The chain as one sample at a time: the biquad recursion with its reset on a non-finite state, the
    de-esser's clamped detector gain, the dB-domain compressor (log10f and powf), the gate, tanhf saturation
    and the ±ceiling limit that turns NaN into silence. */
class ReferenceChain
{
public:
    // Stage amounts come from a prepared PlanProcessor's derived settings, but each EQ section is
    // designed here from the raw action. Gain is scaled by the amount clamped to [0, 1] and Q is
    // floored at 0.1, so a -1.25 dB cut at amount 0.28 becomes a -0.35 dB band. EQ actions keep
    // their plan order as section order.
    ReferenceChain (const MixPlan& plan, double rate)
    {
        PlanProcessor derived;
        derived.prepare (rate, plan);
        const auto& s = derived.getSettings();
        for (const auto& a : plan.actions)
            if (isEq (a))
            {
                BiquadFilter design;
                design.setPeaking (rate, a.frequency_hz, a.gain_db * std::clamp (a.amount, 0.0f, 1.0f),
                                   std::max (0.1f, a.q));
                eq.push_back ({ design.getCoefficients(), { 0.0f, 0.0f } });
            }
        BiquadFilter highPass;
        // A de-esser frequency of 0 or below falls back to 7800 Hz, and the detector's Q is always
        // 0.707.
        highPass.setHighPass (rate, s.deEssFrequencyHz > 0.0f ? s.deEssFrequencyHz : 7800.0f, 0.707f);
        detector = { highPass.getCoefficients(), { 0.0f, 0.0f } };
        deEssAmount = s.deEssAmount;
        compression = s.compressionAmount;
        gateDb = s.gateThresholdDb;
        saturation = s.saturationAmount;
        // Ceilings at or above 0 dB leave the limit at full scale; -1 dB gives about 0.891.
        ceiling = s.ceilingDb < 0.0f ? std::pow (10.0f, s.ceilingDb / 20.0f) : 1.0f;
    }

    float process (float x)
    {
        for (auto& section : eq)
            x = section.process (x);
        // The detector runs only while the de-esser is on. Its high-passed magnitude times 8 is
        // clamped to [0, 1], so a high band of 0.125 or more cuts the sample by the full 0.65 ×
        // amount.
        if (deEssAmount > 0.0f)
        {
            const float hp = detector.process (x);
            const float d = std::clamp (std::abs (hp) * 8.0f, 0.0f, 1.0f);
            x = x * (1.0f - d * deEssAmount * 0.65f);
        }
        if (compression > 0.0f)
        {
            const float thresholdDb = -18.0f;
            // Amount 0 to 1 maps to ratio 1 to 4 at a fixed -18 dB threshold. Amount 0.5 gives
            // ratio 2.5, which turns 0.5 (-6.02 dB) into about -13.2 dB, or 0.2186.
            const float ratio = 1.0f + 3.0f * compression;
            // The 1e-9 floor keeps log10 finite on silence, which then reads -180 dB.
            const float levelDb = 20.0f * std::log10 (std::max (std::abs (x), 1.0e-9f));
            if (levelDb > thresholdDb)
                x = x * std::pow (10.0f, (thresholdDb + (levelDb - thresholdDb) / ratio - levelDb) / 20.0f);
        }
        // A threshold of -120 dB is the off value. Otherwise, any sample whose magnitude is
        // strictly below the threshold becomes 0.
        if (gateDb > -120.0f && std::abs (x) < std::pow (10.0f, gateDb / 20.0f))
            x = 0.0f;
        if (saturation > 0.0f)
            x = x * (1.0f - saturation) + std::tanh (x * (1.0f + 2.0f * saturation)) * saturation;
        // NaN fails this test and both sign tests below, so it becomes 0. Infinities and overlarge
        // values clamp to ±ceiling.
        if (std::abs (x) <= ceiling)
            return x;
        return x > 0.0f ? ceiling : (x < 0.0f ? -ceiling : 0.0f);
    }

private:
    struct Section
    {
        BiquadFilter::Coefficients c;
        BiquadFilter::State z;

        // Transposed direct form II: the output uses the old state, then both state terms are
        // updated from x and y. If the new state sum is not finite, both terms are cleared, so the
        // bad sample's output still goes on to later stages while the next sample starts from
        // rest.
        float process (float x)
        {
            const float y = c.b0 * x + z.z1;
            z.z1 = c.b1 * x - c.a1 * y + z.z2;
            z.z2 = c.b2 * x - c.a2 * y;
            if (! std::isfinite (z.z1 + z.z2))
                z = { 0.0f, 0.0f };
            return y;
        }
    };

    std::vector<Section> eq;
    Section detector {};
    float deEssAmount = 0.0f;
    float compression = 0.0f;
    // -120 dB is the off value that process tests for.
    float gateDb = -120.0f;
    float saturation = 0.0f;
    float ceiling = 1.0f;
};

std::vector<float> referenceRun (const MixPlan& plan, const std::vector<float>& input)
{
    // A fresh reference chain per call, so runs never share filter state.
    ReferenceChain chain (plan, kRate);
    std::vector<float> out;
    for (float x : input)
        out.push_back (chain.process (x));
    return out;
}

/** A voice stand-in: a muddy fundamental, a presence partial, sibilant hiss and a pause. */
std::vector<float> voiceLike (int count, float level, unsigned seed)
{
    std::vector<float> out (static_cast<std::size_t> (count));
    std::uint32_t noise = seed;
    for (int n = 0; n < count; ++n)
    {
        // Integer noise step. The top 24 bits, scaled by 2^-23 and offset by 1, give hiss in [-1,
        // 1).
        noise = noise * 1664525u + 1013904223u;
        const double hiss = static_cast<double> (noise >> 8) / 8388608.0 - 1.0;
        const double t = n / kRate;
        // Every fourth span of 1500 samples (31.25 ms) is silent, so samples 4500 to 5999 of a
        // 6000-sample signal are a pause.
        const double envelope = (n / 1500) % 4 == 3 ? 0.0 : 1.0;
        out[static_cast<std::size_t> (n)] = static_cast<float> (
            level * envelope
            * (0.6 * std::sin (kTwoPi * 210.0 * t) + 0.2 * std::sin (kTwoPi * 4200.0 * t) + 0.15 * hiss));
    }
    return out;
}

/** Clicks and a slow ramp through the gate and compressor thresholds. */
std::vector<float> rampAndClicks (int count)
{
    std::vector<float> out (static_cast<std::size_t> (count));
    for (int n = 0; n < count; ++n)
    {
        // The ramp runs from -1.5 to 1.5, and ramp·|ramp|·0.1 keeps its sign while spanning -0.225
        // to 0.225 slowly through zero. That crosses both the gate and the -18 dB (about 0.126)
        // compressor threshold, and every 97th sample is a ±1 click.
        const float ramp = -1.5f + 3.0f * static_cast<float> (n) / static_cast<float> (count);
        out[static_cast<std::size_t> (n)] = n % 97 == 0 ? (n % 2 == 0 ? 1.0f : -1.0f) : ramp * std::abs (ramp) * 0.1f;
    }
    return out;
}

std::vector<float> withBadSamples (std::vector<float> signal)
{
    // Each kind of bad input appears once. The finite 0.25 right after the NaN shows whether the
    // chain recovers on the very next sample.
    signal[300] = kNaN;
    signal[301] = 0.25f;
    signal[900] = kInf;
    signal[1501] = -kInf;
    signal[2000] = std::numeric_limits<float>::max();
    return signal;
}

struct ChainCase
{
    std::string name;
    MixPlan plan;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo (const ChainCase& c, std::ostream* os) { *os << c.name; }

MixPlan planOf (std::vector<PlanAction> actions)
{
    MixPlan plan;
    plan.diagnosis = "test plan";
    plan.actions.assign (actions.begin(), actions.end());
    plan.confidence = 0.7f;
    return plan;
}

MixPlan vocalChain (float saturation = 0.08f, float compression = 0.38f)
{
    return planOf ({ act ("eq", "low_mid_cut", 230.0f, -1.25f, 1.1f, 0.28f),
                     act ("eq", "presence_soften", 4200.0f, -1.0f, 1.0f, 0.22f),
                     act ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 0.3f),
                     act ("gate", "cleanup_gate", 0.0f, -50.0f, 0.0f, 0.18f),
                     act ("compressor", "gentle_compression", 0.0f, -16.0f, 1.8f, compression),
                     act ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, saturation),
                     act ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 1.0f) });
}

/** More EQ bands than one group of sections holds, with the de-esser behind them. */
MixPlan sixBandsAndDeEsser()
{
    std::vector<PlanAction> actions;
    const float frequencies[] = { 120.0f, 230.0f, 800.0f, 2500.0f, 4200.0f, 9000.0f };
    for (int i = 0; i < 6; ++i)
        actions.push_back (act ("eq", i % 2 == 0 ? "low_mid_cut" : "presence_soften", frequencies[i],
                                i % 2 == 0 ? -6.0f : 4.0f, 0.7f + 0.3f * static_cast<float> (i), 1.0f));
    actions.push_back (act ("de_esser", "de_ess", 6000.0f, 0.0f, 0.0f, 1.0f));
    actions.push_back (act ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, 1.0f));
    return planOf (actions);
}

class MatchesPerSampleDefinition : public ::testing::TestWithParam<ChainCase>
{
};

const std::vector<std::vector<float>>& signals()
{
    // Built once on first use and shared by every parameterised case; each case still computes its
    // own reference output.
    static const std::vector<std::vector<float>> all {
        voiceLike (6000, 1.0f, 1u),
        voiceLike (6000, 2.5f, 2u), // hot: every stage and the ceiling work hard
        rampAndClicks (6000),
        withBadSamples (voiceLike (6000, 1.0f, 3u)),
    };
    return all;
}

TEST_P (MatchesPerSampleDefinition, MonoInBlocksOfEverySize)
{
    const auto& plan = GetParam().plan;
    for (const auto& input : signals())
    {
        const auto expected = referenceRun (plan, input);
        // Sizes 1, 3 and 129 leave remainders that the four-sample path cannot cover alone, and
        // 6000 runs the whole signal in one call.
        for (int block : { 1, 3, 64, 129, 512, 6000 })
        {
            PlanProcessor processor;
            processor.prepare (kRate, plan);
            auto out = input;
            // The last call gets only what is left, for example 368 samples for block 512.
            for (int start = 0; start < static_cast<int> (out.size()); start += block)
                processor.processMonoBuffer (out.data() + start,
                                             std::min (block, static_cast<int> (out.size()) - start));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR (out[i], expected[i], kTolerance) << "block " << block << ", sample " << i;
        }
    }
}

TEST_P (MatchesPerSampleDefinition, StereoInLanesEqualsTwoMonoRuns)
{
    const auto& plan = GetParam().plan;
    const auto left = withBadSamples (voiceLike (3000, 1.5f, 4u));
    const auto right = voiceLike (3000, 0.8f, 5u); // the bad samples of the left lane must not reach it

    PlanProcessor l;
    PlanProcessor r;
    PlanProcessor monoL;
    PlanProcessor monoR;
    for (auto* p : { &l, &r, &monoL, &monoR })
        p->prepare (kRate, plan);

    auto outL = left;
    auto outR = right;
    auto expectedL = left;
    auto expectedR = right;
    // Six stereo calls of 500 samples, with each mono processor handling its own channel in the
    // same blocks.
    for (int start = 0; start < 3000; start += 500)
    {
        l.processStereo (r, outL.data() + start, outR.data() + start, 500);
        monoL.processMonoBuffer (expectedL.data() + start, 500);
        monoR.processMonoBuffer (expectedR.data() + start, 500);
    }
    // Lane processing must equal two separate mono runs bit for bit.
    EXPECT_EQ (outL, expectedL);
    EXPECT_EQ (outR, expectedR);

    // The left lane, which carries the bad samples, must also stay within tolerance of the
    // per-sample definition.
    const auto referenceL = referenceRun (plan, left);
    for (std::size_t i = 0; i < outL.size(); ++i)
        ASSERT_NEAR (outL[i], referenceL[i], kTolerance) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Plans, MatchesPerSampleDefinition,
    ::testing::Values (
        ChainCase { "Empty", planOf ({}) },
        ChainCase { "OneCut", planOf ({ act ("eq", "low_mid_cut", 230.0f, -2.5f, 1.4f, 0.5f) }) },
        ChainCase { "DeEsserOnly", planOf ({ act ("de_esser", "de_ess", 7800.0f, 0.0f, 0.0f, 1.0f) }) },
        ChainCase { "CompressorAtRatio4",
                    planOf ({ act ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, 1.0f) }) },
        ChainCase { "CompressorNearRatio1",
                    planOf ({ act ("compressor", "gentle_compression", 0.0f, 0.0f, 0.0f, 0.01f) }) },
        ChainCase { "GateOnly", planOf ({ act ("gate", "cleanup_gate", 0.0f, 0.0f, 0.0f, 1.0f) }) },
        ChainCase { "FullSaturation", planOf ({ act ("saturation", "subtle_saturation", 0.0f, 0.0f, 0.0f, 1.0f) }) },
        ChainCase { "Limiter", planOf ({ act ("limiter", "limiter_ceiling", 0.0f, 0.0f, 0.0f, 1.0f) }) },
        ChainCase { "VocalChain", vocalChain() },
        ChainCase { "VocalChainFullSaturation", vocalChain (1.0f, 1.0f) },
        ChainCase { "SixBandsAndDeEsser", sixBandsAndDeEsser() }),
    [] (const auto& info) { return info.param.name; });

std::vector<float> monoRun (const MixPlan& plan, std::vector<float> samples)
{
    PlanProcessor processor;
    processor.prepare (kRate, plan);
    processor.processMonoBuffer (samples.data(), static_cast<int> (samples.size()));
    return samples;
}

TEST (PlanChainBlocks, StereoChainsOfDifferentShapeRunEachTheirOwn)
{
    const auto input = voiceLike (1024, 1.0f, 6u);
    PlanProcessor l;
    PlanProcessor r;
    l.prepare (kRate, vocalChain());
    r.prepare (kRate, sixBandsAndDeEsser());
    auto outL = input;
    auto outR = input;
    // Each lane runs its own processor's chain, even though the two plans have different stage
    // sets and band counts.
    l.processStereo (r, outL.data(), outR.data(), 1024);
    EXPECT_EQ (outL, monoRun (vocalChain(), input));
    EXPECT_EQ (outR, monoRun (sixBandsAndDeEsser(), input));
}

TEST (PlanChainBlocks, SilenceAfterAToneStillRingsOutTheFilters)
{
    // A silent block is skipped only when the filters are at rest; right after a tone their tails still sound.
    const auto plan = planOf ({ act ("eq", "low_mid_cut", 230.0f, -12.0f, 4.0f, 1.0f) });
    std::vector<float> input = voiceLike (512, 1.0f, 7u);
    input.resize (4096, 0.0f);
    const auto expected = referenceRun (plan, input);

    PlanProcessor processor;
    processor.prepare (kRate, plan);
    auto out = input;
    for (int start = 0; start < 4096; start += 512)
        processor.processMonoBuffer (out.data() + start, 512);
    // Sample 600 is 88 samples into the silence, and the -12 dB, Q 4 band must still be ringing
    // there.
    EXPECT_NE (out[600], 0.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], expected[i], kTolerance) << "sample " << i;
}

} // namespace
} // namespace tessivo
