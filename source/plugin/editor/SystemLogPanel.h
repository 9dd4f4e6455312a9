#pragma once

#include "plugin/editor/GlassPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tessivo
{

/** The report texts, newest first, capped at 4000 characters. A new report keeps the reader's scroll
    position: the log follows the newest report only while the reader is at its top. */
class SystemLogPanel : public GlassPanel
{
public:
    SystemLogPanel();
    void resized() override;
    /** Puts the report on top of the log unless it is the one logged last. */
    void logReport (const juce::String& report);

private:
    /** The log box's scrolling view, which the text box keeps to itself. */
    juce::Viewport* scroller();

    juce::TextEditor logBox;
    juce::String logText { "System log ready.\n" };
    std::optional<juce::String> lastLogged;
};

} // namespace tessivo
