/*
 * Builds the control panel: a role box, two action buttons that call straight into the processor,
 * and switches and knobs each bound to one parameter through an attachment. resized lays
 * everything out in three rows of fixed-width cells taken from the left. showRoleSuggestion is
 * called with a role guess. It shows a label and a Use button only while the role is Auto, and a
 * click on Use writes the guessed role into the "trackRole" parameter.
 */
#include "plugin/editor/ControlMatrixPanel.h"

#include <algorithm>
#include <iterator>

namespace tessivo
{

ControlMatrixPanel::ControlMatrixPanel (TessivoAudioProcessor& processor, juce::LookAndFeel& look)
    : GlassPanel ("Control matrix"), processorRef (processor)
{
    auto& tree = processorRef.getParameters();

    roleLabel.setText ("Role", juce::dontSendNotification);
    roleLabel.setColour (juce::Label::textColourId, juce::Colour (theme::textMuted));
    addAndMakeVisible (roleLabel);

    // Item ids follow the "trackRole" choice order: the attachment maps choice i to id i + 1.
    roleBox.addItemList ({ "Auto", "Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "AdLibs", "Master" },
                         1);
    addAndMakeVisible (roleBox);

    analyzeButton.setButtonText ("Analyze Track");
    analyzeButton.onClick = [this] { processorRef.analyzeTrackSnapshot(); };
    styleButton (analyzeButton, true);
    addAndMakeVisible (analyzeButton);

    applySwitch.setUp (*this, "Apply Tessivo", true, tree, "applyPlan");

    resetButton.setButtonText ("Reset Analysis");
    resetButton.onClick = [this] { processorRef.resetAnalysisMemory(); };
    styleButton (resetButton, false);
    addAndMakeVisible (resetButton);

    struct Module
    {
        const char* switchText;
        const char* switchId;
        const char* amountCaption;
        const char* amountId;
    };
    const Module modules[] = {
        { "EQ", "eqEnabled", "EQ Amt", "eqAmount" },
        { "Gate", "gateEnabled", "Gate Amt", "gateAmount" },
        { "De-esser", "deEsserEnabled", "De-ess Amt", "deEsserAmount" },
        { "Comp", "compressorEnabled", "Comp Amt", "compressorAmount" },
        { "Sat", "saturationEnabled", "Sat Amt", "saturationAmount" },
    };
    // The five switches and, below, the five amount knobs take their captions and parameter ids
    // from the same table, so index i of each array belongs to one module.
    for (size_t i = 0; i < std::size (modules); ++i)
        moduleSwitches[i].setUp (*this, modules[i].switchText, false, tree, modules[i].switchId);
    spectralSwitch.setUp (*this, "Spectral Listening", true, tree, "spectralListening");
    for (size_t i = 0; i < std::size (modules); ++i)
        amountKnobs[i].setUp (*this, look, modules[i].amountCaption, tree, modules[i].amountId);
    repairKnob.setUp (*this, look, "Repair Amt", tree, "repairAmount");

    // Made after the item list is filled, so the attachment's first selection finds the item for
    // the current choice.
    roleAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "trackRole", roleBox);

    suggestionLabel.setColour (juce::Label::textColourId, juce::Colour (theme::textPrimary));
    suggestionLabel.setFont (theme::cardDetailFont());
    addChildComponent (suggestionLabel);
    useSuggestionButton.setButtonText ("Use");
    styleButton (useSuggestionButton, false);
    useSuggestionButton.onClick = [this]
    {
        // The stored role is turned into its index in kRoleChoices; a role not found there makes
        // the click do nothing.
        const auto* choice = std::find (kRoleChoices.begin(), kRoleChoices.end(), suggestedRole);
        if (choice == kRoleChoices.end())
            return;
        auto* role = processorRef.getParameters().getParameter ("trackRole");
        // The begin and end calls wrap the single set, so a host records the click as one change;
        // the index is mapped into the parameter's 0 to 1 range first.
        role->beginChangeGesture();
        role->setValueNotifyingHost (role->convertTo0to1 (static_cast<float> (choice - kRoleChoices.begin())));
        role->endChangeGesture();
    };
    addChildComponent (useSuggestionButton);
}

void ControlMatrixPanel::showRoleSuggestion (const RoleSuggestion& suggestion)
{
    // suggestedRole is stored even while hidden, so Use always acts on the latest guess; the text
    // changes only while shown, and a confidence of 0.834 prints as 83 %.
    const bool show = suggestion.valid && processorRef.getSelectedRole() == TrackRole::Auto;
    suggestedRole = suggestion.role;
    if (show)
        suggestionLabel.setText ("Sounds like " + juce::String (trackRoleText (suggestion.role)) + " ("
                                     + juce::String (juce::roundToInt (suggestion.confidence * 100.0f)) + " %)",
                                 juce::dontSendNotification);
    suggestionLabel.setVisible (show);
    useSuggestionButton.setVisible (show);
}

void ControlMatrixPanel::resized()
{
    // Rows under the title divider: actions, module switches, then the amount knobs with the rest.
    auto area = getLocalBounds().reduced (20, 14).withTrimmedTop (38);

    auto actions = area.removeFromTop (40);
    roleLabel.setBounds (takeLeft (actions, 42));
    roleBox.setBounds (takeLeft (actions, 116, 4));
    // The suggestion label and Use button keep their cells while hidden, so the action buttons
    // never shift when a suggestion appears or goes.
    suggestionLabel.setBounds (takeLeft (actions, 140));
    useSuggestionButton.setBounds (takeLeft (actions, 44, 8).reduced (0, 6));
    analyzeButton.setBounds (takeLeft (actions, 126, 8));
    applySwitch.button.setBounds (takeLeft (actions, 124, 8));
    resetButton.setBounds (takeLeft (actions, 128));

    area.removeFromTop (8);
    auto switches = area.removeFromTop (26);
    const int switchWidths[] = { 112, 112, 130, 112, 112 };
    for (size_t i = 0; i < std::size (moduleSwitches); ++i)
        moduleSwitches[i].button.setBounds (takeLeft (switches, switchWidths[i]));
    // The module switches use 578 pixels from the left; Spectral Listening takes the row's last
    // 160 pixels.
    spectralSwitch.button.setBounds (switches.removeFromRight (160));

    area.removeFromTop (8);
    // Six 124-pixel cells, five amounts then Repair, need 744 pixels; takeLeft cannot take more
    // than the row holds, so cells past the right edge come out narrower or empty.
    for (auto& knob : amountKnobs)
        knob.place (takeLeft (area, 124), 18);
    repairKnob.place (takeLeft (area, 124), 18);
}

} // namespace tessivo
