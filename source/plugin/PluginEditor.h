#pragma once

#include "plugin/PluginProcessor.h"

namespace tessivo
{

class TessivoAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit TessivoAudioProcessorEditor (TessivoAudioProcessor& p) : juce::GenericAudioProcessorEditor (p) {}
};

} // namespace tessivo
