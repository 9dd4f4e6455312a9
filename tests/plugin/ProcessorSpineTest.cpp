/*
 * Checks TessivoAudioProcessor's basic signal path and housekeeping: fresh defaults, input and
 * output gain with the plan off, the cleanup blend, the delay line's reach, state round trips, the
 * mapping of the track role choice, bus layouts and empty blocks. The ProcessorSpine fixture
 * prepares a processor at 48 kHz with 512-sample blocks and pushes smaller blocks through
 * processBlock with an empty MIDI buffer. Parameterised suites take small case structs whose
 * PrintTo gives each instance a readable name, and INSTANTIATE_TEST_SUITE_P lists the cases.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessivo
{
namespace
{

using testing::setRaw;

// Builds a buffer in which every sample of every channel equals value.
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

class ProcessorSpine : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    TessivoAudioProcessor processor;
};

TEST_F (ProcessorSpine, FreshInstanceDefaults)
{
    auto& params = processor.getParameters();
    EXPECT_EQ (params.getRawParameterValue ("applyPlan")->load(), 1.0f);
    EXPECT_EQ (params.getRawParameterValue ("gateEnabled")->load(), 0.0f);
    EXPECT_EQ (params.getRawParameterValue ("saturationEnabled")->load(), 0.0f);
    EXPECT_EQ (params.getRawParameterValue ("delayEnabled")->load(), 0.0f);
    EXPECT_EQ (processor.getSuggestionText(), "Play audio to analyze this track.");
    EXPECT_TRUE (processor.getWaveformSnapshot().empty());
    EXPECT_EQ (processor.getName(), "Tessivo");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // The processor exposes a single program named Default.
    EXPECT_EQ (processor.getProgramName (0), "Default"); // hosts list the single program and LV2 preset by it
    EXPECT_FALSE (processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
}

struct GainCase
{
    float inputDb;
    float outputDb;
    friend void PrintTo (const GainCase& c, std::ostream* os) { *os << c.inputDb << " dB in, " << c.outputDb << " dB out"; }
};

class PlanOffGains : public ProcessorSpine, public ::testing::WithParamInterface<GainCase>
{
};

// With the plan off, a nonzero blend and the delay enabled must still leave the output as the
// input times the two gains.
TEST_P (PlanOffGains, OutputIsInputTimesBothGainsWhateverBlendAndDelay)
{
    const auto c = GetParam();
    setRaw (processor, "applyPlan", 0.0f);
    setRaw (processor, "cleanupAmount", 40.0f);
    setRaw (processor, "delayEnabled", 1.0f);
    setRaw (processor, "inputGainDb", c.inputDb);
    setRaw (processor, "outputGainDb", c.outputDb);

    // Both gains multiply, e.g. 6 dB in and -3 dB out give 10^(0.3) × 10^(-0.15) = 10^(0.15),
    // about 1.413.
    const float expectedGain = std::pow (10.0f, c.inputDb / 20.0f) * std::pow (10.0f, c.outputDb / 20.0f);
    // Three consecutive blocks, so any state carried across block boundaries, such as the delay
    // line's, would show.
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            // Channel 0 carries a sine that continues across blocks and channel 1 a constant -0.3,
            // so both changing and steady input are covered.
            buffer.setSample (0, i, 0.5f * std::sin (0.01f * static_cast<float> (i + 256 * block)));
            buffer.setSample (1, i, -0.3f);
        }
        // A copy taken before processBlock overwrites the buffer in place.
        const juce::AudioBuffer<float> input (buffer);
        process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i) * expectedGain,
                             1e-6f * std::abs (input.getSample (ch, i) * expectedGain) + 1e-7f);
    }
}

INSTANTIATE_TEST_SUITE_P (Gains, PlanOffGains,
                          ::testing::Values (GainCase { 0.0f, 0.0f }, GainCase { -24.0f, 0.0f }, GainCase { 6.0f, -3.0f },
                                             GainCase { 24.0f, 24.0f }));

TEST_F (ProcessorSpine, InputGainComesBeforeTheWaveformCapture)
{
    setRaw (processor, "applyPlan", 0.0f);
    setRaw (processor, "inputGainDb", -24.0f);
    // A constant 1.0 through -24 dB of input gain should be captured as 10^(-24/20) = 10^(-1.2),
    // about 0.0631.
    auto buffer = constantBlock (2, 128, 1.0f);
    process (buffer);
    const auto wave = processor.getWaveformSnapshot();
    // The snapshot holds 4096 values even after a single 128-sample block, and its newest value
    // shows the gain was applied before capture.
    ASSERT_EQ (wave.size(), 4096u);
    EXPECT_NEAR (wave.back(), std::pow (10.0f, -1.2f), 1e-6f);
}

struct BlendCase
{
    float cleanupPercent;
    float expected;
    friend void PrintTo (const BlendCase& c, std::ostream* os) { *os << "cleanup " << c.cleanupPercent << "%"; }
};

class CleanupBlend : public ProcessorSpine, public ::testing::WithParamInterface<BlendCase>
{
};

// A hot constant is limited to 1 by the (empty) plan chain, so the blend is visible on the first block.
TEST_P (CleanupBlend, BlendsDryAgainstProcessed)
{
    setRaw (processor, "cleanupAmount", GetParam().cleanupPercent);
    // A constant 2.0 sits above the processed path's limit of 1, so dry and processed differ from
    // the first sample.
    auto buffer = constantBlock (2, 64, 2.0f);
    process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (buffer.getSample (ch, i), GetParam().expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Amounts, CleanupBlend,
                          ::testing::Values (BlendCase { 0.0f, 2.0f }, BlendCase { 99.0f, 0.01f * 2.0f + 0.99f },
                                             BlendCase { 100.0f, 1.0f }));

struct DelayLineCase
{
    double sampleRate;
    float delayMs;
    int expectedEchoAt;
    friend void PrintTo (const DelayLineCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, " << c.delayMs << " ms"; }
};

class DelayLineLength : public ::testing::TestWithParam<DelayLineCase>
{
};

// The line is max(1, 2 s) long; asking for the full two seconds is held one sample short of it.
TEST_P (DelayLineLength, EchoLandsWhereTheLineAllows)
{
    const auto c = GetParam();
    TessivoAudioProcessor processor;
    processor.prepareToPlay (c.sampleRate, 512);
    setRaw (processor, "delayEnabled", 1.0f);
    setRaw (processor, "delayTimeMs", c.delayMs);
    // Full mix and no feedback make the output the single echo alone, with no dry signal and no
    // repeats.
    setRaw (processor, "delayMix", 100.0f);
    setRaw (processor, "delayFeedback", 0.0f);

    // Eight samples past the expected echo, so a late or repeated echo would also fail the check.
    const int total = c.expectedEchoAt + 8;
    std::vector<float> out;
    juce::MidiBuffer midi;
    // Feeds up to 512 samples per block; the last block is shorter when total isn't a multiple of
    // 512.
    for (int start = 0; start < total; start += 512)
    {
        const int n = std::min (512, total - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        if (start == 0)
            buffer.setSample (0, 0, 0.5f);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    // Every sample except the echo index must be zero within 1e-6, and the echo must carry the
    // full 0.5.
    for (int i = 0; i < total; ++i)
        ASSERT_NEAR (out[static_cast<size_t> (i)], i == c.expectedEchoAt ? 0.5f : 0.0f, 1e-6f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, DelayLineLength,
                          ::testing::Values (DelayLineCase { 44100.0, 2000.0f, 88199 }, DelayLineCase { 0.0, 250.0f, 1 },
                                             DelayLineCase { 44100.0, 1.0f, 44 }, DelayLineCase { 48000.0, 2000.0f, 95999 }));

TEST_F (ProcessorSpine, ForeignStateBlobIsIgnored)
{
    setRaw (processor, "inputGainDb", 5.0f);
    // A well-formed XML state whose root tag is not PARAMETERS, carrying an inputGainDb entry of
    // -12.
    juce::XmlElement foreign ("SOMETHING_ELSE");
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "inputGainDb");
    param->setAttribute ("value", -12.0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (foreign, blob);
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    // Seven bytes that are not a state blob at all.
    processor.setStateInformation ("garbage", 7);
    // Neither blob may change the value set before them.
    EXPECT_FLOAT_EQ (processor.getParameters().getRawParameterValue ("inputGainDb")->load(), 5.0f);
}

TEST_F (ProcessorSpine, StateRoundTripRestoresParameters)
{
    setRaw (processor, "trackRole", 7.0f);
    setRaw (processor, "delayTimeMs", 1234.0f);
    setRaw (processor, "gateEnabled", 1.0f);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    TessivoAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    auto& params = restored.getParameters();
    EXPECT_EQ (params.getRawParameterValue ("trackRole")->load(), 7.0f);
    EXPECT_EQ (params.getRawParameterValue ("delayTimeMs")->load(), 1234.0f);
    EXPECT_EQ (params.getRawParameterValue ("gateEnabled")->load(), 1.0f);
    // The restored processor shows the initial suggestion text, as before any audio was analysed.
    EXPECT_EQ (restored.getSuggestionText(), "Play audio to analyze this track.");
}

struct RoleCase
{
    float rawChoice;
    TrackRole expected;
    friend void PrintTo (const RoleCase& c, std::ostream* os) { *os << "raw choice " << c.rawChoice; }
};

class SelectedRole : public ::testing::TestWithParam<RoleCase>
{
};

TEST_P (SelectedRole, ChoiceIndexMapsToRoleValue)
{
    TessivoAudioProcessor processor;
    // Written straight into the tree's atomic so fractional raw values reach the reader as a host could leave them.
    processor.getParameters().getRawParameterValue ("trackRole")->store (GetParam().rawChoice);
    EXPECT_EQ (processor.getSelectedRole(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Choices, SelectedRole,
                          ::testing::Values (RoleCase { 0.0f, TrackRole::Auto }, RoleCase { 1.0f, TrackRole::Vocal },
                                             RoleCase { 2.4f, TrackRole::Drums }, RoleCase { 2.5f, TrackRole::Bass },
                                             RoleCase { 6.0f, TrackRole::Synth }, RoleCase { 7.0f, TrackRole::AdLibs },
                                             RoleCase { 8.0f, TrackRole::Master }, RoleCase { 9.0f, TrackRole::Auto }));

TEST_F (ProcessorSpine, BusLayouts)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Only matched mono or stereo pairs are accepted; mismatched channel counts and 5.1 are
    // rejected.
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(),
                                                               juce::AudioChannelSet::create5point1())));
}

TEST_F (ProcessorSpine, ZeroSampleBlockPassesHarmlessly)
{
    // A two-channel buffer holding zero samples.
    juce::AudioBuffer<float> empty (2, 0);
    process (empty);
    // An empty block adds nothing to the waveform capture and leaves the suggestion text at its
    // initial value.
    EXPECT_TRUE (processor.getWaveformSnapshot().empty());
    EXPECT_EQ (processor.getSuggestionText(), "Play audio to analyze this track.");
}

} // namespace
} // namespace tessivo
