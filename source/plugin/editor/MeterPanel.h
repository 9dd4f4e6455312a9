#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** A column of 20 segments lit from the bottom; before the first analysed block it shows an idle text. */
class MeterPanel : public GlassPanel
{
public:
    enum class Reading
    {
        inputPeak,
        riskEnergy,
    };

    MeterPanel (TessivoAudioProcessor& processor, Reading reading);
    void resized() override;
    juce::Rectangle<int> meterArea() const;
    /** Input stage only: short-term and integrated loudness, range and true peak of input and output,
        right of the meter column. */
    juce::Rectangle<int> loudnessArea() const;
    juce::Rectangle<int> getLiveArea() const override;
    juce::String getIdleText() const;

protected:
    void paintContent (juce::Graphics& g) override;

private:
    void paintLoudness (juce::Graphics& g);

    TessivoAudioProcessor& processorRef;
    Reading reading;
    // Input stage only, in the title row.
    AttachedSwitch levelMatchSwitch;
    AttachedSwitch compareSwitch;
};

} // namespace tessivo
