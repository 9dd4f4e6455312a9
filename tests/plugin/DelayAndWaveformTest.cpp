/*
 * Checks the processor's feedback delay and its waveform ring by feeding blocks straight into
 * TessivoAudioProcessor. The delay tests switch the plan's modules off and turn the delay on with
 * a fixed time, feedback and mix. They then trace an impulse or a single sample through the line
 * and compare exact echo levels. The waveform tests switch applyPlan off and read
 * getWaveformSnapshot(), a ring of 4096 values with the newest at its end.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivo
{
namespace
{

using testing::setRaw;

/** A processor whose plan chain stays empty, so only the delay shapes the wet signal. */
void switchOffEveryModule (TessivoAudioProcessor& p)
{
    setRaw (p, "trackRole", 2.0f);
    for (auto* id : { "eqEnabled", "gateEnabled", "deEsserEnabled", "compressorEnabled", "saturationEnabled" })
        setRaw (p, id, 0.0f);
}

/** Prepares at the rate with the delay on and the given settings, plan chain empty. */
void prepareDelay (TessivoAudioProcessor& p, double sampleRate, int blockSize, float timeMs, float feedbackPercent,
                   float mixPercent)
{
    // Prepared first; the parameters are set raw afterwards.
    p.prepareToPlay (sampleRate, blockSize);
    switchOffEveryModule (p);
    setRaw (p, "delayEnabled", 1.0f);
    setRaw (p, "delayTimeMs", timeMs);
    setRaw (p, "delayFeedback", feedbackPercent);
    setRaw (p, "delayMix", mixPercent);
}

std::vector<float> runImpulse (TessivoAudioProcessor& p, int totalSamples, int blockSize, float impulse)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        // The last block may be shorter: 24 016 samples at 512 give 46 full blocks and one of 464.
        const int n = std::min (blockSize, totalSamples - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        // Only the first sample of the first block carries the impulse, on both channels.
        if (start == 0)
        {
            buffer.setSample (0, 0, impulse);
            buffer.setSample (1, 0, impulse);
        }
        p.processBlock (buffer, midi);
        // Only the left channel is collected.
        for (int i = 0; i < n; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

TEST (FeedbackDelay, DefaultSettingsEchoAtQuarterSecondWithTwentyPercentFeedback)
{
    TessivoAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    switchOffEveryModule (p);
    setRaw (p, "delayEnabled", 1.0f);

    const auto out = runImpulse (p, 24000 + 16, 512, 1.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // The default delay of 250 ms at 48 kHz is 12 000 samples and the mix is 15 %. So the dry
        // impulse comes out at 0.85, the echo at 0.15, and the second echo at 0.15 × 0.2 after 24
        // 000 samples.
        const float expected = i == 0 ? 0.85f : i == 12000 ? 0.15f : i == 24000 ? 0.15f * 0.2f : 0.0f;
        ASSERT_NEAR (out[i], expected, 1e-6f) << "sample " << i;
    }
}

TEST (FeedbackDelay, FullFeedbackIsCappedSoEchoesDecay)
{
    TessivoAudioProcessor p;
    // At 1000 Hz a 10 ms line is 10 samples long, and a mix of 100 % leaves no dry signal.
    prepareDelay (p, 1000.0, 64, 10.0f, 100.0f, 100.0f);

    const auto out = runImpulse (p, 41, 64, 1.0f);
    // Echoes of 1, 0.85 and 0.85³ at 10, 20 and 40 show each pass through the line scaled by 0.85,
    // even at 100 % feedback.
    EXPECT_NEAR (out[10], 1.0f, 1e-6f);
    EXPECT_NEAR (out[20], 0.85f, 1e-6f);
    EXPECT_NEAR (out[40], 0.85f * 0.85f * 0.85f, 1e-6f);
}

TEST (FeedbackDelay, LineIsFrozenWhileOffAndReplaysAfterwards)
{
    TessivoAudioProcessor p;
    // A 20-sample line with no feedback, fed in 8-sample blocks.
    prepareDelay (p, 1000.0, 8, 20.0f, 0.0f, 100.0f);

    juce::MidiBuffer midi;
    auto block = [&] (float first)
    {
        juce::AudioBuffer<float> b (1, 8);
        b.clear();
        b.setSample (0, 0, first);
        p.processBlock (b, midi);
        return b;
    };

    block (0.5f);                      // stored at line position 0
    block (0.0f);
    // While the delay is off the dry signal passes and the line is neither advanced nor written.
    setRaw (p, "delayEnabled", 0.0f);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (block (0.0f).getSample (0, 0), 0.0f); // dry passes, nothing advances
    setRaw (p, "delayEnabled", 1.0f);
    const auto replay = block (0.0f); // line positions 16..23: the echo of position 0 lands at 20
    EXPECT_NEAR (replay.getSample (0, 4), 0.5f, 1e-6f);
}

TEST (FeedbackDelay, ZeroMixLeavesAudioButStillWritesTheLine)
{
    TessivoAudioProcessor p;
    // The line is 8 samples, exactly one block, so a sample written at index 3 returns at index 3
    // of the next block.
    prepareDelay (p, 1000.0, 8, 8.0f, 0.0f, 0.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (1, 8);
    b.clear();
    b.setSample (0, 3, 0.25f);
    p.processBlock (b, midi);
    // A mix of 0 passes the input untouched.
    EXPECT_FLOAT_EQ (b.getSample (0, 3), 0.25f);

    setRaw (p, "delayMix", 100.0f);
    b.clear();
    p.processBlock (b, midi);
    // An echo at full level proves the line was written while the mix was 0.
    EXPECT_NEAR (b.getSample (0, 3), 0.25f, 1e-6f);
}

struct CaptureCase
{
    int blockSize;
    int expectedValues;
    friend void PrintTo (const CaptureCase& c, std::ostream* os) { *os << c.blockSize << " samples"; }
};

class WaveformCapture : public ::testing::TestWithParam<CaptureCase>
{
};

TEST_P (WaveformCapture, DecimatesOneBlockToCeilOfSamplesOverStep)
{
    TessivoAudioProcessor p;
    p.prepareToPlay (48000.0, GetParam().blockSize);
    setRaw (p, "applyPlan", 0.0f);
    juce::AudioBuffer<float> b (2, GetParam().blockSize);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        // The left ramp runs from 0.25 to below 0.75 and the right channel stays at 0.25, so every
        // stored value is non-zero and counting non-zero slots counts what was written.
        b.setSample (0, i, 0.25f + 0.5f * static_cast<float> (i) / static_cast<float> (b.getNumSamples()));
        b.setSample (1, i, 0.25f);
    }
    juce::MidiBuffer midi;
    p.processBlock (b, midi);

    const auto wave = p.getWaveformSnapshot();
    ASSERT_EQ (wave.size(), 4096u);
    const int written = static_cast<int> (std::count_if (wave.begin(), wave.end(), [] (float v) { return v != 0.0f; }));
    // The cases fit a step of blockSize / 128 rounded down, at least 1, and ceil(blockSize / step)
    // values: 1000 samples give step 7 and 143 values, 256 give step 2 and 128, 100 give step 1
    // and 100.
    EXPECT_EQ (written, GetParam().expectedValues);
    // Newest at the end: the values sit at the tail, oldest (zeros) first.
    EXPECT_NE (wave.back(), 0.0f);
    // The slot just before the written run is still zero.
    EXPECT_EQ (wave[4096 - static_cast<size_t> (GetParam().expectedValues) - 1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, WaveformCapture,
                          ::testing::Values (CaptureCase { 512, 128 }, CaptureCase { 100, 100 }, CaptureCase { 1000, 143 },
                                             CaptureCase { 127, 127 }, CaptureCase { 128, 128 }, CaptureCase { 256, 128 }));

TEST (WaveformCaptureValues, ChannelMeanClampedAndMonoAsIs)
{
    TessivoAudioProcessor p;
    p.prepareToPlay (48000.0, 4);
    setRaw (p, "applyPlan", 0.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> stereo (2, 3);
    const float left[] = { 0.8f, 3.0f, -0.2f };
    const float right[] = { -0.8f, 3.0f, -0.4f };
    stereo.copyFrom (0, 0, left, 3);
    stereo.copyFrom (1, 0, right, 3);
    // Each stored value is the channel mean clamped to ±1: (0.8 − 0.8) / 2 = 0, (3 + 3) / 2 = 3
    // clamps to 1, and (−0.2 − 0.4) / 2 = −0.3.
    p.processBlock (stereo, midi);

    auto wave = p.getWaveformSnapshot();
    // The three values fill the last three slots, 4093 to 4095.
    EXPECT_FLOAT_EQ (wave[4093], 0.0f);
    EXPECT_FLOAT_EQ (wave[4094], 1.0f);
    EXPECT_FLOAT_EQ (wave[4095], -0.3f);
}

TEST (WaveformCaptureValues, InfinityClampsAndNaNIsStoredAsSilence)
{
    TessivoAudioProcessor p;
    p.prepareToPlay (48000.0, 4);
    setRaw (p, "applyPlan", 0.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> mono (1, 3);
    mono.setSample (0, 0, std::numeric_limits<float>::infinity());
    mono.setSample (0, 1, std::numeric_limits<float>::quiet_NaN());
    mono.setSample (0, 2, -std::numeric_limits<float>::infinity());
    p.processBlock (mono, midi);

    const auto wave = p.getWaveformSnapshot();
    // +∞ clamps to 1, NaN is stored as 0 and −∞ clamps to −1.
    EXPECT_FLOAT_EQ (wave[4093], 1.0f);
    EXPECT_FLOAT_EQ (wave[4094], 0.0f);
    EXPECT_FLOAT_EQ (wave[4095], -1.0f);
}

TEST (WaveformCaptureValues, WrapsAroundOverwritingTheOldestFirst)
{
    TessivoAudioProcessor p;
    p.prepareToPlay (48000.0, 100);
    setRaw (p, "applyPlan", 0.0f);
    juce::MidiBuffer midi;

    // 41 blocks of 100 values = 4100: the first four values have been overwritten.
    for (int block = 0; block < 41; ++block)
    {
        juce::AudioBuffer<float> b (1, 100);
        for (int i = 0; i < 100; ++i)
            b.setSample (0, i, static_cast<float> (block * 100 + i + 1) * 1e-4f);
        p.processBlock (b, midi);
    }
    const auto wave = p.getWaveformSnapshot();
    ASSERT_EQ (wave.size(), 4096u);
    EXPECT_FLOAT_EQ (wave.front(), 5e-4f);
    EXPECT_FLOAT_EQ (wave.back(), 4100e-4f);
    // Strictly rising values show the oldest at index 0 and every slot in order.
    for (size_t i = 1; i < wave.size(); ++i)
        ASSERT_GT (wave[i], wave[i - 1]);
}

} // namespace
} // namespace tessivo
