// The Standalone's device menu comes from the audio-devices module built into the plug-in's shared code.

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

namespace
{

// Linux users record through JACK or PipeWire's JACK; the type is offered even where libjack is absent,
// since JUCE loads it only when a device is opened.
TEST (StandaloneDeviceTypes, OfferJackBesideAlsa)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
}

} // namespace
