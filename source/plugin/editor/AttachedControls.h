#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace tessivo
{

/** Colours a text or toggle button as a primary or secondary control. */
void styleButton (juce::Button& button, bool primary);

/** Lays cells out from the left of a row, each followed by a gap. */
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int width, int gapAfter = 0);

/** A JUCE string from the core's UTF-8 text. */
juce::String fromUtf8 (const std::string& text);

/** A rotary with its caption above and its value box below, bound to one parameter; the value box shows
    the parameter's unit. */
struct AttachedKnob
{
    juce::Label caption;
    juce::Slider slider;
    // Declared last so it is destroyed before the slider it drives.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    void setUp (juce::Component& parent, juce::LookAndFeel& look, const juce::String& text,
                juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
    void place (juce::Rectangle<int> cell, int captionHeight);
};

/** A switch bound to a bool parameter. */
struct AttachedSwitch
{
    juce::ToggleButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    void setUp (juce::Component& parent, const juce::String& text, bool primary,
                juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
};

} // namespace tessivo
