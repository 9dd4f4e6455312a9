/*
 * Checks the single-sample building blocks against closed-form expectations. It covers
 * BiquadFilter's peaking and high-pass designs: clamping of frequency and Q, gain at the centre,
 * at DC and at Nyquist, state kept or cleared on redesign, and recovery after non-finite input. It
 * also covers the dB-law SimpleCompressor, the per-sample NoiseGate, the high-pass-driven
 * SimpleDeEsser, the tanh SoftClipper and the one-pole SmoothGain. The measuring helpers take a
 * filter by value, so each measurement runs on a copy and leaves the caller's filter at its
 * starting state. Many expectations are exact equality of outputs or impulse responses, so any
 * change in coefficient rounding shows.
 */
#include "core/dsp/DspPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessivo
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

// Runs a copy of the filter on a unit impulse followed by zeros. Two filters whose first 64
// outputs are equal are taken to share coefficients, and the clamp tests rely on that.
std::vector<float> impulseResponse (BiquadFilter filter, int length = 64)
{
    std::vector<float> out;
    for (int i = 0; i < length; ++i)
        out.push_back (filter.processSample (i == 0 ? 1.0f : 0.0f));
    return out;
}

/** Gain of a filter for a unit sine at the frequency, read by quadrature detection after settling. */
double sineGain (BiquadFilter filter, double sampleRate, double frequency)
{
    // Angular step in radians per sample; 230 Hz at 48000 Hz gives about 0.0301.
    const double w = 2.0 * kPi * frequency / sampleRate;
    // The first 20000 samples let the start-up transient fade before the 96000 measured samples,
    // which span many periods even at low frequencies.
    const int settle = 20000;
    const int measure = 96000;
    double inPhase = 0.0;
    double quadrature = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double y = filter.processSample (static_cast<float> (std::sin (w * n)));
        if (n >= settle)
        {
            inPhase += y * std::sin (w * n);
            quadrature += y * std::cos (w * n);
        }
    }
    // An output of amplitude A, correlated with unit sin and cos over N samples, sums to a
    // magnitude of about A·N/2. So 2·hypot/N gives A back, and unity gain yields 2·(N/2)/N = 1.
    return 2.0 * std::hypot (inPhase, quadrature) / measure;
}

/** Output after a long run of a constant (alternate false) or a ±1 alternation (alternate true). */
float settledOutput (BiquadFilter filter, bool alternate)
{
    float y = 0.0f;
    // With alternate true the input is +1 on even n and -1 on odd n. The last sample (n = 3999) is
    // therefore -1, and the result carries the Nyquist gain with a minus sign, so callers compare
    // its absolute value.
    for (int n = 0; n < 4000; ++n)
        y = filter.processSample (alternate && n % 2 == 1 ? -1.0f : 1.0f);
    return y;
}

TEST (BiquadFilter, DefaultPassesInputUnchanged)
{
    BiquadFilter filter;
    // An unconfigured filter must be an exact identity, for values above full scale and for tiny
    // ones too.
    for (float x : { 0.0f, 0.25f, -1.0f, 3.5f, 1.0e-30f, -0.7f })
        EXPECT_EQ (filter.processSample (x), x);
}

// One clamp case: the request, and the in-range frequency and Q the design is expected to use
// instead.
struct DesignClampCase
{
    double sampleRate;
    float requestedHz;
    float effectiveHz;
    float requestedQ;
    float effectiveQ;
};

class BiquadDesignClamp : public ::testing::TestWithParam<DesignClampCase>
{
};

TEST_P (BiquadDesignClamp, PeakingUsesClampedFrequencyAndQ)
{
    const auto c = GetParam();
    BiquadFilter requested;
    BiquadFilter effective;
    requested.setPeaking (c.sampleRate, c.requestedHz, -4.0f, c.requestedQ);
    effective.setPeaking (c.sampleRate, c.effectiveHz, -4.0f, c.effectiveQ);
    // Bit-equal impulse responses show that the out-of-range request was designed from the clamped
    // values.
    EXPECT_EQ (impulseResponse (requested), impulseResponse (effective));
}

TEST_P (BiquadDesignClamp, HighPassUsesClampedFrequencyAndQ)
{
    const auto c = GetParam();
    BiquadFilter requested;
    BiquadFilter effective;
    requested.setHighPass (c.sampleRate, c.requestedHz, c.requestedQ);
    effective.setHighPass (c.sampleRate, c.effectiveHz, c.effectiveQ);
    EXPECT_EQ (impulseResponse (requested), impulseResponse (effective));
}

// Frequencies are held between 20 Hz and 0.45 of the sample rate (21600 at 48000, 19845 at 44100).
// Q has a floor of 0.1, which also catches negative Q, and in-range Q values pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P (Limits, BiquadDesignClamp,
                          ::testing::Values (DesignClampCase { 48000.0, 10.0f, 20.0f, 1.0f, 1.0f },
                                             DesignClampCase { 48000.0, -50.0f, 20.0f, 1.0f, 1.0f },
                                             DesignClampCase { 48000.0, 30000.0f, 21600.0f, 1.0f, 1.0f },
                                             DesignClampCase { 44100.0, 30000.0f, 19845.0f, 0.7f, 0.7f },
                                             DesignClampCase { 48000.0, 1000.0f, 1000.0f, 0.0f, 0.1f },
                                             DesignClampCase { 48000.0, 1000.0f, 1000.0f, -3.0f, 0.1f }));

TEST (BiquadFilter, ClampedDesignDiffersFromInRangeOne)
{
    // Guards the clamp table above against a design that ignores its arguments.
    BiquadFilter low;
    BiquadFilter mid;
    low.setPeaking (48000.0, 20.0f, -4.0f, 1.0f);
    mid.setPeaking (48000.0, 1000.0f, -4.0f, 1.0f);
    EXPECT_NE (impulseResponse (low), impulseResponse (mid));
}

struct PeakingCase
{
    double sampleRate;
    float frequency;
    float gainDb;
    float q;
};

class PeakingResponse : public ::testing::TestWithParam<PeakingCase>
{
};

TEST_P (PeakingResponse, CentreGainMatchesAndEdgesPass)
{
    const auto c = GetParam();
    BiquadFilter filter;
    filter.setPeaking (c.sampleRate, c.frequency, c.gainDb, c.q);
    // Centre gain must equal 10^(gainDb/20): -6 dB gives about 0.501 and +4 dB about 1.585. DC and
    // Nyquist must come out at unity, since a peaking band leaves far frequencies alone.
    EXPECT_NEAR (sineGain (filter, c.sampleRate, c.frequency), std::pow (10.0, c.gainDb / 20.0), 2.0e-3);
    EXPECT_NEAR (settledOutput (filter, false), 1.0f, 1.0e-3f);
    EXPECT_NEAR (std::abs (settledOutput (filter, true)), 1.0f, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Designs, PeakingResponse,
                          ::testing::Values (PeakingCase { 48000.0, 230.0f, -2.5f, 1.4f },
                                             PeakingCase { 48000.0, 4200.0f, -1.0f, 1.0f },
                                             PeakingCase { 44100.0, 1000.0f, -6.0f, 0.7f },
                                             PeakingCase { 96000.0, 12000.0f, 4.0f, 2.0f }));

TEST (BiquadFilter, ZeroDbPeakingIsIdentity)
{
    for (float frequency : { 230.0f, 4200.0f, 15000.0f })
    {
        BiquadFilter filter;
        // At 0 dB the design must collapse to b0 = 1, with every other term cancelling, leaving a
        // lone unit impulse.
        filter.setPeaking (48000.0, frequency, 0.0f, 1.4f);
        const auto response = impulseResponse (filter);
        EXPECT_NEAR (response[0], 1.0f, 1.0e-6f);
        for (std::size_t i = 1; i < response.size(); ++i)
            EXPECT_NEAR (response[i], 0.0f, 1.0e-6f) << "frequency " << frequency << " index " << i;
    }
}

TEST (BiquadFilter, HighPassAt7800DecaysDcAndPassesNyquist)
{
    BiquadFilter filter;
    filter.setHighPass (44100.0, 7800.0f, 0.707f);
    // Once settled, a constant input must decay to zero while the full-scale Nyquist alternation
    // passes at unity gain.
    EXPECT_NEAR (settledOutput (filter, false), 0.0f, 1.0e-5f);
    EXPECT_NEAR (std::abs (settledOutput (filter, true)), 1.0f, 1.0e-3f);
    // A cookbook high-pass has gain Q at its corner frequency.
    EXPECT_NEAR (sineGain (filter, 44100.0, 7800.0), 0.707, 2.0e-3);
}

// The same design four times: continuous never changes, updated gets updatePeaking at sample 300,
// redesigned gets setPeaking at sample 300, and fresh first runs at sample 300. updatePeaking must
// keep the delay state so output continues bit for bit, while setPeaking must clear it so the
// filter matches one starting from rest.
TEST (BiquadFilter, UpdateKeepsStateWhileSetClearsIt)
{
    std::vector<float> input;
    for (int n = 0; n < 600; ++n)
        input.push_back (0.3f * static_cast<float> (std::sin (2.0 * kPi * 230.0 * n / 48000.0)));

    BiquadFilter continuous;
    BiquadFilter updated;
    BiquadFilter redesigned;
    BiquadFilter fresh;
    for (auto* f : { &continuous, &updated, &redesigned, &fresh })
        f->setPeaking (48000.0, 230.0f, -2.5f, 1.4f);

    for (int n = 0; n < 300; ++n)
    {
        continuous.processSample (input[n]);
        updated.processSample (input[n]);
        redesigned.processSample (input[n]);
    }
    updated.updatePeaking (48000.0, 230.0f, -2.5f, 1.4f);
    redesigned.setPeaking (48000.0, 230.0f, -2.5f, 1.4f);

    for (int n = 300; n < 600; ++n)
    {
        const float expected = continuous.processSample (input[n]);
        EXPECT_EQ (updated.processSample (input[n]), expected) << "sample " << n;
        EXPECT_EQ (redesigned.processSample (input[n]), fresh.processSample (input[n])) << "sample " << n;
    }
}

TEST (BiquadFilter, UpdateHighPassMatchesSetHighPassCoefficients)
{
    BiquadFilter updated;
    BiquadFilter designed;
    // On a fresh filter, updateHighPass must install exactly the coefficients that setHighPass
    // designs.
    updated.updateHighPass (48000.0, 6000.0f, 0.707f);
    designed.setHighPass (48000.0, 6000.0f, 0.707f);
    EXPECT_EQ (impulseResponse (updated), impulseResponse (designed));
}

class BiquadNonFinite : public ::testing::TestWithParam<float>
{
};

TEST_P (BiquadNonFinite, RecoversOnTheNextSample)
{
    BiquadFilter filter;
    filter.setPeaking (48000.0, 230.0f, -2.5f, 1.4f);
    // Copied before any signal, so fresh holds the design at rest.
    BiquadFilter fresh = filter;
    for (int n = 0; n < 100; ++n)
        filter.processSample (0.3f * static_cast<float> (std::sin (0.03 * n)));

    // The largest finite float must make the filter discard its history just as NaN and infinity
    // do. Afterwards every output must equal the fresh copy's, so nothing from the first 100
    // samples survives.
    filter.processSample (GetParam());

    for (int n = 0; n < 200; ++n)
    {
        const float x = 0.3f * static_cast<float> (std::sin (0.05 * n));
        const float y = filter.processSample (x);
        ASSERT_TRUE (std::isfinite (y)) << "sample " << n;
        EXPECT_EQ (y, fresh.processSample (x)) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Values, BiquadNonFinite,
                          ::testing::Values (std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::max()));

struct CompressorCase
{
    float thresholdDb;
    float ratio;
    float makeupDb;
    float input;
    float expected;
    float tolerance;
};

class CompressorLaw : public ::testing::TestWithParam<CompressorCase>
{
};

TEST_P (CompressorLaw, MapsInput)
{
    const auto c = GetParam();
    SimpleCompressor compressor;
    compressor.setParameters (c.thresholdDb, c.ratio, c.makeupDb);
    EXPECT_NEAR (compressor.processSample (c.input), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CompressorLaw,
    ::testing::Values (CompressorCase { -18.0f, 4.0f, 0.0f, 0.5f, 0.177723f, 1.0e-5f }, // about -15.0 dB
                       CompressorCase { -18.0f, 4.0f, 0.0f, -0.5f, -0.177723f, 1.0e-5f },
                       CompressorCase { -18.0f, 4.0f, 0.0f, 0.1f, 0.1f, 1.0e-7f },
                       CompressorCase { -18.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                       CompressorCase { -18.0f, 0.5f, 0.0f, 0.5f, 0.5f, 1.0e-6f }, // ratio below 1 acts as 1
                       CompressorCase { -18.0f, 1.0f, 0.0f, 0.9f, 0.9f, 1.0e-6f },
                       CompressorCase { -18.0f, 4.0f, 6.0f, 0.1f, 0.199526f, 1.0e-5f },
                       // Below the 1e-9 floor the level reads -180 dB, so a -190 dB threshold compresses.
                       CompressorCase { -190.0f, 2.0f, 0.0f, 1.0e-12f, 5.62341e-13f, 1.0e-17f }));

TEST (SimpleCompressor, DefaultsAreMinus18DbAtRatio2)
{
    SimpleCompressor compressor;
    // At ratio 2, 0.5 (-6.02 dB) maps to -18 + 11.98/2 ≈ -12.01 dB, about 0.2509. 0.1 sits below
    // -18 dB and passes exactly.
    EXPECT_NEAR (compressor.processSample (0.5f), 0.250891f, 1.0e-5f);
    EXPECT_EQ (compressor.processSample (0.1f), 0.1f);
}

struct GateCase
{
    float input;
    bool passes;
};

class NoiseGateAtMinus40 : public ::testing::TestWithParam<GateCase>
{
};

TEST_P (NoiseGateAtMinus40, JudgesEachSampleAlone)
{
    const auto c = GetParam();
    NoiseGate configured;
    configured.setThreshold (-40.0f);
    // processSample runs on a const gate here, so it keeps no state between samples. Agreeing with
    // the configured gate pins the default threshold at -40 dB.
    const NoiseGate byDefault;
    const float expected = c.passes ? c.input : 0.0f;
    EXPECT_EQ (configured.processSample (c.input), expected);
    EXPECT_EQ (byDefault.processSample (c.input), expected);
}

// -40 dB is an amplitude of 0.01.
const float kMinus40DbGain = std::pow (10.0f, -40.0f / 20.0f);

// 0.009 falls under 0.01 and is zeroed, and 0.02 passes. Exactly 0.01 also passes, because only
// magnitudes strictly below the threshold are zeroed.
INSTANTIATE_TEST_SUITE_P (Cases, NoiseGateAtMinus40,
                          ::testing::Values (GateCase { 0.009f, false }, GateCase { -0.009f, false },
                                             GateCase { 0.02f, true }, GateCase { -0.02f, true },
                                             GateCase { kMinus40DbGain, true }, // strict comparison
                                             GateCase { -kMinus40DbGain, true }, GateCase { 0.0f, false }));

TEST (NoiseGate, HigherThresholdGatesMore)
{
    NoiseGate gate;
    gate.setThreshold (-25.0f);
    // -25 dB is about 0.0562, so 0.05 is zeroed and 0.06 passes.
    EXPECT_EQ (gate.processSample (0.05f), 0.0f);
    EXPECT_EQ (gate.processSample (0.06f), 0.06f);
}

struct DeEssCase
{
    float amount;
    float peakGain;
};

class DeEsserAmount : public ::testing::TestWithParam<DeEssCase>
{
};

// A full-scale Nyquist alternation drives the detector fully, so the settled gain is 1 −
// 0.65·amount with amount held to [0, 1]. So 1 gives 0.35, 0.5 gives 0.675, 2 acts as 1 and -1
// acts as 0.
TEST_P (DeEsserAmount, FullScaleNyquistIsAttenuatedByAmount)
{
    const auto c = GetParam();
    SimpleDeEsser deEsser;
    deEsser.prepare (48000.0, 7800.0f);
    deEsser.setAmount (c.amount);
    float y = 0.0f;
    for (int n = 0; n < 2000; ++n)
        y = deEsser.processSample (n % 2 == 0 ? 1.0f : -1.0f);
    EXPECT_NEAR (std::abs (y), c.peakGain, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Cases, DeEsserAmount,
                          ::testing::Values (DeEssCase { 1.0f, 0.35f }, DeEssCase { 2.0f, 0.35f },
                                             DeEssCase { 0.5f, 0.675f }, DeEssCase { 0.0f, 1.0f },
                                             DeEssCase { -1.0f, 1.0f }));

TEST (SimpleDeEsser, AmountZeroPassesEverythingUnchanged)
{
    SimpleDeEsser deEsser;
    deEsser.prepare (48000.0, 7800.0f);
    deEsser.setAmount (0.0f);
    for (int n = 0; n < 500; ++n)
    {
        const float x = (n % 3 == 0 ? 0.9f : -0.4f) * static_cast<float> (std::sin (0.7 * n));
        // With amount 0 the output must equal the input bit for bit, not merely come close.
        EXPECT_EQ (deEsser.processSample (x), x);
    }
}

TEST (SimpleDeEsser, LeavesLowFrequenciesAlmostUntouched)
{
    SimpleDeEsser deEsser;
    deEsser.prepare (48000.0, 7800.0f);
    deEsser.setAmount (1.0f);
    for (int n = 0; n < 4800; ++n)
    {
        const float x = 0.5f * static_cast<float> (std::sin (2.0 * kPi * 100.0 * n / 48000.0));
        const float y = deEsser.processSample (x);
        // The first 480 samples (10 ms) are left for the detector filter to settle. After that, a
        // 100 Hz tone far below 7800 Hz must stay within 1e-3 of its input.
        if (n > 480)
            EXPECT_NEAR (y, x, 1.0e-3f) << "sample " << n;
    }
}

struct ClipCase
{
    float input;
    float expected;
    float tolerance;
};

class SoftClipperCurve : public ::testing::TestWithParam<ClipCase>
{
};

TEST_P (SoftClipperCurve, IsTanh)
{
    const auto c = GetParam();
    const SoftClipper clipper;
    EXPECT_NEAR (clipper.processSample (c.input), c.expected, c.tolerance);
}

// tanh(1) ≈ 0.761594, and ±20 saturate to ±1 within float precision.
INSTANTIATE_TEST_SUITE_P (Cases, SoftClipperCurve,
                          ::testing::Values (ClipCase { 0.0f, 0.0f, 0.0f }, ClipCase { 1.0f, 0.761594f, 1.0e-6f },
                                             ClipCase { -1.0f, -0.761594f, 1.0e-6f },
                                             ClipCase { 20.0f, 1.0f, 1.0e-6f },
                                             ClipCase { -20.0f, -1.0f, 1.0e-6f }));

TEST (SmoothGain, UnityBeforeFirstReset)
{
    SmoothGain gain;
    // Before any reset the gain is 1, so samples pass unchanged.
    for (float x : { 0.5f, -0.25f, 1.0f })
        EXPECT_EQ (gain.processSample (x), x);
}

TEST (SmoothGain, GlidesWithTimeConstantOf1000Samples)
{
    SmoothGain gain;
    gain.reset (0.0f);
    gain.setTarget (1.0f);
    // Each sample moves the gain 1/1000 of the way to its target before the multiply: 0 → 0.001 →
    // 0.001999.
    EXPECT_NEAR (gain.processSample (1.0f), 0.001f, 1.0e-7f);
    EXPECT_NEAR (gain.processSample (1.0f), 0.001999f, 1.0e-7f);
    float y = 0.0f;
    for (int n = 2; n < 1000; ++n)
        y = gain.processSample (1.0f);
    // After 1000 samples in all the gain is 1 − 0.999^1000 ≈ 1 − 1/e ≈ 0.632, one time constant.
    EXPECT_NEAR (y, 0.632f, 1.0e-3f);
}

TEST (SmoothGain, NegativeGainsBecomeZero)
{
    SmoothGain gain;
    gain.reset (-2.0f);
    // reset clamps -2 to 0, so the output is silent at once.
    EXPECT_EQ (gain.processSample (1.0f), 0.0f);
    gain.reset (1.0f);
    gain.setTarget (-1.0f);
    // The target -1 is clamped to 0, so the first step from 1 is 1 − 0.001 = 0.999. An unclamped
    // target would give 0.998.
    EXPECT_NEAR (gain.processSample (1.0f), 0.999f, 1.0e-6f);
}

} // namespace
} // namespace tessivo
