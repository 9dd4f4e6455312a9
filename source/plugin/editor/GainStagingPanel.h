#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

namespace tessivo
{

/** Input, cleanup and output, and the feedback delay in the free part at the right. */
class GainStagingPanel : public GlassPanel
{
public:
    GainStagingPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;

private:
    AttachedKnob gainKnobs[3];
    AttachedSwitch delaySwitch;
    AttachedKnob delayKnobs[3];
};

} // namespace tessivo
