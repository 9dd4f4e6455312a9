#pragma once

#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** The live waveform of the processor's ring with its zoom (editor-only, 1 to 16). */
class WaveformPanel : public GlassPanel
{
public:
    WaveformPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;
    juce::Rectangle<int> scopeArea() const;
    juce::Rectangle<int> getLiveArea() const override { return scopeArea(); }

protected:
    void paintBackdrop (juce::Graphics& g) override;
    void paintContent (juce::Graphics& g) override;

private:
    TessivoAudioProcessor& processorRef;
    juce::Slider zoomSlider;
    juce::Label zoomLabel;
};

} // namespace tessivo
