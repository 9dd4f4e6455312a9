#pragma once

#include "plugin/editor/AttachedControls.h"
#include "plugin/editor/GlassPanel.h"
#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tessivo
{

/** Role, the two actions, the apply switch, the five module switches and their amounts, Spectral Listening
    and the Repair Amount. */
class ControlMatrixPanel : public GlassPanel
{
public:
    ControlMatrixPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look);
    void resized() override;

    /** While the role is Auto, what the track sounds like and a button that takes it as the role; the role
        itself changes only by that click. */
    void showRoleSuggestion (const RoleSuggestion& suggestion);

private:
    TessivoAudioProcessor& processorRef;
    juce::Label roleLabel;
    juce::ComboBox roleBox;
    juce::TextButton analyzeButton;
    AttachedSwitch applySwitch;
    juce::TextButton resetButton;
    AttachedSwitch moduleSwitches[5];
    AttachedKnob amountKnobs[5];
    AttachedKnob repairKnob;
    AttachedSwitch spectralSwitch;
    juce::Label suggestionLabel;
    juce::TextButton useSuggestionButton;
    TrackRole suggestedRole = TrackRole::Auto;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> roleAttachment;
};

} // namespace tessivo
