// Error bounds of the four-lane maths the block paths use, and the compressor built on them against the
// plain dB-domain gain law kept here as the reference.

#include "core/dsp/DspPrimitives.h"
#include "core/util/SimdMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tessivo
{
namespace
{

// memcpy reinterprets the bits without breaking aliasing rules.
float fromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// splat fills all four lanes with x; only lane 0 is checked.
float lane0Tanh (float x) { return simd::tanh (simd::splat (x))[0]; }

TEST (SimdTanh, WithinThreeTenthsOfAMillionthOverTheWholeCurve)
{
    // Every 61st float from 0 to 12 and its negative: past 12 both sides are 1 in float.
    double worst = 0.0;
    // Stepping the raw bit patterns samples every binade evenly, so small arguments get as many
    // points as large ones.
    for (std::uint32_t b = 0; b <= bitsOf (12.0f); b += 61)
        for (const float x : { fromBits (b), -fromBits (b) })
            worst = std::max (worst, std::fabs (static_cast<double> (lane0Tanh (x)) - std::tanh (static_cast<double> (x))));
    EXPECT_LE (worst, 3.0e-7);
}

TEST (SimdTanh, KeepsSpecialValues)
{
    EXPECT_EQ (lane0Tanh (0.0f), 0.0f);
    EXPECT_EQ (lane0Tanh (kInf), 1.0f);
    EXPECT_EQ (lane0Tanh (-kInf), -1.0f);
    EXPECT_EQ (lane0Tanh (1.0e30f), 1.0f);
    EXPECT_TRUE (std::isnan (lane0Tanh (kNaN)));
    // A tiny argument must come back unchanged, as tanh x ≈ x there.
    EXPECT_EQ (lane0Tanh (1.0e-20f), 1.0e-20f);
}

TEST (SimdExp2, RelativeErrorBelowTwoTenMillionthsOverItsRange)
{
    double worst = 0.0;
    // About 252 / 0.00037 ≈ 681000 points, all within the range where 2^y is a normal float.
    for (float y = -126.0f; y <= 126.0f; y += 0.00037f)
    {
        const double exact = std::exp2 (static_cast<double> (y));
        // Relative error, as exp2 spans about 76 decimal orders here.
        worst = std::max (worst, std::fabs (simd::exp2 (simd::splat (y))[0] - exact) / exact);
    }
    EXPECT_LE (worst, 2.0e-7);
}

TEST (SimdLog2, ErrorBelowOneTenMillionthPerOctaveOfDistanceFromOne)
{
    double worst = 0.0;
    // From the smallest normal float up to just below infinity, every 997th pattern; subnormals
    // are not tested.
    for (std::uint32_t b = bitsOf (std::numeric_limits<float>::min()); b < bitsOf (kInf); b += 997)
    {
        const float x = fromBits (b);
        const double exact = std::log2 (static_cast<double> (x));
        const double error = std::fabs (simd::log2 (simd::splat (x))[0] - exact);
        // Absolute error near 1, relative error farther off: at 2^-100, 1e-5 of error is allowed.
        worst = std::max (worst, error / std::max (1.0, std::fabs (exact)));
    }
    EXPECT_LE (worst, 1.0e-7);
}

/** The compressor's plain definition: level and gain in dB with log10f and powf. */
float compressedInDb (float x, float thresholdDb, float ratio, float makeupDb)
{
    // The 1e-9 floor puts silence at -180 dB instead of -inf.
    const float levelDb = 20.0f * std::log10 (std::max (std::abs (x), 1.0e-9f));
    const float makeup = std::pow (10.0f, makeupDb / 20.0f);
    // Above threshold, the output level is threshold + excess / ratio: at -18 dB and 4:1 an input
    // at -6 dB leaves at -15 dB, a gain of -9 dB.
    if (levelDb > thresholdDb)
        return x * std::pow (10.0f, (thresholdDb + (levelDb - thresholdDb) / std::max (1.0f, ratio) - levelDb) / 20.0f)
               * makeup;
    // Below threshold only the makeup gain applies.
    return x * makeup;
}

struct LawCase
{
    float thresholdDb;
    float ratio;
    float makeupDb;
};

class CompressorAgainstDbLaw : public ::testing::TestWithParam<LawCase>
{
};

TEST_P (CompressorAgainstDbLaw, WithinOneMillionthOfFullScaleOrOfTheOutput)
{
    const auto c = GetParam();
    SimpleCompressor compressor;
    compressor.setParameters (c.thresholdDb, c.ratio, c.makeupDb);
    // Every 29th float magnitude from 1e-12 to 16, both signs.
    for (std::uint32_t b = bitsOf (1.0e-12f); b <= bitsOf (16.0f); b += 29)
        for (const float x : { fromBits (b), -fromBits (b) })
        {
            const float expected = compressedInDb (x, c.thresholdDb, c.ratio, c.makeupDb);
            // Absolute tolerance while the expected output stays within ±1, relative tolerance
            // above that.
            ASSERT_NEAR (compressor.processSample (x), expected, 1.0e-6f * std::max (1.0f, std::abs (expected)))
                << "input " << x;
        }
}

// Ratio 1 must pass the input through, 1.03 lies barely above it, and a -190 dB threshold sits
// below the -180 dB floor, so every input, even zero, counts as above threshold.
INSTANTIATE_TEST_SUITE_P (Laws, CompressorAgainstDbLaw,
                          ::testing::Values (LawCase { -18.0f, 1.0f, 0.0f }, LawCase { -18.0f, 1.03f, 0.0f },
                                             LawCase { -18.0f, 2.14f, 0.0f }, LawCase { -18.0f, 4.0f, 0.0f },
                                             LawCase { -30.0f, 4.0f, 6.0f }, LawCase { -6.0f, 20.0f, 0.0f },
                                             LawCase { -190.0f, 2.0f, 0.0f }));

TEST (SimpleCompressor, NonFiniteAboveThresholdGivesNaNAsTheDbLawDoes)
{
    SimpleCompressor compressor;
    compressor.setParameters (-18.0f, 4.0f, 0.0f);
    EXPECT_TRUE (std::isnan (compressor.processSample (kInf)));
    EXPECT_TRUE (std::isnan (compressor.processSample (-kInf)));
    EXPECT_TRUE (std::isnan (compressor.processSample (kNaN)));
    // In the reference law, log10 of infinity is infinite, and the gain exponent becomes inf −
    // inf, which is NaN.
    EXPECT_TRUE (std::isnan (compressedInDb (kInf, -18.0f, 4.0f, 0.0f)));
}

TEST (SimpleCompressor, HugeLevelsAtAHighRatioStayNearTheThreshold)
{
    // The gain here is below 2^-126; it must not be cut off there.
    SimpleCompressor compressor;
    // The largest float is about 770.6 dB; at 1000:1 it leaves near -17.2 dB, a gain of about
    // 10^-39.4, which is subnormal.
    compressor.setParameters (-18.0f, 1000.0f, 0.0f);
    const float big = std::numeric_limits<float>::max();
    EXPECT_NEAR (compressor.processSample (big), compressedInDb (big, -18.0f, 1000.0f, 0.0f), 1.0e-6f);
    // The gain depends only on the magnitude, so the sign must mirror exactly.
    EXPECT_EQ (compressor.processSample (-big), -compressor.processSample (big));
}

TEST (SimdLanes, FourSampleStagesEqualTheirSingleSampleForms)
{
    NoiseGate gate;
    gate.setThreshold (-30.0f);
    SimpleDeEsser deEsser;
    deEsser.setAmount (0.7f);
    // Ordinary samples, values near a -30 dB threshold (0.0316 ≈ -30 dB), infinity, NaN and a tiny
    // value.
    const float xs[] = { 0.0f, 0.03f, -0.0316f, 0.5f, -1.0f, kInf, kNaN, 1.0e-30f };
    const float hps[] = { 0.0f, 0.01f, -0.2f, 0.125f, 3.0f, kNaN, 0.5f, -kInf };
    // Two groups of four, one per lane load.
    for (int i = 0; i < 8; i += 4)
    {
        const auto x = simd::load (xs + i);
        const auto hp = simd::load (hps + i);
        const auto gated = gate.processLanes (x);
        const auto deEssed = deEsser.applyGainLanes (x, hp);
        for (int lane = 0; lane < 4; ++lane)
        {
            const float g = gate.processSample (xs[i + lane]);
            const float d = deEsser.applyGain (xs[i + lane], hps[i + lane]);
            // Bits are compared, so NaN and signed zero must match too, where a float comparison
            // could not.
            EXPECT_EQ (bitsOf (gated[lane]), bitsOf (g)) << xs[i + lane];
            EXPECT_EQ (bitsOf (deEssed[lane]), bitsOf (d)) << xs[i + lane] << " " << hps[i + lane];
        }
    }
}

} // namespace
} // namespace tessivo
