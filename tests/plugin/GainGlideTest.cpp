/*
 * Drives the processor with a steady cosine in 512-sample stereo blocks and checks four things:
 * parameter changes glide instead of jumping, steady gains equal a plain two-stage gain bit for
 * bit, non-finite input never reaches the output, and the reported tail follows the delay. The
 * ParameterStep fixture prepares the processor and sets a track role. It then either makes the wet
 * path the delay alone or switches applyPlan off, and applies each case's starting value. play
 * keeps a running sample counter, so the tone continues in phase across calls. Parameters are
 * written with setRaw between blocks, so a change can only show in a later processBlock.
 */
#include "ProcessorTestUtils.h"

#include "core/dsp/FeedbackDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

using testing::setRaw;

// At 48 kHz a 512-sample block lasts about 10.7 ms, so the twelve blocks a step case plays last
// about 0.128 s.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// 375 Hz fits four whole cycles into a block; as a cosine every block edge falls on a crest, where an
// unsmoothed change of gain jumps by the most.
constexpr double kFrequency = 375.0;
// Peak of the test tone. Its largest sample-to-sample step is about 0.25 × 2π × 375 / 48000 ≈
// 0.0123 before any gain.
constexpr float kAmplitude = 0.25f;

// One parameter change: the parameter id, its raw value before and after, and whether the fixture
// routes the wet path through the delay alone.
struct StepCase
{
    const char* name;
    const char* parameter;
    float from;
    float to;
    bool delayOnly;
};

class ParameterStep : public ::testing::TestWithParam<StepCase>
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (kRate, kBlock);
        setRaw (processor, "trackRole", 2.0f); // Drums: a steady tone raises no issue, the chain stays empty
        if (GetParam().delayOnly)
        {
            // The wet path is the echo alone and the echo has not arrived yet: wet is silence, dry the tone.
            setRaw (processor, "delayEnabled", 1.0f);
            setRaw (processor, "delayMix", 100.0f);
            // 2000 ms is 96000 samples, far beyond the 6144 samples a step case plays, so the echo
            // never arrives during the test.
            setRaw (processor, "delayTimeMs", 2000.0f);
        }
        else
        {
            setRaw (processor, "applyPlan", 0.0f);
        }
        // The starting value is set before any block is played, so the first blocks already run at
        // it.
        setRaw (processor, GetParam().parameter, GetParam().from);
    }

    // Returns channel 0 of each processed block, concatenated. Both channels get the same cosine,
    // so one channel is enough to show a level step.
    std::vector<float> play (int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, kBlock);
            // n lives in the fixture and is never reset, so a second play call continues the
            // cosine where the first stopped and no phase jump enters the input.
            for (int i = 0; i < kBlock; ++i, ++n)
            {
                const auto v =
                    static_cast<float> (kAmplitude * std::cos (2.0 * 3.14159265358979 * kFrequency *
                                                               static_cast<double> (n) / kRate));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        }
        return out;
    }

    // Largest absolute difference between neighbouring samples in [from, to). from is raised to 1
    // so x[i - 1] stays in range, and an empty range gives 0.
    static float largestStep (const std::vector<float>& x, std::size_t from, std::size_t to)
    {
        float largest = 0.0f;
        for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
            largest = std::max (largest, std::abs (x[i] - x[i - 1]));
        return largest;
    }

    TessivoAudioProcessor processor;
    long long n = 0;
};

// The largest sample-to-sample step while the change glides stays within the tone's own largest step at
// the louder of the two settings (1 % for rounding); a jump at the block edge would be many times that.
TEST_P (ParameterStep, GlidesWithoutAJumpAtTheBlockEdge)
{
    auto out = play (4);
    // before is the largest step over blocks 2 to 4 (samples 512 to 2047), all at the starting
    // value; the first block is left out.
    const float before = largestStep (out, kBlock, out.size());
    // The change is made between sample 2047 and sample 2048, at the edge of block 4.
    setRaw (processor, GetParam().parameter, GetParam().to);
    const auto after = play (8);
    out.insert (out.end(), after.begin(), after.end());
    // settled is the largest step over the last of the twelve blocks (samples 5632 to 6143), long
    // after the glide has finished.
    const float settled = largestStep (out, out.size() - kBlock, out.size());

    // Worked case InputGainUp: 12 dB multiplies the tone by about 3.98. That gives settled ≈ 0.049
    // and before ≈ 0.0123, so the bound is about 0.0494.
    const float bound = std::max (before, settled) * 1.01f;
    // Starting at 2047 includes the step from the last sample at the old setting to the first at
    // the new one (2047 → 2048).
    EXPECT_LE (largestStep (out, 4 * kBlock - 1, out.size()), bound);
    // Without this check, a change that left the level alone would pass the glide check trivially.
    EXPECT_GT (std::abs (settled - before), 0.1f * bound) << "the step must change the level";
}

INSTANTIATE_TEST_SUITE_P (
    Parameters, ParameterStep,
    ::testing::Values (StepCase { "InputGainUp", "inputGainDb", 0.0f, 12.0f, false },
                       StepCase { "InputGainDown", "inputGainDb", 6.0f, -24.0f, false },
                       StepCase { "OutputGainUp", "outputGainDb", -12.0f, 6.0f, false },
                       StepCase { "CleanupToFull", "cleanupAmount", 0.0f, 100.0f, true },
                       StepCase { "CleanupToNone", "cleanupAmount", 100.0f, 0.0f, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ParameterGlide, SteadySettingsGiveThePlainGainBitForBit)
{
    TessivoAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    setRaw (processor, "applyPlan", 0.0f);
    setRaw (processor, "inputGainDb", 3.3f);
    setRaw (processor, "outputGainDb", -7.1f);
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3f * std::sin (0.05f * static_cast<float> (i + c)));
    auto expected = buffer;
    const auto raw = [&processor] (const char* id)
    { return processor.getParameters().getRawParameterValue (id)->load(); };
    // The expected result is two separate gains, input then output, each read back from the
    // parameter state so that any rounding of the stored value is matched. -100 dB is the floor
    // below which decibelsToGain gives 0. ASSERT_EQ on floats means the processor must reproduce
    // these multiplications exactly.
    expected.applyGain (juce::Decibels::decibelsToGain (raw ("inputGainDb"), -100.0f));
    expected.applyGain (juce::Decibels::decibelsToGain (raw ("outputGainDb"), -100.0f));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << c << ":" << i;
}

// With the plan applied the host never receives a non-finite sample, whatever Cleanup Amount mixes back.
TEST (OutputGuard, NonFiniteInputNeverReachesTheOutputThroughTheBlend)
{
    // Each cleanup value gets a fresh processor, so no state from an earlier pass can cause or
    // hide a failure. applyPlan is left at its default.
    for (const float cleanup : { 0.0f, 37.0f, 100.0f })
    {
        TessivoAudioProcessor processor;
        processor.prepareToPlay (kRate, kBlock);
        setRaw (processor, "cleanupAmount", cleanup);
        // +24 dB on both input and output pushes the finite values, up to float max, further
        // toward overflow.
        setRaw (processor, "outputGainDb", 24.0f);
        setRaw (processor, "inputGainDb", 24.0f);
        setRaw (processor, "delayEnabled", 1.0f);
        juce::AudioBuffer<float> buffer (2, kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            // The five values repeat along each channel. Channel 1 is shifted by two, so at i = 0
            // channel 0 gets NaN while channel 1 gets -infinity.
            const float special[] = { std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::max(), 0.5f };
            buffer.setSample (0, i, special[i % 5]);
            buffer.setSample (1, i, special[(i + 2) % 5]);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)))
                    << "cleanup " << cleanup << " at " << c << ":" << i;
    }
}

TEST (TailLength, FollowsTheDelayRingOut)
{
    TessivoAudioProcessor processor;
    // The tail is 0 while the delay is off.
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    setRaw (processor, "delayEnabled", 1.0f);
    setRaw (processor, "delayTimeMs", 500.0f);
    setRaw (processor, "delayFeedback", 50.0f);
    // The feedback parameter's 50 matches 0.5 in DelaySettings. The processor must report exactly
    // FeedbackDelay's figure for the same settings.
    DelaySettings settings;
    settings.enabled = true;
    settings.timeMs = 500.0f;
    settings.feedback = 0.5f;
    EXPECT_EQ (processor.getTailLengthSeconds(), FeedbackDelay::tailSeconds (settings));
    // More than 1 s means the ring-out counts more than two 500 ms echo periods.
    EXPECT_GT (processor.getTailLengthSeconds(), 1.0);
}

} // namespace
} // namespace tessivo
