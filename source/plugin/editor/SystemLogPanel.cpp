#include "plugin/editor/SystemLogPanel.h"

namespace tessivo
{
namespace
{

using theme::colour;

constexpr int kMaxLogChars = 4000;

} // namespace

SystemLogPanel::SystemLogPanel() : GlassPanel ("System log")
{
    logBox.setMultiLine (true, true);
    logBox.setReadOnly (true);
    logBox.setScrollbarsShown (true);
    logBox.setText ("Play audio through Tessivo to generate suggestions.", true);
    logBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (theme::logBackground));
    logBox.setColour (juce::TextEditor::textColourId, juce::Colour (theme::textPrimary));
    logBox.setColour (juce::TextEditor::highlightColourId, colour (theme::ember, 0.45f));
    logBox.setColour (juce::TextEditor::outlineColourId, juce::Colour (theme::slate));
    logBox.setFont (theme::logFont());
    addAndMakeVisible (logBox);
}

void SystemLogPanel::resized()
{
    // Right under the title divider: no empty band between the title and the text.
    logBox.setBounds (getLocalBounds().reduced (14).withTrimmedTop (28));
}

void SystemLogPanel::logReport (const juce::String& report)
{
    if (lastLogged.has_value() && *lastLogged == report)
        return;
    lastLogged = report;

    logText = report + "\n" + logText;
    if (logText.length() > kMaxLogChars)
        logText = logText.substring (0, kMaxLogChars);

    // Setting the text moves the caret and scrolls to it: the reader's place is put back, so only a reader
    // at the top, where the newest report lands, follows the reports.
    auto* view = scroller();
    const auto position = view != nullptr ? view->getViewPosition() : juce::Point<int>();
    logBox.setText (logText, false);
    if (view != nullptr)
        view->setViewPosition (position);
}

juce::Viewport* SystemLogPanel::scroller()
{
    for (auto* child : logBox.getChildren())
        if (auto* view = dynamic_cast<juce::Viewport*> (child))
            return view;
    return nullptr;
}

} // namespace tessivo
