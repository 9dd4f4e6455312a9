// The built VST3 on the audio thread as pluginval's allocation test drives it: every block after each
// prepare, for every rate, block size and layout, runs without a heap call inside the wrapper or the
// plug-in (the wrapper once copied each input bus's channel mapping, vector and all, on every block).

#include "../realtime/AudioThreadGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

class Vst3AudioThread : public ::testing::TestWithParam<juce::AudioChannelSet>
{
};

TEST_P (Vst3AudioThread, NoHeapCallInAnyBlockAfterAPrepare)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, TESSIVO_VST3_PATH);
    ASSERT_EQ (descriptions.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*descriptions[0], 44100.0, 64, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam());
    layout.outputBuses.add (GetParam());
    ASSERT_TRUE (plugin->setBusesLayout (layout));

    juce::Random noise (1);
    juce::MidiBuffer midi;
    // JUCE's hosting side (the test's, not the plug-in's) sizes its own bus vectors on its first block.
    plugin->prepareToPlay (44100.0, 1024);
    juce::AudioBuffer<float> warmUp (GetParam().size(), 1024);
    warmUp.clear();
    plugin->processBlock (warmUp, midi);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto block : { 64, 128, 256, 512, 1024 })
        {
            plugin->releaseResources();
            plugin->prepareToPlay (rate, block);
            juce::AudioBuffer<float> buffer (
                std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), block);
            for (int i = 0; i < 10; ++i)
            {
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int s = 0; s < block; ++s)
                        buffer.setSample (c, s, noise.nextFloat() * 2.0f - 1.0f);
                tessivo::testing::armAudioThreadGuard();
                plugin->processBlock (buffer, midi);
                const auto counts = tessivo::testing::disarmAudioThreadGuard();
                ASSERT_EQ (counts.heapCalls, 0) << rate << " Hz, block " << block << ", block index " << i;
            }
        }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Layouts, Vst3AudioThread,
                          ::testing::Values (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()),
                          [] (const auto& info)
                          { return info.param.getDescription().removeCharacters (" ").toStdString(); });

} // namespace
