#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tessivo
{

/** The input stage: a column of 20 segments for the input's peak and, right of it, a loudness meter for
    the input and the output (short-term loudness as a number and a bar with the integrated loudness marked
    on it, integrated loudness, loudness range and true peak). Before the first analysed block it shows an
    idle text. */
class MeterPanel : public GlassPanel
{
public:
    /** The loudness bars run from -60 to 0 LUFS, marked every 12 LU. */
    static constexpr float barFloorLufs = -60.0f;
    static constexpr float barTickLu = 12.0f;

    explicit MeterPanel (TessivoAudioProcessor& processor);
    void resized() override;
    /** Everything under the title row. */
    juce::Rectangle<int> bodyArea() const;
    /** The peak column, without its caption. */
    juce::Rectangle<int> meterArea() const;
    /** The input's (first) or output's (second) loudness block. */
    juce::Rectangle<int> loudnessArea (bool output) const;
    /** The short-term loudness bar of a loudness block. */
    juce::Rectangle<int> loudnessBar (bool output) const;
    juce::Rectangle<int> getLiveArea() const override;
    juce::String getIdleText() const;

protected:
    void paintContent (juce::Graphics& g) override;

private:
    void paintPeakColumn (juce::Graphics& g);
    void paintLoudness (juce::Graphics& g, bool output, const LoudnessReading& reading);

    TessivoAudioProcessor& processorRef;
    // In the title row.
    AttachedSwitch levelMatchSwitch;
    AttachedSwitch compareSwitch;
};

} // namespace tessivo
