// Loads the built plug-in binaries through JUCE's hosting classes and checks what a DAW would see.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start;
    float end;
    float defaultValue;
    bool isChoice;
    float savedValue; // a raw value on the parameter's grid, away from its default
};

// Index order, names, ranges and defaults as a host sees them.
const ExpectedParameter kExpected[] = {
    { "trackRole", "Track Role", 0.0f, 8.0f, 0.0f, true, 3.0f },
    { "inputGainDb", "Input Gain", -24.0f, 24.0f, 0.0f, false, -7.5f },
    { "outputGainDb", "Output Gain", -24.0f, 24.0f, 0.0f, false, 4.2f },
    { "cleanupAmount", "Cleanup Amount", 0.0f, 100.0f, 100.0f, false, 63.0f },
    { "applyPlan", "Apply Safe Plan", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "eqEnabled", "EQ Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "gateEnabled", "Gate Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "deEsserEnabled", "De-esser Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "compressorEnabled", "Compressor Enabled", 0.0f, 1.0f, 1.0f, false, 0.0f },
    { "saturationEnabled", "Saturation Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "eqAmount", "EQ Amount", 0.0f, 100.0f, 100.0f, false, 25.0f },
    { "gateAmount", "Gate Amount", 0.0f, 100.0f, 100.0f, false, 80.0f },
    { "deEsserAmount", "De-esser Amount", 0.0f, 100.0f, 100.0f, false, 55.0f },
    { "compressorAmount", "Compressor Amount", 0.0f, 100.0f, 100.0f, false, 10.0f },
    { "saturationAmount", "Saturation Amount", 0.0f, 100.0f, 100.0f, false, 90.0f },
    { "delayEnabled", "Delay Enabled", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "delayTimeMs", "Delay Time", 1.0f, 2000.0f, 250.0f, false, 1234.0f },
    { "delayFeedback", "Delay Feedback", 0.0f, 100.0f, 20.0f, false, 50.0f },
    { "delayMix", "Delay Mix", 0.0f, 100.0f, 15.0f, false, 70.0f },
    { "levelMatch", "Level Match", 0.0f, 1.0f, 0.0f, false, 1.0f },
    { "compare", "Compare", 0.0f, 1.0f, 0.0f, false, 1.0f },
};

enum class Format
{
    vst3,
    lv2
};

void PrintTo (Format f, std::ostream* os)
{
    *os << (f == Format::vst3 ? "VST3" : "LV2");
}

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::String identifier;
        if (GetParam() == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            identifier = TESSIVO_VST3_PATH;
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            const juce::File bundle (TESSIVO_LV2_PATH);
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true);
            identifier = TESSIVO_LV2_URI;
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;
        format->findAllTypesForFile (descriptions, identifier);
        ASSERT_EQ (descriptions.size(), 1) << "no plug-in found at " << identifier;

        juce::String error;
        plugin = format->createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        pluginFormat = std::move (format);
    }

    void TearDown() override
    {
        plugin.reset();
        pluginFormat.reset();
    }

    juce::AudioProcessorParameter* parameter (const char* name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (HostedPlugin, ReportsItsName)
{
    EXPECT_EQ (plugin->getName(), "Tessivo");
}

float normalised (const ExpectedParameter& e, float raw)
{
    return (raw - e.start) / (e.end - e.start);
}

// VST3 keeps the processor's index order and appends the host-side "Bypass" the format requires; JUCE's LV2
// host lists parameters by name, since LV2 has no index order, so there the set is checked by name.
TEST_P (HostedPlugin, ExposesEveryTableParameterWithNamesRangesAndDefaults)
{
    std::vector<juce::AudioProcessorParameter*> ours;
    for (auto* p : plugin->getParameters())
        if (p->getName (100) != "Bypass")
            ours.push_back (p);
    ASSERT_EQ (ours.size(), std::size (kExpected));

    for (size_t i = 0; i < std::size (kExpected); ++i)
    {
        const auto& e = kExpected[i];
        SCOPED_TRACE (e.id);
        auto* p = GetParam() == Format::vst3 ? ours[i] : parameter (e.name);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_NEAR (p->getDefaultValue(), normalised (e, e.defaultValue), 1e-4f);
        EXPECT_NEAR (p->getValue(), normalised (e, e.defaultValue), 1e-4f);
        if (e.isChoice)
            EXPECT_EQ (p->getNumSteps(), 9);
        if (e.end - e.start <= 1.0f)
            EXPECT_EQ (p->getNumSteps(), 2);
        else if (! e.isChoice)
        {
            EXPECT_NEAR (p->getText (0.0f, 32).getFloatValue(), e.start, 1e-3f);
            EXPECT_NEAR (p->getText (1.0f, 32).getFloatValue(), e.end, 1e-3f);
        }
    }
    if (GetParam() == Format::vst3)
        EXPECT_EQ (plugin->getParameters().getLast()->getName (100), "Bypass");
}

// An LV2 plug-in's ports are fixed when it is built (stereo), so only VST3 can be offered mono/mono.
TEST_P (HostedPlugin, AcceptsEqualMonoOrStereoOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (mono);
    layout.outputBuses.add (mono);
    if (GetParam() == Format::vst3)
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout));

    layout.inputBuses.getReference (0) = stereo;
    layout.outputBuses.getReference (0) = stereo;
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout));

    layout.inputBuses.getReference (0) = mono;
    layout.outputBuses.getReference (0) = stereo;
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout));
}

TEST_P (HostedPlugin, WithThePlanOffOutputIsInputTimesBothGains)
{
    auto* apply = parameter ("Apply Safe Plan");
    auto* inGain = parameter ("Input Gain");
    auto* outGain = parameter ("Output Gain");
    ASSERT_TRUE (apply != nullptr && inGain != nullptr && outGain != nullptr);

    apply->setValueNotifyingHost (0.0f);
    inGain->setValueNotifyingHost ((6.0f + 24.0f) / 48.0f);
    outGain->setValueNotifyingHost ((-3.0f + 24.0f) / 48.0f);

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    const float gain = std::pow (10.0f, (6.0f - 3.0f) / 20.0f);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * static_cast<float> (i + 512 * block) + static_cast<float> (c)));
        juce::AudioBuffer<float> input (buffer);
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i) * gain, 1e-5f)
                    << "block " << block << " channel " << c << " sample " << i;
    }
    plugin->releaseResources();
}

TEST_P (HostedPlugin, StateRoundTripRestoresEveryParameter)
{
    for (const auto& e : kExpected)
    {
        auto* p = parameter (e.name);
        ASSERT_NE (p, nullptr) << e.id;
        p->setValueNotifyingHost (normalised (e, e.savedValue));
    }

    // LV2 hosts hand parameter changes to the plug-in's ports while streaming, so run a block as a DAW would.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 64);
    plugin->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto runBlock = [&]
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
    };
    runBlock();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    for (const auto& e : kExpected)
        parameter (e.name)->setValueNotifyingHost (normalised (e, e.defaultValue));
    runBlock();

    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    runBlock();
    for (const auto& e : kExpected)
        EXPECT_NEAR (parameter (e.name)->getValue(), normalised (e, e.savedValue), 1e-4f) << e.id;
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (Format::vst3, Format::lv2), formatName);

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
