/*
 * Editor helpers: UTF-8 conversion, theme colours for buttons, row slicing for layout, and knob
 * and switch wrappers. Each wrapper adds its components to a parent, styles them and binds them to
 * a parameter through an attachment, which keeps control and parameter in step.
 */
#include "plugin/editor/AttachedControls.h"

#include "plugin/editor/EditorTheme.h"

namespace tessivo
{

// Passes the byte count explicitly, so the conversion covers exactly text.size() bytes.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Sets both TextButton and ToggleButton colour IDs, so one call styles either kind. primary picks
// the primary theme colours, otherwise the secondary ones. The on-text and tick always use the
// accent.
void styleButton (juce::Button& button, bool primary)
{
    button.setColour (juce::TextButton::buttonColourId,
                      juce::Colour (primary ? theme::buttonPrimary : theme::buttonSecondary));
    button.setColour (juce::TextButton::buttonOnColourId,
                      juce::Colour (primary ? theme::buttonOnPrimary : theme::buttonOnSecondary));
    button.setColour (juce::TextButton::textColourOffId,
                      juce::Colour (primary ? theme::textPrimary : theme::textSecondary));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (theme::accent));
    button.setColour (juce::ToggleButton::textColourId,
                      juce::Colour (primary ? theme::textPrimary : theme::textSecondary));
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (theme::accent));
    button.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (theme::slate));
}

// Cuts a cell and then a gap off the row's left edge, shrinking row in place. A 300-wide row with
// width 80 and gap 10 returns an 80-wide cell and leaves 210.
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int width, int gapAfter)
{
    auto cell = row.removeFromLeft (width);
    row.removeFromLeft (gapAfter);
    return cell;
}

// Styles and shows the caption and rotary slider before the attachment binds the slider to the
// parameter.
void AttachedKnob::setUp (juce::Component& parent, juce::LookAndFeel& look, const juce::String& text,
                          juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    caption.setText (text, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setFont (theme::captionFont());
    caption.setColour (juce::Label::textColourId, juce::Colour (theme::textPrimary));
    parent.addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (theme::ember));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (theme::knobOutline));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (theme::accent));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (theme::textPrimary));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (theme::textBoxBackground));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (theme::slate));
    slider.setLookAndFeel (&look);
    parent.addAndMakeVisible (slider);

    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, slider);
    // The unit comes from the parameter, so the value box and the host show the same thing.
    if (auto* parameter = tree.getParameter (parameterId);
        parameter != nullptr && parameter->getLabel().isNotEmpty())
        slider.setTextValueSuffix (" " + parameter->getLabel());
}

// The caption takes the top captionHeight pixels of the cell, and the slider gets the rest.
void AttachedKnob::place (juce::Rectangle<int> cell, int captionHeight)
{
    caption.setBounds (cell.removeFromTop (captionHeight));
    slider.setBounds (cell);
}

// The attachment is created last, after the button is styled and added to the parent.
void AttachedSwitch::setUp (juce::Component& parent, const juce::String& text, bool primary,
                            juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    button.setButtonText (text);
    styleButton (button, primary);
    parent.addAndMakeVisible (button);
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, parameterId, button);
}

} // namespace tessivo
