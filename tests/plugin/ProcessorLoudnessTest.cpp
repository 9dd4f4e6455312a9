/*
 * Drives TessivoAudioProcessor with 48 kHz stereo blocks of a 1 kHz sine and checks its input and
 * output loudness meters, the Level Match and Compare switches, and how those switches and
 * spectralListening are saved and restored. The fixture prepares one processor per test and keeps
 * a running sample index, so successive play calls continue the same sine without a phase jump.
 * Each test sets parameters through setRaw, then plays, then reads getInputLoudness or
 * getOutputLoudness. The state tests build their own processors and go through getStateInformation
 * and setStateInformation.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tessivo
{
namespace
{

using testing::setRaw;

constexpr double kRate = 48000.0;
// 480 samples is 10 ms at 48 kHz, so play's seconds convert to whole blocks: 6 s is 600 blocks,
// 0.1 s is 10, 0.01 s is one.
constexpr int kBlock = 480;

class ProcessorLoudness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setPlayConfigDetails (2, 2, kRate, kBlock);
        processor.prepareToPlay (kRate, kBlock);
    }

    /** Plays a 1 kHz sine at the level (dBFS, both channels) for the seconds; returns the last block. */
    juce::AudioBuffer<float> play (double seconds, double dbfs, juce::AudioBuffer<float>* input = nullptr)
    {
        // dBFS to linear amplitude, e.g. -20 dBFS gives 10^(-1) = 0.1 and -8 dBFS gives about
        // 0.398.
        const double amplitude = std::pow (10.0, dbfs / 20.0);
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        // The block count truncates, so only whole 480-sample blocks are played.
        for (int b = 0; b < static_cast<int> (seconds * kRate) / kBlock; ++b)
        {
            // n is not reset per call, so the sine's phase carries on from wherever the previous
            // play stopped.
            for (int i = 0; i < kBlock; ++i, ++n)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (
                        c, i,
                        static_cast<float> (amplitude * std::sin (6.283185307179586 * 1000.0 * n / kRate)));
            // The copy is taken before processBlock overwrites buffer in place, so after the loop
            // input holds the dry samples of the same block that is returned processed.
            if (input != nullptr)
                input->makeCopyOf (buffer);
            processor.processBlock (buffer, midi);
        }
        return buffer;
    }

    TessivoAudioProcessor processor;
    // Running sample index shared by every play call on this fixture.
    long long n = 0;
};

TEST_F (ProcessorLoudness, InputIsMeasuredAfterTheInputGainAndOutputAfterTheOutputGain)
{
    // With the plan off only the two gains shape the signal, so the meters can be predicted from
    // the sine's level.
    setRaw (processor, "applyPlan", 0.0f);
    setRaw (processor, "inputGainDb", -6.0f);
    setRaw (processor, "outputGainDb", -3.0f);
    // A -20 dBFS sine through -6 dB of input gain gives -26 at the input meter, and the further -3
    // dB output gain gives -29 at the output meter; the true peaks of a pure sine land at the same
    // figures.
    play (6.0, -20.0);
    const auto in = processor.getInputLoudness();
    const auto out = processor.getOutputLoudness();
    ASSERT_TRUE (in.integratedLufs && out.integratedLufs && in.truePeakDbtp && out.truePeakDbtp);
    EXPECT_NEAR (*in.integratedLufs, -26.0, 0.1);
    EXPECT_NEAR (*out.integratedLufs, -29.0, 0.1);
    EXPECT_NEAR (*in.truePeakDbtp, -26.0, 0.2);
    EXPECT_NEAR (*out.truePeakDbtp, -29.0, 0.2);
}

TEST_F (ProcessorLoudness, ResetAnalysisStartsTheMetersAfresh)
{
    // Three seconds is enough for the input meter to report an integrated value before the reset.
    play (3.0, -14.0);
    ASSERT_TRUE (processor.getInputLoudness().integratedLufs);
    processor.resetAnalysisMemory();
    play (0.1, -30.0); // shorter than one gating block
    // After the reset only ten 10 ms blocks have played, so neither the integrated nor the
    // momentary value can be formed yet.
    EXPECT_FALSE (processor.getInputLoudness().integratedLufs);
    EXPECT_FALSE (processor.getOutputLoudness().momentaryLufs);
    ASSERT_TRUE (processor.getInputLoudness().truePeakDbtp);
    // The true peak must reflect only the -30 dBFS sine played after the reset, not the -14 dBFS
    // peak before it.
    EXPECT_NEAR (*processor.getInputLoudness().truePeakDbtp, -30.0, 0.3) << "the louder past is forgotten";
}

TEST_F (ProcessorLoudness, LevelMatchBringsTheOutputToTheInputsLoudness)
{
    // With the plan off and the output gain at -3 dB, matching the blended signal leaves the output
    // exactly the output gain below the input.
    setRaw (processor, "applyPlan", 0.0f);
    setRaw (processor, "cleanupAmount", 50.0f);
    setRaw (processor, "levelMatch", 1.0f);
    // Twelve seconds lets the short-term readings of both meters settle on the steady sine before
    // they are compared.
    play (12.0, -20.0);
    const auto in = processor.getInputLoudness();
    const auto out = processor.getOutputLoudness();
    ASSERT_TRUE (in.shortTermLufs && out.shortTermLufs);
    // Level matching passes if the two short-term readings agree within 0.5 LU.
    EXPECT_NEAR (*out.shortTermLufs, *in.shortTermLufs, 0.5);
}

TEST_F (ProcessorLoudness, CompareIsTheInputTimesOneGain)
{
    // A track role and saturation are switched on so the processed path differs from a plain gain
    // before Compare is engaged.
    setRaw (processor, "trackRole", 1.0f);
    setRaw (processor, "saturationEnabled", 1.0f);
    play (4.0, -8.0);
    setRaw (processor, "compare", 1.0f);
    play (0.2, -8.0); // past the cross-fade
    juce::AudioBuffer<float> input;
    // One 480-sample block is captured both dry and processed so their sample ratios can be
    // compared.
    const auto output = play (0.01, -8.0, &input);
    double firstRatio = 0.0;
    for (int i = 0; i < kBlock; ++i)
        for (int c = 0; c < 2; ++c)
        {
            // Samples near zero crossings are skipped because a ratio of two tiny values is
            // dominated by rounding; at -8 dBFS the peak is about 0.4, well above 0.05.
            if (std::abs (input.getSample (c, i)) < 0.05f)
                continue;
            const double ratio = output.getSample (c, i) / input.getSample (c, i);
            if (firstRatio == 0.0)
                firstRatio = ratio;
            // Every remaining sample on both channels must share the first ratio within 1e-3, i.e.
            // the output is the input scaled by one constant gain with no waveshaping.
            ASSERT_NEAR (ratio, firstRatio, 1.0e-3) << c << ":" << i;
        }
    // A positive ratio also rules out a polarity flip or silence.
    EXPECT_GT (firstRatio, 0.0);
}

TEST_F (ProcessorLoudness, SwitchesOffLeaveTheOutputBitIdenticalToAProcessorWithoutThem)
{
    // The same processor with Level Match switched on and off again settles back to untouched output.
    TessivoAudioProcessor reference;
    reference.setPlayConfigDetails (2, 2, kRate, kBlock);
    reference.prepareToPlay (kRate, kBlock);
    // The switch is turned on and straight off before any audio is played.
    setRaw (processor, "levelMatch", 1.0f);
    setRaw (processor, "levelMatch", 0.0f);
    juce::AudioBuffer<float> a (2, kBlock);
    juce::AudioBuffer<float> b (2, kBlock);
    juce::MidiBuffer midi;
    // 200 blocks of 480 samples give two seconds for any difference to show.
    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                a.setSample (c, i, 0.3f * std::sin (0.05f * static_cast<float> (block * kBlock + i)));
        // Both processors receive identical input in every block.
        b.makeCopyOf (a);
        processor.processBlock (a, midi);
        reference.processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * kBlock), 0)
                << block;
    }
}

TEST (ProcessorLoudnessState, StateSavedBeforeLevelMatchRestoresBothSwitchesOff)
{
    // Saved by a build with the nineteen parameters: the tree's XML, wrapped as getStateInformation wraps it.
    const char* const saved =
        "VkMyIfwCAAA8UEFSQU1FVEVSUz48UEFSQU0gaWQ9InRyYWNrUm9sZSIgdmFsdWU9IjcuMCIvPjxQQVJBTSBpZD0iaW5wdXRHYWlu"
        "RGIi"
        "IHZhbHVlPSItMy41Ii8+"
        "PFBBUkFNIGlkPSJvdXRwdXRHYWluRGIiIHZhbHVlPSIyLjAiLz48UEFSQU0gaWQ9ImNsZWFudXBBbW91bnQi"
        "IHZhbHVlPSI2MC4wIi8+"
        "PFBBUkFNIGlkPSJhcHBseVBsYW4iIHZhbHVlPSIxLjAiLz48UEFSQU0gaWQ9ImVxRW5hYmxlZCIgdmFsdWU9"
        "IjEuMCIvPjxQQVJBTSBpZD0iZ2F0ZUVuYWJsZWQiIHZhbHVlPSIxLjAiLz48UEFSQU0gaWQ9ImRlRXNzZXJFbmFibGVkIiB2YWx1"
        "ZT0i"
        "MS4wIi8+"
        "PFBBUkFNIGlkPSJjb21wcmVzc29yRW5hYmxlZCIgdmFsdWU9IjEuMCIvPjxQQVJBTSBpZD0ic2F0dXJhdGlvbkVuYWJsZWQi"
        "IHZhbHVlPSIwLjAiLz48UEFSQU0gaWQ9ImVxQW1vdW50IiB2YWx1ZT0iMTAwLjAiLz48UEFSQU0gaWQ9ImdhdGVBbW91bnQiIHZh"
        "bHVl"
        "PSIxMDAuMCIvPjxQQVJBTSBpZD0iZGVFc3NlckFtb3VudCIgdmFsdWU9IjEwMC4wIi8+"
        "PFBBUkFNIGlkPSJjb21wcmVzc29yQW1vdW50"
        "IiB2YWx1ZT0iMTAwLjAiLz48UEFSQU0gaWQ9InNhdHVyYXRpb25BbW91bnQiIHZhbHVlPSIxMDAuMCIvPjxQQVJBTSBpZD0iZGVs"
        "YXlF"
        "bmFibGVkIiB2YWx1ZT0iMC4wIi8+PFBBUkFNIGlkPSJkZWxheVRpbWVNcyIgdmFsdWU9IjI1MC4wIi8+"
        "PFBBUkFNIGlkPSJkZWxheUZl"
        "ZWRiYWNrIiB2YWx1ZT0iMjAuMCIvPjxQQVJBTSBpZD0iZGVsYXlNaXgiIHZhbHVlPSI0MC4wIi8+PC9QQVJBTUVURVJTPgA=";
    juce::MemoryOutputStream decoded;
    // The embedded text must decode to bytes before it can be handed to setStateInformation.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, saved));
    const auto blob = decoded.getMemoryBlock();

    TessivoAudioProcessor processor;
    // Both switches are set on first, so the test fails unless a state without their entries
    // actively turns them off.
    setRaw (processor, "levelMatch", 1.0f);
    setRaw (processor, "compare", 1.0f);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    auto& tree = processor.getParameters();
    // The two switches absent from the blob come back off while the values it does carry are
    // restored.
    EXPECT_EQ (tree.getRawParameterValue ("levelMatch")->load(), 0.0f);
    EXPECT_EQ (tree.getRawParameterValue ("compare")->load(), 0.0f);
    EXPECT_EQ (tree.getRawParameterValue ("trackRole")->load(), 7.0f);
    EXPECT_EQ (tree.getRawParameterValue ("inputGainDb")->load(), -3.5f);
    EXPECT_EQ (tree.getRawParameterValue ("cleanupAmount")->load(), 60.0f);
    EXPECT_EQ (tree.getRawParameterValue ("gateEnabled")->load(), 1.0f);
    EXPECT_EQ (tree.getRawParameterValue ("delayMix")->load(), 40.0f);
}

TEST (ProcessorLoudnessState, TheTwoSwitchesFollowTheDelayAndStartOff)
{
    TessivoAudioProcessor processor;
    const auto& parameters = static_cast<juce::AudioProcessor&> (processor).getParameters();
    // The parameter list must hold exactly kParameterCount entries for the fixed indices below to
    // mean anything.
    ASSERT_EQ (parameters.size(), static_cast<int> (kParameterCount));
    // Reads the ID of the parameter at index i; each parameter here is expected to carry one.
    const auto id = [&parameters] (int i)
    { return dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i])->paramID; };
    // The order is fixed: delayMix at index 18, then levelMatch at 19 and compare at 20.
    EXPECT_EQ (id (18), "delayMix");
    EXPECT_EQ (id (19), "levelMatch");
    EXPECT_EQ (id (20), "compare");
    EXPECT_EQ (parameters[19]->getName (32), "Level Match");
    EXPECT_EQ (parameters[20]->getName (32), "Compare");
    // A normalised value of 0 means both switches start off.
    EXPECT_EQ (parameters[19]->getValue(), 0.0f);
    EXPECT_EQ (parameters[20]->getValue(), 0.0f);
}

// Off, the switch is not written at all: a state keeps the bytes of the builds before it, and a state
// without it opens with it off.
TEST (SpectralListeningState, OffWritesTheEarlierBytesAndAStateWithoutItSwitchesItOff)
{
    TessivoAudioProcessor processor;
    const auto save = [&processor]
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    };
    // A state writes the switch only if its XML has a child whose id attribute is
    // spectralListening.
    const auto writesSwitch = [] (const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
        return xml != nullptr && xml->getChildByAttribute ("id", "spectralListening") != nullptr;
    };
    const auto off = save();
    // At its default the switch leaves no entry in the saved XML.
    EXPECT_FALSE (writesSwitch (off));

    setRaw (processor, "spectralListening", 1.0f);
    const auto on = save();
    EXPECT_TRUE (writesSwitch (on));

    TessivoAudioProcessor restored;
    restored.setStateInformation (on.getData(), static_cast<int> (on.getSize()));
    EXPECT_EQ (restored.getParameters().getRawParameterValue ("spectralListening")->load(), 1.0f);
    // Loading the state without the entry turns the switch off again, even though the previous
    // load had turned it on.
    restored.setStateInformation (off.getData(), static_cast<int> (off.getSize()));
    EXPECT_EQ (restored.getParameters().getRawParameterValue ("spectralListening")->load(), 0.0f);

    setRaw (processor, "spectralListening", 0.0f);
    // Switching back off must reproduce the first save byte for byte, compared as whole
    // MemoryBlocks.
    EXPECT_EQ (save(), off);
}

} // namespace
} // namespace tessivo
